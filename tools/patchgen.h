// Builds instrument patch files (format 1.10) for the demo patches and the test fixtures.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "patch/format.h"

namespace patchgen {

struct WaveSpec {
  std::string name = "noname";  // 7 bytes in the file, NUL padded
  std::vector<uint8_t> data;    // the sample bytes exactly as stored
  uint32_t loopStart = 0;       // byte offsets into data
  uint32_t loopEnd = 0;
  uint16_t sampleRate = 22050;
  uint8_t modes = 0;  // bit 0 16-bit, 1 unsigned, 2 looped, 3 bidirectional, 4 backward
  std::optional<uint32_t> sizeField;  // written instead of data.size() (damaged files)
  // Key range and root in milli-Hz; unset: notes 0 to 127 with middle C as the root.
  std::optional<uint32_t> lowFrequency, highFrequency, rootFrequency;
  std::optional<std::array<uint8_t, 6>> envelopeRates;  // unset: 63 for every stage
  // The rest of the wave header.
  uint8_t fractions = 0;  // low nibble loop start, high nibble loop end, 1/16 sample
  uint8_t balance = 7;    // 0 left to 15 right
  std::array<uint8_t, 6> envOffsets{245, 245, 245, 240, 230, 0};
  std::array<uint8_t, 3> tremolo{};  // sweep, rate, depth
  std::array<uint8_t, 3> vibrato{};
  int16_t scaleFreq = 60;
  uint16_t scaleFactor = 1024;
};

struct PatchSpec {
  std::array<uint8_t, 12> magic = patchfile::kMagic110;
  std::string description;  // 60 bytes, NUL padded (may hold any bytes)
  uint8_t instruments = 1;
  std::optional<uint16_t> waveCountField;      // written instead of waves.size()
  std::optional<uint8_t> layerWaveCountField;  // the layer's count, instead of waves.size()
  uint8_t layers = 1;
  std::string instrumentName;  // 16 bytes, NUL padded
  std::vector<WaveSpec> waves;
};

std::vector<uint8_t> Build(const PatchSpec& spec);
bool WriteFile(const std::string& hostPath, const std::vector<uint8_t>& bytes);

// Waveform data: `samples` samples of a sine of `cycles` periods, in the width and signedness
// that `modes` says (16-bit little-endian when bit 0 is set, unsigned when bit 1 is set).
std::vector<uint8_t> Sine(uint32_t samples, double cycles, uint8_t modes, double amplitude = 0.8);
// Deterministic pseudo-random bytes.
std::vector<uint8_t> Noise(uint32_t bytes, uint32_t seed);

// The demo set: host file name and spec of each demo patch.
std::vector<std::pair<std::string, PatchSpec>> DemoPatches();

// A set that covers every feature class of the format, for measuring the instrument exports
// against TiMidity++: 8/16-bit, signed and unsigned, forward, bidirectional and backward loops
// (whole and fractional), one-shots, rates 8-48 kHz, six envelope kinds and loops without one,
// tremolo and vibrato with sweep, scale factors, every balance, overlapping and gapped key ranges,
// drums.
std::vector<std::pair<std::string, PatchSpec>> FeaturePatches();
// A bank config over the feature set (the patches' names relative to the config's directory):
// each melodic patch as a program, programs with amp=, pan= and tune=, and a drumset.
std::string FeatureBankConfig();

}  // namespace patchgen
