#include "instrument/patch_image.h"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace inst {
namespace {

constexpr size_t kPatchHeaderBytes = 129;
constexpr size_t kFirstWaveAt = 239;  // 129 + 63-byte instrument + 47-byte layer header
constexpr uint8_t kCtrlZ = 26;

uint16_t U16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}
uint32_t U32(const uint8_t* p) {
  return static_cast<uint32_t>(U16(p)) | static_cast<uint32_t>(U16(p + 2)) << 16;
}

std::string Text(const uint8_t* p, size_t n) {
  std::string s;
  for (size_t i = 0; i < n && p[i] != 0 && p[i] != kCtrlZ; ++i) s += static_cast<char>(p[i]);
  return s;
}

}  // namespace

WaveHeader DecodeWaveHeader(const uint8_t* p) {
  WaveHeader h;
  std::copy_n(p, 7, h.name.begin());
  h.fractions = p[7];
  h.size = U32(p + 8);
  h.loopStart = U32(p + 12);
  h.loopEnd = U32(p + 16);
  h.sampleRate = U16(p + 20);
  h.lowFreq = U32(p + 22);
  h.highFreq = U32(p + 26);
  h.rootFreq = U32(p + 30);
  h.tune = static_cast<int16_t>(U16(p + 34));
  h.balance = p[36];
  std::copy_n(p + 37, 6, h.envRates.begin());
  std::copy_n(p + 43, 6, h.envOffsets.begin());
  h.tremoloSweep = p[49];
  h.tremoloRate = p[50];
  h.tremoloDepth = p[51];
  h.vibratoSweep = p[52];
  h.vibratoRate = p[53];
  h.vibratoDepth = p[54];
  h.modes = p[55];
  h.scaleFreq = static_cast<int16_t>(U16(p + 56));
  h.scaleFactor = U16(p + 58);
  std::copy_n(p + 60, 36, h.reserved.begin());
  return h;
}

std::vector<int16_t> PatchWave::Pcm() const {
  const bool isUnsigned = (h.modes & kWaveUnsigned) != 0;
  std::vector<int16_t> out(Frames());
  for (size_t i = 0; i < out.size(); ++i) {
    uint16_t v = SixteenBit() ? static_cast<uint16_t>(data[2 * i] | data[2 * i + 1] << 8)
                              : static_cast<uint16_t>(data[i] << 8);
    if (isUnsigned) v ^= 0x8000;
    out[i] = static_cast<int16_t>(v);
  }
  return out;
}

std::string ReadPatchImage(const std::vector<uint8_t>& b, PatchImage& out) {
  out = PatchImage{};
  if (b.size() < kFirstWaveAt) return "shorter than the patch headers (" + std::to_string(b.size()) + " bytes)";
  static constexpr uint8_t k110[12] = {'G', 'F', '1', 'P', 'A', 'T', 'C', 'H', '1', '1', '0', 0};
  static constexpr uint8_t k100[12] = {'G', 'F', '1', 'P', 'A', 'T', 'C', 'H', '1', '0', '0', 0};
  if (std::equal(k110, k110 + 12, b.begin()))
    out.magic = "GF1PATCH110";
  else if (std::equal(k100, k100 + 12, b.begin()))
    out.magic = "GF1PATCH100";
  else
    return "not a GF1PATCH110 patch (bad magic)";
  out.description = Text(b.data() + 22, 60);
  out.instruments = b[82];
  out.voices = b[83];
  out.channels = b[84];
  out.waveCount = U16(b.data() + 85);
  out.masterVolume = U16(b.data() + 87);
  out.instrumentName = Text(b.data() + kPatchHeaderBytes + 2, 16);
  out.layers = b[kPatchHeaderBytes + 22];
  out.layerWaveCount = b[198];
  if (out.waveCount == 0) return "the patch header counts no waveforms";
  if (out.layerWaveCount != (out.waveCount & 0xFF))
    out.notes.push_back("the layer header counts " + std::to_string(out.layerWaveCount) +
                        " waveforms, the patch header " + std::to_string(out.waveCount) +
                        "; the patch header's count is used");

  uint64_t at = kFirstWaveAt;
  for (uint32_t w = 1; w <= out.waveCount; ++w) {
    const std::string which = "waveform " + std::to_string(w) + ": ";
    if (at + kWaveHeaderBytes > b.size())
      return which + "its header lies past the end of the file";
    PatchWave wave;
    wave.headerOffset = static_cast<uint32_t>(at);
    wave.h = DecodeWaveHeader(b.data() + at);
    at += kWaveHeaderBytes;
    if (at + wave.h.size > b.size())
      return which + "its " + std::to_string(wave.h.size) + " data bytes run past the end of the file (" +
             std::to_string(b.size() - at) + " left)";
    uint32_t keep = wave.h.size;
    if (wave.SixteenBit() && keep % 2 != 0) {
      --keep;
      out.notes.push_back(which + "odd byte count of 16-bit data: the last byte is dropped");
    }
    wave.data.assign(b.begin() + static_cast<std::ptrdiff_t>(at),
                     b.begin() + static_cast<std::ptrdiff_t>(at + keep));
    at += wave.h.size;
    out.waves.push_back(std::move(wave));
  }
  if (at < b.size())
    out.notes.push_back(std::to_string(b.size() - at) + " bytes after the last waveform are ignored");
  return "";
}

std::string LoadPatchImage(const std::string& hostPath, PatchImage& out) {
  std::ifstream in(hostPath, std::ios::binary);
  if (!in) return "cannot be opened";
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return "cannot be read";
  return ReadPatchImage(bytes, out);
}

}  // namespace inst
