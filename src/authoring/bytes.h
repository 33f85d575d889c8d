// Little-endian reading of a file held in memory: every read checked against the end, and the
// chunks of a RIFF list walked with their sizes checked against what holds them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace authoring {

class ByteReader {
 public:
  explicit ByteReader(std::span<const uint8_t> bytes) : b_(bytes) {}
  // A file held without its bytes [gapAt, gapAt + gapSize) (a SoundFont's sample data, read as
  // it is needed): `bytes` are the rest, in order. The gap reads as zeros, and a read there is
  // noted (TouchedGap), so that a caller can read the file whole when the gap mattered.
  ByteReader(std::span<const uint8_t> bytes, size_t gapAt, size_t gapSize)
      : b_(bytes), gapAt_(gapAt), gapSize_(gapSize) {}
  size_t Size() const { return b_.size() + gapSize_; }
  bool Has(size_t at, size_t n) const { return at <= Size() && n <= Size() - at; }
  // Fields at a position the caller has checked with Has.
  uint8_t U8(size_t at) const { return Byte(at); }
  int8_t I8(size_t at) const { return static_cast<int8_t>(Byte(at)); }
  uint16_t U16(size_t at) const { return static_cast<uint16_t>(Byte(at) | Byte(at + 1) << 8); }
  int16_t I16(size_t at) const { return static_cast<int16_t>(U16(at)); }
  uint32_t U32(size_t at) const {
    return static_cast<uint32_t>(U16(at)) | static_cast<uint32_t>(U16(at + 2)) << 16;
  }
  std::string_view Id(size_t at) const {
    if (InGap(at, 4)) return {"\0\0\0\0", 4};
    return {reinterpret_cast<const char*>(b_.data() + Held(at)), 4};
  }
  // Text of at most `width` bytes up to the first NUL, kept to printable ASCII.
  std::string Text(size_t at, size_t width) const;
  // The bytes [at, at + n), which must lie outside the gap (empty and noted if they do not).
  std::span<const uint8_t> Span(size_t at, size_t n) const {
    if (InGap(at, n)) return {};
    return b_.subspan(Held(at), n);
  }
  bool TouchedGap() const { return touched_; }

 private:
  bool InGap(size_t at, size_t n) const {
    const bool in = gapSize_ > 0 && at < gapAt_ + gapSize_ && at + n > gapAt_;
    touched_ |= in;
    return in;
  }
  size_t Held(size_t at) const { return at < gapAt_ ? at : at - gapSize_; }
  uint8_t Byte(size_t at) const { return InGap(at, 1) ? 0 : b_[Held(at)]; }

  std::span<const uint8_t> b_;
  size_t gapAt_ = 0, gapSize_ = 0;
  mutable bool touched_ = false;
};

struct Chunk {
  std::string id;
  size_t body = 0;  // offset of the body in the file
  size_t size = 0;  // as the chunk header gives it, cut to what the file holds when `cut`
  bool cut = false;
};

// The chunks of a RIFF list body [from, to): each header must lie inside it; a body running
// past `to` is cut and marked. Stops at the first header that does not fit (`trailing` tells).
std::vector<Chunk> Chunks(const ByteReader& r, size_t from, size_t to, bool* trailing = nullptr);

// Printable ASCII of any bytes: controls and bytes over 7Eh become '?'.
std::string Printable(std::string_view s);

}  // namespace authoring
