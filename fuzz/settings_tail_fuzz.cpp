// The settings record reader over an arbitrary tail of the program's executable: LoadSaveDirs
// as at start-up (the save manager, given three ENTER keys, runs when there is no record).
//
// Property: no crash and no read outside the record; the load ends normally; with a record each
// directory is either the stored text (at most 128 characters, whatever the length byte says),
// the full DOS path that text leads to, or the start directory, never empty, and the executable is
// not touched, unless a stored directory cannot be used: then the save manager asks again and
// its answers (three ENTER keys) take the record's place; without one the save manager's store
// appends exactly one record of three empty directories. The directory tests never leave drive C:'s
// tree (the floppy drive without a medium may be left current). Encoding what was read and decoding
// it again gives it back.
#include <algorithm>

#include "dos/dos.h"
#include "fuzz_support.h"
#include "settings/savedirs.h"
#include "settings/settings_record.h"
#include "shell/shell.h"

namespace fuzz {

namespace {
// The full DOS path a directory text leads to from the directory `from`, "" when it leads
// nowhere; the current directory is `start` again afterwards.
std::string Resolved(const std::string& dir, const std::string& from, const std::string& start) {
  std::string out;
  if (dos::ChDir(from) == dos::kOk && dos::ChDir(dir) == dos::kOk) out = dos::GetCurDir();
  dos::ChDir(start);
  return out;
}
}  // namespace

int SettingsTail(const uint8_t* data, size_t size) {
  namespace fs = std::filesystem;
  Input in(data, size);
  const uint8_t flags = in.U8();
  std::vector<uint8_t> exe{'M', 'Z'};
  exe.resize(64, 0);
  const std::vector<uint8_t> tail = in.Rest();
  exe.insert(exe.end(), tail.begin(), tail.end());
  const size_t n = exe.size();
  if ((flags & 1) && n >= kSettingsRecordSize)
    std::copy(kSettingsMagic.begin(), kSettingsMagic.end(), exe.end() - kSettingsRecordSize);

  const fs::path root = CleanDir("settings_tail");
  fs::create_directories(root / "BIN");
  fs::create_directories(root / "OUT" / "SUB");
  const fs::path exePath = root / "BIN" / "TORVEK.EXE";
  WriteHostFile(exePath, exe);
  std::vector<int> keys{13, 13, 13};
  keys.resize(64, 27);
  Fresh(Machine(root, exePath.string()), keys);

  const int code = dos::RunProgram([] {
    Shell.StartDir = dos::GetCurDir();
    LoadSaveDirs();
  });
  Require(code == 0, "load ended with " + std::to_string(code));
  const std::string start = Shell.StartDir;
  Require(start == "C:\\", "start directory " + start);

  const bool present =
      n >= kSettingsRecordSize &&
      std::equal(kSettingsMagic.begin(), kSettingsMagic.end(), exe.end() - kSettingsRecordSize);
  const std::vector<uint8_t> after = ReadHostFile(exePath);
  // Where the load left the current directory, before the checks below move it.
  const std::string cur = dos::GetCurDir();
  const SaveDirsRec& dirs = Settings.SaveDirs;
  const std::string* got[] = {&dirs.RawDir, &dirs.St3Dir, &dirs.WavDir};
  // A stored directory that cannot be used is asked for again: the three ENTER keys then store
  // empty directories in the record's place and every directory is the start directory.
  std::vector<uint8_t> askedAgain = exe;
  if (present) {
    const SettingsRecordBytes rec = EncodeSettingsRecord({});
    std::copy(rec.begin(), rec.end(), askedAgain.end() - kSettingsRecordSize);
  }
  if (present && after != exe) {
    Require(after == askedAgain, "the executable was changed other than by asking again");
    for (const std::string* d : got) Require(*d == start, "an answer of ENTER gave " + *d);
  } else if (present) {
    for (size_t k = 0; k < 3; ++k) {
      const size_t len = std::min<size_t>(exe[n - 387 + k], kSaveDirMax);
      const auto from = exe.end() - 384 + static_cast<long>(k * 128);
      const std::string stored(from, from + static_cast<long>(len));
      Require(!got[k]->empty(), "an empty directory after the load");
      // Each test starts where the one before left the program: in the start directory or in
      // an earlier directory.
      bool leads = false;
      for (size_t j = 0; j <= k && !leads; ++j) {
        leads = *got[k] == Resolved(stored, j == 0 ? start : *got[j - 1], start);
      }
      Require(*got[k] == start || *got[k] == stored || leads,
              "directory " + std::to_string(k) + " is " + *got[k] +
                  ": neither stored, nor where the stored text leads, nor the start directory");
      if (stored.empty()) Require(*got[k] == start, "an empty stored directory was kept");
    }
  } else {
    std::vector<uint8_t> want = exe;
    const SettingsRecordBytes rec = EncodeSettingsRecord({});
    want.insert(want.end(), rec.begin(), rec.end());
    Require(after == want, "the store did not append exactly one empty record");
    for (const std::string* d : got) Require(*d == start, "a missing record gave " + *d);
  }

  // The tests of the directories stay inside C:'s tree. A directory on the floppy drive, which
  // has no medium, leaves only the change of drive behind, as a failed change does.
  if (cur != "A:\\") {
    Require(cur.rfind("C:\\", 0) == 0, "current directory " + cur);
    const std::string host = dos::HostPathOf(cur);
    const std::string rootText = fs::canonical(root).string();
    Require(host.rfind(rootText, 0) == 0, "the directory tests left the tree: " + host);
  }

  SaveDirsRec cut = dirs;
  for (std::string* d : {&cut.RawDir, &cut.St3Dir, &cut.WavDir})
    d->resize(std::min(d->size(), kSaveDirMax));
  Require(DecodeSettingsRecord(EncodeSettingsRecord(cut)).RawDir == cut.RawDir &&
              DecodeSettingsRecord(EncodeSettingsRecord(cut)).St3Dir == cut.St3Dir &&
              DecodeSettingsRecord(EncodeSettingsRecord(cut)).WavDir == cut.WavDir,
          "record round trip");
  return 0;
}

}  // namespace fuzz
