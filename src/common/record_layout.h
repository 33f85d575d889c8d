// Fixed-size records of the files the program writes, each described once as a table of its
// fields (offset, width, how a writer puts it into the file). The header builders fill the
// fields by these entries and the writers write them in table order, so the two cannot drift
// apart; each table's total is asserted where it is defined.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string_view>

namespace layout {

enum class Write : uint8_t {
  FirstBlock,  // part of the first block, written whole before the fields
  Block,       // a larger block: its failed write takes the disk-write failure screen
  Field,       // a single field at its position: a failed write takes the run-time error stop
  Whole,       // the record is written in one piece
};

struct Field {
  uint16_t at;
  uint16_t width;
  Write how;
  std::string_view what;
  constexpr size_t End() const { return size_t{at} + width; }
};

// Whether the fields follow one another from offset 0 without gap or overlap and end at
// `size`.
template <size_t N>
constexpr bool Tiles(const std::array<Field, N>& fields, size_t size) {
  size_t at = 0;
  for (const Field& f : fields) {
    if (f.at != at || f.width == 0) return false;
    at = f.End();
  }
  return at == size;
}

// A little-endian number of the field's width (1, 2 or 4 bytes).
inline void Put(std::span<uint8_t> record, const Field& f, uint32_t value) {
  if ((f.width != 1 && f.width != 2 && f.width != 4) || f.End() > record.size())
    throw std::logic_error("field width");
  for (size_t i = 0; i < f.width; ++i) record[f.at + i] = static_cast<uint8_t>(value >> (8 * i));
}
inline uint32_t Get(std::span<const uint8_t> record, const Field& f) {
  if ((f.width != 1 && f.width != 2 && f.width != 4) || f.End() > record.size())
    throw std::logic_error("field width");
  uint32_t v = 0;
  for (size_t i = 0; i < f.width; ++i) v |= static_cast<uint32_t>(record[f.at + i]) << (8 * i);
  return v;
}
// Text cut to the field, the rest filled with `pad`.
inline void PutText(std::span<uint8_t> record, const Field& f, std::string_view text, uint8_t pad) {
  if (f.End() > record.size()) throw std::logic_error("field width");
  for (size_t i = 0; i < f.width; ++i)
    record[f.at + i] = i < text.size() ? static_cast<uint8_t>(text[i]) : pad;
}

// The field's bytes as they stand, into an array of its width.
template <size_t N>
void GetBytes(std::span<const uint8_t> record, const Field& f, std::array<uint8_t, N>& out) {
  if (f.width != N || f.End() > record.size()) throw std::logic_error("field width");
  std::copy_n(record.begin() + f.at, N, out.begin());
}
template <size_t N>
void PutBytes(std::span<uint8_t> record, const Field& f, const std::array<uint8_t, N>& bytes) {
  if (f.width != N || f.End() > record.size()) throw std::logic_error("field width");
  std::copy(bytes.begin(), bytes.end(), record.begin() + f.at);
}

}  // namespace layout
