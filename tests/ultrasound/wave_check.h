// Comparing what the card rendered with the waveform it was given.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "card/card_model.h"
#include "patchgen.h"

namespace wave {

// A freshly powered card at its default jumpers, rendering into its capture sink, opened with 14
// voices (44,100 frames a second). False when it does not open.
inline bool OpenCaptureCard() {
  gus::ModelSetup setup;
  setup.sink = gus::SinkKind::Capture;
  setup.jumpers = gus::Jumpers{};
  gus::ResetModel(setup);
  return gus::OpenCard(gus::CardConfig{}, gus::kMinActiveVoices);
}

// Stored waveform bytes of `samples` samples ending near a peak, so the last frame sounds.
inline std::vector<uint8_t> Sine(uint32_t samples, double cycles, uint8_t modes) {
  return patchgen::Sine(samples, cycles + 0.25, modes);
}

// The bytes as the card must hold them: unsigned data with the top bit of each sample flipped.
inline std::vector<uint8_t> AsSigned(std::vector<uint8_t> data, uint8_t modes) {
  if ((modes & 2) == 0) return data;
  bool wide = (modes & 1) != 0;
  for (size_t i = wide ? 1 : 0; i < data.size(); i += wide ? 2 : 1) data[i] ^= 0x80;
  return data;
}

// Sample values of stored waveform bytes, signed.
inline std::vector<double> Values(const std::vector<uint8_t>& data, uint8_t modes) {
  std::vector<uint8_t> s = AsSigned(data, modes);
  std::vector<double> out;
  if ((modes & 1) != 0) {
    for (size_t i = 0; i + 1 < s.size(); i += 2) {
      out.push_back(static_cast<int16_t>(static_cast<uint16_t>(s[i] | s[i + 1] << 8)));
    }
  } else {
    for (uint8_t b : s) out.push_back(static_cast<int8_t>(b));
  }
  return out;
}

// The waveform as the card should play it: linear interpolation, `rate` samples per second at
// `mixRate` frames per second.
inline std::vector<double> Resampled(const std::vector<double>& w, double rate, double mixRate) {
  std::vector<double> out;
  if (w.size() < 2) return out;
  for (double pos = 0; pos < double(w.size() - 1); pos += rate / mixRate) {
    auto i = static_cast<size_t>(pos);
    out.push_back(w[i] + (w[i + 1] - w[i]) * (pos - double(i)));
  }
  return out;
}

inline std::vector<double> Left(const std::vector<int16_t>& frames) {
  std::vector<double> out;
  for (size_t i = 0; i < frames.size(); i += 2) out.push_back(frames[i]);
  return out;
}

// Frames up to and including the last one that is not silent.
inline size_t SoundingFrames(const std::vector<int16_t>& frames) {
  size_t last = 0;
  for (size_t i = 0; i < frames.size(); ++i) {
    if (frames[i] != 0) last = i / 2 + 1;
  }
  return last;
}

// The frames of a waveform as played before the fade with which the card ends every voice
// (5 ms at `mixRate`, at most a quarter of the voice), which the comparisons leave out.
inline std::vector<double> BeforeEndRamp(std::vector<double> w, double mixRate = 44100) {
  const auto ramp = static_cast<size_t>(std::min(mixRate / 200, double(w.size()) / 4)) + 2;
  w.resize(w.size() > ramp ? w.size() - ramp : 0);
  return w;
}

// Pearson correlation over the shorter of the two.
inline double Correlation(const std::vector<double>& a, const std::vector<double>& b) {
  size_t n = std::min(a.size(), b.size());
  if (n == 0) return 0;
  double ma = 0, mb = 0;
  for (size_t i = 0; i < n; ++i) ma += a[i], mb += b[i];
  ma /= double(n), mb /= double(n);
  double sab = 0, saa = 0, sbb = 0;
  for (size_t i = 0; i < n; ++i) {
    sab += (a[i] - ma) * (b[i] - mb);
    saa += (a[i] - ma) * (a[i] - ma);
    sbb += (b[i] - mb) * (b[i] - mb);
  }
  return sab / std::sqrt(saa * sbb);
}

}  // namespace wave
