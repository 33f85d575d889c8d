// The wave header's fields as a conversion speaks of them: one entry per thing a reader sees in
// the header (the tremolo's sweep, rate and depth are one field, as are the vibrato's). The
// instrument reports name each field's fate by these, in this order.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace patchfile {

enum class WaveField {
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

inline constexpr std::array<std::string_view, 19> kWaveFieldNames = {
    "name",
    "fractions",
    "size",
    "loop start",
    "loop end",
    "sample rate",
    "low frequency",
    "high frequency",
    "root frequency",
    "tune",
    "balance",
    "envelope rates",
    "envelope offsets",
    "tremolo",
    "vibrato",
    "modes",
    "scale frequency",
    "scale factor",
    "reserved",
};
static_assert(kWaveFieldNames.size() == static_cast<size_t>(WaveField::Reserved) + 1);

// Every field, in header order.
inline constexpr std::array<WaveField, kWaveFieldNames.size()> kWaveFields = [] {
  std::array<WaveField, kWaveFieldNames.size()> all{};
  for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<WaveField>(i);
  return all;
}();

constexpr std::string_view WaveFieldName(WaveField f) {
  return kWaveFieldNames[static_cast<size_t>(f)];
}

}  // namespace patchfile
