/*
 * Checks the text-mode console through its public calls: windows, cursor, scrolling, colours,
 * palette, number output and the change from one back end to another. The tests write through crt
 * and read the result back from crt::Screen(), so no terminal is needed. GotoXY, WhereX and WhereY
 * count from 1 inside the current window, while curX, curY and the helpers Row and Attr use
 * absolute screen positions. Scrolls of full-width windows are also recorded as shifts, which pile
 * up until Flush presents the screen and clears them. The fixture installs a headless back end
 * before a test and calls Done after it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/crt.h"
#include "console/headless.h"
#include "dos/dos.h"

namespace {

class ConsoleScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    auto b = std::make_unique<crt::HeadlessBackend>();
    // The tests steer and inspect the back end through this pointer, but crt owns the object once
    // Init has it.
    backend = b.get();
    crt::Init(std::move(b));
  }
  void TearDown() override { crt::Done(); }

  // Row text of columns x1..x2 (1-based, absolute).
  static std::string Row(int y, int x1 = 1, int x2 = crt::kCols) {
    std::string s;
    for (int x = x1; x <= x2; ++x) s += static_cast<char>(crt::Screen().cells[y - 1][x - 1].ch);
    return s;
  }
  static uint8_t Attr(int x, int y) { return crt::Screen().cells[y - 1][x - 1].attr; }
  static std::string Trimmed(int y) {
    std::string s = Row(y);
    // On a blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so the result is an
    // empty string.
    return s.substr(0, s.find_last_not_of(' ') + 1);
  }

  crt::HeadlessBackend* backend = nullptr;
};

TEST_F(ConsoleScreen, FreshStateIsBlankGreyOnBlack) {
  const crt::ScreenState& s = crt::Screen();
  for (int y = 1; y <= crt::kRows; ++y) {
    for (int x = 1; x <= crt::kCols; ++x) {
      // ASSERT stops at the first wrong cell; EXPECT could report all 2000 of them.
      ASSERT_EQ(s.cells[y - 1][x - 1], (crt::Cell{' ', 0x07})) << x << "," << y;
    }
  }
  EXPECT_EQ(crt::WhereX(), 1);
  EXPECT_EQ(crt::WhereY(), 1);
  EXPECT_EQ(crt::TextAttr(), 0x07);
  EXPECT_EQ(s.palette, crt::DefaultPalette());
}

TEST_F(ConsoleScreen, WindowMovesCursorAndPositionsAreRelative) {
  crt::Window(10, 5, 30, 8);
  EXPECT_EQ(crt::WhereX(), 1);
  EXPECT_EQ(crt::WhereY(), 1);
  EXPECT_EQ(crt::Screen().curX, 10);
  EXPECT_EQ(crt::Screen().curY, 5);
  // Column 3, row 2 of a window that starts at (10, 5) is column 10 + 3 - 1 = 12, row 5 + 2 - 1 =
  // 6 of the screen.
  crt::GotoXY(3, 2);
  crt::Write("ab");
  EXPECT_EQ(Row(6, 12, 13), "ab");
  EXPECT_EQ(crt::WhereX(), 5);
  EXPECT_EQ(crt::WhereY(), 2);
}

TEST_F(ConsoleScreen, InvalidWindowsAreIgnored) {
  crt::Window(5, 5, 20, 10);
  crt::GotoXY(2, 2);
  // One rectangle for each way to be wrong: a zero edge, an edge past column 80 or row 25, left
  // beyond right, top beyond bottom, and negative corners. A refused call must leave both the old
  // window and the cursor as they were.
  const std::vector<std::array<int, 4>> bad = {
      {0, 1, 10, 10},  {1, 0, 10, 10},  {1, 1, 81, 10}, {1, 1, 10, 26},
      {11, 1, 10, 10}, {1, 11, 10, 10}, {-3, -3, 2, 2},
  };
  for (const auto& w : bad) {
    crt::Window(w[0], w[1], w[2], w[3]);
    EXPECT_EQ(crt::Screen().winX1, 5) << w[0] << "," << w[1] << "," << w[2] << "," << w[3];
    EXPECT_EQ(crt::Screen().winY2, 10);
    EXPECT_EQ(crt::WhereX(), 2);
    EXPECT_EQ(crt::WhereY(), 2);
  }
  crt::Window(80, 25, 80, 25);  // a single cell is a window
  EXPECT_EQ(crt::Screen().winX1, 80);
}

TEST_F(ConsoleScreen, GotoOutsideWindowIsIgnored) {
  crt::Window(10, 10, 19, 14);  // 10 columns, 5 rows
  crt::GotoXY(4, 3);
  // (11, 1) would be column 20 of the screen, which exists, but the window has only 10 columns:
  // the window's bounds decide, not the screen's.
  for (auto [x, y] : std::vector<std::pair<int, int>>{{0, 1}, {1, 0}, {11, 1}, {1, 6}, {-1, 2}}) {
    crt::GotoXY(x, y);
    EXPECT_EQ(crt::WhereX(), 4) << x << "," << y;
    EXPECT_EQ(crt::WhereY(), 3) << x << "," << y;
  }
  crt::GotoXY(10, 5);
  EXPECT_EQ(crt::WhereX(), 10);
  EXPECT_EQ(crt::WhereY(), 5);
}

TEST_F(ConsoleScreen, ClrScrFillsOnlyTheWindowInCurrentColours) {
  crt::Write("outside");
  crt::Window(3, 2, 6, 3);
  crt::TextColor(14);
  // Foreground 14 fills the low four bits and background 1 the bits above them, which gives 0x1E.
  // The cells checked below lie at two corners of the window and just outside its right, bottom
  // and left edges.
  crt::TextBackground(1);
  crt::ClrScr();
  EXPECT_EQ(crt::WhereX(), 1);
  EXPECT_EQ(crt::WhereY(), 1);
  EXPECT_EQ(Row(1, 1, 7), "outside");  // row 1 is outside the window
  EXPECT_EQ(Attr(3, 2), 0x1E);
  EXPECT_EQ(Attr(6, 3), 0x1E);
  EXPECT_EQ(Attr(7, 3), 0x07);
  EXPECT_EQ(Attr(3, 4), 0x07);
  EXPECT_EQ(Attr(2, 2), 0x07);
}

TEST_F(ConsoleScreen, ClrEolStopsAtWindowEdge) {
  // The row is filled before the window is set, so there is text beyond column 40 that ClrEol
  // could damage. It clears columns 31 to 40, ten cells, in the current colours and leaves the
  // cursor where it was.
  crt::Write(std::string(80, 'x'));
  crt::Window(1, 1, 40, 25);
  crt::GotoXY(31, 1);
  crt::TextBackground(4);
  crt::ClrEol();
  EXPECT_EQ(Row(1, 29, 42), "xx          xx");
  EXPECT_EQ(Attr(31, 1), 0x47);
  EXPECT_EQ(Attr(41, 1), 0x07);
  EXPECT_EQ(crt::WhereX(), 31);
}

TEST_F(ConsoleScreen, WriteWrapsAtWindowRightEdge) {
  crt::Window(5, 3, 8, 6);
  // Four columns break the ten letters into "abcd", "efgh" and "ij", so the cursor ends in column
  // 3 of the window's row 3.
  crt::Write("abcdefghij");
  EXPECT_EQ(Row(3, 5, 8), "abcd");
  EXPECT_EQ(Row(4, 5, 8), "efgh");
  EXPECT_EQ(Row(5, 5, 8), "ij  ");
  EXPECT_EQ(Row(3, 9, 9), " ");
  EXPECT_EQ(crt::WhereX(), 3);
  EXPECT_EQ(crt::WhereY(), 3);
}

TEST_F(ConsoleScreen, WritingLastCellOfBottomRowScrolls) {
  crt::Window(1, 1, 10, 2);
  crt::Write("0123456789");
  // The wrap comes with the glyph in the last column, not with the one after it. The first ten
  // digits already put the cursor on row 2; the last letter here fills that row and scrolls at
  // once, so the digits are lost and the bottom row is blank.
  crt::Write("abcdefghij");
  EXPECT_EQ(Row(1, 1, 10), "abcdefghij");
  EXPECT_EQ(Row(2, 1, 10), "          ");
  EXPECT_EQ(crt::WhereX(), 1);
  EXPECT_EQ(crt::WhereY(), 2);
}

TEST_F(ConsoleScreen, ControlsActAndOtherBytesAreGlyphs) {
  crt::Window(11, 1, 30, 3);
  crt::Write("abc\rX");  // CR: column 1
  EXPECT_EQ(Row(1, 11, 13), "Xbc");
  crt::Write("\nY");  // LF: next row, same column
  EXPECT_EQ(Row(2, 11, 13), " Y ");
  crt::Write("\b\bZ");  // BS moves left without erasing, never past the window's edge
  EXPECT_EQ(Row(2, 11, 13), "ZY ");
  // The cursor stands in column 2, so the first backspace reaches column 1 and the other two do
  // nothing.
  crt::Write("\b\b\bW");
  EXPECT_EQ(Row(2, 11, 13), "WY ");
  crt::Write("\a");  // BEL leaves no mark and does not move
  EXPECT_EQ(crt::WhereX(), 2);
  EXPECT_EQ(Row(2, 11, 13), "WY ");
  crt::GotoXY(1, 3);
  // The length is needed because the text begins with a NUL, where a plain C string would end.
  // Form feed and tab are drawn as glyphs too.
  crt::Write(std::string("\x00\x1b\x01\x7f\xfe\x0c\x09", 7));
  EXPECT_EQ(Row(3, 11, 17), std::string("\x00\x1b\x01\x7f\xfe\x0c\x09", 7));
}

TEST_F(ConsoleScreen, LineEndOnBottomRowScrollsWindowOnly) {
  for (int y = 1; y <= 25; ++y) {
    // Row y is filled with the y-th letter, so a row can be recognised after it moves: row 4 holds
    // D, row 23 holds W.
    crt::GotoXY(1, y);
    // 79 columns: a glyph in column 80 of row 25 would scroll the screen.
    crt::Write(std::string(79, static_cast<char>('A' + y - 1)));
  }
  crt::Window(1, 4, 80, 23);
  // Row 20 of a window that starts at row 4 is screen row 23, its last one.
  crt::GotoXY(1, 20);
  crt::TextBackground(2);
  // "new" first overwrites three of the 79 W's on row 23, then the line end moves that row up to
  // 22, which leaves 76 W's behind it. The row that comes in at the bottom takes the current
  // colours, 0x27.
  crt::WriteLn("new");
  EXPECT_EQ(Row(3)[0], 'C');
  EXPECT_EQ(Row(4)[0], 'E');  // old row 5 moved up
  EXPECT_EQ(Trimmed(22), "new" + std::string(76, 'W'));
  EXPECT_EQ(Trimmed(23), "");
  EXPECT_EQ(Attr(1, 23), 0x27);
  EXPECT_EQ(Row(24)[0], 'X');
  EXPECT_EQ(crt::WhereX(), 1);
  EXPECT_EQ(crt::WhereY(), 20);
  // The window spans all 80 columns, so its scroll is recorded, with absolute rows and +1 for
  // upwards.
  ASSERT_EQ(crt::Screen().shiftCount, 1);
  EXPECT_EQ(crt::Screen().shifts[0].top, 4);
  EXPECT_EQ(crt::Screen().shifts[0].bottom, 23);
  EXPECT_EQ(crt::Screen().shifts[0].dir, +1);
}

TEST_F(ConsoleScreen, NarrowWindowScrollRecordsNoShift) {
  // Without column 1 the window is not full width. Its cells still scroll on the third line end,
  // but a shift describes whole rows and would be wrong here.
  crt::Window(2, 1, 80, 3);
  crt::WriteLn("a");
  crt::WriteLn("b");
  crt::WriteLn("c");
  EXPECT_EQ(Row(1, 2, 2), "b");
  EXPECT_EQ(crt::Screen().shiftCount, 0);
}

TEST_F(ConsoleScreen, InsLineMovesRowsDownAndLosesBottom) {
  crt::Window(1, 2, 80, 5);
  for (char c : std::string("abcd")) {
    crt::WriteChar(static_cast<uint8_t>(c));
    // No line end after "d": on the bottom row it would scroll "a" out of the window.
    if (c != 'd') crt::Write("\r\n");
  }
  // Column 5 shows that InsLine leaves the cursor's column alone. Row 2 of the window is screen
  // row 3, so rows 3 to 5 move, and the shift is recorded with -1 for downwards.
  crt::GotoXY(5, 2);
  crt::TextBackground(3);
  crt::InsLine();
  EXPECT_EQ(Row(2, 1, 1), "a");
  EXPECT_EQ(Row(3, 1, 1), " ");
  EXPECT_EQ(Attr(1, 3), 0x37);
  EXPECT_EQ(Row(4, 1, 1), "b");
  EXPECT_EQ(Row(5, 1, 1), "c");  // "d" fell off the window's bottom row
  EXPECT_EQ(Row(6, 1, 1), " ");
  EXPECT_EQ(crt::WhereX(), 5);
  EXPECT_EQ(crt::WhereY(), 2);
  ASSERT_EQ(crt::Screen().shiftCount, 1);
  EXPECT_EQ(crt::Screen().shifts[0].top, 3);
  EXPECT_EQ(crt::Screen().shifts[0].bottom, 5);
  EXPECT_EQ(crt::Screen().shifts[0].dir, -1);
}

TEST_F(ConsoleScreen, InsLineInsideNarrowWindowKeepsOutside) {
  crt::Write("LLLLLLLLLL\r\nMMMMMMMMMM");
  crt::Window(3, 1, 5, 2);
  // Only columns 3 to 5 move: the three L's replace the M's below them, and the text on both sides
  // stays.
  crt::InsLine();
  EXPECT_EQ(Row(1, 1, 10), "LL   LLLLL");
  EXPECT_EQ(Row(2, 1, 10), "MMLLLMMMMM");
  EXPECT_EQ(crt::Screen().shiftCount, 0);
}

TEST_F(ConsoleScreen, ShiftsOverflowAndFlushClears) {
  crt::GotoXY(1, 25);
  // On the bottom row every line end scrolls the whole screen. The list holds 64 shifts; the six
  // further ones only set the overflow flag.
  for (int i = 0; i < 70; ++i) crt::WriteLn();
  EXPECT_EQ(crt::Screen().shiftCount, 64);
  EXPECT_TRUE(crt::Screen().shiftsOverflowed);
  crt::Flush();
  EXPECT_EQ(crt::Screen().shiftCount, 0);
  EXPECT_FALSE(crt::Screen().shiftsOverflowed);
  // The 70 scrolls presented nothing by themselves; the one present came from Flush.
  EXPECT_EQ(backend->presents, 1);
}

TEST_F(ConsoleScreen, Colours) {
  crt::SetTextAttr(0x1F);
  crt::TextColor(4);
  EXPECT_EQ(crt::TextAttr(), 0x14);
  // Adding 16 to a colour sets bit 7: background 1 and green 2 make 0x12, and with the blink bit
  // 0x92.
  crt::TextColor(16 + 2);  // blinking green
  EXPECT_EQ(crt::TextAttr(), 0x92);
  crt::TextColor(7);  // a plain colour clears the blink bit
  EXPECT_EQ(crt::TextAttr(), 0x17);
  crt::TextBackground(6);
  EXPECT_EQ(crt::TextAttr(), 0x67);
  // Only the low three bits of 9 count, which leaves background 1.
  crt::TextBackground(9);  // only 0-7
  EXPECT_EQ(crt::TextAttr(), 0x17);
  // HighVideo sets bit 3 of the foreground, so 7 becomes 15.
  crt::HighVideo();
  EXPECT_EQ(crt::TextAttr(), 0x1F);
  crt::SetTextAttr(0xC3);
  // Changing the background touches bits 4 to 6 only. The blink bit and foreground 3 of 0xC3
  // remain, which gives 0x83.
  crt::TextBackground(0);
  EXPECT_EQ(crt::TextAttr(), 0x83);
  crt::Write("q");
  EXPECT_EQ(Attr(1, 1), 0x83);
}

TEST_F(ConsoleScreen, WriteNumRightAlignsAndNeverCuts) {
  struct Case {
    long long n;
    int width;
    std::string shown;
  };
  // The width is a minimum. -7 in 4 columns gets two blanks, the sign counting as a column, while
  // 12345 in 3 columns is shown whole.
  const std::vector<Case> cases = {
      {42, 5, "   42"}, {42, 2, "42"}, {12345, 3, "12345"}, {-7, 4, "  -7"},
      {0, 0, "0"},      {0, 1, "0"},   {-123, 2, "-123"},   {4294967295LL, 12, "  4294967295"},
  };
  for (const Case& c : cases) {
    // ClrScr also brings the cursor back to column 1, where the next comparison starts.
    crt::ClrScr();
    crt::WriteNum(c.n, c.width);
    EXPECT_EQ(Row(1, 1, static_cast<int>(c.shown.size())), c.shown) << c.n << " in " << c.width;
    EXPECT_EQ(crt::WhereX(), static_cast<int>(c.shown.size()) + 1);
  }
}

TEST_F(ConsoleScreen, TextMode3ResetsEverything) {
  // Everything TextMode3 has to reset is first moved away from its default, since otherwise the
  // checks below would pass without a reset.
  crt::Window(5, 5, 10, 10);
  crt::SetTextAttr(0x4E);
  crt::ClrScr();
  crt::Write("zz");
  crt::SetCursorShape(0xFF, 0x01);
  crt::SelectBlink(false);
  crt::SetPaletteRegister(1, 0x08);
  crt::SetPaletteRegister(6, 0x13);
  crt::TextMode3();
  const crt::ScreenState& s = crt::Screen();
  EXPECT_EQ(s.winX1, 1);
  EXPECT_EQ(s.winY1, 1);
  EXPECT_EQ(s.winX2, 80);
  EXPECT_EQ(s.winY2, 25);
  EXPECT_EQ(crt::WhereX(), 1);
  EXPECT_EQ(crt::WhereY(), 1);
  EXPECT_EQ(s.textAttr, 0x07);
  EXPECT_EQ(s.cursorStart, 6);
  EXPECT_EQ(s.cursorEnd, 7);
  EXPECT_TRUE(s.blink);
  EXPECT_EQ(s.palette, crt::DefaultPalette());
  // This is screen position (5, 5), the corner of the old window, where a "z" in colour 0x4E
  // stood.
  EXPECT_EQ(s.cells[4][4], (crt::Cell{' ', 0x07}));
}

TEST_F(ConsoleScreen, PaletteRegistersKeepSixBits) {
  crt::SetPaletteRegister(5, 0x1B);
  // 0xFF is cut to its low six bits, 0x3F.
  crt::SetPaletteRegister(15, 0xFF);
  crt::SetPaletteRegister(16, 0x01);  // no such register
  crt::SetPaletteRegister(-1, 0x01);
  EXPECT_EQ(crt::Screen().palette[5], 0x1B);
  EXPECT_EQ(crt::Screen().palette[15], 0x3F);
  // Register 0 must be untouched: a number 16 wrapped round to four bits would land there.
  EXPECT_EQ(crt::Screen().palette[0], 0x00);
  EXPECT_EQ(crt::DefaultPalette()[6], 0x14);  // brown, not dark yellow
  EXPECT_EQ(crt::DefaultPalette()[8], 0x38);
}

// Counts the calls a back end gets, beyond its own lifetime.
struct Calls {
  // These live in the test, not in the back end, because crt owns the back end and the counts are
  // read after it has been replaced.
  int presents = 0, shutdowns = 0;
  std::string lastTopRow;
};
// Reports into a Calls object held by reference, which must outlive it. Every present succeeds,
// and every key read is 13, the code of Enter. Shutdown appends the top row of the state it is
// given, so the test can tell which screen was handed over at the end.
class CountingBackend : public crt::Backend {
 public:
  explicit CountingBackend(Calls& calls) : calls_(calls) {}
  bool Present(const crt::ScreenState&) override {
    ++calls_.presents;
    return true;
  }
  int ReadKeyCode() override { return 13; }
  void Shutdown(const crt::ScreenState& s) override {
    ++calls_.shutdowns;
    for (const crt::Cell& c : s.cells[0]) calls_.lastTopRow += static_cast<char>(c.ch);
  }

 private:
  Calls& calls_;
};

TEST_F(ConsoleScreen, InitGivesFreshStateAndDoneShutsDownOnce) {
  Calls first, second;
  // This replaces the fixture's headless back end, so the test leaves the backend pointer alone
  // from here on.
  crt::Init(std::make_unique<CountingBackend>(first));
  crt::Window(2, 2, 3, 3);
  crt::SetTextAttr(0x70);
  // The window begins at (2, 2), so the text misses the top row, which is why the first back end's
  // last top row is blank.
  crt::Write("abc");
  crt::SelectBlink(false);
  crt::Init(std::make_unique<CountingBackend>(second));  // the first back end ends here
  EXPECT_EQ(first.shutdowns, 1);
  EXPECT_EQ(first.presents, 1);  // the last state is shown before the end
  EXPECT_EQ(first.lastTopRow.substr(0, 3), "   ");
  EXPECT_EQ(crt::Screen().winX1, 1);
  EXPECT_EQ(crt::TextAttr(), 0x07);
  EXPECT_EQ(crt::Screen().cells[1][1].ch, ' ');
  EXPECT_TRUE(crt::Screen().blink);
  crt::Write("end text");
  crt::Done();
  // A second Done must do nothing, and TearDown adds a third.
  crt::Done();
  EXPECT_EQ(crt::CurrentBackend(), nullptr);
  EXPECT_EQ(second.shutdowns, 1);
  EXPECT_EQ(second.lastTopRow.substr(0, 8), "end text");
  EXPECT_EQ(first.shutdowns, 1);
}

TEST_F(ConsoleScreen, ReadKeyPresentsFirst) {
  backend->PushKeys({'x'});
  crt::Write("before");
  // -1 tells a callback that never ran from one that saw no present.
  int presentsBeforeKey = -1;
  // The callback writes to a local variable, so no key may be read after the test body ends.
  backend->onKeyRead = [&](const crt::ScreenState&) { presentsBeforeKey = backend->presents; };
  EXPECT_EQ(crt::ReadKey(), 'x');
  EXPECT_EQ(presentsBeforeKey, 1);
}

TEST_F(ConsoleScreen, FailedPresentIsWriteFaultOnce) {
  backend->failPresent = true;
  crt::Write("x");
  try {
    crt::Flush();
    // Reached only if Flush returns: the failed present has to leave it as a ProgramEnd exception.
    FAIL() << "Flush on a failed device returned";
  } catch (const dos::ProgramEnd& e) {
    EXPECT_EQ(e.code, 29);
    EXPECT_TRUE(e.runtimeError);
    EXPECT_EQ(dos::RunErrorDetail(e.code), "write fault: the terminal")
        << "the report names the device, not the file worked on last";
  }
  // The stop's own report goes to the same console; it must not raise the stop again.
  crt::WriteLn("Runtime error 29");
  EXPECT_NO_THROW(crt::Flush());
}

}  // namespace

// The device's size becomes the screen's where the layouts fit it; a smaller device keeps the
// classic screen (and the writer shows what fits).
TEST_F(ConsoleScreen, TextModeTakesTheDeviceSizeWhereTheLayoutsFit) {
  // 80 columns and 24 rows are the least that is accepted. If either is too small, both fall back
  // to 80 by 25, as with 79 by 40; a device that is too large is cut to the maximum instead.
  struct Case {
    int devCols, devRows, cols, rows;
  } cases[] = {{80, 25, 80, 25},
               {80, 24, 80, 24},
               {120, 40, 120, 40},
               {79, 40, 80, 25},
               {200, 23, 80, 25},
               {60, 20, 80, 25},
               {400, 300, crt::kMaxCols, crt::kMaxRows}};
  for (const Case& c : cases) {
    backend->deviceCols = c.devCols;
    backend->deviceRows = c.devRows;
    crt::TextMode3();
    EXPECT_EQ(crt::ScreenCols(), c.cols) << c.devCols << "x" << c.devRows;
    EXPECT_EQ(crt::ScreenRows(), c.rows) << c.devCols << "x" << c.devRows;
    // The whole screen is the window, and a window past it is refused.
    crt::Window(1, 1, c.cols, c.rows);
    EXPECT_EQ(crt::Screen().winY2, c.rows);
    crt::Window(1, 1, c.cols + 1, c.rows);
    EXPECT_EQ(crt::Screen().winX2, c.cols);
  }
}

// Text from files shows CR, LF and BS as glyphs: the cursor moves one cell per byte.
TEST_F(ConsoleScreen, WriteGlyphsNeverMovesTheCursorByAControl) {
  crt::GotoXY(5, 3);
  // Seven bytes from column 5 leave the cursor at 12. The LF is the second byte, column 6 or index
  // 5; the BS is the sixth, column 10 or index 9.
  crt::WriteGlyphs(std::string("a\nb\rc\bd", 7));
  EXPECT_EQ(crt::WhereX(), 12);
  EXPECT_EQ(crt::WhereY(), 3);
  EXPECT_EQ(crt::Screen().cells[2][5].ch, '\n');
  EXPECT_EQ(crt::Screen().cells[2][9].ch, '\b');
}
