// The whole patch file as the format lays it out: every header field, raw and decoded, the chain
// of waveforms with their file offsets, and the one validation of what a file holds. Pure
// functions over bytes; the reads go through a function the caller gives.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace patchfile {

constexpr uint32_t kPatchHeaderSize = 129;
constexpr uint32_t kInstrumentHeaderSize = 63;
constexpr uint32_t kLayerHeaderSize = 47;
constexpr uint32_t kWaveHeaderBytes = 96;
constexpr uint32_t kFirstWaveHeaderAt = kPatchHeaderSize + kInstrumentHeaderSize + kLayerHeaderSize;
static_assert(kFirstWaveHeaderAt == 239);

struct PatchHeader {                      // file offsets 0-128
  std::array<uint8_t, 12> magic{};        // 0
  std::array<uint8_t, 10> id{};           // 12
  std::array<uint8_t, 60> description{};  // 22
  uint8_t instruments = 0;                // 82
  uint8_t voices = 0;                     // 83
  uint8_t channels = 0;                   // 84
  uint16_t waveforms = 0;                 // 85: the count the full screen steps through
  uint16_t masterVolume = 0;              // 87
  uint32_t dataSize = 0;                  // 89
};

struct InstrumentHeader {          // 63 bytes from 129
  uint16_t number = 0;             // 0
  std::array<uint8_t, 16> name{};  // 2
  uint32_t size = 0;               // 18: the instrument with its headers, bytes
  uint8_t layers = 0;              // 22
};

struct LayerHeader {      // 47 bytes from 192
  uint8_t duplicate = 0;  // 0
  uint8_t number = 0;     // 1
  uint32_t size = 0;      // 2
  uint8_t waveforms = 0;  // 6: the count synthesizers take
};

struct WaveHeader {                          // 96 bytes
  std::array<uint8_t, 7> name{};             // 0
  uint8_t fractions = 0;                     // 7: low nibble loop start, high nibble loop end, 1/16
  uint32_t size = 0;                         // 8: sample-data bytes
  uint32_t loopStart = 0;                    // 12: bytes
  uint32_t loopEnd = 0;                      // 16: bytes, the first byte after the loop
  uint16_t sampleRate = 0;                   // 20: Hz
  uint32_t lowFrequency = 0;                 // 22: milli-Hz
  uint32_t highFrequency = 0;                // 26: milli-Hz
  uint32_t rootFrequency = 0;                // 30: milli-Hz
  int16_t tune = 0;                          // 34
  uint8_t balance = 0;                       // 36: 0 left, 7/8 centre, 15 right
  std::array<uint8_t, 6> envelopeRates{};    // 37: bits 7-6 range, 5-0 increment
  std::array<uint8_t, 6> envelopeOffsets{};  // 43: target levels 0-255
  uint8_t tremoloSweep = 0, tremoloRate = 0, tremoloDepth = 0;  // 49
  uint8_t vibratoSweep = 0, vibratoRate = 0, vibratoDepth = 0;  // 52
  uint8_t modes = 0;                                            // 55
  int16_t scaleFrequency = 0;                                   // 56
  uint16_t scaleFactor = 0;                                     // 58: 1024 = one semitone per key
};

enum : uint8_t {
  kWave16Bit = 0x01,
  kWaveUnsigned = 0x02,
  kWaveLooped = 0x04,
  kWaveBidirectional = 0x08,
  kWaveBackward = 0x10,
  kWaveSustain = 0x20,
  kWaveEnvelope = 0x40,
  kWaveClampedRelease = 0x80,
};

PatchHeader DecodePatchHeader(const uint8_t* p);            // 129 bytes
InstrumentHeader DecodeInstrumentHeader(const uint8_t* p);  // 63 bytes
LayerHeader DecodeLayerHeader(const uint8_t* p);            // 47 bytes
WaveHeader DecodeWaveHeader(const uint8_t* p);              // 96 bytes

// Whether `size` bytes of sample data from file offset `dataAt` lie inside a file of
// `fileSize` bytes. Computed without wrapping: a size field of 4 GB-1 is outside every file.
constexpr bool WaveDataInside(uint64_t dataAt, uint32_t size, uint64_t fileSize) {
  return dataAt <= fileSize && size <= fileSize - dataAt;
}
// Whether the wave header ahead of data at `dataAt` lies inside the file.
constexpr bool WaveHeaderInside(uint64_t dataAt, uint64_t fileSize) {
  return dataAt >= kWaveHeaderBytes && dataAt <= fileSize;
}

struct Wave {
  WaveHeader header;
  uint64_t headerAt = 0;
  uint64_t dataAt = 0;
  bool dataInside = false;
};

// A patch file read as far as its bytes go: the waveforms of the header's count, each found by
// the chain of wave headers from offset 239, up to the first header that is not in the file.
struct Layout {
  uint64_t fileSize = 0;
  bool hasHeader = false;        // the file holds the 129-byte patch header
  bool hasFirstHeaders = false;  // ... and the instrument and layer headers
  PatchHeader header;
  InstrumentHeader instrument;
  LayerHeader layer;
  std::vector<Wave> waves;
  bool chainCut = false;  // a wave header of the count lies (partly) past the end of the file
  uint64_t chainEnd = 0;  // the offset after the last waveform found
};

// Reads `n` bytes at `offset` into `buf`; false when it cannot.
using ReadAt = std::function<bool(uint64_t offset, uint8_t* buf, uint32_t n)>;
// The layout of a file of `fileSize` bytes. A failing read ends the chain as the end of the
// file would.
Layout ReadLayout(uint64_t fileSize, const ReadAt& read);
// The same over bytes in memory.
Layout ReadLayout(const std::vector<uint8_t>& bytes);

bool HasMagic110(const PatchHeader& h);
bool HasMagic100(const PatchHeader& h);

// The keys TiMidity++ plays on a waveform: those whose frequency (scaled by the scale fields)
// lies within its low and high frequency, both included. `lowest` and `highest`: how far the
// lowest and the highest of their pitches lie from the root, in semitones (> 0 above it).
struct KeysPlayed {
  int first = 0, last = -1;  // none when first > last
  double lowest = 0, highest = 0;
};
KeysPlayed KeysPlayedOn(const WaveHeader& w);
// A key's frequency in milli-Hz as TiMidity++ tabulates it (A4 = 440,000).
uint32_t KeyFrequency(int key);

inline constexpr const char* kOldVersionText =
    "GF1PATCH100, an older version of the format: read as 1.10, as players read it";

enum class Severity { Warning, Error };
struct Finding {
  Severity severity;
  std::string code;     // a short stable name ("data-past-end")
  int wave;             // the waveform it concerns, 1-based; 0 for the patch as a whole
  std::string message;  // plain ASCII, no file name
};
// What is wrong or suspicious in a patch. Errors: the file cannot be read or converted as it
// stands (not a patch, data or headers past the end, impossible loop points,
// a sample rate of 0). Warnings: what readers disagree on or what sounds wrong.
std::vector<Finding> Validate(const Layout& layout);
bool HasError(const std::vector<Finding>& findings);

// --- Decoding for people ---------------------------------------------------------------------

// "C4", "A#3": the note nearest to `milliHz` (A4 = 440 Hz = key 69) and the cents from it.
struct Note {
  int key;       // MIDI key number, may lie outside 0-127
  double cents;  // -50 < cents <= 50
  std::string name;
};
Note NoteOf(uint32_t milliHz);
std::string KeyName(int key);
// "8-bit Signed UNI-FORWARD Looped Sample", as the detail screen describes the mode byte.
std::string ModeWords(uint8_t modes);
// Envelope stage time in ms for a rate byte and a level change, per the card's rate ranges;
// negative when the stage does not move (increment 0).
double EnvelopeStageMs(uint8_t rate, int levelChange);
// Fixed-length text fields as printable ASCII: bytes after the first NUL (or Ctrl-Z in a
// description) dropped, other bytes outside 0x20-0x7E as '?'. Trailing spaces kept.
std::string FieldText(const uint8_t* p, size_t n);

}  // namespace patchfile
