// The whole patch file as the format lays it out: its headers decoded (patch/format.h), the chain
// of waveforms with their file offsets, and the one validation of what a file holds. Pure
// functions over bytes; the reads go through a function the caller gives.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "patch/format.h"

namespace patchfile {

// Whether `size` bytes of sample data from file offset `dataAt` lie inside a file of
// `fileSize` bytes. Computed without wrapping: a size field of 4 GB-1 is outside every file.
constexpr bool WaveDataInside(uint64_t dataAt, uint32_t size, uint64_t fileSize) {
  return dataAt <= fileSize && size <= fileSize - dataAt;
}
// Whether the wave header ahead of data at `dataAt` lies inside the file.
constexpr bool WaveHeaderInside(uint64_t dataAt, uint64_t fileSize) {
  return dataAt >= kWaveHeaderSize && dataAt <= fileSize;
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

// The size fields as the waveforms of a layout make them (sums modulo 2^32, as the fields hold
// them).
struct SizeFields {
  uint32_t data = 0;        // patch header: the sample bytes
  uint32_t layer = 0;       // layer header: the waveforms with their headers
  uint32_t instrument = 0;  // instrument header: those, its own and the layer's header
};
SizeFields SizesOf(const Layout& l);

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
  bool operator==(const Finding&) const = default;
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
