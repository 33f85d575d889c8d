// Colours of the emulated VGA palette and how a terminal shows them.
#pragma once

#include <cstdint>

namespace crt {

// 0xRRGGBB of a 6-bit palette value: bits 0-2 add 0xAA of blue, green, red; bits 3-5 add 0x55.
uint32_t PaletteRgb(uint8_t value6);

// A colour as sent to the terminal: one of the 16 basic colours (ANSI order: 0 black, 1 red,
// 2 green, 3 yellow, 4 blue, 5 magenta, 6 cyan, 7 white, 8-15 their bright forms), or an exact
// 24-bit colour when kRgbColour is set.
using TermColour = uint32_t;
constexpr TermColour kRgbColour = 1u << 24;

// The basic colour closest to `rgb`. A clearly coloured value never becomes black, grey or
// white, and a tie goes to the colour made of the same primaries, so the dark blue and dark cyan
// of a redefined palette stay blue and cyan instead of turning black or grey.
int NearestBasic(uint32_t rgb);

// How the terminal shows palette value `value6`.
TermColour TerminalColour(uint8_t value6, bool trueColour);

// How the terminal shows text of palette value `fg6` on `bg6`. Two distinct palette colours can
// fall on one basic colour (the redefined aquamarine and dark cyan both become cyan), which
// would hide the text; the text then takes the other intensity of that colour.
TermColour TextColour(uint8_t fg6, uint8_t bg6, bool trueColour);

}  // namespace crt
