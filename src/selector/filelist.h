// The selector's list of patches, directories and drives, and the scans that fill it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct FileEntry {
  std::string Name;   // at most 12 characters
  std::string Label;  // at most 14: "<DIRECTORY>", "<DRIVE>" or empty
  uint16_t Kind = 0;  // 0 patch, 1 directory, 2 drive
  uint32_t DosTime = 0;
  int32_t Size = 0;
  uint8_t TagMark = 0x00;  // 0xFE tagged
  uint8_t Colour = 0;
  // Patch only: the start of its host name when that is no 8.3 name (code page 437).
  std::string LongName;
};

// The list holds at most this many entries, so every index fits 16 bits, signed.
constexpr int kFileListMax = 32767;
// Slots the list always has (zero beyond LastIndex), as many as a directory of the original
// list could fill.
constexpr int kFileListSize = 251;
// kNoticeEntry: the row that says how many directory entries did not fit (their count in Size).
enum : uint16_t { kPatchEntry = 0, kDirectoryEntry = 1, kDriveEntry = 2, kNoticeEntry = 3 };
constexpr uint8_t kTagged = 0xFE;
// Columns 15-29 of a row: what a patch's row shows of a long host name.
constexpr size_t kLongNameWidth = 15;  // on the classic screen
// The long-name column's width on this screen: a wider terminal widens it.
size_t LongNameWidth();

struct SelectorState {
  std::vector<FileEntry> FileList = std::vector<FileEntry>(kFileListSize);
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
