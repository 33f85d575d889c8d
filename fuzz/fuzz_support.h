// What the fuzz targets share: the property check, a reader over the input bytes, one temporary
// directory per process and a fresh machine (DOS layer, headless console, program state).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "dos/dos.h"

namespace fuzz {

// A target's property did not hold. The libFuzzer entry turns it into a crash; the regression
// test into a failure.
struct Violation : std::runtime_error {
  using std::runtime_error::runtime_error;
};
void Require(bool ok, const std::string& what);

// Takes fields from the front of the input; past its end every field reads as zero.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t U8();
  uint16_t U16();
  uint32_t U32();
  bool Bit() { return (U8() & 1) != 0; }
  std::vector<uint8_t> Bytes(size_t n);
  std::vector<uint8_t> Rest();
  size_t Left() const { return size_ - pos_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// A directory of this process, made on first use and removed at exit. Targets keep their
// files in subdirectories of their own.
const std::filesystem::path& ProcessDir();
// Empties (or makes) a subdirectory of ProcessDir.
std::filesystem::path CleanDir(const std::string& name);
void WriteHostFile(const std::filesystem::path& p, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> ReadHostFile(const std::filesystem::path& p);

// A machine whose C: is `root` (also the start directory), A: a floppy without medium; the
// program's executable is `exe` (a host path) when given. The console is headless with `keys`.
dos::MachineConfig Machine(const std::filesystem::path& root, const std::string& exe = {});
void Fresh(const dos::MachineConfig& config, const std::vector<int>& keys);
// Enough ESC keys for any one operation that waits for a key.
std::vector<int> ManyKeys();

// The whole logical screen as text, for checking what a failure showed.
std::string ScreenText();
// The screen as it was each time a key was read since Fresh (a failure screen waits for a key
// and is gone by the end).
const std::vector<std::string>& ScreensAtKeys();

uint32_t Le32(const uint8_t* p);
uint16_t Le16(const uint8_t* p);

using Entry = int (*)(const uint8_t* data, size_t size);
struct Target {
  const char* name;  // also the folder of its regression cases
  Entry entry;
};
// Every target, for the regression test.
const std::vector<Target>& Targets();

int PatchChain(const uint8_t* data, size_t size);
int Writers(const uint8_t* data, size_t size);
int SettingsTail(const uint8_t* data, size_t size);
int UltrasndParser(const uint8_t* data, size_t size);
int KeyDecoder(const uint8_t* data, size_t size);
int TerminalWriter(const uint8_t* data, size_t size);
int Instrument(const uint8_t* data, size_t size);
int DosNames(const uint8_t* data, size_t size);
int PatchCheck(const uint8_t* data, size_t size);
int BankConfig(const uint8_t* data, size_t size);
int Sf2Limits(const uint8_t* data, size_t size);
int SoundFont(const uint8_t* data, size_t size);
int Sfz(const uint8_t* data, size_t size);

}  // namespace fuzz
