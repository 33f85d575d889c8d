/*
 * Converts the four patch headers between file bytes and structs. For each header one template
 * function pairs the table's entries with the struct's members and hands every pair to an io
 * object: Reader fills the member from the bytes, Writer does the reverse. Decoding and encoding
 * thus differ only in the object passed in. A member whose integer type does not match the width
 * in the table throws at run time, on the first use of that header.
 */
#include "patch/format.h"

#include <stdexcept>
#include <type_traits>

namespace patchfile {
namespace {

// Takes each field out of a header's bytes.
struct Reader {
  std::span<const uint8_t> bytes;
  template <class T>
  void operator()(const layout::Field& f, T& value) const {
    // Integers go through the numeric accessors, while the byte arrays for text, reserved areas
    // and envelopes are copied as they are.
    if constexpr (std::is_integral_v<T>) {
      if (f.width != sizeof(T)) throw std::logic_error("field width");
      // Two's complement for the signed fields, as the file stores them.
      value = static_cast<T>(static_cast<std::make_unsigned_t<T>>(layout::Get(bytes, f)));
    } else {
      layout::GetBytes(bytes, f, value);
    }
  }
};

// Puts each field into a header's bytes.
struct Writer {
  std::span<uint8_t> bytes;
  template <class T>
  void operator()(const layout::Field& f, const T& value) const {
    if constexpr (std::is_integral_v<T>) {
      if (f.width != sizeof(T)) throw std::logic_error("field width");
      // The cast to the unsigned type of the same width keeps a negative value within its field: a
      // tune of -1 is handed on as 0xFFFF.
      layout::Put(bytes, f, static_cast<std::make_unsigned_t<T>>(value));
    } else {
      layout::PutBytes(bytes, f, value);
    }
  }
};

// One list of each header's fields serves the decoder and the encoder, so the two cannot
// disagree on a field.
template <class Io, class H>
void PatchFields(const Io& io, H& h) {
  using namespace patchfield;
  // The enumerators index the table, so each line must pair an entry with the member of the same
  // meaning. Swapping two members of equal width would pass the width check, and a decode and
  // encode round trip would not show it.
  const auto& l = kPatchHeaderLayout;
  io(l[kMagic], h.magic);
  io(l[kId], h.id);
  io(l[kDescription], h.description);
  io(l[kInstruments], h.instruments);
  io(l[kVoices], h.voices);
  io(l[kChannels], h.channels);
  io(l[kWaveforms], h.waveforms);
  io(l[kMasterVolume], h.masterVolume);
  io(l[kDataSize], h.dataSize);
  io(l[kReserved], h.reserved);
}

// H is deduced as const when encoding and as non-const when decoding, which lets one list serve
// both directions.
template <class Io, class H>
void InstrumentFields(const Io& io, H& h) {
  using namespace instrumentfield;
  const auto& l = kInstrumentHeaderLayout;
  io(l[kNumber], h.number);
  io(l[kName], h.name);
  io(l[kSize], h.size);
  io(l[kLayers], h.layers);
  io(l[kReserved], h.reserved);
}

template <class Io, class H>
void LayerFields(const Io& io, H& h) {
  using namespace layerfield;
  const auto& l = kLayerHeaderLayout;
  io(l[kDuplicate], h.duplicate);
  io(l[kNumber], h.number);
  io(l[kSize], h.size);
  io(l[kWaveforms], h.waveforms);
  io(l[kReserved], h.reserved);
}

// A new wave field needs an enumerator, a table row, a struct member and a line here. Without the
// line it would decode as its default and be encoded as 0.
template <class Io, class H>
void WaveFields(const Io& io, H& h) {
  using namespace wavefield;
  const auto& l = kWaveHeaderLayout;
  io(l[kName], h.name);
  io(l[kFractions], h.fractions);
  io(l[kSize], h.size);
  io(l[kLoopStart], h.loopStart);
  io(l[kLoopEnd], h.loopEnd);
  io(l[kSampleRate], h.sampleRate);
  io(l[kLowFrequency], h.lowFrequency);
  io(l[kHighFrequency], h.highFrequency);
  io(l[kRootFrequency], h.rootFrequency);
  io(l[kTune], h.tune);
  io(l[kBalance], h.balance);
  io(l[kEnvelopeRates], h.envelopeRates);
  io(l[kEnvelopeOffsets], h.envelopeOffsets);
  io(l[kTremoloSweep], h.tremoloSweep);
  io(l[kTremoloRate], h.tremoloRate);
  io(l[kTremoloDepth], h.tremoloDepth);
  io(l[kVibratoSweep], h.vibratoSweep);
  io(l[kVibratoRate], h.vibratoRate);
  io(l[kVibratoDepth], h.vibratoDepth);
  io(l[kModes], h.modes);
  io(l[kScaleFrequency], h.scaleFrequency);
  io(l[kScaleFactor], h.scaleFactor);
  io(l[kReserved], h.reserved);
}

}  // namespace

// The span's fixed extent puts the length into the type, so a caller has to supply exactly one
// header's worth of bytes.
PatchHeader DecodePatchHeader(std::span<const uint8_t, kPatchHeaderSize> p) {
  PatchHeader h;
  PatchFields(Reader{p}, h);
  return h;
}
InstrumentHeader DecodeInstrumentHeader(std::span<const uint8_t, kInstrumentHeaderSize> p) {
  InstrumentHeader h;
  InstrumentFields(Reader{p}, h);
  return h;
}
LayerHeader DecodeLayerHeader(std::span<const uint8_t, kLayerHeaderSize> p) {
  LayerHeader h;
  LayerFields(Reader{p}, h);
  return h;
}
WaveHeader DecodeWaveHeader(std::span<const uint8_t, kWaveHeaderSize> p) {
  WaveHeader h;
  WaveFields(Reader{p}, h);
  return h;
}

std::array<uint8_t, kPatchHeaderSize> EncodePatchHeader(const PatchHeader& h) {
  // The buffer starts zeroed, so a byte that no field writes comes out as 0.
  std::array<uint8_t, kPatchHeaderSize> out{};
  PatchFields(Writer{out}, h);
  return out;
}
std::array<uint8_t, kInstrumentHeaderSize> EncodeInstrumentHeader(const InstrumentHeader& h) {
  std::array<uint8_t, kInstrumentHeaderSize> out{};
  InstrumentFields(Writer{out}, h);
  return out;
}
std::array<uint8_t, kLayerHeaderSize> EncodeLayerHeader(const LayerHeader& h) {
  std::array<uint8_t, kLayerHeaderSize> out{};
  LayerFields(Writer{out}, h);
  return out;
}
// Reserved bytes are fields like the others, so a decoded header that is encoded again keeps them.
std::array<uint8_t, kWaveHeaderSize> EncodeWaveHeader(const WaveHeader& h) {
  std::array<uint8_t, kWaveHeaderSize> out{};
  WaveFields(Writer{out}, h);
  return out;
}

}  // namespace patchfile
