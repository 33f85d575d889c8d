// A whole patch file in memory, every field of every header decoded, for the instrument
// exports. The full screen's reader keeps only what its screens show; this one keeps all.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "patch/layout.h"

namespace inst {

using WaveHeader = patchfile::WaveHeader;
using patchfile::kWave16Bit;
using patchfile::kWaveBackward;
using patchfile::kWaveBidirectional;
using patchfile::kWaveClampedRelease;
using patchfile::kWaveEnvelope;
using patchfile::kWaveLooped;
using patchfile::kWaveSustain;
using patchfile::kWaveUnsigned;

// The file of a patch loaded from one: its sample data is read when it is written, block by
// block, so that no patch is held whole, however large.
class PatchFile;

// A patch file that cannot give the data its headers named (cut, changed or unreadable since
// it was loaded); the reason names the file.
struct ReadFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct PatchWave {
  WaveHeader h;
  uint64_t headerOffset = 0;  // file offset of the wave header
  // The sample bytes as stored (an odd 16-bit byte dropped): in memory in `data`, or, for a
  // patch loaded from a file, the `dataBytes` bytes at `dataAt` in `file`.
  std::vector<uint8_t> data;
  std::shared_ptr<const PatchFile> file;
  uint64_t dataAt = 0;
  uint32_t dataBytes = 0;
  bool SixteenBit() const { return (h.modes & kWave16Bit) != 0; }
  uint32_t Bytes() const { return file ? dataBytes : static_cast<uint32_t>(data.size()); }
  uint32_t Frames() const { return Bytes() / (SixteenBit() ? 2 : 1); }
  // Bytes [at, at + n) of the data (ReadFailure when the file cannot give them).
  void ReadBytes(uint64_t at, uint8_t* out, size_t n) const;
  // Signed 16-bit frames [first, first + n); 8-bit samples take the high byte.
  void ReadPcm(uint64_t first, int16_t* out, size_t n) const;
  // Every frame, or every byte: for the users of short waveforms.
  std::vector<int16_t> Pcm() const;
  std::vector<uint8_t> Stored() const;
};

struct PatchImage {
  std::string magic;        // "GF1PATCH110" or "GF1PATCH100"
  std::string description;  // up to the first NUL or Ctrl-Z, at most 60 bytes
  std::string instrumentName;
  uint8_t instruments = 0, voices = 0, channels = 0, layers = 0;
  uint16_t waveCount = 0;      // patch header, offset 85
  uint8_t layerWaveCount = 0;  // layer header, offset 198
  uint16_t masterVolume = 0;
  std::vector<PatchWave> waves;
  std::vector<std::string> notes;  // what the reader mended, one line each
};

// Reads a patch held in memory through the patch layout and its validation. Returns "" or the
// reason the file cannot be converted. Waveforms follow the chain of wave headers from offset
// 239, as many as the patch header counts.
std::string ReadPatchImage(const std::vector<uint8_t>& bytes, PatchImage& out);
// Reads a host file's headers; its waveforms' data stays in the file until it is written. The
// reason names the file's problem, not the path.
std::string LoadPatchImage(const std::string& hostPath, PatchImage& out);

}  // namespace inst
