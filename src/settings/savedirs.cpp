// Loading and storing the save directories (where the record lives: settings_record.h).
#include "settings/savedirs.h"

#include <string>

#include "common/shell_state.h"
#include "dos/dos.h"
#include "settings/settings_record.h"

SettingsState Settings;

namespace {

// The directories of the record, the save manager's when there is none (or when they could not
// be stored).
void ReadRecord() {
  SettingsRecordBytes record{};
  // Directories the save manager (-D) could not store serve this run, whatever record is found.
  if (Settings.Unstored) {
    record = EncodeSettingsRecord(Settings.SaveDirs);
  } else if (!FindSettingsRecord(record)) {
    RunSaveManager();
    if (Settings.Unstored) {
      // Nowhere to keep them: the directories as typed serve this run.
      record = EncodeSettingsRecord(Settings.SaveDirs);
    } else if (!FindSettingsRecord(record)) {
      // Found anew: the save manager's store has put the record where it lives.
      dos::RunError(dos::kDiskRead);
    }
  }
  Settings.SaveDirs = DecodeSettingsRecord(record);
}

}  // namespace

void LoadSaveDirs() {
  // A stored directory that cannot be used now (removed, no longer writable, on a drive that is
  // gone) is never quietly replaced by another: the files would land where the user did not
  // choose. The save manager asks again, naming it and why.
  for (;;) {
    ReadRecord();
    // Each test is a real change of drive and directory and stays in effect, so a relative
    // directory is tested from where the previous one left the program. A directory is then
    // used by the full path it resolved to, so it stays the same wherever the selector goes.
    // The tests begin in the start directory, as the save manager's did, so that a record
    // names the same directories right after the save manager as at every later start.
    (void)dos::ChDir(Shell.StartDir);
    SaveDirsRec& dirs = Settings.SaveDirs;
    Settings.Refused.clear();
    const char* const kinds[] = {"RAW", "ST3", "WAV"};
    std::string* const all[] = {&dirs.RawDir, &dirs.St3Dir, &dirs.WavDir};
    for (size_t i = 0; i < 3; ++i) {
      std::string full;
      const SaveDirProblem problem = TestSaveDir(*all[i], full);
      if (problem == SaveDirProblem::None) {
        *all[i] = full.empty() ? Shell.StartDir : full;
      } else {
        Settings.Refused.push_back(std::string("The stored ") + kinds[i] + " directory " +
                                   (all[i]->empty() ? Shell.StartDir : *all[i]) +
                                   " cannot be used: " + SaveDirProblemText(problem));
      }
    }
    if (Settings.Refused.empty()) return;
    RunSaveManager();
    Settings.Refused.clear();
  }
}

std::string StoreSaveDirs() {
  const int err = StoreSettingsRecord(Settings.SaveDirs);
  Settings.Unstored = err != dos::kOk;
  if (!Settings.Unstored) return {};
  return "These directories cannot be kept: " + dos::RunErrorDetail(err);
}
