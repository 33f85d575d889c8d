// Code page 437: the glyph of every byte of the PC's text screen, as Unicode.
#pragma once

#include <cstdint>
#include <string_view>

namespace crt {

// The glyph shown for a screen byte. 0x00 is shown as a blank, as the video card shows it; the
// bytes 0x01-0x1F and 0x7F are the pictures the card draws for them, never control codes.
char32_t Cp437ToUnicode(uint8_t byte);
// The same glyph as UTF-8 (1 to 3 bytes), never a control byte.
std::string_view Cp437Utf8(uint8_t byte);
// The byte 0x80-0xFF whose glyph is `cp`, or -1 when code page 437 has none above 0x7F.
int UnicodeToCp437High(char32_t cp);

}  // namespace crt
