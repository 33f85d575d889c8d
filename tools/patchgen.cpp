/*
 * Builds patch files in memory from specifications and supplies the synthetic waveforms, demo set
 * and feature set that go into them. A waveform generator returns encoded sample bytes, small
 * helpers wrap them in a WaveSpec with matching mode bits, byte-based loop points and pitch, and
 * Build lays the headers and data out as one byte vector that WriteFile can store. Everything is
 * computed from constants and arguments, so repeated calls with the same input give the same
 * bytes. The mode bits used to encode the data must agree with those stored in the header, since
 * Build copies both without comparing them.
 */
#include "patchgen.h"

#include <cmath>
#include <cstdio>
#include <numbers>

namespace patchgen {
namespace {

// An explicit sizeField wins over the real length, so a header can announce data that is not in
// the vector. A sparse patch relies on this: its data is empty and the file is extended after
// writing.
uint32_t StoredSize(const WaveSpec& w) {
  return w.sizeField.value_or(static_cast<uint32_t>(w.data.size()));
}

template <size_t N>
void Append(std::vector<uint8_t>& out, const std::array<uint8_t, N>& bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

}  // namespace

// The headers carry the sizes of what follows them, so the totals are computed first and the
// blocks then appended strictly in file order: patch, instrument, layer, and for each waveform its
// header directly followed by its data.
std::vector<uint8_t> Build(const PatchSpec& spec) {
  using patchfile::TextField;
  // Counts the bytes really present and ignores sizeField, so an override changes only the
  // waveform's own header and not the enclosing sizes.
  uint32_t dataBytes = 0;
  for (const WaveSpec& w : spec.waves) dataBytes += static_cast<uint32_t>(w.data.size());
  // For waveforms of 5000, 14002 and 2500 bytes this is 21502 plus three wave headers.
  const auto waveBlocks =
      static_cast<uint32_t>(spec.waves.size() * patchfile::kWaveHeaderSize) + dataBytes;

  std::vector<uint8_t> out;
  out.reserve(patchfile::kFirstWaveHeaderAt + waveBlocks);

  patchfile::PatchHeader patch;
  patch.magic = spec.magic;
  patch.id = TextField<10>(patchfile::kPatchId);
  patch.description = TextField<60>(spec.description);
  patch.instruments = spec.instruments;
  patch.voices = 14;
  patch.channels = 0;
  // The override lets the patch header disagree with the waveforms that are really appended;
  // without it the count is the true one.
  patch.waveforms = spec.waveCountField.value_or(static_cast<uint16_t>(spec.waves.size()));
  patch.masterVolume = 127;
  patch.dataSize = dataBytes;
  Append(out, patchfile::EncodePatchHeader(patch));

  patchfile::InstrumentHeader instrument;
  instrument.number = 0;
  instrument.name = TextField<16>(spec.instrumentName);
  // The instrument's size takes in the layer header as well, while the layer's size below covers
  // just the waveform blocks.
  instrument.size = patchfile::kLayerHeaderSize + waveBlocks;
  instrument.layers = spec.layers;
  Append(out, patchfile::EncodeInstrumentHeader(instrument));

  patchfile::LayerHeader layer;
  layer.duplicate = 0;
  layer.number = 0;
  layer.size = waveBlocks;
  // The field is one byte, so without an override only the low 8 bits of the count are kept: 256
  // waveforms would be stored as 0.
  layer.waveforms =
      spec.layerWaveCountField.value_or(static_cast<uint8_t>(spec.waves.size() & 0xFF));
  Append(out, patchfile::EncodeLayerHeader(layer));

  for (const WaveSpec& wave : spec.waves) {
    patchfile::WaveHeader h;
    h.name = TextField<7>(wave.name);
    h.fractions = wave.fractions;
    h.size = StoredSize(wave);
    h.loopStart = wave.loopStart;
    h.loopEnd = wave.loopEnd;
    h.sampleRate = wave.sampleRate;
    h.lowFrequency = wave.lowFrequency.value_or(8176);        // milli-Hz (MIDI note 0)
    h.highFrequency = wave.highFrequency.value_or(12543854);  // (note 127)
    h.rootFrequency = wave.rootFrequency.value_or(261626);    // (middle C)
    h.tune = 512;
    h.balance = wave.balance;
    // 63 is range 0 with the largest increment, the fastest rate in the encoding that Rate builds.
    h.envelopeRates = wave.envelopeRates.value_or(std::array<uint8_t, 6>{63, 63, 63, 63, 63, 63});
    h.envelopeOffsets = wave.envOffsets;
    h.tremoloSweep = wave.tremolo[0];
    h.tremoloRate = wave.tremolo[1];
    h.tremoloDepth = wave.tremolo[2];
    h.vibratoSweep = wave.vibrato[0];
    h.vibratoRate = wave.vibrato[1];
    h.vibratoDepth = wave.vibrato[2];
    h.modes = wave.modes;
    h.scaleFrequency = wave.scaleFreq;
    h.scaleFactor = wave.scaleFactor;
    Append(out, patchfile::EncodeWaveHeader(h));
    out.insert(out.end(), wave.data.begin(), wave.data.end());
  }
  return out;
}

// Replaces an existing file. On failure it returns false and leaves behind whatever was written so
// far.
bool WriteFile(const std::string& hostPath, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(hostPath.c_str(), "wb");
  if (f == nullptr) return false;
  // An empty vector may have a null data pointer, so it skips fwrite and counts as written.
  const bool written =
      bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // Buffered bytes may reach the disk only here, so a full disk can show up first as a failed
  // close. The file is closed even after a short write.
  const bool closed = std::fclose(f) == 0;
  return written && closed;
}

// Only the two low mode bits matter here: 1 for 16-bit samples, 2 for unsigned ones. The amplitude
// must not exceed 1, or peaks wrap around: an 8-bit value of 128 would be stored as -128.
std::vector<uint8_t> Sine(uint32_t samples, double cycles, uint8_t modes, double amplitude) {
  const bool wide = (modes & 1) != 0;
  const bool isUnsigned = (modes & 2) != 0;
  std::vector<uint8_t> out;
  out.reserve(static_cast<size_t>(samples) * (wide ? 2 : 1));
  for (uint32_t i = 0; i < samples; ++i) {
    // Dividing by the sample count, not by one less, puts the end of the last cycle just past the
    // data. With 4000 samples and 100 cycles a period is exactly 40 samples, so loops over
    // multiples of 40 join without a step.
    const double phase = 2.0 * std::numbers::pi * cycles * i / (samples == 0 ? 1 : samples);
    const double v = amplitude * std::sin(phase);
    if (wide) {
      auto s = static_cast<int32_t>(std::lround(v * 32767.0));
      // Unsigned samples are shifted up by half the range, so silence is 32768; signed ones keep
      // their two's complement bits, so -1 becomes 0xFFFF. The low byte is stored first.
      const auto u = static_cast<uint16_t>(isUnsigned ? s + 32768 : s & 0xFFFF);
      out.push_back(static_cast<uint8_t>(u & 0xFF));
      out.push_back(static_cast<uint8_t>(u >> 8));
    } else {
      auto s = static_cast<int32_t>(std::lround(v * 127.0));
      out.push_back(static_cast<uint8_t>(isUnsigned ? s + 128 : s & 0xFF));
    }
  }
  return out;
}

// The same seed gives the same bytes on each run, which keeps patches built from it reproducible.
std::vector<uint8_t> Noise(uint32_t bytes, uint32_t seed) {
  // xorshift32; a zero state would stay zero.
  uint32_t x = seed == 0 ? 0x9E3779B9u : seed;
  std::vector<uint8_t> out(bytes);
  for (uint8_t& b : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    // Takes the top byte of the state. Seed 1 leads to the states 0x00042021 and 0x04080601, so
    // the first two bytes are 0 and 4.
    b = static_cast<uint8_t>(x >> 24);
  }
  return out;
}

namespace {

// A decaying tone: a sine whose amplitude falls linearly to a quarter over the waveform.
std::vector<uint8_t> Decaying16(uint32_t samples, double cycles) {
  std::vector<uint8_t> out;
  out.reserve(static_cast<size_t>(samples) * 2);
  for (uint32_t i = 0; i < samples; ++i) {
    const double t = static_cast<double>(i) / samples;
    // The gain is 0.8 at the start, 0.5 halfway and just above 0.2 at the last sample.
    const double v = 0.8 * (1.0 - 0.75 * t) * std::sin(2.0 * std::numbers::pi * cycles * t);
    const auto u = static_cast<uint16_t>(static_cast<int32_t>(std::lround(v * 32767.0)) & 0xFFFF);
    out.push_back(static_cast<uint8_t>(u & 0xFF));
    out.push_back(static_cast<uint8_t>(u >> 8));
  }
  return out;
}

// The data must already be encoded with the width and sign that modes states. Loop points are byte
// offsets, so for 16-bit data they are twice the sample index and must be even.
WaveSpec Wave(std::string name, std::vector<uint8_t> data, uint8_t modes, uint16_t rate,
              uint32_t loopStart = 0, uint32_t loopEnd = 0) {
  WaveSpec w;
  w.name = std::move(name);
  w.data = std::move(data);
  w.modes = modes;
  w.sampleRate = rate;
  w.loopStart = loopStart;
  w.loopEnd = loopEnd;
  return w;
}

PatchSpec Patch(std::string description, std::string instrument, std::vector<WaveSpec> waves) {
  PatchSpec p;
  p.description = std::move(description);
  p.instrumentName = std::move(instrument);
  p.waves = std::move(waves);
  return p;
}

}  // namespace

// Pairs of host file name and specification. Loops in the sine patches span whole periods: SINE16S
// loops from byte 1600 to 14400, which is samples 800 to 7200, or 160 periods of 40. When changing
// a length or cycle count, recompute the loop points with it.
std::vector<std::pair<std::string, PatchSpec>> DemoPatches() {
  constexpr uint8_t k16 = 1, kUnsigned = 2, kLooped = 4, kBidi = 8;
  std::vector<std::pair<std::string, PatchSpec>> set;

  // 8-bit signed, looped over whole periods: 100 periods of 40 samples.
  set.emplace_back("SINE8S.PAT",
                   Patch("8-bit signed sine, looped", "Sine8S",
                         {Wave("sine8s", Sine(4000, 100, 0), kLooped, 22050, 400, 3600)}));
  // 8-bit unsigned, one shot.
  set.emplace_back("SINE8U.PAT",
                   Patch("8-bit unsigned sine, not looped", "Sine8U",
                         {Wave("sine8u", Sine(3001, 75, kUnsigned), kUnsigned, 11025)}));
  // 16-bit signed, looped; loop points are byte offsets, on sample boundaries.
  set.emplace_back(
      "SINE16S.PAT",
      Patch("16-bit signed sine, looped", "Sine16S",
            {Wave("sine16s", Sine(8000, 200, k16), k16 | kLooped, 44100, 1600, 14400)}));
  // 16-bit unsigned, bidirectional loop.
  set.emplace_back("SINE16U.PAT",
                   Patch("16-bit unsigned sine, ping-pong loop", "Sine16U",
                         {Wave("sine16u", Sine(6000, 150, k16 | kUnsigned),
                               k16 | kUnsigned | kLooped | kBidi, 32000, 2000, 10000)}));
  // Several waveforms of mixed widths, as a multi-sampled instrument has them.
  set.emplace_back(
      "MULTI.PAT",
      Patch("Three waveforms: 8-bit, 16-bit and 8-bit unsigned", "Multi",
            {Wave("low", Sine(5000, 50, 0), kLooped, 22050, 1000, 5000),
             Wave("mid", Sine(7001, 140, k16), k16, 22050),
             Wave("high", Sine(2500, 100, kUnsigned), kUnsigned | kLooped, 44100, 500, 2500)}));
  // A host name that is not an 8.3 name.
  set.emplace_back("Acoustic Grand Piano.pat",
                   Patch("Acoustic grand piano (demo tone)", "Piano",
                         {Wave("C4", Decaying16(22050, 262), k16 | kLooped, 22050, 30000, 44100),
                          Wave("C5", Decaying16(11025, 262), k16, 22050)}));
  set.emplace_back("NOISE.PAT", Patch("White noise, 8-bit signed", "Noise",
                                      {Wave("noise", Noise(4096, 1), 0, 22050)}));
  return set;
}

namespace {

// Frames of a tone of three harmonics, encoded as `modes` says. `shape(i)` gives the phase of
// frame i in cycles of the fundamental.
template <typename Phase>
std::vector<uint8_t> Encode(uint32_t frames, uint8_t modes, double amplitude, Phase phase,
                            bool cosine = false) {
  // The harmonic weights add up to 0.95, so with the amplitude of 0.7 that the callers pass the
  // peak stays within 0.665 of full scale and cannot wrap.
  const bool wide = (modes & 1) != 0, isUnsigned = (modes & 2) != 0;
  std::vector<uint8_t> out;
  for (uint32_t i = 0; i < frames; ++i) {
    // The phase is a continuous function of the frame, so a period of 33.25 frames needs no
    // rounding: each frame simply samples the tone where it falls.
    const double x = 2.0 * std::numbers::pi * phase(i);
    const double v =
        cosine ? amplitude * (0.6 * std::cos(x) + 0.25 * std::cos(2 * x) + 0.1 * std::cos(3 * x))
               : amplitude * (0.6 * std::sin(x) + 0.25 * std::sin(2 * x) + 0.1 * std::sin(3 * x));
    if (wide) {
      const auto s = static_cast<int32_t>(std::lround(v * 32767.0));
      const auto u = static_cast<uint16_t>(isUnsigned ? s + 32768 : s & 0xFFFF);
      out.push_back(static_cast<uint8_t>(u & 0xFF));
      out.push_back(static_cast<uint8_t>(u >> 8));
    } else {
      const auto s = static_cast<int32_t>(std::lround(v * 127.0));
      out.push_back(static_cast<uint8_t>(isUnsigned ? s + 128 : s & 0xFF));
    }
  }
  return out;
}

// The two low bits decide how samples are encoded. kWBidi also changes the waveform that Looped
// generates, while the bits above it only go into the header.
constexpr uint8_t kW16 = 0x01, kWUnsigned = 0x02, kWLooped = 0x04, kWBidi = 0x08, kWBack = 0x10,
                  kWSustain = 0x20, kWEnvelope = 0x40;

// Six rates and six offsets, paired by index; Looped copies both into the waveform.
struct EnvelopeKind {
  std::array<uint8_t, 6> rates, offsets;
};
// Rate bytes: bits 7-6 the range (0 fastest), 5-0 the increment.
constexpr uint8_t Rate(int range, int inc) {
  // Rate(1, 40) is 64 + 40 = 104. The increment must stay within 0 to 63, because a larger one
  // spills into the range bits: Rate(0, 64) equals Rate(1, 0).
  return static_cast<uint8_t>(range << 6 | inc);
}
// Three equal offsets give a flat level, followed by a drop to 0 at a slower rate than the
// maximum.
const EnvelopeKind kOrgan{{63, 63, 63, Rate(1, 40), 63, 63}, {245, 245, 245, 0, 0, 0}};
// Offsets fall at each step after the first, with the slowest rate on the way from 200 to 60.
const EnvelopeKind kPiano{{63, Rate(2, 30), Rate(3, 4), Rate(1, 30), Rate(2, 20), 63},
                          {250, 200, 60, 20, 5, 0}};
const EnvelopeKind kPad{{Rate(3, 30), 63, 63, Rate(3, 20), Rate(3, 10), 63},
                        {245, 245, 245, 100, 50, 0}};
const EnvelopeKind kSlowRelease{{63, 63, 63, Rate(3, 10), Rate(3, 8), Rate(3, 6)},
                                {245, 245, 245, 150, 60, 0}};
const EnvelopeKind kPluck{{63, Rate(2, 10), Rate(3, 10), 63, 63, 63}, {245, 150, 20, 10, 5, 0}};
// Rises in two steps, to 150 and then more slowly to 245.
const EnvelopeKind kSwell{{Rate(2, 40), Rate(3, 30), 63, Rate(2, 30), 63, 63},
                          {150, 245, 245, 0, 0, 0}};

// A looped waveform of `frames` frames at `rate` Hz whose loop holds `periods` periods of
// `period` frames (either may be fractional), from frame `at`; its root is its own pitch.
WaveSpec Looped(std::string name, uint8_t modes, uint16_t rate, double period, int periods,
                uint32_t at, uint32_t frames, const EnvelopeKind& env) {
  WaveSpec w;
  w.name = std::move(name);
  // The loop, sustain and envelope bits are added whatever the caller passes; a patch that needs
  // one of them clear must remove it afterwards.
  w.modes = static_cast<uint8_t>(modes | kWLooped | kWSustain | kWEnvelope);
  w.sampleRate = rate;
  // The caller must supply enough frames to reach past at + length, or the loop end would lie
  // beyond the data.
  const double length = period * periods;
  const uint32_t bytes = (modes & kW16) ? 2 : 1;
  const double end = at + length;
  w.loopStart = at * bytes;
  w.loopEnd = static_cast<uint32_t>(std::floor(end)) * bytes;
  // The loop end's fraction goes into the high four bits in sixteenths of a frame; the low four
  // stay 0 because the loop starts on a whole frame. For period 33.25, 3 periods and start 700 the
  // end is 799.75: loopStart is 1400 bytes, loopEnd 1598, and the fraction 12 is stored as 192.
  // The fraction must round to 15 sixteenths or less to fit.
  w.fractions =
      static_cast<uint8_t>(static_cast<int>(std::lround((end - std::floor(end)) * 16)) << 4);
  const bool bidi = (modes & kWBidi) != 0;
  // A ping-pong loop of a half cycle sounds a whole one: a cosine from one extreme to the other.
  w.data = bidi ? Encode(
                      frames, modes, 0.7,
                      [&](uint32_t i) { return (i - double(at)) / (2 * length); }, true)
                : Encode(frames, modes, 0.7, [&](uint32_t i) { return i / period; });
  // A ping-pong pass runs the loop there and back, so its period is twice the length: 50 frames at
  // 44100 Hz give 441 Hz, stored as 441000. A forward loop with a period of 100 frames has the
  // same root.
  const double hz = bidi ? rate / (2 * length) : rate / period;
  w.rootFrequency = static_cast<uint32_t>(std::lround(hz * 1000));
  w.envelopeRates = env.rates;
  w.envOffsets = env.offsets;
  return w;
}

// Keys lo..hi as a frequency range (milli-Hz), each end half a semitone out.
void Keys(WaveSpec& w, int lo, int hi) {
  auto hz = [](double key) {
    return static_cast<uint32_t>(std::lround(440000.0 * std::pow(2.0, (key - 69) / 12.0)));
  };
  // The half semitones make neighbouring ranges meet: a range ending at key 59 and one starting at
  // 60 both use key 59.5, about 254178 milli-Hz.
  w.lowFrequency = hz(lo - 0.5);
  w.highFrequency = hz(hi + 0.5);
}

// Leaves the mode bits as given, so there is no loop or envelope unless the caller asks for one. A
// period of 25 frames at 11025 Hz gives a root of 441000 milli-Hz.
WaveSpec OneShot(std::string name, uint8_t modes, uint16_t rate, double period, uint32_t frames) {
  WaveSpec w;
  w.name = std::move(name);
  w.modes = modes;
  w.sampleRate = rate;
  w.data = Encode(frames, modes, 0.7, [&](uint32_t i) { return i / period; });
  w.rootFrequency = static_cast<uint32_t>(std::lround(rate / period * 1000));
  return w;
}

}  // namespace

// The order of the additions matters: FeatureBankConfig numbers its programs by it, so inserting a
// patch shifts the numbers of those after it.
std::vector<std::pair<std::string, PatchSpec>> FeaturePatches() {
  std::vector<std::pair<std::string, PatchSpec>> set;
  auto add = [&set](std::string file, std::vector<WaveSpec> waves) {
    set.emplace_back(file + ".pat", Patch("feature set: " + file, file, std::move(waves)));
  };
  {
    // Forward loops, whole and fractional (99.75 and 400.625 frames).
    WaveSpec a = Looped("whole", kW16, 44100, 100, 4, 1000, 8000, kOrgan);
    WaveSpec b = Looped("frac", kW16, 22050, 33.25, 3, 700, 4000, kOrgan);
    WaveSpec c = Looped("frac2", kW16, 32000, 80.125, 5, 900, 6000, kOrgan);
    Keys(a, 0, 59), Keys(b, 60, 71), Keys(c, 72, 127);
    add("fwd16s", {a, b, c});
  }
  {
    WaveSpec a = Looped("pad", kWUnsigned, 11025, 50, 8, 600, 3000, kPad);
    add("fwd8u", {a});
    // Two periods of 30.5 frames make 61 whole frames, so the loop ends at 561 with no fraction
    // although the period has one.
    WaveSpec b = Looped("piano", 0, 8000, 30.5, 2, 500, 2000, kPiano);
    add("fwd8s", {b});
  }
  {
    // Bidirectional loops of 50, 99.75 and 401.5 frames.
    WaveSpec a = Looped("bidi50", kW16 | kWUnsigned | kWBidi, 44100, 50, 1, 2000, 4000, kOrgan);
    WaveSpec b = Looped("bidi99", kW16 | kWUnsigned | kWBidi, 22050, 99.75, 1, 1500, 3000, kOrgan);
    WaveSpec c = Looped("bidi401", kW16 | kWUnsigned | kWBidi, 48000, 401.5, 1, 1000, 3000, kOrgan);
    Keys(a, 0, 55), Keys(b, 56, 75), Keys(c, 76, 127);
    add("bidi16u", {a, b, c});
    add("bidi8s", {Looped("bidi200", kWBidi, 16000, 200, 1, 800, 2000, kSlowRelease)});
  }
  // The data is the same kind of tone as for a forward loop, 6 periods of 64 frames; only the mode
  // bit differs.
  add("back16s", {Looped("back", kW16 | kWBack, 32000, 64, 6, 1200, 4000, kPluck)});
  add("swell", {Looped("swell", kW16, 22050, 45, 4, 1000, 3000, kSwell)});
  {
    // One-shots: an odd-length 8-bit unsigned one and a 16-bit one at 48 kHz.
    WaveSpec a = OneShot("odd8u", kWUnsigned, 11025, 25, 30001);
    WaveSpec b = OneShot("long16", kW16, 48000, 100, 96000);
    Keys(a, 0, 63), Keys(b, 64, 127);
    add("oneshot", {a, b});
  }
  {
    // Both waveforms are built alike, so the lfo patch differs between its key ranges only in
    // tremolo and vibrato. The three values are sweep, rate and depth.
    WaveSpec t = Looped("trem", kW16, 44100, 100, 4, 1000, 8000, kOrgan);
    t.tremolo = {40, 60, 120};
    WaveSpec v = Looped("vib", kW16, 44100, 100, 4, 1000, 8000, kOrgan);
    v.vibrato = {40, 60, 50};
    Keys(t, 0, 59), Keys(v, 60, 127);
    add("lfo", {t, v});
  }
  {
    // Scale factors: 1000 (97.66 cents a key), 512, 2048 and 1500, around key 60.
    std::vector<WaveSpec> waves;
    const std::array<std::pair<uint16_t, std::pair<int, int>>, 4> factors{
        {{1000, {0, 40}}, {512, {41, 70}}, {2048, {71, 90}}, {1500, {91, 127}}}};
    for (const auto& [factor, keys] : factors) {
      WaveSpec w = Looped("sf" + std::to_string(factor), kW16, 44100, 168.56, 2, 800, 4000, kOrgan);
      w.scaleFactor = factor;
      w.scaleFreq = 60;
      w.rootFrequency = 261626;  // the pitch of key 60 is the recorded one
      // The range is in the frequencies the scale factor asks of the waveform.
      // A copy: a lambda cannot capture a structured binding in every compiler we build with.
      const double perKey = factor;
      auto f = [perKey](double key) {
        // A factor of 1024 would be one semitone a key, as 1024 / 12288 is 1/12. With 2048, key 72
        // is two octaves above key 60: 4 * 261626 = 1046504.
        return 261626.0 * std::pow(2.0, (key - 60) * perKey / 12288.0);
      };
      // The ends use the waveform's own factor, so adjacent key ranges need not meet in frequency:
      // at key 40.5 the first range ends near 87 Hz and the second begins near 149 Hz.
      w.lowFrequency = static_cast<uint32_t>(std::lround(f(keys.first - 0.5)));
      w.highFrequency = static_cast<uint32_t>(std::lround(f(keys.second + 0.5)));
      waves.push_back(w);
    }
    add("scale", waves);
  }
  {
    // Every balance, each on four keys of its own.
    std::vector<WaveSpec> waves;
    for (int b = 0; b < 16; ++b) {
      WaveSpec w = Looped("pan" + std::to_string(b), kW16, 22050, 84.28, 4, 600, 2400, kOrgan);
      w.balance = static_cast<uint8_t>(b);
      // Balance 0 gets keys 40 to 43 and balance 15 gets 100 to 103, so the key played tells which
      // balance is heard.
      Keys(w, 40 + 4 * b, 43 + 4 * b);
      waves.push_back(w);
    }
    add("pans", waves);
  }
  {
    // Overlapping ranges (60-72 plays both), a gap (85-95) that goes to the nearest root.
    WaveSpec a = Looped("lowlay", kW16, 44100, 168.56, 2, 800, 4000, kOrgan);
    // The roots are about 262, 523 and 2093 Hz, so the one nearest to a key in the gap can be
    // worked out by hand.
    WaveSpec b = Looped("hilay", 0, 22050, 42.14, 4, 400, 2000, kOrgan);
    WaveSpec c = Looped("top", kW16, 44100, 21.07, 8, 400, 2000, kOrgan);
    Keys(a, 48, 72), Keys(b, 60, 84), Keys(c, 96, 110);
    b.balance = 3;
    add("ranges", {a, b, c});
  }
  {
    // Loops without an envelope: its bit clear; rates all at their maximum (the player takes it
    // out); its bit clear under a vibrato, which the player plays without its resampled copy.
    WaveSpec a = Looped("noenv", kW16, 22050, 84.28, 4, 600, 6000, kOrgan);
    // Only the bit is cleared; the rates and offsets of kOrgan still go into the header.
    a.modes = static_cast<uint8_t>(a.modes & ~kWEnvelope);
    add("noenv", {a});
    WaveSpec b = Looped("maxenv", 0, 32000, 120.5, 2, 900, 4000, kOrgan);
    b.envelopeRates = {63, 63, 63, 63, 63, 63};
    add("maxenv", {b});
    // Copied after the bit was cleared, so this waveform has no envelope either and differs in its
    // name and vibrato.
    WaveSpec c = a;
    c.name = "noenvvib";
    c.vibrato = {0, 60, 40};
    add("noenvvib", {c});
  }
  // Drums: a one-shot, a looped one with an envelope.
  add("kick", {OneShot("kick", kW16, 22050, 200, 11025)});
  add("tom", {Looped("tom", 0, 16000, 120, 3, 800, 2000, kPluck)});
  return set;
}

// Uses only the file names of the set, though the patches are built again to get them. The
// configuration fits a directory that holds the feature patches under these names.
std::string FeatureBankConfig() {
  std::string cfg = "bank 0\n";
  int program = 0;
  // The two drums are left out here, since they are assigned to keys below. The other fifteen
  // patches become programs 0 to 14, from fwd16s.pat to noenvvib.pat.
  for (const auto& [file, spec] : FeaturePatches())
    if (file != "kick.pat" && file != "tom.pat")
      cfg += std::to_string(program++) + " " + file + "\n";
  // These reuse one patch with different options. Their fixed numbers start at 40, so the counted
  // programs above must stay below that to avoid sharing a number.
  cfg += "40 fwd16s.pat amp=60\n41 fwd16s.pat pan=-60\n42 fwd16s.pat amp=150 pan=right\n";
  cfg += "43 fwd16s.pat tune=0.5\n";
  cfg += "drumset 0\n36 kick.pat\n41 tom.pat\n";
  return cfg;
}

}  // namespace patchgen
