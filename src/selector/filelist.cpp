#include "selector/filelist.h"

#include <string>

#include "dos/dos.h"
#include "shell/text.h"

SelectorState Selector;

namespace {

constexpr int32_t kMinPatchSize = 336;  // bytes; 335 are headers ahead of the first sample

// The extension is the text after the first dot, at most three characters.
bool HasPatchExtension(const std::string& name) {
  const size_t dot = name.find('.');
  return dot != std::string::npos && name.substr(dot + 1, 3) == "PAT";
}

char FirstHardDriveLetter() {
  return static_cast<char>(std::max('A' + Selector.FloppyCount, static_cast<int>('C')));
}

std::string DriveName(char letter) {
  return std::string(1, letter) + ":";
}

void AppendDrive(int& n, char letter) {
  FileEntry& e = Selector.FileList[n++];
  e.Name = DriveName(letter);
  e.Label = "<DRIVE>";
  e.Kind = kDriveEntry;
  e.Colour = 2;
}

}  // namespace

void CountDrives() {
  Selector.FloppyCount = static_cast<uint8_t>(dos::FloppyCount());
  char letter = FirstHardDriveLetter();
  int count = 0;
  int err = dos::kOk;
  do {
    err = letter <= 'Z' ? dos::ChDir(DriveName(letter)) : dos::kInvalidDrive;
    ++letter;
    ++count;
  } while (err == dos::kOk);
  Selector.HardDriveCount = static_cast<uint8_t>(count - 1);
  dos::Check(dos::ChDir(Selector.CurrentDir));
}

void ScanDirectory() {
  Selector.FileList = {};
  Selector.TaggedCount = 0;
  Selector.CurrentDir = Cut(dos::GetCurDir(), 67);

  // Directories and patches stop short of the slots the drive entries need, so every drive
  // stays reachable however full the directory is.
  const int drives = Selector.FloppyCount + Selector.HardDriveCount;
  const int room = kFileListSize - drives;
  int n = 0;

  dos::SearchRec rec;
  int err = dos::FindFirst("*.*", dos::kAnyFile, rec);
  if (err == dos::kOk && rec.name == ".") err = dos::FindNext(rec);
  while (err == dos::kOk && n < room) {
    if (rec.attr == dos::kDirectory) {
      FileEntry& e = Selector.FileList[n++];
      e.Name = Cut(rec.name, 12);
      e.Label = "<DIRECTORY>";
      e.Kind = kDirectoryEntry;
      e.Colour = 2;
    } else if (rec.size >= kMinPatchSize && HasPatchExtension(rec.name)) {
      FileEntry& e = Selector.FileList[n++];
      e.Name = Cut(rec.name, 12);
      e.DosTime = rec.time;
      e.Size = rec.size;
      e.Colour = 3;
    }
    err = dos::FindNext(rec);
  }
  dos::FindClose(rec);

  for (char letter = 'A'; letter < 'A' + Selector.FloppyCount; ++letter) AppendDrive(n, letter);
  const char first = FirstHardDriveLetter();
  for (int i = 0; i < Selector.HardDriveCount; ++i) AppendDrive(n, static_cast<char>(first + i));
  Selector.LastIndex = static_cast<int16_t>(n - 1);
}
