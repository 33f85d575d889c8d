// The pure parts of sample export: output names, sample conversions over byte blocks and the
// headers of the three output kinds. No file work happens here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/record_layout.h"

namespace conv {

// XOR with 0x80 is "+ 0x80 modulo 256": it moves a sample between the signed and the unsigned
// form (0x00 and 0x80 are the two centre lines).
constexpr uint8_t kFlip = 0x80;

// --- Names -----------------------------------------------------------------------------------

// The suffix character of waveform n: "0".."9" for 1..10, "A".."F" for 11..16, then "G".."Z" for
// 17..36. 0 when the waveform has no suffix (below 1 or above 36) and is not converted.
char WaveSuffix(int waveNumber);
// The patch's base name (the text before the first ".") with the suffix appended, or over its
// 8th character when it has 8 (or more).
std::string OutputBaseFor(std::string_view patchName, char suffix);
// The directory joined with the name; a directory text of exactly 3 characters (a drive root
// such as "C:\") takes the name without a separator. Cut to 255 characters.
std::string JoinOutputPath(std::string_view dir, std::string_view name);

// --- Arithmetic ------------------------------------------------------------------------------

// n / 2 rounded half up, without overflow for n near 2^32.
constexpr uint32_t HalfUp(uint32_t n) {
  return n / 2 + (n & 1);
}
// n rounded up to even, modulo 2^32.
constexpr uint32_t EvenUp(uint32_t n) {
  return n + (n & 1);
}

// Whole 16,000-byte blocks and the remainder of a waveform. The block count is 32-bit, so
// waveforms of 16,000 x 32,768 bytes and more are converted whole.
struct Blocks {
  uint32_t whole;
  uint32_t rest;  // 0 <= rest < blockSize
};
constexpr Blocks SplitBlocks(uint32_t size, uint32_t blockSize) {
  return {size / blockSize, size % blockSize};
}

// --- Conversions -----------------------------------------------------------------------------

// 16-bit little-endian samples to 8-bit: dst[i] = src[2i + 1] XOR flip, for `samples` samples.
// The low byte is dropped without rounding.
void HighBytes(const uint8_t* src, uint8_t* dst, size_t samples, uint8_t flip);
// 8-bit samples in place: every byte XOR flip, no carry between samples.
void FlipBytes(uint8_t* p, size_t n, uint8_t flip);
// 16-bit little-endian samples in place: the high byte of each of `words` words XOR flip, which
// adds 0x8000 modulo 65,536 when flip is 0x80.
void FlipWords(uint8_t* p, size_t words, uint8_t flip);

// --- Headers ---------------------------------------------------------------------------------

// The raw writers' loop stamp: time word low, date word high.
struct LoopStamp {
  uint16_t time;
  uint16_t date;
};
// From a 16-bit waveform: (end - start) x 32,768 + start div 2, modulo 2^32 (byte offsets in,
// samples of the 8-bit output out).
LoopStamp RawLoopStamp16(uint32_t loopStart, uint32_t loopEnd);
// From an 8-bit waveform: (end - start) x 65,536 + start, modulo 2^32; a loop start above
// 65,535 spills into the date word.
LoopStamp RawLoopStamp8(uint32_t loopStart, uint32_t loopEnd);

constexpr size_t kSt3HeaderSize = 112;  // 80-byte sample header + 32-byte text block
constexpr size_t kWavHeaderSize = 44;
constexpr size_t kFirstBlockSize = 80;  // the first header block of St3 and WAV files

// The Scream Tracker 3 head, field by field, in file order.
namespace st3 {
enum : size_t {
  kType,
  kFileName,
  kReserved1,
  kParagraph,
  kLength,
  kLoopBegin,
  kLoopEnd,
  kVolume,
  kReserved2,
  kPack,
  kFlags,
  kC2Speed,
  kReserved3,
  kSampleName,
  kNameEnd,
  kMagic,
  kText,
  kFields
};
}  // namespace st3
inline constexpr std::array<layout::Field, st3::kFields> kSt3Layout{{
    {0, 1, layout::Write::FirstBlock, "type: 1, a sample"},
    {1, 12, layout::Write::FirstBlock, "file name (OutputName)"},
    {13, 1, layout::Write::FirstBlock, "reserved: 0"},
    {14, 2, layout::Write::FirstBlock, "data paragraph: 7, the samples at 112"},
    {16, 4, layout::Write::Field, "length, samples"},
    {20, 4, layout::Write::Field, "loop begin"},
    {24, 4, layout::Write::Field, "loop end"},
    {28, 1, layout::Write::Field, "volume: 64"},
    {29, 1, layout::Write::Field, "reserved: 0"},
    {30, 1, layout::Write::Field, "pack: 0"},
    {31, 1, layout::Write::Field, "flags: 1 looped"},
    {32, 4, layout::Write::Field, "C2 speed: half the sample rate"},
    {36, 12, layout::Write::FirstBlock, "reserved: 0"},
    {48, 27, layout::Write::Block, "sample name, space padded"},
    {75, 1, layout::Write::Field, "name end: 0"},
    {76, 4, layout::Write::Field, "\"SCRS\""},
    {80, 32, layout::Write::Block, "text block"},
}};
static_assert(layout::Tiles(kSt3Layout, kSt3HeaderSize));

// The WAV head: RIFF, a 16-byte "fmt " chunk for mono PCM and the "data" chunk's head.
namespace wav {
enum : size_t {
  kRiff,
  kRiffSize,
  kWave,
  kFmt,
  kFmtSizeLow,
  kFmtSizeHigh,
  kTag,
  kChannels,
  kRate,
  kBytesPerSecond,
  kAlign,
  kBits,
  kData,
  kDataSize,
  kFields
};
}  // namespace wav
inline constexpr std::array<layout::Field, wav::kFields> kWavLayout{{
    {0, 4, layout::Write::FirstBlock, "\"RIFF\""},
    {4, 4, layout::Write::Field, "RIFF size: 36 + the data size"},
    {8, 4, layout::Write::FirstBlock, "\"WAVE\""},
    {12, 4, layout::Write::Field, "\"fmt \""},
    {16, 2, layout::Write::Field, "format chunk size, low word: 16"},
    {18, 2, layout::Write::Field, "format chunk size, high word: 0"},
    {20, 2, layout::Write::Field, "format tag: 1, PCM"},
    {22, 2, layout::Write::Field, "channels: 1"},
    {24, 4, layout::Write::Field, "sample rate, 44,100 at most"},
    {28, 4, layout::Write::Field, "bytes per second"},
    {32, 2, layout::Write::Field, "block align"},
    {34, 2, layout::Write::Field, "bits per sample"},
    {36, 4, layout::Write::Field, "\"data\""},
    {40, 4, layout::Write::Field, "data size, even"},
}};
static_assert(layout::Tiles(kWavLayout, kWavHeaderSize));

struct St3Fields {
  std::string fileName;  // OutputName, at most 12 characters
  std::string nameText;  // at most 27 characters, padded with spaces
  uint32_t length = 0;   // samples
  uint32_t loopBegin = 0;
  uint32_t loopEnd = 0;
  bool looped = false;
  uint16_t sampleRate = 0;  // the waveform's; the C2 speed is half of it
};
// The whole 112-byte head of a Scream Tracker 3 sample file.
std::array<uint8_t, kSt3HeaderSize> St3Header(const St3Fields& f);
// The 32-byte text block at offset 80, code page 437.
const std::array<uint8_t, 32>& St3TextBlock();
constexpr std::string_view kSt3NameTail = " a TORVEK-file";

// The sample rate a WAV file gets: 44,100 at most.
constexpr uint32_t WavRate(uint16_t sampleRate) {
  return sampleRate > 44100 ? 44100u : sampleRate;
}
// The 44-byte RIFF WAVE header of a mono PCM file.
std::array<uint8_t, kWavHeaderSize> WavHeader(uint16_t sampleRate, bool sixteenBit,
                                              uint32_t waveSize);

// Little-endian stores.
inline void PutU16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v & 0xFF);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void PutU32(uint8_t* p, uint32_t v) {
  PutU16(p, static_cast<uint16_t>(v & 0xFFFF));
  PutU16(p + 2, static_cast<uint16_t>(v >> 16));
}

}  // namespace conv
