// A sample's frames computed from a patch's stored data block by block, as they are written.
#include <algorithm>
#include <bit>
#include <cmath>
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
    if (at > frames_ || frames_ - at < n) throw std::out_of_range("past a sample's frames");
    size_t begin = 0;  // of the piece
    for (const FramePiece& p : layout_.pieces) {
      if (n == 0) return;
      const size_t end = begin + p.count;
      if (at < end) {
        const size_t off = at - begin, m = std::min(n, end - at);
        if (p.kind == Kind::Stored)
          wave_.ReadBytes(2 * (uint64_t{p.from} + off), out, 2 * m);
        else
          FrameSource::ReadLe16(at, out, m);
        at += m;
        out += 2 * m;
        n -= m;
      }
      begin = end;
    }
  }

  void Read(size_t at, int16_t* out, size_t n) const override {
    if (at > frames_ || frames_ - at < n) throw std::out_of_range("past a sample's frames");
    size_t begin = 0;  // of the piece
    for (const FramePiece& p : layout_.pieces) {
      if (n == 0) return;
      const size_t end = begin + p.count;
      if (at < end) {
        const size_t off = at - begin, m = std::min(n, end - at);
        switch (p.kind) {
          case Kind::Stored:
            Base(p.from + off, out, m);
            break;
          case Kind::Silence:
            std::fill_n(out, m, int16_t{0});
            break;
          case Kind::Unrolled:
            Unrolled(p, static_cast<uint32_t>(off), out, m);
            break;
        }
        at += m;
        out += m;
        n -= m;
      }
      begin = end;
    }
  }

 private:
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
  // its place, in the order of the data as laid out.
  void Unrolled(const FramePiece& p, uint32_t t0, int16_t* out, size_t n) const {
    const uint32_t frames = layout_.stored;
    const double period = p.pingPong ? 2 * p.length : p.length;
    const auto xs = std::make_unique_for_overwrite<double[]>(n);
    size_t lo = frames, hi = 0;
    // The place in the period, stepped a frame at a time: every value is a whole number of
    // sixteenths far below 2^53, so each step is exact and equals the remainder taken anew.
    double r = std::fmod(p.at + t0 - p.start, period);
    for (size_t k = 0; k < n; ++k) {
      double u = r;
      r += 1;
      while (r >= period) r -= period;
      if (u > p.length) u = period - u;
      xs[k] = p.start + u;
      const auto i0 = std::min<size_t>(static_cast<size_t>(xs[k]), frames - 1);
      lo = std::min(lo, i0);
      hi = std::max(hi, i0 + 1 < frames ? i0 + 1 : i0);
    }
    if (n == 0) return;
    // The stored frames the block reads: at most the block and the loop, however long the data.
    const auto window = std::make_unique_for_overwrite<int16_t[]>(hi - lo + 1);
    Base(lo, window.get(), hi - lo + 1);
    for (size_t k = 0; k < n; ++k) {
      const double x = xs[k];
      const auto i0 = std::min<size_t>(static_cast<size_t>(x), frames - 1);
      const double frac = x - static_cast<double>(i0);
      const double a0 = window[i0 - lo], a1 = i0 + 1 < frames ? window[i0 + 1 - lo] : a0;
      out[k] = static_cast<int16_t>(RoundHalfAway(a0 + (a1 - a0) * frac));
    }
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
