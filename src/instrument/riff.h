// A little-endian byte builder for RIFF files: explicit widths, chunk sizes filled in when a
// chunk closes, and each fixed-size record's length checked as it is written.
#pragma once

#include <cassert>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "instrument/body.h"

namespace inst {

// A file the format cannot hold (a RIFF chunk over 4 GiB, a 16-bit index past 65,535): the
// writers throw it before anything is written, and the reason says which limit.
struct FormatLimit : std::length_error {
  using std::length_error::length_error;
};

class RiffBuilder {
 public:
  void U8(uint8_t v) { out_.push_back(v); }
  void I8(int8_t v) { U8(static_cast<uint8_t>(v)); }
  void U16(uint16_t v) {
    U8(static_cast<uint8_t>(v & 0xFF));
    U8(static_cast<uint8_t>(v >> 8));
  }
  void I16(int16_t v) { U16(static_cast<uint16_t>(v)); }
  void U32(uint32_t v) {
    U16(static_cast<uint16_t>(v & 0xFFFF));
    U16(static_cast<uint16_t>(v >> 16));
  }
  void Id(std::string_view four) {
    if (four.size() != 4) throw std::logic_error("chunk id of 4 characters");
    for (char c : four) U8(static_cast<uint8_t>(c));
  }
  // `width` bytes of text, cut or NUL padded.
  void Text(std::string_view s, size_t width) {
    for (size_t i = 0; i < width; ++i) U8(i < s.size() ? static_cast<uint8_t>(s[i]) : 0);
  }
  void Bytes(const uint8_t* p, size_t n) { out_.insert(out_.end(), p, p + n); }
  // `size` bytes that `write` makes when the file is written (sample data), not held here.
  void Streamed(uint64_t size, std::function<void(const Sink&)> write) {
    body_.streams.push_back({out_.size(), size, std::move(write)});
    streamed_ += size;
  }

  // A chunk: id, a size filled in by End, the body, a pad byte to even length.
  size_t Begin(std::string_view id) {
    Id(id);
    const size_t at = out_.size();
    U32(0);
    return at;
  }
  size_t BeginList(std::string_view type) {
    const size_t at = Begin("LIST");
    Id(type);
    return at;
  }
  void End(size_t at) {
    uint64_t before = 0;  // streamed ahead of the size field
    for (const FileBody::Stream& st : body_.streams)
      if (st.at <= at) before += st.size;
    const uint64_t body = out_.size() + streamed_ - before - at - 4;
    if (body > UINT32_MAX) throw FormatLimit("a RIFF chunk over 4 GiB, more than the format holds");
    const auto n = static_cast<uint32_t>(body);
    for (int i = 0; i < 4; ++i)
      out_[at + static_cast<size_t>(i)] = static_cast<uint8_t>(n >> (8 * i));
    if (n % 2 != 0) U8(0);
  }
  size_t Size() const { return out_.size(); }
  // Checks that a fixed record took exactly its size.
  void Expect(size_t startedAt, size_t recordSize) const {
    if (out_.size() - startedAt != recordSize) throw std::logic_error("record size");
  }
  // The file: its bytes with the streamed parts in their places.
  FileBody TakeBody() {
    body_.bytes = std::move(out_);
    streamed_ = 0;
    return std::exchange(body_, FileBody{});
  }
  // A file of no streamed part.
  std::vector<uint8_t> Take() {
    if (!body_.streams.empty()) throw std::logic_error("a RIFF file with streamed parts");
    return std::move(out_);
  }

 private:
  std::vector<uint8_t> out_;
  FileBody body_;
  uint64_t streamed_ = 0;
};

}  // namespace inst
