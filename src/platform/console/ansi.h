// The terminal sequence builder: the only code that puts ESC or any other control byte into the
// terminal's output. Every function appends to `out`; rows and columns are 1-based.
#pragma once

#include <cstdint>
#include <string>

#include "console/colour.h"
#include "console/cp437.h"

namespace crt::ansi {

void MoveTo(std::string& out, int row, int col);
void ResetAttributes(std::string& out);
// One SGR sequence with the parts given (nothing when all three are false).
void Colours(std::string& out, bool setFg, TermColour fg, bool setBg, TermColour bg, bool setBlink,
             bool blink);
void Reverse(std::string& out);
void ClearScreen(std::string& out);
void SetScrollRegion(std::string& out, int top, int bottom);
void ResetScrollRegion(std::string& out);
void DeleteLines(std::string& out, int n);
void InsertLines(std::string& out, int n);
void ShowCursor(std::string& out, bool visible);
// DECSCUSR: 0 the terminal's default, 1 blinking block, 3 blinking underline.
void CursorStyle(std::string& out, int style);
void AlternateScreen(std::string& out, bool on);
void Autowrap(std::string& out, bool on);
void Bell(std::string& out);
// A line end for text printed after the terminal is back in its normal mode.
void NewLine(std::string& out);
// The glyph of a code page 437 byte in the terminal's charset; never a control character.
void Glyph(std::string& out, uint8_t cell, Charset charset);

}  // namespace crt::ansi
