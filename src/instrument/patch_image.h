// A whole patch file in memory, every field of every header decoded, for the instrument
// exports. The full screen's reader keeps only what its screens show; this one keeps all.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace inst {

// The 96-byte wave header, every field (little-endian in the file).
struct WaveHeader {
  std::array<uint8_t, 7> name{};
  uint8_t fractions = 0;  // low nibble: loop start, high nibble: loop end, in 1/16 sample
  uint32_t size = 0;      // sample-data bytes
  uint32_t loopStart = 0;  // bytes
  uint32_t loopEnd = 0;    // bytes, the first byte after the loop
  uint16_t sampleRate = 0;  // Hz
  uint32_t lowFreq = 0;     // milli-Hz
  uint32_t highFreq = 0;
  uint32_t rootFreq = 0;
  int16_t tune = 0;
  uint8_t balance = 0;  // 0 left, 7 and 8 centre, 15 right
  std::array<uint8_t, 6> envRates{};    // bits 7-6 range, 5-0 increment
  std::array<uint8_t, 6> envOffsets{};  // target levels 0-255
  uint8_t tremoloSweep = 0, tremoloRate = 0, tremoloDepth = 0;
  uint8_t vibratoSweep = 0, vibratoRate = 0, vibratoDepth = 0;
  uint8_t modes = 0;
  int16_t scaleFreq = 0;     // the key at which key tracking is centred
  uint16_t scaleFactor = 0;  // 1024: one semitone per key
  std::array<uint8_t, 36> reserved{};
};
constexpr size_t kWaveHeaderBytes = 96;
WaveHeader DecodeWaveHeader(const uint8_t* p);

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

struct PatchWave {
  WaveHeader h;
  uint32_t headerOffset = 0;  // file offset of the wave header
  std::vector<uint8_t> data;  // the sample bytes as stored (an odd 16-bit byte dropped)
  bool SixteenBit() const { return (h.modes & kWave16Bit) != 0; }
  uint32_t Frames() const { return static_cast<uint32_t>(data.size() / (SixteenBit() ? 2 : 1)); }
  // Signed 16-bit frames; 8-bit samples take the high byte.
  std::vector<int16_t> Pcm() const;
};

struct PatchImage {
  std::string magic;        // "GF1PATCH110" or "GF1PATCH100"
  std::string description;  // up to the first NUL or Ctrl-Z, at most 60 bytes
  std::string instrumentName;
  uint8_t instruments = 0, voices = 0, channels = 0, layers = 0;
  uint16_t waveCount = 0;       // patch header, offset 85
  uint8_t layerWaveCount = 0;   // layer header, offset 198
  uint16_t masterVolume = 0;
  std::vector<PatchWave> waves;
  std::vector<std::string> notes;  // what the reader mended, one line each
};

// Reads a patch held in memory. Returns "" or the reason the file cannot be converted. Waveforms
// follow the chain of wave headers from offset 239, as many as the patch header counts.
std::string ReadPatchImage(const std::vector<uint8_t>& bytes, PatchImage& out);
// Reads a host file; the reason names the file's problem, not the path.
std::string LoadPatchImage(const std::string& hostPath, PatchImage& out);

}  // namespace inst
