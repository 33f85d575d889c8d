// The selector's list of patches, directories and drives, and the scans that fill it.
#pragma once

#include <array>
#include <cstdint>
#include <string>

struct FileEntry {
  std::string Name;   // at most 12 characters
  std::string Label;  // at most 14: "<DIRECTORY>", "<DRIVE>" or empty
  uint16_t Kind = 0;  // 0 patch, 1 directory, 2 drive
  uint32_t DosTime = 0;
  int32_t Size = 0;
  uint8_t TagMark = 0x00;  // 0xFE tagged
  uint8_t Colour = 0;
};

constexpr int kFileListSize = 251;
enum : uint16_t { kPatchEntry = 0, kDirectoryEntry = 1, kDriveEntry = 2 };
constexpr uint8_t kTagged = 0xFE;

struct SelectorState {
  std::array<FileEntry, kFileListSize> FileList{};
  int16_t LastIndex = 0;
  int16_t CurrentIndex = 0;
  uint16_t TaggedCount = 0;
  uint8_t FloppyCount = 1;
  uint8_t HardDriveCount = 0;
  std::string CurrentDir;   // at most 67 characters
  uint16_t AdvanceRow = 0;  // DrawRow: 1 moves the cursor to the next row
};
extern SelectorState Selector;

void CountDrives();
void ScanDirectory();
