// The three output directories, kept in a record at the end of the program's executable.
#pragma once

#include <string>
#include <vector>

struct SaveDirsRec {
  std::string RawDir;  // each 0-128 characters, as typed
  std::string St3Dir;
  std::string WavDir;
};

struct SettingsState {
  SaveDirsRec SaveDirs;
  // Set when the save manager's directories could not be stored: they serve this run only.
  bool Unstored = false;
  // Stored directories found unusable at start, one line each ("the stored WAV directory
  // C:\GONE cannot be used: missing"): the save manager shows them as it asks again.
  std::vector<std::string> Refused;
};
extern SettingsState Settings;

void LoadSaveDirs();
// Stores the directories; when the user's own file cannot be written, returns that and why in
// one line (the directories then serve this run only), else "".
std::string StoreSaveDirs();
void RunSaveManager();

// Why a save directory is not taken.
enum class SaveDirProblem { None, Missing, NotADirectory, NotWritable, UnderNoDrive, TooLong };

// Tests a save directory as it was typed, by changing into it: a text that begins with a drive
// letter and a colon makes that drive current first (and the drive stays current when the rest
// fails); one that begins with "/" or "~/" names a host directory, reached through the drive map.
// The directory must also let the user create files. On success the change stays in effect and
// `full` is the drive-qualified directory it resolved to ("" for an empty text, which passes).
SaveDirProblem TestSaveDir(const std::string& typed, std::string& full);

// The problem in words, as the save manager shows it.
const char* SaveDirProblemText(SaveDirProblem problem);
