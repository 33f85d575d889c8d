#include "authoring/bytes.h"

namespace authoring {

std::string Printable(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) out += (c >= 0x20 && c < 0x7F) ? c : '?';
  return out;
}

std::string ByteReader::Text(size_t at, size_t width) const {
  std::string s;
  for (size_t i = 0; i < width && at + i < Size(); ++i) {
    const auto c = static_cast<char>(Byte(at + i));
    if (c == 0) break;
    s += c;
  }
  return Printable(s);
}

namespace {
// A chunk header at `at` whose id is text and whose body lies inside `to`.
bool Fits(const ByteReader& r, size_t at, size_t to) {
  if (at >= to || to - at < 8) return false;
  for (char c : r.Id(at))
    if (c < 0x20 || c > 0x7E) return false;
  return r.U32(at + 4) <= to - at - 8;
}
}  // namespace

std::vector<Chunk> Chunks(const ByteReader& r, size_t from, size_t to, bool* trailing) {
  std::vector<Chunk> out;
  if (trailing) *trailing = false;
  size_t at = from;
  while (at < to) {
    if (to - at < 8) {
      if (trailing) *trailing = true;
      break;
    }
    Chunk c;
    c.id = Printable(r.Id(at));
    c.body = at + 8;
    c.size = r.U32(at + 4);
    if (c.size > to - c.body) {
      c.size = to - c.body;
      c.cut = true;
    }
    out.push_back(c);
    at = c.body + c.size;
    // The pad byte after an odd size; some writers leave it out, which shows when only the
    // chunk header without it fits.
    if (at < to && c.size % 2 != 0 && (Fits(r, at + 1, to) || !Fits(r, at, to))) ++at;
  }
  return out;
}

}  // namespace authoring
