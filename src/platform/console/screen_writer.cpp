#include "console/screen_writer.h"

#include <algorithm>

#include "console/ansi.h"

namespace crt {

namespace {

bool IsBlank(uint8_t ch) {
  return ch == ' ' || ch == 0x00;
}

// Cursor scan lines to a terminal cursor style: a tall cursor is a block, a low one an
// underline; both blink, as the VGA cursor does.
int StyleOf(uint8_t start, uint8_t end) {
  return end - start >= 3 ? 1 : 3;
}

}  // namespace

void ScreenWriter::SetTrueColour(bool on) {
  if (on != trueColour_) fullRepaint_ = true;
  trueColour_ = on;
}

void ScreenWriter::SetCharset(Charset charset) {
  if (charset != charset_) fullRepaint_ = true;
  charset_ = charset;
}

void ScreenWriter::SetSize(int cols, int rows) {
  termCols_ = cols > 0 ? cols : kCols;
  termRows_ = rows > 0 ? rows : kRows;
  fullRepaint_ = true;
}

std::string ScreenWriter::EnterSequence() {
  std::string out;
  ansi::AlternateScreen(out, true);
  ansi::Autowrap(out, false);
  ansi::ResetAttributes(out);
  ansi::ClearScreen(out);
  return out;
}

std::string ScreenWriter::LeaveSequence() {
  std::string out;
  ansi::ResetAttributes(out);
  ansi::ResetScrollRegion(out);
  ansi::CursorStyle(out, 0);
  ansi::ShowCursor(out, true);
  ansi::Autowrap(out, true);
  ansi::AlternateScreen(out, false);
  return out;
}

std::string ScreenWriter::SmallNotice(int cols, int rows) {
  return " Terminal is " + std::to_string(cols) + "x" + std::to_string(rows) + ": TORVEK needs " +
         std::to_string(kCols) + "x" + std::to_string(kMinRows) + ", showing what fits ";
}

int ScreenWriter::NoticeRow(const ScreenState& s) const {
  if (termCols_ >= s.cols && termRows_ >= s.rows) return 0;
  return std::min(termRows_, s.rows + 1);
}

void ScreenWriter::ResetAttributes(std::string& out) {
  ansi::ResetAttributes(out);
  fgKnown_ = bgKnown_ = false;  // the terminal's own default colours, which we cannot name
  blink_ = false;
}

void ScreenWriter::UpdateColours(const ScreenState& s) {
  if (coloursKnown_ && coloursTrue_ == trueColour_ && coloursOf_ == s.palette) return;
  for (int i = 0; i < 16; ++i) colours_[i] = TerminalColour(s.palette[i], trueColour_);
  for (int fg = 0; fg < 16; ++fg)
    for (int bg = 0; bg < 16; ++bg)
      text_[fg][bg] = TextColour(s.palette[fg], s.palette[bg], trueColour_);
  coloursKnown_ = true;
  coloursTrue_ = trueColour_;
  coloursOf_ = s.palette;
}

ScreenWriter::Shown ScreenWriter::Resolve(const ScreenState& s, const Cell& c) const {
  Shown w;
  w.known = true;
  int bgIndex = s.blink ? (c.attr >> 4) & 0x07 : (c.attr >> 4) & 0x0F;
  w.bg = colours_[bgIndex];
  if (IsBlank(c.ch)) {
    // A blank shows only its background: foreground and blinking are left as they are.
    w.ch = ' ';
    return w;
  }
  w.ch = c.ch;
  w.fg = text_[c.attr & 0x0F][bgIndex];
  w.blink = s.blink && (c.attr & 0x80);
  return w;
}

void ScreenWriter::ReplayShifts(const ScreenState& s, std::string& out) {
  if (s.shiftsOverflowed || s.shiftCount == 0 || termCols_ < s.cols || termRows_ < s.rows) return;
  // The new rows take the current background on most terminals, also right of column 80 on a
  // wider one; with the attributes reset that stays the terminal's own background.
  ResetAttributes(out);
  for (int i = 0; i < s.shiftCount;) {
    const ScreenState::Shift& sh = s.shifts[i];
    int n = 1;
    while (i + n < s.shiftCount && s.shifts[i + n].top == sh.top &&
           s.shifts[i + n].bottom == sh.bottom && s.shifts[i + n].dir == sh.dir) {
      ++n;
    }
    i += n;
    int height = sh.bottom - sh.top + 1;
    if (sh.top < 1 || sh.bottom > s.rows || height < 1) continue;
    n = std::min(n, height);
    ansi::SetScrollRegion(out, sh.top, sh.bottom);
    ansi::MoveTo(out, sh.top, 1);
    // Terminals fill the new rows with their own idea of a blank; those rows are repainted.
    if (sh.dir > 0) {
      ansi::DeleteLines(out, n);
      for (int r = sh.top; r <= sh.bottom; ++r) {
        shown_[r - 1] = r + n <= sh.bottom ? shown_[r + n - 1] : std::array<Shown, kMaxCols>{};
      }
    } else {
      ansi::InsertLines(out, n);
      for (int r = sh.bottom; r >= sh.top; --r) {
        shown_[r - 1] = r - n >= sh.top ? shown_[r - n - 1] : std::array<Shown, kMaxCols>{};
      }
    }
  }
  ansi::ResetScrollRegion(out);
  row_ = col_ = 0;  // the region reset homes the cursor on some terminals, not on others
}

void ScreenWriter::PaintCell(int row, int col, const Shown& want, std::string& out) {
  if (row_ != row || col_ != col) ansi::MoveTo(out, row, col);
  // A blank needs only its background; its foreground and blinking stay as they are.
  bool blank = want.ch == ' ';
  bool setFg = !blank && (!fgKnown_ || fg_ != want.fg);
  bool setBg = !bgKnown_ || bg_ != want.bg;
  bool setBlink = !blank && blink_ != want.blink;
  ansi::Colours(out, setFg, want.fg, setBg, want.bg, setBlink, want.blink);
  if (setFg) {
    fg_ = want.fg;
    fgKnown_ = true;
  }
  if (setBg) {
    bg_ = want.bg;
    bgKnown_ = true;
  }
  if (setBlink) blink_ = want.blink;
  ansi::Glyph(out, want.ch, charset_);
  Shown shown = want;
  if (blank) {
    shown.fg = 0;
    shown.blink = false;
  }
  shown_[row - 1][col - 1] = shown;
  // With autowrap off the cursor stays in the last column, in a state terminals disagree on.
  row_ = row;
  col_ = col < termCols_ ? col + 1 : 0;
  if (col_ == 0) row_ = 0;
}

void ScreenWriter::PlaceCursor(const ScreenState& s, std::string& out) {
  bool visible = !(s.cursorStart & 0x20) && s.curX <= termCols_ && s.curY <= termRows_;
  if (visible) {
    int style = StyleOf(s.cursorStart, s.cursorEnd);
    if (style != cursorStyle_) {
      ansi::CursorStyle(out, style);
      cursorStyle_ = style;
    }
    if (row_ != s.curY || col_ != s.curX) {
      ansi::MoveTo(out, s.curY, s.curX);
      row_ = s.curY;
      col_ = s.curX;
    }
  }
  if (static_cast<int>(visible) != cursorVisible_) {
    ansi::ShowCursor(out, visible);
    cursorVisible_ = visible;
  }
}

bool ScreenWriter::Update(const ScreenState& s) {
  std::string out;
  const int notice = NoticeRow(s);
  if (fullRepaint_) {
    ResetAttributes(out);
    ansi::ResetScrollRegion(out);
    ansi::ClearScreen(out);
    row_ = col_ = 0;
    for (auto& r : shown_) r.fill(Shown{});
    if (notice) {
      std::string text = SmallNotice(termCols_, termRows_);
      text.resize(std::min<size_t>(text.size(), static_cast<size_t>(termCols_)));
      ansi::MoveTo(out, notice, 1);
      ansi::Reverse(out);
      for (char c : text) ansi::Glyph(out, static_cast<uint8_t>(c), charset_);
      ResetAttributes(out);
    }
  } else {
    ReplayShifts(s, out);
  }

  // Hide the cursor while it jumps about, if anything is to be painted.
  bool hidden = false;
  UpdateColours(s);
  const int rows = std::min(s.rows, termRows_);
  const int cols = std::min(s.cols, termCols_);
  for (int r = 1; r <= rows; ++r) {
    if (r == notice) continue;
    for (int c = 1; c <= cols; ++c) {
      Shown want = Resolve(s, s.cells[r - 1][c - 1]);
      const Shown& have = shown_[r - 1][c - 1];
      if (have == want && have.known) continue;
      if (!hidden && cursorVisible_ != 0) {
        ansi::ShowCursor(out, false);
        cursorVisible_ = 0;
      }
      hidden = true;
      PaintCell(r, c, want, out);
    }
  }
  fullRepaint_ = false;

  PlaceCursor(s, out);
  if (!bellsKnown_ || s.bells < bellsRung_) {
    bellsRung_ = s.bells;
    bellsKnown_ = true;
  } else if (s.bells != bellsRung_) {
    ansi::Bell(out);
    bellsRung_ = s.bells;
  }
  if (out.empty()) return true;
  return sink_.Write(out);
}

}  // namespace crt
