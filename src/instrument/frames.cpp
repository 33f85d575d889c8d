// A sample's frames computed from a patch's stored data block by block, as they are written.
#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstdint>
#include <memory>
#include <stdexcept>

#include "instrument/instrument.h"
#include "instrument/pcm_bytes.h"

namespace inst {
namespace {

using Kind = FramePiece::Kind;

class WaveFrames : public FrameSource {
 public:
  WaveFrames(PatchWave wave, FrameLayout layout)
      : wave_(std::move(wave)), layout_(std::move(layout)), frames_(layout_.Frames()) {}
  size_t Frames() const override { return frames_; }

  // Stored 16-bit signed data in its own order is already what the files hold: read straight
  // into the output, not through frames and back.
  void ReadLe16(size_t at, uint8_t* out, size_t n) const override {
    const bool asStored = std::endian::native == std::endian::little && wave_.SixteenBit() &&
                          (wave_.h.modes & kWaveUnsigned) == 0 && !layout_.reversed;
    if (!asStored) {
      FrameSource::ReadLe16(at, out, n);
      return;
    }
    EachPiece(at, n, [&](const FramePiece& p, size_t from, size_t off, size_t done, size_t m) {
      if (p.kind == Kind::Stored)
        wave_.ReadBytes(2 * (uint64_t{p.from} + off), out + 2 * done, 2 * m);
      else
        FrameSource::ReadLe16(from, out + 2 * done, m);
    });
  }

  void Read(size_t at, int16_t* out, size_t n) const override {
    EachPiece(at, n, [&](const FramePiece& p, size_t, size_t off, size_t done, size_t m) {
      switch (p.kind) {
        case Kind::Stored:
          Base(p.from + off, out + done, m);
          break;
        case Kind::Silence:
          std::fill_n(out + done, m, int16_t{0});
          break;
        case Kind::Unrolled:
          Unrolled(p, static_cast<uint32_t>(off), out + done, m);
          break;
      }
    });
  }

 private:
  // Calls part(piece, frame, offset in the piece, frames done, count) for each stretch of the
  // frames [at, at + n) that lies in one piece, in order.
  template <typename Part>
  void EachPiece(size_t at, size_t n, const Part& part) const {
    if (at > frames_ || frames_ - at < n) throw std::out_of_range("past a sample's frames");
    size_t begin = 0, done = 0;  // begin: of the piece
    for (const FramePiece& p : layout_.pieces) {
      if (done == n) return;
      const size_t end = begin + p.count;
      if (at < end) {
        const size_t m = std::min(n - done, end - at);
        part(p, at, at - begin, done, m);
        at += m;
        done += m;
      }
      begin = end;
    }
  }

  // Frames [first, first + n) of the stored data in the layout's order.
  void Base(size_t first, int16_t* out, size_t n) const {
    if (!layout_.reversed) {
      wave_.ReadPcm(first, out, n);
      return;
    }
    wave_.ReadPcm(layout_.stored - first - n, out, n);
    std::reverse(out, out + n);
  }

  // Frames [t0, t0 + n) of an unrolled loop: each read between the two stored frames around
  // its place, in the order of the data as laid out. Places are counted in sixteenths of a
  // frame, as loop points are given: whole numbers, so that stepping and interpolating are
  // exact integer sums, equal to the same sums in fractions of a frame rounded to nearest.
  void Unrolled(const FramePiece& p, uint32_t t0, int16_t* out, size_t n) const {
    if (n == 0) return;
    const uint64_t frames = layout_.stored;
    const int64_t start = Sixteenths(p.start), length = Sixteenths(p.length);
    const int64_t period = p.pingPong ? 2 * length : length;
    if (length <= 0 || start < 0) throw std::logic_error("an unrolled loop of no length");
    const auto xs = std::make_unique_for_overwrite<uint64_t[]>(n);
    int64_t r = ((int64_t{p.at} + t0) * 16 - start) % period;
    uint64_t least = UINT64_MAX, most = 0;
    for (size_t k = 0; k < n; ++k) {
      const int64_t u = r > length ? period - r : r;
      r += 16;
      while (r >= period) r -= period;
      const auto x = static_cast<uint64_t>(start + u);
      xs[k] = x;
      least = std::min(least, x);
      most = std::max(most, x);
    }
    const uint64_t last = frames - 1;
    const uint64_t lo = std::min(least >> 4, last), top = std::min(most >> 4, last);
    const uint64_t hi = top + 1 < frames ? top + 1 : top;
    // The stored frames the block reads: at most the block and the loop, however long the data.
    const auto window = std::make_unique_for_overwrite<int16_t[]>(hi - lo + 1);
    Base(lo, window.get(), hi - lo + 1);
    for (size_t k = 0; k < n; ++k) {
      const uint64_t i0 = std::min(xs[k] >> 4, last);
      const int32_t a0 = window[i0 - lo];
      const int32_t a1 = i0 < last ? window[i0 + 1 - lo] : a0;
      // Sixteen times the value between them; past the last frame it is that frame's own.
      const int64_t v = int64_t{a0} * 16 + int64_t{a1 - a0} * static_cast<int64_t>(xs[k] - 16 * i0);
      // Halves away from zero, as std::lround of the fraction.
      out[k] = static_cast<int16_t>(v >= 0 ? (v + 8) >> 4 : -((8 - v) >> 4));
    }
  }

  static int64_t Sixteenths(double frames) {
    const double s = frames * 16;
    if (s != std::floor(s) || std::abs(s) > 0x1p52)
      throw std::logic_error("an unrolled loop's place off the sixteenths of a frame");
    return static_cast<int64_t>(s);
  }

  PatchWave wave_;
  FrameLayout layout_;
  size_t frames_;
};

class HeldFrames : public FrameSource {
 public:
  explicit HeldFrames(std::vector<int16_t> pcm) : pcm_(std::move(pcm)) {}
  size_t Frames() const override { return pcm_.size(); }
  void Read(size_t at, int16_t* out, size_t n) const override {
    if (at > pcm_.size() || pcm_.size() - at < n) throw std::out_of_range("past a sample's frames");
    std::copy_n(pcm_.begin() + static_cast<std::ptrdiff_t>(at), n, out);
  }
  void ReadLe16(size_t at, uint8_t* out, size_t n) const override {
    if (at > pcm_.size() || pcm_.size() - at < n) throw std::out_of_range("past a sample's frames");
    BytesFromPcm16(pcm_.data() + at, out, n);
  }

 private:
  std::vector<int16_t> pcm_;
};

}  // namespace

void FrameSource::ReadLe16(size_t at, uint8_t* out, size_t n) const {
  // Scratch space, not zeroed: every frame is read into it.
  const auto pcm = std::make_unique_for_overwrite<int16_t[]>(n);
  Read(at, pcm.get(), n);
  BytesFromPcm16(pcm.get(), out, n);
}

size_t FrameLayout::Frames() const {
  size_t n = 0;
  for (const FramePiece& p : pieces) n += p.count;
  return n;
}

void FrameLayout::Resize(size_t n) {
  size_t kept = 0;
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (kept + pieces[i].count >= n) {
      pieces[i].count = static_cast<uint32_t>(n - kept);
      pieces.resize(i + 1);
      return;
    }
    kept += pieces[i].count;
  }
  FramePiece silence;
  silence.kind = Kind::Silence;
  silence.count = static_cast<uint32_t>(n - kept);
  pieces.push_back(silence);
}

std::shared_ptr<const FrameSource> LaidOutFrames(const PatchWave& wave, const FrameLayout& layout) {
  return std::make_shared<WaveFrames>(wave, layout);
}

size_t FrameCount(const Sample& s) {
  return s.frames ? s.frames->Frames() : s.pcm.size();
}

void ReadFrames(const Sample& s, size_t at, int16_t* out, size_t n) {
  if (s.frames) {
    s.frames->Read(at, out, n);
    return;
  }
  if (at > s.pcm.size() || s.pcm.size() - at < n) throw std::out_of_range("past a sample's frames");
  std::copy_n(s.pcm.begin() + static_cast<std::ptrdiff_t>(at), n, out);
}

std::vector<int16_t> AllFrames(const Sample& s) {
  std::vector<int16_t> out(FrameCount(s));
  ReadFrames(s, 0, out.data(), out.size());
  return out;
}

std::shared_ptr<const FrameSource> SourceOf(const Sample& s) {
  return s.frames ? s.frames : std::make_shared<HeldFrames>(s.pcm);
}

}  // namespace inst
