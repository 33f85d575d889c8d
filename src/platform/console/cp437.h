// Code page 437: the glyph of every byte of the PC's text screen, as Unicode and as a printable
// ASCII stand-in for terminals that are not in UTF-8.
#pragma once

#include <cstdint>
#include <string_view>

namespace crt {

// The glyph shown for a screen byte. 0x00 is shown as a blank, as the video card shows it; the
// bytes 0x01-0x1F and 0x7F are the pictures the card draws for them, never control codes.
char32_t Cp437ToUnicode(uint8_t byte);
// The same glyph as UTF-8 (1 to 3 bytes), never a control byte.
std::string_view Cp437Utf8(uint8_t byte);

// How glyphs reach the terminal.
enum class Charset {
  kUtf8,   // each glyph as its UTF-8 form
  kAscii,  // each glyph as one printable ASCII character (0x20-0x7E) that stands in for it
};
// The stand-in for a screen byte: the byte itself for 0x20-0x7E, else the nearest ASCII look
// (box pieces '+', '-', '|', blocks and shades '#', letters without their accents...).
char Cp437Ascii(uint8_t byte);
// The glyph of `byte` in `charset`, never a control character of either.
std::string_view Cp437Glyph(uint8_t byte, Charset charset);
// The charset for a locale's character set name (nl_langinfo(CODESET)): UTF-8 only for UTF-8.
Charset CharsetForCodeset(std::string_view codeset);

}  // namespace crt
