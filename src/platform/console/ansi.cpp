/*
 * Builds terminal control sequences by appending text to the caller's string; nothing is sent from
 * here. No state is kept between calls, so the caller must track the cursor, colours and modes
 * itself. Csi and Num supply the shared opening and the decimal parameters.
 */
#include "console/ansi.h"

#include "console/cp437.h"

namespace crt::ansi {

namespace {

constexpr char kEsc = '\x1b';

void Csi(std::string& out) {
  out += kEsc;
  out += '[';
}

void Num(std::string& out, int n) {
  out += std::to_string(n);
}

// Appends bare SGR parameters, without opening or final m, so that Colours can join several in one
// sequence. Basic colours 0-7 count from 30 or 40, bright ones from 90 or 100: background 12 gives
// 100 + 4 = 104.
void ColourPart(std::string& out, TermColour c, bool background) {
  if (c & kRgbColour) {
    out += background ? "48;2;" : "38;2;";
    Num(out, static_cast<int>((c >> 16) & 0xFF));
    out += ';';
    Num(out, static_cast<int>((c >> 8) & 0xFF));
    out += ';';
    Num(out, static_cast<int>(c & 0xFF));
    return;
  }
  int i = static_cast<int>(c & 0x0F);
  Num(out, (background ? (i < 8 ? 40 : 100) : (i < 8 ? 30 : 90)) + (i & 7));
}

}  // namespace

void MoveTo(std::string& out, int row, int col) {
  Csi(out);
  // A missing parameter counts as 1, so row 5, column 1 goes out as 5H and the home position as a
  // bare H.
  if (row != 1 || col != 1) {
    Num(out, row);
    if (col != 1) {
      out += ';';
      Num(out, col);
    }
  }
  out += 'H';
}

void ResetAttributes(std::string& out) {
  Csi(out);
  out += "0m";
}

void Colours(std::string& out, bool setFg, TermColour fg, bool setBg, TermColour bg, bool setBlink,
             bool blink) {
  // An SGR sequence without parameters resets every attribute, so nothing may be sent when no part
  // is set.
  if (!setFg && !setBg && !setBlink) return;
  Csi(out);
  bool first = true;
  auto sep = [&] {
    if (!first) out += ';';
    first = false;
  };
  if (setFg) {
    sep();
    ColourPart(out, fg, false);
  }
  if (setBg) {
    sep();
    ColourPart(out, bg, true);
  }
  if (setBlink) {
    sep();
    out += blink ? "5" : "25";
  }
  out += 'm';
}

void Reverse(std::string& out) {
  Csi(out);
  out += "7m";
}

void ClearScreen(std::string& out) {
  Csi(out);
  out += "H";
  Csi(out);
  out += "2J";
}

// Terminals also move the cursor home on this sequence, so position it again afterwards.
void SetScrollRegion(std::string& out, int top, int bottom) {
  Csi(out);
  Num(out, top);
  out += ';';
  Num(out, bottom);
  out += 'r';
}

void ResetScrollRegion(std::string& out) {
  Csi(out);
  out += 'r';
}

void DeleteLines(std::string& out, int n) {
  Csi(out);
  if (n != 1) Num(out, n);
  out += 'M';
}

void InsertLines(std::string& out, int n) {
  Csi(out);
  if (n != 1) Num(out, n);
  out += 'L';
}

void ShowCursor(std::string& out, bool visible) {
  Csi(out);
  out += visible ? "?25h" : "?25l";
}

void CursorStyle(std::string& out, int style) {
  Csi(out);
  Num(out, style);
  out += " q";
}

void AlternateScreen(std::string& out, bool on) {
  Csi(out);
  out += on ? "?1049h" : "?1049l";
}

void Autowrap(std::string& out, bool on) {
  Csi(out);
  out += on ? "?7h" : "?7l";
}

void Bell(std::string& out) {
  out += '\a';
}

void NewLine(std::string& out) {
  out += '\n';
}

void Glyph(std::string& out, uint8_t cell, Charset charset) {
  out += Cp437Glyph(cell, charset);
}

}  // namespace crt::ansi
