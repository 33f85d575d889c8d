#include "instrument/patch_image.h"

#include <algorithm>
#include <fstream>

namespace inst {
namespace {

constexpr uint8_t kCtrlZ = 26;

std::string Text(const uint8_t* p, size_t n) {
  std::string s;
  for (size_t i = 0; i < n && p[i] != 0 && p[i] != kCtrlZ; ++i) s += static_cast<char>(p[i]);
  return s;
}

}  // namespace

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

namespace {

// The image of a patch whose layout is read; `read` fetches the bytes the headers name.
std::string ImageOf(const patchfile::Layout& layout, const patchfile::ReadAt& read,
                    PatchImage& out) {
  out = PatchImage{};
  const uint64_t size = layout.fileSize;
  if (!layout.hasFirstHeaders)
    return "shorter than the patch headers (" + std::to_string(size) + " bytes)";
  if (patchfile::HasMagic110(layout.header))
    out.magic = "GF1PATCH110";
  else if (patchfile::HasMagic100(layout.header))
    out.magic = "GF1PATCH100";
  else
    return "not a GF1PATCH110 patch (bad magic)";
  out.description = Text(layout.header.description.data(), layout.header.description.size());
  out.instruments = layout.header.instruments;
  out.voices = layout.header.voices;
  out.channels = layout.header.channels;
  out.waveCount = layout.header.waveforms;
  out.masterVolume = layout.header.masterVolume;
  out.instrumentName = Text(layout.instrument.name.data(), layout.instrument.name.size());
  out.layers = layout.instrument.layers;
  out.layerWaveCount = layout.layer.waveforms;
  if (out.waveCount == 0) return "the patch header counts no waveforms";
  if (out.layerWaveCount != (out.waveCount & 0xFF))
    out.notes.push_back("the layer header counts " + std::to_string(out.layerWaveCount) +
                        " waveforms, the patch header " + std::to_string(out.waveCount) +
                        "; the patch header's count is used");
  for (size_t i = 0; i < layout.waves.size(); ++i) {
    const patchfile::Wave& w = layout.waves[i];
    const std::string which = "waveform " + std::to_string(i + 1) + ": ";
    if (!w.dataInside)
      return which + "its " + std::to_string(w.header.size) +
             " data bytes run past the end of the file (" +
             std::to_string(w.dataAt <= size ? size - w.dataAt : 0) + " left)";
    PatchWave wave;
    wave.h = w.header;
    wave.headerOffset = w.headerAt;
    uint32_t keep = w.header.size;
    if (wave.SixteenBit() && keep % 2 != 0) {
      --keep;
      out.notes.push_back(which + "odd byte count of 16-bit data: the last byte is dropped");
    }
    wave.data.resize(keep);
    if (keep != 0 && !read(w.dataAt, wave.data.data(), keep))
      return which + "its data cannot be read";
    out.waves.push_back(std::move(wave));
  }
  if (layout.chainCut)
    return "waveform " + std::to_string(layout.waves.size() + 1) +
           ": its header lies past the end of the file";
  if (layout.chainEnd < size)
    out.notes.push_back(std::to_string(size - layout.chainEnd) +
                        " bytes after the last waveform are ignored");
  return "";
}

}  // namespace

std::string ReadPatchImage(const std::vector<uint8_t>& b, PatchImage& out) {
  return ImageOf(
      patchfile::ReadLayout(b),
      [&b](uint64_t off, uint8_t* buf, uint32_t n) {
        if (off > b.size() || b.size() - off < n) return false;
        std::copy_n(b.begin() + static_cast<std::ptrdiff_t>(off), n, buf);
        return true;
      },
      out);
}

std::string LoadPatchImage(const std::string& hostPath, PatchImage& out) {
  // Only the bytes the headers name are read: whatever follows the last waveform (a padded or
  // sparse file of any size) costs nothing.
  std::ifstream in(hostPath, std::ios::binary);
  if (!in) return "cannot be opened";
  in.seekg(0, std::ios::end);
  const std::streamoff end = in.tellg();
  if (!in || end < 0) return "cannot be read";
  bool failed = false;
  const patchfile::ReadAt read = [&in, &failed](uint64_t off, uint8_t* buf, uint32_t n) {
    in.clear();
    in.seekg(static_cast<std::streamoff>(off));
    in.read(reinterpret_cast<char*>(buf), static_cast<std::streamsize>(n));
    if (in.gcount() == static_cast<std::streamsize>(n)) return true;
    failed = true;
    return false;
  };
  const std::string why =
      ImageOf(patchfile::ReadLayout(static_cast<uint64_t>(end), read), read, out);
  if (failed && why.empty()) return "cannot be read";
  return failed ? "cannot be read (" + why + ")" : why;
}

}  // namespace inst
