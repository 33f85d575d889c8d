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
  size_t Size() const { return b_.size(); }
  bool Has(size_t at, size_t n) const { return at <= b_.size() && n <= b_.size() - at; }
  // Fields at a position the caller has checked with Has.
  uint8_t U8(size_t at) const { return b_[at]; }
  int8_t I8(size_t at) const { return static_cast<int8_t>(b_[at]); }
  uint16_t U16(size_t at) const { return static_cast<uint16_t>(b_[at] | b_[at + 1] << 8); }
  int16_t I16(size_t at) const { return static_cast<int16_t>(U16(at)); }
  uint32_t U32(size_t at) const {
    return static_cast<uint32_t>(U16(at)) | static_cast<uint32_t>(U16(at + 2)) << 16;
  }
  std::string_view Id(size_t at) const {
    return {reinterpret_cast<const char*>(b_.data() + at), 4};
  }
  // Text of at most `width` bytes up to the first NUL, kept to printable ASCII.
  std::string Text(size_t at, size_t width) const;
  std::span<const uint8_t> Span(size_t at, size_t n) const { return b_.subspan(at, n); }

 private:
  std::span<const uint8_t> b_;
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
