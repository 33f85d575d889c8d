#include "selector/filelist.h"

#include <algorithm>
#include <string>
#include <vector>

#include "common/text.h"
#include "console/crt.h"
#include "dos/dos.h"
#include "patch/format.h"

SelectorState Selector;

namespace {

// Bytes: the headers ahead of the first sample and one sample.
constexpr int32_t kMinPatchSize = patchfile::kFirstWaveDataAt + 1;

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

void AppendDrive(char letter) {
  FileEntry& e = Selector.FileList.emplace_back();
  e.Name = DriveName(letter);
  e.Label = "<DRIVE>";
  e.Kind = kDriveEntry;
  e.Colour = crt::kGreen;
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
  std::vector<FileEntry>& list = Selector.FileList;
  list.clear();
  // Room for the most the list can hold, once: pages are only touched as entries fill them.
  list.reserve(kFileListMax);
  Selector.TaggedCount = 0;
  Selector.CurrentDir = Cut(dos::GetCurDir(), dos::kMaxDirText);

  // Directories and patches stop short of the entries the drives need, so every drive stays
  // reachable however full the directory is; what does not fit is counted on a notice row.
  const int drives = Selector.FloppyCount + Selector.HardDriveCount;
  const size_t room = static_cast<size_t>(kFileListMax - drives);
  int leftOut = 0;
  dos::SearchRec rec;
  int err = dos::FindFirst("*.*", dos::kAnyFile, rec);
  if (err == dos::kOk && rec.name == ".") err = dos::FindNext(rec);
  for (; err == dos::kOk; err = dos::FindNext(rec)) {
    const bool dir = rec.attr == dos::kDirectory;
    if (!dir && !(rec.size >= kMinPatchSize && HasPatchExtension(rec.name))) continue;
    if (list.size() == room) {
      ++leftOut;
      continue;
    }
    FileEntry& e = list.emplace_back();
    e.Name = Cut(rec.name, 12);
    if (dir) {
      e.Label = "<DIRECTORY>";
      e.Kind = kDirectoryEntry;
      e.Colour = crt::kGreen;
    } else {
      e.DosTime = rec.time;
      e.Size = rec.size;
      e.Colour = crt::kCyan;
      if (!rec.longName.empty()) e.LongName = Cut(rec.longName, LongNameWidth());
    }
  }
  dos::FindClose(rec);
  if (leftOut > 0) {
    // The notice takes the place of the last entry that would have fitted.
    list.pop_back();
    FileEntry& e = list.emplace_back();
    e.Kind = kNoticeEntry;
    e.Size = leftOut + 1;
    e.Colour = crt::kLightGrey;
  }

  for (char letter = 'A'; letter < 'A' + Selector.FloppyCount; ++letter) AppendDrive(letter);
  const char first = FirstHardDriveLetter();
  for (int i = 0; i < Selector.HardDriveCount; ++i) AppendDrive(static_cast<char>(first + i));
  Selector.LastIndex = static_cast<int16_t>(list.size() - 1);
  if (list.size() < static_cast<size_t>(kFileListSize)) list.resize(kFileListSize);
}

size_t LongNameWidth() {
  return kLongNameWidth + static_cast<size_t>(crt::ScreenCols() - crt::kCols);
}
