// The text console: a logical 80x25 screen of code page 437 cells with the window, colour,
// cursor and scrolling behaviour of the PC text console, and the keyboard reads.
//
// All program output goes through these operations into the logical screen; a back end
// (terminal or headless) shows it and supplies the keys. Positions are 1-based and, except where
// a function says otherwise, relative to the current window.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace crt {

// The classic screen, which every layout is made for; a larger terminal gives the program more
// room, up to the largest screen kept.
constexpr int kCols = 80;
constexpr int kRows = 25;
constexpr int kMinRows = 24;  // the shortest terminal the layouts still fit (one list row less)
constexpr int kMaxCols = 256;
constexpr int kMaxRows = 128;

struct Cell {
  uint8_t ch = ' ';     // code page 437 byte
  uint8_t attr = 0x07;  // low nibble text colour, bits 4-6 background, bit 7 blink or bright
  bool operator==(const Cell&) const = default;
};

// Everything a back end needs to paint, and everything a test may inspect.
struct ScreenState {
  // [row 0..rows-1][col 0..cols-1]; cells outside the screen's size are never shown.
  std::array<std::array<Cell, kMaxCols>, kMaxRows> cells{};
  int cols = kCols, rows = kRows;  // the screen's size, set by TextMode3
  // Current window, absolute 1-based inclusive screen coordinates.
  int winX1 = 1, winY1 = 1, winX2 = kCols, winY2 = kRows;
  // Cursor, absolute 1-based screen coordinates.
  int curX = 1, curY = 1;
  uint8_t textAttr = 0x07;
  uint8_t cursorStart = 6, cursorEnd = 7;  // scan lines; bit 5 of start hides the cursor
  bool blink = true;                       // attribute bit 7 blinks (false: bright background)
  std::array<uint8_t, 16> palette{};       // 6-bit palette register values (rgbRGB)
  bool breakCheck = true;
  unsigned bells = 0;  // BEL bytes written so far; a back end may ring when the count grows
  // Scroll requests since the last Present, so a back end can use the terminal's own scroll.
  // Each entry: window rows top..bottom (absolute) moved up (+1) or down by an inserted line (-1)
  // at row `top`, for a window spanning the full screen width.
  struct Shift {
    int top, bottom, dir;
  };
  std::array<Shift, 64> shifts{};
  int shiftCount = 0;
  bool shiftsOverflowed = false;
};

// The VGA default values of the 16 palette registers.
std::array<uint8_t, 16> DefaultPalette();

// A back end shows the logical screen and supplies key codes.
class Backend {
 public:
  virtual ~Backend() = default;
  // Paint the state (the back end diffs against what it showed last). Called before every
  // blocking key read and at the end. Returns false when the output device failed.
  virtual bool Present(const ScreenState& s) = 0;
  // Blocking read of one DOS key code (0-255; an extended key is 0 followed by its scan code in
  // the next call).
  virtual int ReadKeyCode() = 0;
  // Called once at every end of the program, after the last Present: restore the device and
  // leave what the program left on the screen readable.
  virtual void Shutdown(const ScreenState& s) = 0;
  // The device's size in cells, which TextMode3 makes the screen's size where the layouts fit
  // it (at least 80x24); a smaller device keeps the classic 80x25 and shows what fits.
  virtual void DeviceSize(int& cols, int& rows) {
    cols = kCols;
    rows = kRows;
  }
};

// Installs the back end and resets the console to the state a freshly started program finds
// (whole-screen window, colours 7 on 0, default palette, blank screen).
void Init(std::unique_ptr<Backend> backend);
// The back end for the user's terminal is made by OpenTerminalBackend (console/terminal.h); tests
// use HeadlessBackend (console/headless.h).
// Calls the back end's Shutdown once and drops it; safe to call more than once.
void Done();
Backend* CurrentBackend();

// Read-only view of the logical screen for back ends and tests.
const ScreenState& Screen();

// Sets up the text mode, its size taken from the device (see Backend::DeviceSize).
void TextMode3();
// The screen's size in cells: 80x25 unless the device gave more room (or 24 rows).
int ScreenCols();
int ScreenRows();
void Window(int x1, int y1, int x2, int y2);
void ClrScr();
void ClrEol();
void InsLine();
void GotoXY(int x, int y);
int WhereX();
int WhereY();
// The 16 colours by the standard names of their numbers. The program redefines how 1, 2, 4, 5
// and 6 look (dark blue, sea green, dark cyan, bright cyan, aquamarine); the numbers stay.
enum Colour : int {
  kBlack = 0,
  kBlue = 1,
  kGreen = 2,
  kCyan = 3,
  kRed = 4,
  kMagenta = 5,
  kBrown = 6,
  kLightGrey = 7,
  kDarkGrey = 8,
  kLightBlue = 9,
  kLightGreen = 10,
  kLightCyan = 11,
  kLightRed = 12,
  kLightMagenta = 13,
  kYellow = 14,
  kWhite = 15,
};
void TextColor(int colour);       // 0-15 (16-31 add blink)
void TextBackground(int colour);  // 0-7
void HighVideo();                 // adds 8 to the text colour
void SetTextAttr(uint8_t attr);
uint8_t TextAttr();

// Write bytes (code page 437) at the cursor. CR, LF, BS and BEL act as controls; every other
// byte, NUL and ESC included, is a glyph.
void Write(std::string_view text);
// The same with CR, LF and BS shown as their glyphs (BEL still rings): for text taken from
// files, none of whose bytes may move the cursor.
void WriteGlyphs(std::string_view text);
void WriteChar(uint8_t ch);
// A number right-aligned in `width` columns; a wider number is not cut.
void WriteNum(long long n, int width = 0);
void WriteLn(std::string_view text = {});

// Blocking key read, no echo. Flushes the screen to the back end first.
int ReadKey();
// Called when Ctrl-C is read as a key (not as the scan code of an extended key), at every key
// read, line input included; it is expected not to return. Without one, Ctrl-C is an ordinary
// key code.
void SetInterruptHandler(std::function<void()> handler);
// Line input with echo and editing: at most 126 characters; Backspace or Ctrl+S removes the
// last, Esc or Ctrl+A clears, Ctrl+D recalls one character and Ctrl+F the rest of the previous
// line; other control codes and the codes of extended keys are ignored; Enter ends.
std::string ReadLine();
// The same, calling `onFirstKey` once when the first key has been read, before it takes effect;
// the cursor and colours are as before afterwards.
std::string ReadLine(const std::function<void()>& onFirstKey);

void SetBreakCheck(bool on);
void SetCursorShape(uint8_t start, uint8_t end);
void SetPaletteRegister(int reg, uint8_t value6);
void SelectBlink(bool blink);

// Sends the current state to the back end. A failed device ends the program with the
// run-time error stop (error 29, write fault).
void Flush();

}  // namespace crt
