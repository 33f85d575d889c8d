#include "console/cp437.h"

#include <array>
#include <string>

#include "text/codec.h"

namespace crt {

namespace {

// The PC's character ROM glyphs below 0x20, from the published code page 437 (0x20-0x7E are
// ASCII, the rest the code page's characters).
constexpr std::array<char32_t, 32> kLow = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 00-07
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  // 08-0F
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 10-17
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  // 18-1F
};
constexpr char32_t kHouse = 0x2302;  // 7F
// Stand-ins of the same bytes for a terminal that shows only ASCII: what the glyph looks most
// like, so that frames, bars and names stay readable.
constexpr char kLowAscii[] = " oO*****#o#mfdd*><|!PS-|^v><L-^v";  // 00-1F
constexpr char kHouseAscii = '^';                                 // 7F
constexpr char kHighAscii[] =
    "CueaaaaceeeiiiAA"   // 80-8F
    "EaAooouuyOUcLYPf"   // 90-9F
    "aiounNao?--%%!<>"   // A0-AF
    "###|++++++|+++++"   // B0-BF: shades, then box pieces
    "++++-++++++++-++"   // C0-CF
    "+++++++++++#####"   // D0-DF: box pieces, then blocks
    "aBGpSsutFOOd8fen"   // E0-EF
    "=+><()/~o..vn2# ";  // F0-FF
static_assert(sizeof kLowAscii == 32 + 1 && sizeof kHighAscii == 128 + 1);

struct Utf8Table {
  std::array<std::string, 256> glyph;
  Utf8Table() {
    for (int b = 0; b < 256; ++b)
      codec::AppendUtf8(glyph[b], Cp437ToUnicode(static_cast<uint8_t>(b)));
  }
};

}  // namespace

char32_t Cp437ToUnicode(uint8_t byte) {
  if (byte < 0x20) return kLow[byte];
  if (byte < 0x7F) return byte;
  if (byte == 0x7F) return kHouse;
  return codec::Cp437High(byte);
}

std::string_view Cp437Utf8(uint8_t byte) {
  static const Utf8Table table;
  return table.glyph[byte];
}

char Cp437Ascii(uint8_t byte) {
  if (byte < 0x20) return kLowAscii[byte];
  if (byte < 0x7F) return static_cast<char>(byte);
  if (byte == 0x7F) return kHouseAscii;
  return kHighAscii[byte - 0x80];
}

std::string_view Cp437Glyph(uint8_t byte, Charset charset) {
  if (charset == Charset::kUtf8) return Cp437Utf8(byte);
  static const auto table = [] {
    std::array<char, 256> t{};
    for (int b = 0; b < 256; ++b) t[b] = Cp437Ascii(static_cast<uint8_t>(b));
    return t;
  }();
  return std::string_view(&table[byte], 1);
}

Charset CharsetForCodeset(std::string_view codeset) {
  std::string name;
  for (char c : codeset) {
    if (c != '-' && c != '_') name += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  }
  return name == "UTF8" ? Charset::kUtf8 : Charset::kAscii;
}

}  // namespace crt
