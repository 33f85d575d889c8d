#include "console/crt.h"

#include <algorithm>
#include <functional>
#include <utility>

#include "console/keys.h"
#include "dos/dos.h"

namespace crt {

namespace {

constexpr uint8_t kStartAttr = 0x07;  // light grey on black, as DOS leaves the screen
constexpr size_t kLineMax = 126;      // characters ReadLine accepts

// Bytes that Write treats as controls.
enum : uint8_t {
  kBell = 0x07,
  kBackspace = 0x08,
  kLineFeed = 0x0A,
  kReturn = 0x0D,
};

// Everything the console keeps; Init replaces it whole.
struct ConsoleState {
  ScreenState screen;
  std::unique_ptr<Backend> backend;
  std::string previousLine;  // the last line ReadLine returned, for Ctrl+D and Ctrl+F
  std::function<void()> interrupt;
  bool scanCodeNext = false;  // the last key read was the 0 of an extended key
  // Set once a Present failed: the run-time error stop is raised once, not again from the
  // output of that stop itself.
  bool deviceFailed = false;
};

ConsoleState& State() {
  static ConsoleState state;
  return state;
}

ScreenState& S() {
  return State().screen;
}

void ResetScreen(ScreenState& s) {
  s = ScreenState{};
  s.palette = DefaultPalette();
  for (auto& row : s.cells) row.fill(Cell{' ', kStartAttr});
}

bool FullWidth(const ScreenState& s) {
  return s.winX1 == 1 && s.winX2 == s.cols;
}

// The screen's size for a device of cols x rows: the device's own where the layouts fit it.
void SizeFor(ScreenState& s, int cols, int rows) {
  if (cols >= kCols && rows >= kMinRows) {
    s.cols = std::min(cols, kMaxCols);
    s.rows = std::min(rows, kMaxRows);
  } else {
    s.cols = kCols;
    s.rows = kRows;
  }
}

void RecordShift(ScreenState& s, int top, int bottom, int dir) {
  if (!FullWidth(s)) return;
  if (s.shiftCount == static_cast<int>(s.shifts.size())) {
    s.shiftsOverflowed = true;
    return;
  }
  s.shifts[s.shiftCount++] = ScreenState::Shift{top, bottom, dir};
}

void BlankSpan(ScreenState& s, int row, int x1, int x2) {
  for (int x = x1; x <= x2; ++x) s.cells[row - 1][x - 1] = Cell{' ', s.textAttr};
}

// Moves the window rows below `top` up one, blanking the bottom row.
void ScrollUp(ScreenState& s, int top) {
  for (int y = top; y < s.winY2; ++y) {
    std::copy(s.cells[y].begin() + (s.winX1 - 1), s.cells[y].begin() + s.winX2,
              s.cells[y - 1].begin() + (s.winX1 - 1));
  }
  BlankSpan(s, s.winY2, s.winX1, s.winX2);
  RecordShift(s, top, s.winY2, +1);
}

void LineFeed(ScreenState& s) {
  if (s.curY < s.winY2) {
    ++s.curY;
  } else {
    ScrollUp(s, s.winY1);
  }
}

void PutGlyph(ScreenState& s, uint8_t ch) {
  s.cells[s.curY - 1][s.curX - 1] = Cell{ch, s.textAttr};
  if (s.curX < s.winX2) {
    ++s.curX;
  } else {
    s.curX = s.winX1;
    LineFeed(s);
  }
}

void PutByte(ScreenState& s, uint8_t ch) {
  switch (ch) {
    case kReturn:
      s.curX = s.winX1;
      break;
    case kLineFeed:
      LineFeed(s);
      break;
    case kBackspace:
      if (s.curX > s.winX1) --s.curX;
      break;
    case kBell:
      ++s.bells;  // no mark on the screen; the back end decides how to ring
      break;
    default:
      PutGlyph(s, ch);
  }
}

// Removes the last echoed character of a line being read, also across a wrapped row.
void EraseEcho(ScreenState& s) {
  if (s.curX > s.winX1) {
    --s.curX;
  } else if (s.curY > s.winY1) {
    --s.curY;
    s.curX = s.winX2;
  } else {
    return;
  }
  s.cells[s.curY - 1][s.curX - 1] = Cell{' ', s.textAttr};
}

}  // namespace

std::array<uint8_t, 16> DefaultPalette() {
  return {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07,
          0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F};
}

void Init(std::unique_ptr<Backend> backend) {
  ConsoleState& st = State();
  if (st.backend) Done();
  st.backend = std::move(backend);
  ResetScreen(st.screen);
  st.previousLine.clear();
  st.interrupt = nullptr;
  st.scanCodeNext = false;
  st.deviceFailed = false;
}

void Done() {
  ConsoleState& st = State();
  if (!st.backend) return;
  std::unique_ptr<Backend> b = std::move(st.backend);
  if (!st.deviceFailed) b->Present(st.screen);
  b->Shutdown(st.screen);
}

Backend* CurrentBackend() {
  return State().backend.get();
}

const ScreenState& Screen() {
  return S();
}

void TextMode3() {
  ScreenState& s = S();
  int cols = kCols, rows = kRows;
  if (Backend* b = CurrentBackend()) b->DeviceSize(cols, rows);
  SizeFor(s, cols, rows);
  s.winX1 = 1;
  s.winY1 = 1;
  s.winX2 = s.cols;
  s.winY2 = s.rows;
  s.textAttr = kStartAttr;
  s.cursorStart = 6;
  s.cursorEnd = 7;
  s.blink = true;
  s.palette = DefaultPalette();
  for (auto& row : s.cells) row.fill(Cell{' ', kStartAttr});
  s.curX = 1;
  s.curY = 1;
  // Earlier scrolls are moot once every cell is rewritten; the back end diffs the rest.
  s.shiftCount = 0;
  s.shiftsOverflowed = false;
}

int ScreenCols() {
  return S().cols;
}
int ScreenRows() {
  return S().rows;
}

void Window(int x1, int y1, int x2, int y2) {
  ScreenState& s = S();
  if (x1 < 1 || y1 < 1 || x2 > s.cols || y2 > s.rows || x1 > x2 || y1 > y2) return;
  s.winX1 = x1;
  s.winY1 = y1;
  s.winX2 = x2;
  s.winY2 = y2;
  s.curX = x1;
  s.curY = y1;
}

void ClrScr() {
  ScreenState& s = S();
  for (int y = s.winY1; y <= s.winY2; ++y) BlankSpan(s, y, s.winX1, s.winX2);
  s.curX = s.winX1;
  s.curY = s.winY1;
}

void ClrEol() {
  ScreenState& s = S();
  BlankSpan(s, s.curY, s.curX, s.winX2);
}

void InsLine() {
  ScreenState& s = S();
  for (int y = s.winY2; y > s.curY; --y) {
    std::copy(s.cells[y - 2].begin() + (s.winX1 - 1), s.cells[y - 2].begin() + s.winX2,
              s.cells[y - 1].begin() + (s.winX1 - 1));
  }
  BlankSpan(s, s.curY, s.winX1, s.winX2);
  RecordShift(s, s.curY, s.winY2, -1);
}

void GotoXY(int x, int y) {
  ScreenState& s = S();
  int ax = s.winX1 + x - 1;
  int ay = s.winY1 + y - 1;
  if (x < 1 || y < 1 || ax > s.winX2 || ay > s.winY2) return;
  s.curX = ax;
  s.curY = ay;
}

int WhereX() {
  return S().curX - S().winX1 + 1;
}
int WhereY() {
  return S().curY - S().winY1 + 1;
}

void TextColor(int colour) {
  ScreenState& s = S();
  // Above 15 the classic console takes the low four bits and adds the blink bit (16-31 are the
  // blinking colours 0-15).
  int c = colour & 0xFF;
  if (c > 15) c = (c & 0x0F) | 0x80;
  s.textAttr = static_cast<uint8_t>((s.textAttr & 0x70) | c);
}

void TextBackground(int colour) {
  ScreenState& s = S();
  s.textAttr = static_cast<uint8_t>((s.textAttr & 0x8F) | ((colour & 0x07) << 4));
}

void HighVideo() {
  S().textAttr |= 0x08;
}

void SetTextAttr(uint8_t attr) {
  S().textAttr = attr;
}

uint8_t TextAttr() {
  return S().textAttr;
}

void Write(std::string_view text) {
  ScreenState& s = S();
  for (char c : text) PutByte(s, static_cast<uint8_t>(c));
}

void WriteGlyphs(std::string_view text) {
  ScreenState& s = S();
  for (char c : text) {
    const auto ch = static_cast<uint8_t>(c);
    if (ch == kBell) {
      PutByte(s, ch);
    } else {
      PutGlyph(s, ch);
    }
  }
}

void WriteChar(uint8_t ch) {
  PutByte(S(), ch);
}

void WriteNum(long long n, int width) {
  std::string digits = std::to_string(n);
  if (width > 0 && digits.size() < static_cast<size_t>(width)) {
    digits.insert(0, static_cast<size_t>(width) - digits.size(), ' ');
  }
  Write(digits);
}

void WriteLn(std::string_view text) {
  Write(text);
  Write("\r\n");
}

int ReadKey() {
  Flush();
  Backend* b = CurrentBackend();
  if (!b) dos::RunErrorOn(dos::kReadFault, "the terminal");
  const int k = b->ReadKeyCode();
  ConsoleState& st = State();
  const bool scanCode = st.scanCodeNext;
  st.scanCodeNext = !scanCode && k == kKeyExtended;
  if (!scanCode && k == kKeyCtrlC && st.interrupt) st.interrupt();
  return k;
}

void SetInterruptHandler(std::function<void()> handler) {
  State().interrupt = std::move(handler);
}

std::string ReadLine() {
  return ReadLine({});
}

std::string ReadLine(const std::function<void()>& onFirstKey) {
  ConsoleState& st = State();
  std::string line;
  bool first = true;
  for (;;) {
    int k = ReadKey();
    if (first && onFirstKey) {
      // The hook may write elsewhere; the line goes on where it stands, in its colours.
      const int x = st.screen.curX, y = st.screen.curY;
      const uint8_t attr = st.screen.textAttr;
      onFirstKey();
      st.screen.curX = x;
      st.screen.curY = y;
      st.screen.textAttr = attr;
    }
    first = false;
    switch (k) {
      case kKeyExtended:
        ReadKey();  // the scan code of an extended key; the key has no meaning here
        break;
      case kKeyEnter:
        WriteLn();
        st.previousLine = line;
        return line;
      case kKeyBackspace:
      case kKeyCtrlS:
        if (!line.empty()) {
          line.pop_back();
          EraseEcho(st.screen);
        }
        break;
      case kKeyEsc:
      case kKeyCtrlA:
        while (!line.empty()) {
          line.pop_back();
          EraseEcho(st.screen);
        }
        break;
      case kKeyCtrlD:
      case kKeyCtrlF: {
        size_t want = k == kKeyCtrlD ? line.size() + 1 : st.previousLine.size();
        want = std::min({want, st.previousLine.size(), kLineMax});
        while (line.size() < want) {
          char c = st.previousLine[line.size()];
          line.push_back(c);
          WriteChar(static_cast<uint8_t>(c));
        }
        break;
      }
      default:
        if (k < 0x20 || k > 0xFF || line.size() >= kLineMax) break;
        line.push_back(static_cast<char>(k));
        WriteChar(static_cast<uint8_t>(k));
    }
  }
}

void SetBreakCheck(bool on) {
  S().breakCheck = on;
}

void SetCursorShape(uint8_t start, uint8_t end) {
  S().cursorStart = start;
  S().cursorEnd = end;
}

void SetPaletteRegister(int reg, uint8_t value6) {
  if (reg < 0 || reg > 15) return;
  S().palette[reg] = value6 & 0x3F;
}

void SelectBlink(bool blink) {
  S().blink = blink;
}

void Flush() {
  ConsoleState& st = State();
  if (!st.backend || st.deviceFailed) return;
  if (!st.backend->Present(st.screen)) {
    st.deviceFailed = true;
    dos::RunErrorOn(dos::kWriteFault, "the terminal");
  }
  st.screen.shiftCount = 0;
  st.screen.shiftsOverflowed = false;
}

}  // namespace crt
