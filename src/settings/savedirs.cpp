// Loading and storing the save directories (where the record lives: settings_record.h).
#include "settings/savedirs.h"

#include <string>

#include "common/shell_state.h"
#include "dos/dos.h"
#include "settings/settings_record.h"

SettingsState Settings;

void LoadSaveDirs() {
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

  // Each test is a real change of drive and directory and stays in effect, so a relative
  // directory is tested from where the previous one left the program. A directory is then used
  // by the full path it resolved to, so it stays the same wherever the selector goes. The tests
  // begin in the start directory, as the save manager's did, so that a record names the same
  // directories right after the save manager as at every later start.
  (void)dos::ChDir(Shell.StartDir);
  SaveDirsRec& dirs = Settings.SaveDirs;
  for (std::string* dir : {&dirs.RawDir, &dirs.St3Dir, &dirs.WavDir}) {
    std::string full;
    *dir = TestSaveDir(*dir, full) == SaveDirProblem::None ? full : Shell.StartDir;
  }
  for (std::string* dir : {&dirs.RawDir, &dirs.St3Dir, &dirs.WavDir}) {
    if (dir->empty()) *dir = Shell.StartDir;
  }
}

std::string StoreSaveDirs() {
  const int err = StoreSettingsRecord(Settings.SaveDirs);
  Settings.Unstored = err != dos::kOk;
  if (!Settings.Unstored) return {};
  return "These directories cannot be kept: " + dos::RunErrorDetail(err);
}
