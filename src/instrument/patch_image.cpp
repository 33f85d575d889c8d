/*
 * Builds a PatchImage from the headers of a GF1 patch and later hands out its sample data as
 * stored bytes or signed 16-bit frames. ReadPatchImage and LoadPatchImage differ only in where
 * bytes come from; both pass a parsed layout to ImageOf, which checks it and fills the waves. A
 * wave then either owns its bytes or shares a PatchFile plus an offset, and ReadBytes hides that
 * difference from ReadPcm, Pcm and Stored. All PatchFile objects share one mutex and one open
 * slot, so reads of different patches take turns.
 */
#include "instrument/patch_image.h"

#include <algorithm>
#include <mutex>

#include "host/host.h"
#include "instrument/pcm_bytes.h"

namespace inst {
namespace {

constexpr uint8_t kCtrlZ = 26;

// Stops at the field's size as well as at a terminator, so a name filling its whole field is not
// read past its end.
std::string Text(const uint8_t* p, size_t n) {
  std::string s;
  for (size_t i = 0; i < n && p[i] != 0 && p[i] != kCtrlZ; ++i) s += static_cast<char>(p[i]);
  return s;
}

}  // namespace

class PatchFile {
 public:
  explicit PatchFile(std::string path) : path_(std::move(path)) {}
  // Clears the shared slot so that the next Opened() does not close a file through a dangling
  // pointer.
  ~PatchFile() {
    const std::lock_guard<std::mutex> hold(OpenLock());
    if (open_ == this) open_ = nullptr;
  }
  PatchFile(const PatchFile&) = delete;
  PatchFile& operator=(const PatchFile&) = delete;
  const std::string& Path() const { return path_; }
  // 0 or errno; ESTALE when the name no longer holds the file first opened.
  int Size(uint64_t& size) const {
    const std::lock_guard<std::mutex> hold(OpenLock());
    const int err = Opened();
    size = err == 0 ? in_.Size() : 0;
    return err;
  }
  int ReadAt(uint64_t at, uint8_t* buf, size_t n) const {
    // Held through the read itself, not just the opening: another thread's Opened() could
    // otherwise close in_ in between.
    const std::lock_guard<std::mutex> hold(OpenLock());
    const int err = Opened();
    return err != 0 ? err : in_.ReadAt(at, buf, n);
  }

 private:
  // A bank names thousands of patches: one of them is open at a time, opened again as its
  // data is read.
  static std::mutex& OpenLock() {
    static std::mutex m;
    return m;
  }
  // Null, or the one live object whose in_ is open; touched only under OpenLock().
  static inline const PatchFile* open_ = nullptr;
  // The caller must hold OpenLock(). The slot is emptied before the new open is tried, so a
  // failure leaves no object marked as open and the next call tries again.
  int Opened() const {
    if (open_ == this) return 0;
    if (open_) open_->in_.Close();
    open_ = nullptr;
    if (const int err = in_.Open(path_)) return err;
    // Offsets taken from the first file's headers mean nothing in another file, so a reopened path
    // must show the same device and inode.
    if (known_ && (in_.Device() != dev_ || in_.Inode() != ino_)) {
      in_.Close();
      return ESTALE;
    }
    known_ = true;
    dev_ = in_.Device();
    ino_ = in_.Inode();
    open_ = this;
    return 0;
  }
  std::string path_;
  mutable host::InputFile in_;
  mutable bool known_ = false;
  mutable uint64_t dev_ = 0, ino_ = 0;
};

void PatchWave::ReadBytes(uint64_t at, uint8_t* out, size_t n) const {
  // Written as a subtraction so that at + n cannot overflow; the first test keeps the subtraction
  // from wrapping. With 10 bytes, at 8 and n 3 throws since 2 < 3, while at 10 and n 0 passes.
  // Guarded does not catch this exception, unlike ReadFailure.
  if (at > Bytes() || Bytes() - at < n) throw std::out_of_range("past a waveform's data");
  if (!file) {
    std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(at), n, out);
    return;
  }
  if (const int err = file->ReadAt(dataAt + at, out, n); err != 0)
    throw ReadFailure(file->Path() + ": cannot be read (" +
                      (err == ESTALE ? std::string("replaced since it was read")
                       : err == EIO  ? std::string("shorter than when it was read")
                                     : host::ErrorText(err)) +
                      ")");
}

void PatchWave::ReadPcm(uint64_t first, int16_t* out, size_t n) const {
  // Each width and sign in a loop of its own: the loops run over the whole patch.
  const auto flip = static_cast<uint16_t>((h.modes & kWaveUnsigned) != 0 ? 0x8000 : 0);
  if (SixteenBit()) {
    // Scratch space, not zeroed: every byte is read into it.
    const auto raw = std::make_unique_for_overwrite<uint8_t[]>(2 * n);
    // Frames become bytes here: first 100 and n 50 read bytes 200 to 299.
    ReadBytes(2 * first, raw.get(), 2 * n);
    Pcm16FromBytes(raw.get(), out, n, flip);
  } else {
    const auto raw = std::make_unique_for_overwrite<uint8_t[]>(n);
    ReadBytes(first, raw.get(), n);
    // Unsigned 0x80, the midpoint, becomes 0x8000 and then 0 after the flip.
    Pcm16From8(raw.get(), out, n, flip);
  }
}

std::vector<int16_t> PatchWave::Pcm() const {
  std::vector<int16_t> out(Frames());
  ReadPcm(0, out.data(), out.size());
  return out;
}

std::vector<uint8_t> PatchWave::Stored() const {
  std::vector<uint8_t> out(Bytes());
  ReadBytes(0, out.data(), out.size());
  return out;
}

namespace {

// The image of a patch whose layout is read; `read` fetches the bytes the headers name.
// With a `file` the waveforms keep their place in it; otherwise their data is read.
std::string ImageOf(const patchfile::Layout& layout, const patchfile::ReadAt& read,
                    const std::shared_ptr<const PatchFile>& file, PatchImage& out) {
  // Drops whatever the caller's image held. An error return further down can leave it partly
  // filled, so it is usable only when "" comes back.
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
  // The layer's count is a single byte, so only the low byte can be compared: 300 waveforms in the
  // patch header agree with 44 here.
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
    // 1001 bytes become 1000, or 500 whole frames, which keeps Frames() and Bytes() consistent.
    if (wave.SixteenBit() && keep % 2 != 0) {
      --keep;
      out.notes.push_back(which + "odd byte count of 16-bit data: the last byte is dropped");
    }
    if (file) {
      // Sharing ownership keeps the PatchFile alive as long as any wave, or copy of one, refers to
      // it.
      wave.file = file;
      wave.dataAt = w.dataAt;
      wave.dataBytes = keep;
    } else {
      wave.data.resize(keep);
      if (keep != 0 && !read(w.dataAt, wave.data.data(), keep))
        return which + "its data cannot be read";
    }
    out.waves.push_back(std::move(wave));
  }
  // Tested after the loop, so a fault in an earlier waveform is reported first. With 3 waves in
  // the layout, the message names waveform 4.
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
        // Same overflow-proof range test as in ReadBytes; false tells the layout reader or ImageOf
        // that the bytes are not there.
        if (off > b.size() || b.size() - off < n) return false;
        std::copy_n(b.begin() + static_cast<std::ptrdiff_t>(off), n, buf);
        return true;
      },
      nullptr, out);
}

std::string LoadPatchImage(const std::string& hostPath, PatchImage& out) {
  // Only the headers are read here, and later only the bytes they name: whatever follows the
  // last waveform (a padded or sparse file of any size) costs nothing.
  const auto file = std::make_shared<const PatchFile>(hostPath);
  uint64_t size = 0;
  if (file->Size(size) != 0) return "cannot be opened";
  // The callback can only answer false, which looks the same as a file that is too short; this
  // flag remembers that the host read itself failed.
  bool failed = false;
  const patchfile::ReadAt read = [&file, &failed](uint64_t off, uint8_t* buf, uint32_t n) {
    if (file->ReadAt(off, buf, n) == 0) return true;
    failed = true;
    return false;
  };
  const std::string why = ImageOf(patchfile::ReadLayout(size, read), read, file, out);
  // A failed read rejects the patch even if the headers that were obtained made a complete image.
  if (failed && why.empty()) return "cannot be read";
  return failed ? "cannot be read (" + why + ")" : why;
}

}  // namespace inst
