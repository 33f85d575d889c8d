// The one test of a save directory, shared by the save manager and the loading of the record.
#include <string>

#include "common/shell_state.h"
#include "common/text.h"
#include "dos/dos.h"
#include "settings/savedirs.h"

namespace {

bool HasDriveLetter(const std::string& s) {
  return s.size() >= 2 && s[1] == ':';
}

// The reason a change into `target` failed with `err`.
SaveDirProblem WhyNot(const std::string& target, int err) {
  if (err == dos::kAccessDenied) return SaveDirProblem::NotWritable;
  if (target.find_first_of("*?") != std::string::npos) return SaveDirProblem::Missing;
  dos::SearchRec rec;
  const int found = dos::FindFirst(target, dos::kAnyFile, rec);
  dos::FindClose(rec);
  if (found != dos::kOk) return SaveDirProblem::Missing;
  // It exists: a file, or a directory whose DOS path is too long to change into.
  return (rec.attr & dos::kDirectory) ? SaveDirProblem::TooLong : SaveDirProblem::NotADirectory;
}

}  // namespace

SaveDirProblem TestSaveDir(const std::string& typed, std::string& full) {
  full.clear();
  // An empty entry stands for the start directory, which must take files as any other does: a
  // collection installed read-only would otherwise end the first conversion with an error.
  if (typed.empty()) {
    return dos::CanCreateIn(Shell.StartDir) ? SaveDirProblem::None : SaveDirProblem::NotWritable;
  }
  std::string target = typed;
  if (typed[0] == '/' || typed.rfind("~/", 0) == 0) {
    switch (dos::DosPathOfHostDir(typed, target)) {
      case dos::HostDir::Ok:
        break;
      case dos::HostDir::Missing:
        return SaveDirProblem::Missing;
      case dos::HostDir::NotADirectory:
        return SaveDirProblem::NotADirectory;
      case dos::HostDir::UnderNoDrive:
        return SaveDirProblem::UnderNoDrive;
      case dos::HostDir::TooLong:
        return SaveDirProblem::TooLong;
    }
  }

  // Where the target's drive stood before, to go back there from a directory that is refused
  // after the change: as after a failed change, only the drive change remains.
  const std::string before = dos::GetCurDir();
  std::string beforeOnDrive = before;
  if (HasDriveLetter(target) && UpCase(target[0]) != before[0]) {
    if (dos::ChDir(target.substr(0, 2)) == dos::kOk) beforeOnDrive = dos::GetCurDir();
    (void)dos::ChDir(before);
  }
  if (int err = dos::ChDir(target); err != dos::kOk) return WhyNot(target, err);
  if (!dos::CanCreateIn(dos::GetCurDir())) {
    (void)dos::ChDir(beforeOnDrive);
    return SaveDirProblem::NotWritable;
  }
  full = dos::GetCurDir();
  return SaveDirProblem::None;
}

const char* SaveDirProblemText(SaveDirProblem problem) {
  switch (problem) {
    case SaveDirProblem::None:
      return "";
    case SaveDirProblem::Missing:
      return "missing";
    case SaveDirProblem::NotADirectory:
      return "not a directory";
    case SaveDirProblem::NotWritable:
      return "not writable";
    case SaveDirProblem::UnderNoDrive:
      return "under no drive";
    case SaveDirProblem::TooLong:
      return "too long for a DOS path";
  }
  return "";
}
