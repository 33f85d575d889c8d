// The program's one text codec: code page 437 (the PC's character set, in which DOS names and
// screen bytes are written) and UTF-8 (the host's names, the terminal, the command line). Every
// layer that turns one into the other goes through these, so that all of them take and refuse
// the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace codec {

// --- UTF-8 -------------------------------------------------------------------------------------

// Whether `b` continues a UTF-8 sequence (10xxxxxx) rather than starting a character.
constexpr bool IsUtf8Continuation(uint8_t b) {
  return (b & 0xC0) == 0x80;
}
// The bytes of the sequence that `lead` starts: 1 for ASCII, 2-4 for the lead bytes that can
// start a character, 0 for any other byte (a continuation byte, C0 and C1, which only start
// over-long forms, and F5-FF, which only start values past U+10FFFF).
constexpr int Utf8Length(uint8_t lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}
// The character at s[i], with i moved past it; or -1 with i moved one byte on when the bytes
// there are no character: a stray continuation byte, a sequence cut short, an over-long form
// ("\xC0\xAF" for "/"), a surrogate or a value past U+10FFFF. Such bytes never stand for the
// character they seem to spell.
long DecodeUtf8(std::string_view s, size_t& i);
// Appends the UTF-8 form of `cp` (1 to 4 bytes; a value DecodeUtf8 can return).
void AppendUtf8(std::string& out, char32_t cp);

// --- Code page 437 -----------------------------------------------------------------------------

// The character of a byte 0x80-0xFF, from the published code page; a byte below 0x80 as it is.
char32_t Cp437High(uint8_t byte);
// The byte 0x80-0xFF whose character is `cp`, or -1 when code page 437 has none above 0x7F.
int UnicodeToCp437High(char32_t cp);
// Code page 437 text of UTF-8 text (bytes below 0x80 as they are); false when a character is
// malformed or has no code there.
bool Utf8ToCp437(std::string_view utf8, std::string& out);
// UTF-8 of code page 437 text (bytes below 0x80 as they are).
std::string Cp437ToUtf8(std::string_view cp437);

}  // namespace codec
