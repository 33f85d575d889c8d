#include "patchgen.h"

#include <cmath>
#include <cstdio>
#include <numbers>

namespace patchgen {
namespace {

uint32_t StoredSize(const WaveSpec& w) {
  return w.sizeField.value_or(static_cast<uint32_t>(w.data.size()));
}

template <size_t N>
void Append(std::vector<uint8_t>& out, const std::array<uint8_t, N>& bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

}  // namespace

std::vector<uint8_t> Build(const PatchSpec& spec) {
  using patchfile::TextField;
  uint32_t dataBytes = 0;
  for (const WaveSpec& w : spec.waves) dataBytes += static_cast<uint32_t>(w.data.size());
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
  patch.waveforms = spec.waveCountField.value_or(static_cast<uint16_t>(spec.waves.size()));
  patch.masterVolume = 127;
  patch.dataSize = dataBytes;
  Append(out, patchfile::EncodePatchHeader(patch));

  patchfile::InstrumentHeader instrument;
  instrument.number = 0;
  instrument.name = TextField<16>(spec.instrumentName);
  instrument.size = patchfile::kLayerHeaderSize + waveBlocks;
  instrument.layers = spec.layers;
  Append(out, patchfile::EncodeInstrumentHeader(instrument));

  patchfile::LayerHeader layer;
  layer.duplicate = 0;
  layer.number = 0;
  layer.size = waveBlocks;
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

bool WriteFile(const std::string& hostPath, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(hostPath.c_str(), "wb");
  if (f == nullptr) return false;
  const bool written =
      bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  const bool closed = std::fclose(f) == 0;
  return written && closed;
}

std::vector<uint8_t> Sine(uint32_t samples, double cycles, uint8_t modes, double amplitude) {
  const bool wide = (modes & 1) != 0;
  const bool isUnsigned = (modes & 2) != 0;
  std::vector<uint8_t> out;
  out.reserve(static_cast<size_t>(samples) * (wide ? 2 : 1));
  for (uint32_t i = 0; i < samples; ++i) {
    const double phase = 2.0 * std::numbers::pi * cycles * i / (samples == 0 ? 1 : samples);
    const double v = amplitude * std::sin(phase);
    if (wide) {
      auto s = static_cast<int32_t>(std::lround(v * 32767.0));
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

std::vector<uint8_t> Noise(uint32_t bytes, uint32_t seed) {
  // xorshift32; a zero state would stay zero.
  uint32_t x = seed == 0 ? 0x9E3779B9u : seed;
  std::vector<uint8_t> out(bytes);
  for (uint8_t& b : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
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
    const double v = 0.8 * (1.0 - 0.75 * t) * std::sin(2.0 * std::numbers::pi * cycles * t);
    const auto u = static_cast<uint16_t>(static_cast<int32_t>(std::lround(v * 32767.0)) & 0xFFFF);
    out.push_back(static_cast<uint8_t>(u & 0xFF));
    out.push_back(static_cast<uint8_t>(u >> 8));
  }
  return out;
}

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

}  // namespace patchgen
