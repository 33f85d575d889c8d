// Loading and storing the save directories in the program's own executable.
//
// The executable is only ever opened for reading: a store writes a complete new copy with the
// record in place and renames it over the old file (dos::ReplaceFile), because Linux refuses to
// open a running executable for writing and a half-written executable must never be left.
#include "settings/savedirs.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "common/shell_state.h"
#include "dos/dos.h"
#include "settings/settings_record.h"

SettingsState Settings;

namespace {

constexpr uint32_t kRecordSize = kSettingsRecordSize;
constexpr uint32_t kAfterMagic = 4;

// The size from a directory search for the program's path with every attribute allowed, as the
// record's position is defined by it, not by the open file.
uint32_t ExecutableSize(const std::string& path) {
  dos::SearchRec found;
  int err = dos::FindFirst(path, dos::kAnyFile, found);
  dos::FindClose(found);
  dos::Check(err);
  return static_cast<uint32_t>(found.size);
}

void ReadAt(dos::Handle h, uint32_t pos, uint8_t* buf, uint32_t n) {
  dos::Check(dos::Seek(h, pos));
  if (n > 0) dos::Check(dos::Read(h, buf, n));
}

bool RecordPresent(const std::string& path, uint32_t size) {
  // A file shorter than a record cannot hold one; the store then appends.
  if (size < kRecordSize) return false;
  std::array<uint8_t, 4> magic{};
  dos::Handle h = dos::kNoHandle;
  dos::Check(dos::OpenRead(path, h));
  ReadAt(h, size - kRecordSize, magic.data(), kAfterMagic);
  dos::Check(dos::Close(h));
  return magic == kSettingsMagic;
}

}  // namespace

void LoadSaveDirs() {
  const std::string path = dos::ParamStr(0);
  if (!RecordPresent(path, ExecutableSize(path))) RunSaveManager();

  // Sized anew: the save manager's store has appended the record when there was none.
  uint32_t size = ExecutableSize(path);
  if (size < kRecordSize) dos::RunError(dos::kDiskRead);
  SettingsRecordBytes record{};
  dos::Handle h = dos::kNoHandle;
  dos::Check(dos::OpenRead(path, h));
  ReadAt(h, size - kRecordSize + kAfterMagic, record.data() + kAfterMagic,
         kRecordSize - kAfterMagic);
  dos::Check(dos::Close(h));
  Settings.SaveDirs = DecodeSettingsRecord(record);

  // Each test is a real change of drive and directory and stays in effect, so a relative
  // directory is tested from where the previous one left the program.
  SaveDirsRec& dirs = Settings.SaveDirs;
  for (std::string* dir : {&dirs.RawDir, &dirs.St3Dir, &dirs.WavDir}) {
    if (dos::ChDir(*dir) != dos::kOk) *dir = Shell.StartDir;
  }
  for (std::string* dir : {&dirs.RawDir, &dirs.St3Dir, &dirs.WavDir}) {
    if (dir->empty()) *dir = Shell.StartDir;
  }
}

void StoreSaveDirs() {
  const std::string path = dos::ParamStr(0);
  uint32_t size = ExecutableSize(path);
  std::vector<uint8_t> bytes(size);
  dos::Handle h = dos::kNoHandle;
  dos::Check(dos::OpenRead(path, h));
  ReadAt(h, 0, bytes.data(), size);
  dos::Check(dos::Close(h));
  dos::Check(dos::ReplaceFile(path, WithSettingsRecord(bytes, Settings.SaveDirs),
                              kSettingsStampTime, kSettingsStampDate));
}
