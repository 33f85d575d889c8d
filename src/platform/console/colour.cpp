/*
 * Converts 6-bit palette values to RGB and then to what the terminal gets: the exact colour, or
 * the nearest of 16 basic ones. TextColour builds on TerminalColour to keep text distinct from its
 * background.
 */
#include "console/colour.h"

#include <algorithm>
#include <array>

namespace crt {

namespace {

// The basic colours as a VGA shows them, so the default palette finds its own colours exactly.
constexpr std::array<uint32_t, 16> kBasicRgb = {
    0x000000, 0xAA0000, 0x00AA00, 0xAA5500, 0x0000AA, 0xAA00AA, 0x00AAAA, 0xAAAAAA,
    0x555555, 0xFF5555, 0x55FF55, 0xFFFF55, 0x5555FF, 0xFF55FF, 0x55FFFF, 0xFFFFFF,
};

int Channel(uint32_t rgb, int shift) {
  return static_cast<int>((rgb >> shift) & 0xFF);
}

// Which of red, green and blue are present at all: bits 2, 1, 0.
int Primaries(uint32_t rgb) {
  return (Channel(rgb, 16) ? 4 : 0) | (Channel(rgb, 8) ? 2 : 0) | (Channel(rgb, 0) ? 1 : 0);
}

int Chroma(uint32_t rgb) {
  int r = Channel(rgb, 16), g = Channel(rgb, 8), b = Channel(rgb, 0);
  return std::max({r, g, b}) - std::min({r, g, b});
}

}  // namespace

uint32_t PaletteRgb(uint8_t value6) {
  auto level = [&](int high, int low) -> uint32_t {
    return ((value6 >> high) & 1 ? 0xAAu : 0u) + ((value6 >> low) & 1 ? 0x55u : 0u);
  };
  return (level(2, 5) << 16) | (level(1, 4) << 8) | level(0, 3);
}

int NearestBasic(uint32_t rgb) {
  int best = 0;
  long bestDist = -1;
  bool bestSamePrimaries = false;
  // Palette levels are multiples of 0x55, so any palette value that is not a pure grey reaches
  // this threshold, and the greys are then skipped below.
  const bool coloured = Chroma(rgb) >= 0x55;
  for (int i = 0; i < 16; ++i) {
    if (coloured && Chroma(kBasicRgb[i]) == 0) continue;
    long d = 0;
    for (int shift : {16, 8, 0}) {
      long c = Channel(rgb, shift) - Channel(kBasicRgb[i], shift);
      d += c * c;
    }
    bool same = Primaries(rgb) == Primaries(kBasicRgb[i]);
    // On equal distance the lower index stays unless only the newcomer shares the primaries:
    // 0x005555 is equally far from green (2), blue (4) and cyan (6), and cyan wins.
    if (bestDist < 0 || d < bestDist || (d == bestDist && same && !bestSamePrimaries)) {
      best = i;
      bestDist = d;
      bestSamePrimaries = same;
    }
  }
  return best;
}

TermColour TerminalColour(uint8_t value6, bool trueColour) {
  uint32_t rgb = PaletteRgb(value6);
  return trueColour ? (rgb | kRgbColour) : static_cast<TermColour>(NearestBasic(rgb));
}

TermColour TextColour(uint8_t fg6, uint8_t bg6, bool trueColour) {
  TermColour fg = TerminalColour(fg6, trueColour);
  // Flipping bit 3 swaps dark and bright: 0x18 on 0x03 are both cyan (6), so the text becomes 14.
  // Equal palette values stay equal, and true colour needs no such step because distinct values
  // give distinct RGB.
  if (!trueColour && fg6 != bg6 && fg == TerminalColour(bg6, false)) fg ^= 8;
  return fg;
}

}  // namespace crt
