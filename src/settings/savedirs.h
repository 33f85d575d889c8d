// The three output directories, kept in a record at the end of the program's executable.
#pragma once

#include <string>

struct SaveDirsRec {
  std::string RawDir;  // each 0-128 characters, as typed
  std::string St3Dir;
  std::string WavDir;
};

struct SettingsState {
  SaveDirsRec SaveDirs;
};
extern SettingsState Settings;

void LoadSaveDirs();
void StoreSaveDirs();
void RunSaveManager();
