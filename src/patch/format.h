// The patch file's four headers, each described once as a table of its fields (offset, width),
// with the structs that hold them decoded and the one decoder and encoder of each. Everything
// that reads or writes a patch file goes through these: the full screen's reader, the layout
// and its validation, the instrument exports and the writers of patches. A patch file is
//
//   0    patch header       129 bytes
//   129  instrument header   63 bytes
//   192  layer header        47 bytes
//   239  wave header 1       96 bytes, then its sample data, then wave header 2, ...
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "common/record_layout.h"

namespace patchfile {

// These sizes are those of the file's packed records, not of the structs below, which the compiler
// may pad.
constexpr uint32_t kPatchHeaderSize = 129;
constexpr uint32_t kInstrumentHeaderSize = 63;
constexpr uint32_t kLayerHeaderSize = 47;
constexpr uint32_t kWaveHeaderSize = 96;

// Each offset is the one before plus that header's size: 129 + 63 = 192, 192 + 47 = 239, 239 + 96
// = 335. Only the first waveform has a fixed place, since later ones depend on the data sizes
// ahead of them.
constexpr uint32_t kInstrumentHeaderAt = kPatchHeaderSize;
constexpr uint32_t kLayerHeaderAt = kInstrumentHeaderAt + kInstrumentHeaderSize;
constexpr uint32_t kFirstWaveHeaderAt = kLayerHeaderAt + kLayerHeaderSize;
constexpr uint32_t kFirstWaveDataAt = kFirstWaveHeaderAt + kWaveHeaderSize;
static_assert(kLayerHeaderAt == 192 && kFirstWaveHeaderAt == 239 && kFirstWaveDataAt == 335);

// The magic is 12 bytes with its closing NUL. The two versions differ in a single byte, the digit
// at index 9.
constexpr std::array<uint8_t, 12> kMagic110{'G', 'F', '1', 'P', 'A', 'T',
                                            'C', 'H', '1', '1', '0', 0};
constexpr std::array<uint8_t, 12> kMagic100{'G', 'F', '1', 'P', 'A', 'T',
                                            'C', 'H', '1', '0', '0', 0};
// The id field every 1.10 patch carries.
constexpr std::string_view kPatchId = "ID#000002";

// The mode byte of a wave header.
enum : uint8_t {
  // The modes are single bits that combine: 0x0D is a 16-bit, looped, bidirectional waveform. With
  // this bit set a sample takes two bytes, while sizes and loop points in the header still count
  // bytes.
  kWave16Bit = 0x01,
  kWaveUnsigned = 0x02,
  kWaveLooped = 0x04,
  kWaveBidirectional = 0x08,
  kWaveBackward = 0x10,
  kWaveSustain = 0x20,
  kWaveEnvelope = 0x40,
  kWaveClampedRelease = 0x80,
};

// --- Patch header, file offsets 0-128 ---------------------------------------------------------

namespace patchfield {
// These are indexes into the table below, so their order must be the order of its rows. The
// namespace lets the other headers reuse names such as kSize and kReserved.
enum : size_t {
  kMagic,
  kId,
  kDescription,
  kInstruments,
  kVoices,
  kChannels,
  kWaveforms,
  kMasterVolume,
  kDataSize,
  kReserved,
  // Stays last: its value is the number of fields and gives the table its length.
  kFields
};
}  // namespace patchfield
// Each row is an offset from the start of the header, a width in bytes, a write rule and a
// description. The integer widths must equal the sizes of the struct's members, or decoding and
// encoding throw.
inline constexpr std::array<layout::Field, patchfield::kFields> kPatchHeaderLayout{{
    {0, 12, layout::Write::Whole, "magic \"GF1PATCH110\", NUL"},
    {12, 10, layout::Write::Whole, "id \"ID#000002\", NUL padded"},
    {22, 60, layout::Write::Whole, "description, NUL (or Ctrl-Z) ended"},
    {82, 1, layout::Write::Whole, "instruments"},
    {83, 1, layout::Write::Whole, "voices"},
    {84, 1, layout::Write::Whole, "channels"},
    {85, 2, layout::Write::Whole, "waveforms: the count the full screen steps through"},
    {87, 2, layout::Write::Whole, "master volume"},
    {89, 4, layout::Write::Whole, "data size: the sample bytes of all waveforms"},
    {93, 36, layout::Write::Whole, "reserved"},
}};
static_assert(layout::Tiles(kPatchHeaderLayout, kPatchHeaderSize));

// The header in decoded form. It cannot be laid over the file's bytes: waveforms, for one, sits at
// the odd offset 85 there.
struct PatchHeader {
  std::array<uint8_t, 12> magic{};
  std::array<uint8_t, 10> id{};
  std::array<uint8_t, 60> description{};
  uint8_t instruments = 0;
  uint8_t voices = 0;
  uint8_t channels = 0;
  // Two bytes wide here but one in the layer header, so the two counts can agree only up to 255.
  // Mending tries both when they differ.
  uint16_t waveforms = 0;
  uint16_t masterVolume = 0;
  uint32_t dataSize = 0;
  std::array<uint8_t, 36> reserved{};
  // Compares every member, reserved bytes included, so two headers are equal only if all their
  // fields match.
  bool operator==(const PatchHeader&) const = default;
};

// --- Instrument header, 63 bytes from 129 -----------------------------------------------------

namespace instrumentfield {
enum : size_t { kNumber, kName, kSize, kLayers, kReserved, kFields };
}  // namespace instrumentfield
// The rows add up to 2 + 16 + 4 + 1 + 40 = 63 bytes.
inline constexpr std::array<layout::Field, instrumentfield::kFields> kInstrumentHeaderLayout{{
    {0, 2, layout::Write::Whole, "instrument number"},
    {2, 16, layout::Write::Whole, "name, NUL padded"},
    {18, 4, layout::Write::Whole, "size: the instrument with its layer and waveforms, bytes"},
    {22, 1, layout::Write::Whole, "layers"},
    {23, 40, layout::Write::Whole, "reserved"},
}};
static_assert(layout::Tiles(kInstrumentHeaderLayout, kInstrumentHeaderSize));

struct InstrumentHeader {
  uint16_t number = 0;
  std::array<uint8_t, 16> name{};
  // Files count this with or without the header's own 63 bytes. Mending accepts either and writes
  // the larger figure when neither fits.
  uint32_t size = 0;
  uint8_t layers = 0;
  std::array<uint8_t, 40> reserved{};
  bool operator==(const InstrumentHeader&) const = default;
};

// --- Layer header, 47 bytes from 192 ----------------------------------------------------------

namespace layerfield {
enum : size_t { kDuplicate, kNumber, kSize, kWaveforms, kReserved, kFields };
}  // namespace layerfield
// The rows add up to 1 + 1 + 4 + 1 + 40 = 47 bytes.
inline constexpr std::array<layout::Field, layerfield::kFields> kLayerHeaderLayout{{
    {0, 1, layout::Write::Whole, "duplicate of the previous layer"},
    {1, 1, layout::Write::Whole, "layer number"},
    {2, 4, layout::Write::Whole, "size: the layer's waveforms with their headers, bytes"},
    {6, 1, layout::Write::Whole, "waveforms: the count synthesizers take"},
    {7, 40, layout::Write::Whole, "reserved"},
}};
static_assert(layout::Tiles(kLayerHeaderLayout, kLayerHeaderSize));

struct LayerHeader {
  uint8_t duplicate = 0;
  uint8_t number = 0;
  // Covers each waveform's 96-byte header as well as its data, unlike the patch header's data
  // size, which counts sample bytes alone.
  uint32_t size = 0;
  // One byte, so a patch with more than 255 waveforms cannot state its count here, and mending
  // leaves such a file unchanged.
  uint8_t waveforms = 0;
  std::array<uint8_t, 40> reserved{};
  bool operator==(const LayerHeader&) const = default;
};

// --- Wave header, 96 bytes ahead of each waveform's data --------------------------------------

namespace wavefield {
// The same rule as for the other headers: one enumerator per table row, in the same order, with
// kFields last.
enum : size_t {
  kName,
  kFractions,
  kSize,
  kLoopStart,
  kLoopEnd,
  kSampleRate,
  kLowFrequency,
  kHighFrequency,
  kRootFrequency,
  kTune,
  kBalance,
  kEnvelopeRates,
  kEnvelopeOffsets,
  kTremoloSweep,
  kTremoloRate,
  kTremoloDepth,
  kVibratoSweep,
  kVibratoRate,
  kVibratoDepth,
  kModes,
  kScaleFrequency,
  kScaleFactor,
  kReserved,
  kFields
};
}  // namespace wavefield
// Offsets here count from the start of each wave header, since these headers lie at varying places
// in the file. The rows end at 60 + 36 = 96, where the sample data begins.
inline constexpr std::array<layout::Field, wavefield::kFields> kWaveHeaderLayout{{
    {0, 7, layout::Write::Whole, "name, NUL padded"},
    {7, 1, layout::Write::Whole, "fractions: low nibble loop start, high loop end, 1/16"},
    {8, 4, layout::Write::Whole, "size: sample-data bytes"},
    {12, 4, layout::Write::Whole, "loop start, bytes"},
    {16, 4, layout::Write::Whole, "loop end, bytes: the first byte after the loop"},
    {20, 2, layout::Write::Whole, "sample rate, Hz"},
    {22, 4, layout::Write::Whole, "low frequency, milli-Hz"},
    {26, 4, layout::Write::Whole, "high frequency, milli-Hz"},
    {30, 4, layout::Write::Whole, "root frequency, milli-Hz"},
    {34, 2, layout::Write::Whole, "tune, signed"},
    {36, 1, layout::Write::Whole, "balance: 0 left, 7/8 centre, 15 right"},
    {37, 6, layout::Write::Whole, "envelope rates: bits 7-6 range, 5-0 increment"},
    {43, 6, layout::Write::Whole, "envelope offsets: target levels 0-255"},
    {49, 1, layout::Write::Whole, "tremolo sweep"},
    {50, 1, layout::Write::Whole, "tremolo rate"},
    {51, 1, layout::Write::Whole, "tremolo depth"},
    {52, 1, layout::Write::Whole, "vibrato sweep"},
    {53, 1, layout::Write::Whole, "vibrato rate"},
    {54, 1, layout::Write::Whole, "vibrato depth"},
    {55, 1, layout::Write::Whole, "modes"},
    {56, 2, layout::Write::Whole, "scale frequency, signed"},
    {58, 2, layout::Write::Whole, "scale factor: 1024 = one semitone per key"},
    {60, 36, layout::Write::Whole, "reserved"},
}};
static_assert(layout::Tiles(kWaveHeaderLayout, kWaveHeaderSize));

// The fields as a conversion reports them: one per thing a reader sees in the header (the
// tremolo's sweep, rate and depth are one, as are the vibrato's), in header order.
enum class WaveField {
  // The values are used as indexes into kWaveFields, so a new one must be put at the same position
  // in both lists.
  Name,
  Fractions,
  Size,
  LoopStart,
  LoopEnd,
  SampleRate,
  LowFrequency,
  HighFrequency,
  RootFrequency,
  Tune,
  Balance,
  EnvelopeRates,
  EnvelopeOffsets,
  Tremolo,
  Vibrato,
  Modes,
  ScaleFrequency,
  ScaleFactor,
  Reserved,
};
struct WaveFieldInfo {
  WaveField field;
  // A reported field covers the entries from here up to the next row's first: tremolo starts at
  // entry 13 and vibrato at 16, so tremolo takes 13, 14 and 15.
  size_t first;  // its first entry of kWaveHeaderLayout
  std::string_view name;
};
// The 23 entries of the header table make 19 rows here, because tremolo and vibrato each fold
// three into one. A forgotten row would leave a zeroed one at the end, which the check below
// rejects.
inline constexpr std::array<WaveFieldInfo, 19> kWaveFields{{
    {WaveField::Name, wavefield::kName, "name"},
    {WaveField::Fractions, wavefield::kFractions, "fractions"},
    {WaveField::Size, wavefield::kSize, "size"},
    {WaveField::LoopStart, wavefield::kLoopStart, "loop start"},
    {WaveField::LoopEnd, wavefield::kLoopEnd, "loop end"},
    {WaveField::SampleRate, wavefield::kSampleRate, "sample rate"},
    {WaveField::LowFrequency, wavefield::kLowFrequency, "low frequency"},
    {WaveField::HighFrequency, wavefield::kHighFrequency, "high frequency"},
    {WaveField::RootFrequency, wavefield::kRootFrequency, "root frequency"},
    {WaveField::Tune, wavefield::kTune, "tune"},
    {WaveField::Balance, wavefield::kBalance, "balance"},
    {WaveField::EnvelopeRates, wavefield::kEnvelopeRates, "envelope rates"},
    {WaveField::EnvelopeOffsets, wavefield::kEnvelopeOffsets, "envelope offsets"},
    {WaveField::Tremolo, wavefield::kTremoloSweep, "tremolo"},
    {WaveField::Vibrato, wavefield::kVibratoSweep, "vibrato"},
    {WaveField::Modes, wavefield::kModes, "modes"},
    {WaveField::ScaleFrequency, wavefield::kScaleFrequency, "scale frequency"},
    {WaveField::ScaleFactor, wavefield::kScaleFactor, "scale factor"},
    {WaveField::Reserved, wavefield::kReserved, "reserved"},
}};
// Checks at compile time that each row stands at the index of its own enumerator, which the name
// lookup relies on, and that the first entries strictly rise, which keeps the rows in header
// order.
static_assert([] {
  for (size_t i = 0; i < kWaveFields.size(); ++i)
    if (static_cast<size_t>(kWaveFields[i].field) != i ||
        (i > 0 && kWaveFields[i].first <= kWaveFields[i - 1].first))
      return false;
  return true;
}());
// Indexes the table directly with no range check, so f must be one of the enumerators.
constexpr std::string_view WaveFieldName(WaveField f) {
  return kWaveFields[static_cast<size_t>(f)].name;
}

struct WaveHeader {
  std::array<uint8_t, 7> name{};
  // Two 4-bit fractions in one byte: 0x3A adds 10/16 to the loop start and 3/16 to the loop end.
  // Code that swaps or moves a loop point has to treat its nibble as well.
  uint8_t fractions = 0;
  uint32_t size = 0;
  // Byte offsets into the waveform's data, with the end exclusive. A loop 200..600 is 400 bytes
  // long, which is 200 samples at 16 bits. The end may equal size but not exceed it.
  uint32_t loopStart = 0;
  uint32_t loopEnd = 0;
  uint16_t sampleRate = 0;
  uint32_t lowFrequency = 0;
  uint32_t highFrequency = 0;
  // In thousandths of a hertz, so 440 Hz is stored as 440000.
  uint32_t rootFrequency = 0;
  int16_t tune = 0;
  uint8_t balance = 0;
  // Each byte packs a range in the top two bits and an increment in the low six: 0xC5 is range 3,
  // increment 5. An increment of 0 never reaches its target level, whatever the range.
  std::array<uint8_t, 6> envelopeRates{};
  std::array<uint8_t, 6> envelopeOffsets{};
  uint8_t tremoloSweep = 0, tremoloRate = 0, tremoloDepth = 0;
  uint8_t vibratoSweep = 0, vibratoRate = 0, vibratoDepth = 0;
  uint8_t modes = 0;
  int16_t scaleFrequency = 0;
  // A fixed-point factor with 1024 as one: 512 moves the pitch half a semitone per key.
  uint16_t scaleFactor = 0;
  std::array<uint8_t, 36> reserved{};
  bool operator==(const WaveHeader&) const = default;
};

// Each header decoded from, and encoded into, its bytes by its table.
PatchHeader DecodePatchHeader(std::span<const uint8_t, kPatchHeaderSize> p);
// The caller cuts out the header's bytes: the span starts at the header itself, not at the start
// of the file.
InstrumentHeader DecodeInstrumentHeader(std::span<const uint8_t, kInstrumentHeaderSize> p);
LayerHeader DecodeLayerHeader(std::span<const uint8_t, kLayerHeaderSize> p);
WaveHeader DecodeWaveHeader(std::span<const uint8_t, kWaveHeaderSize> p);
// The encoders return exactly the header's bytes, ready to be put ahead of whatever follows in the
// file.
std::array<uint8_t, kPatchHeaderSize> EncodePatchHeader(const PatchHeader& h);
std::array<uint8_t, kInstrumentHeaderSize> EncodeInstrumentHeader(const InstrumentHeader& h);
std::array<uint8_t, kLayerHeaderSize> EncodeLayerHeader(const LayerHeader& h);
std::array<uint8_t, kWaveHeaderSize> EncodeWaveHeader(const WaveHeader& h);

// A text field's bytes: `text` cut to the field, the rest NUL.
template <size_t N>
constexpr std::array<uint8_t, N> TextField(std::string_view text) {
  // Text shorter than N is followed by NULs, while text of N characters or more fills the field
  // and leaves no NUL. The 9 characters of kPatchId in a field of 10 leave room for one.
  std::array<uint8_t, N> a{};
  for (size_t i = 0; i < N && i < text.size(); ++i) a[i] = static_cast<uint8_t>(text[i]);
  return a;
}

}  // namespace patchfile
