/*
 * Replays the bytes that crt::ScreenWriter sends into a small terminal model and checks that the
 * model ends up showing the logical screen. A typical test changes the screen through crt calls,
 * then calls the fixture's Update, which diffs the screen into a string sink, feeds only the new
 * bytes to TermModel and flushes the console. ExpectModelShowsScreen then compares glyph,
 * background, text colour and blink cell by cell, so a test can also look in the returned bytes
 * for the sequence it expects. Model, writer and sink keep their state from one update to the next
 * within a test, which is what lets incremental updates be checked. The palette and CP437 tests at
 * the top pin down the conversions on which the comparison itself relies.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "console/colour.h"
#include "console/cp437.h"
#include "console/crt.h"
#include "console/headless.h"
#include "console/screen_writer.h"
#include "console/terminal.h"
#include "text/codec.h"

namespace {

// A small model of an ANSI terminal with autowrap off: enough of it to replay what the writer
// sends and compare the result with the logical screen.
class TermModel {
 public:
  struct Cell {
    std::string glyph = " ";
    long fg = -1, bg = -1;  // -1 the terminal's default; -2 a blank the terminal made itself
    bool blink = false;
  };

  TermModel(int cols, int rows) : cols_(cols), rows_(rows), grid_(rows, std::vector<Cell>(cols)) {}

  // Cursor, colours and scroll region carry over between calls, but a sequence cut off at the end
  // of the bytes does not, so each call must be given whole sequences.
  void Feed(std::string_view bytes) {
    size_t i = 0;
    while (i < bytes.size()) {
      unsigned char b = static_cast<unsigned char>(bytes[i]);
      if (b == 0x1B) {
        i = Sequence(bytes, i);
      } else if (b == 0x07) {
        ++bells;
        ++i;
      } else if (b < 0x20 || b == 0x7F) {
        ++rawControls;
        ++i;
      } else {
        // The lead byte gives the length of the UTF-8 glyph: 0x51 is 1 byte, 0xC3 starts 2, 0xE2
        // starts 3. Continuation bytes are not checked.
        size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        Put(std::string(bytes.substr(i, n)));
        i += n;
      }
    }
  }

  // Row and column count from 1, as in CSI H and GotoXY; there is no bounds check.
  const Cell& At(int r, int c) const { return grid_[r - 1][c - 1]; }
  std::string RowGlyphs(int r, int cols) const {
    std::string s;
    for (int c = 1; c <= cols; ++c) s += At(r, c).glyph;
    return s;
  }

  int rawControls = 0;  // control bytes outside sequences
  int overwrites = 0;   // glyphs written while the cursor sat on the last column
  int bells = 0;
  bool cursorVisible = true;
  int row = 1, col = 1;

 private:
  void Put(const std::string& glyph) {
    // The first glyph in the last column is legitimate and only sets atEdge_. A second one without
    // a cursor move in between would replace it on a terminal without autowrap, and that is what
    // gets counted.
    if (atEdge_) ++overwrites;
    // Glyphs outside the grid are dropped, so the writer may address a row or column the model
    // lacks without corrupting memory here.
    if (row >= 1 && row <= rows_ && col >= 1 && col <= cols_) {
      grid_[row - 1][col - 1] = Cell{glyph, fg_, bg_, blink_};
    }
    if (col < cols_) {
      ++col;
    } else {
      atEdge_ = true;
    }
  }

  // Takes the index of an ESC and returns the index of the next unread byte.
  size_t Sequence(std::string_view s, size_t i) {
    if (i + 1 >= s.size() || s[i + 1] != '[') {
      ++rawControls;  // the writer only ever sends CSI sequences
      return i + 1;
    }
    size_t j = i + 2;
    std::string params;
    // Bytes 0x20 to 0x3F cover both parameters and intermediates, so in "3 q" the space is
    // collected too and q is taken as the final byte.
    while (j < s.size() && static_cast<unsigned char>(s[j]) >= 0x20 &&
           static_cast<unsigned char>(s[j]) < 0x40) {
      params += s[j++];
    }
    if (j >= s.size()) return j;
    char final = s[j];
    Csi(params, final);
    return j + 1;
  }

  // An omitted parameter becomes -1 so that callers can put in their own default: "4;23" gives {4,
  // 23}, and an empty string gives {-1}, never an empty list. Other characters, such as ? or a
  // space, are skipped.
  static std::vector<long> Numbers(const std::string& p) {
    std::vector<long> v;
    long cur = -1;
    for (char c : p) {
      if (c >= '0' && c <= '9') {
        cur = (cur < 0 ? 0 : cur) * 10 + (c - '0');
      } else if (c == ';') {
        v.push_back(cur);
        cur = -1;
      }
    }
    v.push_back(cur);
    return v;
  }

  void Csi(const std::string& p, char final) {
    std::vector<long> n = Numbers(p);
    auto arg = [&](size_t k, long def) { return k < n.size() && n[k] >= 0 ? n[k] : def; };
    // Of the private modes only cursor visibility is modelled: ?25h shows it and ?25l hides it.
    if (!p.empty() && p[0] == '?') {
      if (p == "?25") cursorVisible = final == 'h';
      return;
    }
    switch (final) {
      case 'H':
        row = static_cast<int>(arg(0, 1));
        col = static_cast<int>(arg(1, 1));
        atEdge_ = false;
        break;
      case 'J':
        // Clears the whole grid whatever the parameter, and to the default colour -1 instead of
        // the current background. A cell the writer clears but does not paint afterwards therefore
        // fails the background check.
        for (auto& r : grid_) r.assign(cols_, Cell{});
        break;
      case 'r':
        top_ = static_cast<int>(arg(0, 1));
        bottom_ = static_cast<int>(arg(1, rows_));
        // Setting the region homes the cursor, as on a real terminal, so the writer must position
        // it again before it deletes or inserts lines.
        row = col = 1;
        atEdge_ = false;
        break;
      case 'M':
      case 'L': {
        int count = static_cast<int>(arg(0, 1));
        for (int k = 0; k < count; ++k) {
          // Only rows from the cursor down to bottom_ move. With region 4 to 23, the cursor on row
          // 4 and a count of 2, rows 6 to 23 move up to 4 to 21, and 22 and 23 become junk.
          // Erasing comes before inserting, so bottom_ - 1 is the right index in the shortened
          // grid and rows below the region stay put.
          if (final == 'M') {
            grid_.erase(grid_.begin() + (row - 1));
            grid_.insert(grid_.begin() + (bottom_ - 1), Junk());
          } else {
            // The mirror image: the region's last row drops out and the new line opens at the
            // cursor.
            grid_.erase(grid_.begin() + (bottom_ - 1));
            grid_.insert(grid_.begin() + (row - 1), Junk());
          }
        }
        break;
      }
      case 'm':
        Sgr(n);
        break;
      default:
        break;
    }
  }

  // Background -2 matches no colour the tests expect, so a line that was shifted in and never
  // repainted shows up as a mismatch even where the screen holds a question mark.
  std::vector<Cell> Junk() const { return std::vector<Cell>(cols_, Cell{"?", -2, -2, false}); }

  // Applies the codes from left to right to the colours that Put gives to later glyphs.
  void Sgr(const std::vector<long>& n) {
    for (size_t k = 0; k < n.size(); ++k) {
      // An omitted code means 0, so a bare ESC[m resets as well.
      long v = n[k] < 0 ? 0 : n[k];
      if (v == 0) {
        fg_ = bg_ = -1;
        blink_ = false;
      } else if (v == 5) {
        blink_ = true;
      } else if (v == 25) {
        blink_ = false;
      } else if (v >= 30 && v <= 37) {
        fg_ = v - 30;
      } else if (v >= 90 && v <= 97) {
        // Bright colours become 8 to 15, the numbering of NearestBasic: 93 gives 11.
        fg_ = v - 90 + 8;
      } else if (v >= 40 && v <= 47) {
        bg_ = v - 40;
      } else if (v >= 100 && v <= 107) {
        bg_ = v - 100 + 8;
      } else if ((v == 38 || v == 48) && k + 4 < n.size() && n[k + 1] == 2) {
        // Packs the components the way TerminalColour returns them in true colour: 48;2;0;255;255
        // becomes 0x00FFFF with the kRgbColour flag.
        long rgb =
            static_cast<long>(crt::kRgbColour) | (n[k + 2] << 16) | (n[k + 3] << 8) | n[k + 4];
        (v == 38 ? fg_ : bg_) = rgb;
        // Steps over the mode and the three components; otherwise a component of 0 would be read
        // as a reset.
        k += 4;
      }
    }
  }

  int cols_, rows_;
  std::vector<std::vector<Cell>> grid_;
  long fg_ = -1, bg_ = -1;
  bool blink_ = false;
  bool atEdge_ = false;
  int top_ = 1, bottom_ = 25;
};

// Gives each test a fresh headless console, an empty sink, a writer that has sent nothing yet and
// a blank model of the full screen size.
class TerminalWriter : public ::testing::Test {
 protected:
  void SetUp() override { crt::Init(std::make_unique<crt::HeadlessBackend>()); }
  void TearDown() override { crt::Done(); }

  // Sends the logical screen; returns the bytes of this update and feeds them to the model.
  std::string Update() {
    // The sink accumulates over the whole test, so its size beforehand marks where this update's
    // bytes begin.
    size_t before = sink.data.size();
    EXPECT_TRUE(writer.Update(crt::Screen()));
    std::string sent = sink.data.substr(before);
    model.Feed(sent);
    crt::Flush();  // clears the recorded shifts, as a real Present would
    return sent;
  }

  // The terminal shows every visible cell of the logical screen, in its colours.
  void ExpectModelShowsScreen() { ExpectModelShows(crt::Screen()); }
  void ExpectModelShows(const crt::ScreenState& s) {
    for (int r = 1; r <= crt::kRows; ++r) {
      for (int c = 1; c <= crt::kCols; ++c) {
        const crt::Cell& cell = s.cells[r - 1][c - 1];
        const TermModel::Cell& shown = model.At(r, c);
        // A zero byte in a cell shows as a blank, the same as a space.
        uint8_t ch = cell.ch == 0 ? ' ' : cell.ch;
        ASSERT_EQ(shown.glyph, std::string(crt::Cp437Utf8(ch))) << "row " << r << " col " << c;
        // With blinking on, attribute bit 7 means blink and only bits 4 to 6 pick the background:
        // 0x9E is background 1. With blinking off the same byte is background 9.
        int bgIndex = s.blink ? (cell.attr >> 4) & 7 : cell.attr >> 4;
        ASSERT_EQ(shown.bg, static_cast<long>(crt::TerminalColour(s.palette[bgIndex], trueColour)))
            << "row " << r << " col " << c;
        // A blank shows neither text colour nor blink, so the writer is free to leave both as they
        // were and save bytes.
        if (ch != ' ') {
          ASSERT_EQ(shown.fg, static_cast<long>(crt::TextColour(s.palette[cell.attr & 15],
                                                                s.palette[bgIndex], trueColour)))
              << "row " << r << " col " << c;
          ASSERT_EQ(shown.blink, s.blink && (cell.attr & 0x80)) << "row " << r << " col " << c;
        }
      }
    }
    // These counters run from the model's creation, so a stray byte in an earlier update fails
    // here too.
    EXPECT_EQ(model.rawControls, 0);
    EXPECT_EQ(model.overwrites, 0);
  }

  // A full screen of varied text: a header, a list of 20 rows, a status line.
  static void PaintVariedScreen() {
    crt::TextBackground(1);
    crt::TextColor(15);
    crt::ClrScr();
    crt::GotoXY(1, 1);
    crt::Write("\xc9\xcd\xcd TORVEK 1.1 \xcd\xcd\xbb  C:\\ULTRASND\\MIDI");
    // Rows 4 to 23 are the ones the scroll tests later cover with their window; every row has
    // different text, so a line that lands in the wrong place is noticed.
    for (int r = 4; r <= 23; ++r) {
      crt::GotoXY(2, r);
      crt::TextColor(r % 3 == 0 ? 14 : 11);
      crt::Write("ACPIANO" + std::to_string(r) + ".PAT   ");
      crt::TextColor(7);
      crt::Write("Acoustic grand piano, patch number " + std::to_string(r * 37));
    }
    crt::GotoXY(1, 25);
    crt::TextBackground(7);
    crt::TextColor(0);
    crt::Write(" ESC Quit  ENTER Open  SPACE Tag  T Rip tagged");
  }

  // Declared before the writer because members are constructed in order and the writer is built on
  // the sink.
  crt::StringSink sink;
  crt::ScreenWriter writer{sink};
  TermModel model{crt::kCols, crt::kRows};
  // Must agree with the writer's SetTrueColour, since the expected colours are computed from it.
  bool trueColour = false;
};

// Bits 0, 1 and 2 add 0xAA to blue, green and red, and bits 3, 4 and 5 add 0x55 to the same three.
// So 0x14, with bits 2 and 4 set, gives red 0xAA and green 0x55: 0xAA5500.
TEST(Palette, SixBitValuesToRgb) {
  struct Case {
    uint8_t value;
    uint32_t rgb;
  };
  const std::vector<Case> cases = {
      {0x00, 0x000000}, {0x01, 0x0000AA}, {0x14, 0xAA5500}, {0x07, 0xAAAAAA},
      {0x38, 0x555555}, {0x3F, 0xFFFFFF}, {0x3E, 0xFFFF55}, {0x08, 0x000055},
      {0x18, 0x005555}, {0x1B, 0x00FFFF}, {0x0A, 0x00AA55}, {0x13, 0x00FFAA},
  };
  for (const Case& c : cases) EXPECT_EQ(crt::PaletteRgb(c.value), c.rgb) << int(c.value);
}

TEST(Palette, NearestBasicColours) {
  // The default palette finds its own colour: CGA order blue, green, cyan, red, magenta, brown
  // are ANSI 4, 2, 6, 1, 5, 3.
  const int ansiOfCga[16] = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};
  auto def = crt::DefaultPalette();
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(crt::NearestBasic(crt::PaletteRgb(def[i])), ansiOfCga[i]) << i;
    EXPECT_EQ(crt::TerminalColour(def[i], false), static_cast<uint32_t>(ansiOfCga[i]));
    // The flag keeps exact colours apart from basic indices; without it black would equal index 0.
    EXPECT_EQ(crt::TerminalColour(def[i], true), crt::PaletteRgb(def[i]) | crt::kRgbColour);
  }
  // The program's redefined colours keep their hue on a 16-colour terminal.
  EXPECT_EQ(crt::NearestBasic(crt::PaletteRgb(0x08)), 4);   // dark blue: blue, not black
  EXPECT_EQ(crt::NearestBasic(crt::PaletteRgb(0x18)), 6);   // dark cyan
  EXPECT_EQ(crt::NearestBasic(crt::PaletteRgb(0x1B)), 14);  // bright cyan
  EXPECT_EQ(crt::NearestBasic(crt::PaletteRgb(0x0A)), 6);   // sea green
  EXPECT_EQ(crt::NearestBasic(crt::PaletteRgb(0x13)), 6);   // aquamarine
}

TEST(Cp437, GlyphSpotChecks) {
  struct Case {
    uint8_t byte;
    char32_t cp;
  };
  const std::vector<Case> cases = {
      {0x00, U' '},      {0x01, U'\u263A'}, {0x02, U'\u263B'}, {0x07, U'\u2022'}, {0x0A, U'\u25D9'},
      {0x0D, U'\u266A'}, {0x18, U'\u2191'}, {0x19, U'\u2193'}, {0x1A, U'\u2192'}, {0x1B, U'\u2190'},
      {0x1F, U'\u25BC'}, {'A', U'A'},       {'~', U'~'},       {0x7F, U'\u2302'}, {0x80, U'\u00C7'},
      {0x9E, U'\u20A7'}, {0xB3, U'\u2502'}, {0xC4, U'\u2500'}, {0xC9, U'\u2554'}, {0xCD, U'\u2550'},
      {0xDA, U'\u250C'}, {0xDB, U'\u2588'}, {0xE1, U'\u00DF'}, {0xE6, U'\u00B5'}, {0xFA, U'\u00B7'},
      {0xFE, U'\u25A0'}, {0xFF, U'\u00A0'},
  };
  for (const Case& c : cases) EXPECT_EQ(crt::Cp437ToUnicode(c.byte), c.cp) << int(c.byte);
  EXPECT_EQ(crt::Cp437Utf8(0x01), "\xe2\x98\xba");
  EXPECT_EQ(crt::Cp437Utf8(0x82), "\xc3\xa9");
  EXPECT_EQ(crt::Cp437Utf8('Q'), "Q");
}

TEST(Cp437, EveryByteHasAPrintableGlyphAndHighBytesRoundTrip) {
  std::vector<char32_t> seen;
  for (int b = 0; b < 256; ++b) {
    char32_t cp = crt::Cp437ToUnicode(static_cast<uint8_t>(b));
    EXPECT_TRUE(cp >= 0x20 && cp != 0x7F && !(cp >= 0x80 && cp < 0xA0)) << b;
    std::string_view u = crt::Cp437Utf8(static_cast<uint8_t>(b));
    for (unsigned char c : u) EXPECT_TRUE(c >= 0x20 && c != 0x7F) << b;
    if (b >= 0x80) {
      EXPECT_EQ(codec::UnicodeToCp437High(cp), b);
      seen.push_back(cp);
    }
  }
  // Sorting puts equal code points side by side, so finding no adjacent pair proves that no two
  // high bytes share a glyph.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end());
  // U+263A is the glyph of byte 0x01, but the reverse lookup covers only bytes from 0x80 up, hence
  // -1, as for plain ASCII.
  EXPECT_EQ(codec::UnicodeToCp437High(U'\u263A'), -1);
  EXPECT_EQ(codec::UnicodeToCp437High(U'A'), -1);
}

TEST_F(TerminalWriter, AllCellBytesGoOutAsGlyphsNeverRaw) {
  // Every byte as a cell in every attribute, controls included (a back end must cope with any
  // cell, whatever the console operations let through).
  crt::ScreenState st;
  st.palette = crt::DefaultPalette();
  for (int i = 0; i < crt::kRows * crt::kCols; ++i) {
    // Since 7 is odd, i * 7 takes on all 256 attribute values within any 256 consecutive cells,
    // just as the character byte does.
    st.cells[i / crt::kCols][i % crt::kCols] =
        crt::Cell{static_cast<uint8_t>(i & 0xFF), static_cast<uint8_t>((i * 7) & 0xFF)};
  }
  size_t before = sink.data.size();
  // The state is built by hand and passed in directly, so the comparison must be made with st and
  // not with the console's own screen.
  ASSERT_TRUE(writer.Update(st));
  std::string sent = sink.data.substr(before);
  model.Feed(sent);
  ExpectModelShows(st);
  // Outside CSI sequences nothing below 0x20 and no 0x7F.
  bool inCsi = false;
  for (size_t i = 0; i < sent.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(sent[i]);
    if (c == 0x1B) {
      ASSERT_LT(i + 1, sent.size());
      ASSERT_EQ(sent[i + 1], '[');
      inCsi = true;
      // Skips the bracket: 0x5B lies in the range of final bytes and would end the sequence at
      // once.
      ++i;
      continue;
    }
    if (inCsi) {
      if (c >= 0x40 && c <= 0x7E) inCsi = false;
      ASSERT_GE(c, 0x20) << "control byte inside a sequence at " << i;
      continue;
    }
    ASSERT_TRUE(c >= 0x20 && c != 0x7F) << "raw byte " << int(c) << " at " << i;
  }
}

TEST_F(TerminalWriter, FirstUpdatePaintsAllAndEqualStateSendsNothing) {
  PaintVariedScreen();
  Update();
  ExpectModelShowsScreen();
  int writes = sink.writes;
  // No bytes is not enough: the sink must not even be called with an empty write.
  EXPECT_EQ(Update(), "");
  EXPECT_EQ(sink.writes, writes);
}

TEST_F(TerminalWriter, OneChangedCellSendsAFewBytesInOneWrite) {
  PaintVariedScreen();
  Update();
  int writes = sink.writes;
  crt::GotoXY(40, 12);
  // Z takes the colours left by the status line, text 0 on background 7, so the update has to
  // carry a cursor move and new colours as well as the glyph.
  crt::Write("Z");
  std::string sent = Update();
  EXPECT_EQ(sink.writes, writes + 1);
  EXPECT_LT(sent.size(), 40u) << sent;
  EXPECT_NE(sent.find('Z'), std::string::npos);
  ExpectModelShowsScreen();
}

TEST_F(TerminalWriter, ColourOnlyChangeSendsOnlyTheChangedPart) {
  crt::SetTextAttr(0x1F);
  crt::ClrScr();
  crt::Write("ab");
  Update();
  crt::GotoXY(1, 1);
  crt::SetTextAttr(0x1E);  // same background, other text colour
  crt::Write("a");
  std::string sent = Update();
  // Text colour 14 is basic colour 11, sent as 90 + 3 = 93. The background is blue, basic 4, whose
  // code 44 must not be sent again.
  EXPECT_NE(sent.find("\x1b[93m"), std::string::npos) << sent;
  EXPECT_EQ(sent.find("44"), std::string::npos) << sent;  // background untouched
  ExpectModelShowsScreen();
}

// The selector's highlight bar: aquamarine (6) and white text on dark cyan (4). On a terminal of
// 16 colours both cyans are cyan, so the date would vanish into the bar.
TEST_F(TerminalWriter, TextStaysVisibleWhereTwoColoursShareABasicColour) {
  crt::SetPaletteRegister(4, 0x18);
  crt::SetPaletteRegister(6, 0x13);
  ASSERT_EQ(crt::TerminalColour(0x18, false), crt::TerminalColour(0x13, false));
  crt::SetTextAttr(0x46);
  crt::ClrScr();
  crt::Write("22-DEC-2026");
  Update();
  EXPECT_NE(model.At(1, 1).fg, model.At(1, 1).bg);
  // In true colour the two shades differ, so the text colour needs no replacement.
  EXPECT_EQ(crt::TextColour(0x13, 0x18, true), crt::TerminalColour(0x13, true));
  EXPECT_EQ(crt::TextColour(0x18, 0x18, false), crt::TerminalColour(0x18, false))
      << "the same palette colour stays the same";
  ExpectModelShowsScreen();
}

TEST_F(TerminalWriter, PaletteChangeRepaintsCellsOfThatColour) {
  PaintVariedScreen();
  Update();
  crt::SetPaletteRegister(1, 0x08);
  Update();
  trueColour = false;
  ExpectModelShowsScreen();
}

TEST_F(TerminalWriter, TrueColourSendsExactRgb) {
  // Both switches are needed: this one changes what is sent, the next what is expected.
  writer.SetTrueColour(true);
  trueColour = true;
  crt::SetPaletteRegister(5, 0x1B);
  crt::SetTextAttr(0x5F);
  crt::Write("x");
  std::string sent = Update();
  EXPECT_NE(sent.find("48;2;0;255;255"), std::string::npos) << sent;
  EXPECT_NE(sent.find("38;2;255;255;255"), std::string::npos) << sent;
  ExpectModelShowsScreen();
}

TEST_F(TerminalWriter, BlinkAndBrightBackgrounds) {
  crt::SetTextAttr(0x9E);
  crt::Write("b");
  std::string sent = Update();
  EXPECT_TRUE(model.At(1, 1).blink);
  EXPECT_EQ(model.At(1, 1).bg, 4);  // background 1 (blue) without the bright bit
  // No cell is written between the two updates. The writer must notice that the same attribute
  // 0x9E now means a bright, steady background.
  crt::SelectBlink(false);
  Update();
  EXPECT_FALSE(model.At(1, 1).blink);
  EXPECT_EQ(model.At(1, 1).bg, 12);  // light blue
  ExpectModelShowsScreen();
}

TEST_F(TerminalWriter, ScrollOfFullWidthWindowUsesScrollRegion) {
  PaintVariedScreen();
  Update();
  crt::Window(1, 4, 80, 23);
  // Window row 20 is screen row 23, the window's last, so the WriteLn scrolls rows 4 to 23 up by
  // one.
  crt::GotoXY(1, 20);
  crt::TextBackground(1);
  crt::WriteLn();
  std::string sent = Update();
  EXPECT_NE(sent.find("\x1b[4;23r"), std::string::npos) << sent;
  EXPECT_NE(sent.find("\x1b[M"), std::string::npos) << sent;
  ExpectModelShowsScreen();
  EXPECT_LT(sent.size(), 400u);
}

TEST_F(TerminalWriter, ScrollsAndInsertedLinesReplayInOrder) {
  PaintVariedScreen();
  Update();
  crt::Window(1, 4, 80, 23);
  crt::GotoXY(1, 20);
  crt::WriteLn("one");
  crt::WriteLn("two");
  // Inserted at window row 5, the line is carried to row 4 by the last scroll. Had all three
  // scrolls been merged and sent first, it would end up on row 5, so only neighbouring shifts of
  // the same kind may be joined.
  crt::GotoXY(1, 5);
  crt::InsLine();
  crt::Write("inserted");
  crt::GotoXY(1, 20);
  crt::WriteLn("three");
  std::string sent = Update();
  EXPECT_NE(sent.find("\x1b[2M"), std::string::npos) << sent;  // the two scrolls in one
  EXPECT_NE(sent.find("\x1b[L"), std::string::npos) << sent;
  ExpectModelShowsScreen();
}

TEST_F(TerminalWriter, NarrowWindowAndOverflowFallBackToDiff) {
  PaintVariedScreen();
  Update();
  // Columns 1 and 80 lie outside this window and must stay still, while deleting a terminal line
  // would move them too.
  crt::Window(2, 4, 79, 23);
  crt::GotoXY(1, 20);
  crt::WriteLn();
  std::string sent = Update();
  EXPECT_EQ(sent.find("\x1b[4;23r"), std::string::npos) << sent;
  EXPECT_EQ(sent.find("\x1b[M"), std::string::npos);
  ExpectModelShowsScreen();
  crt::Window(1, 1, 80, 25);
  crt::GotoXY(1, 25);
  for (int i = 0; i < 100; ++i) crt::WriteLn(std::to_string(i));
  // This window has the full width and could use line shifts, so the overflow alone accounts for
  // the plain diff below. An incomplete list of shifts cannot be replayed.
  ASSERT_TRUE(crt::Screen().shiftsOverflowed);
  sent = Update();
  EXPECT_EQ(sent.find("\x1b[M"), std::string::npos);
  ExpectModelShowsScreen();
}

TEST_F(TerminalWriter, SmallTerminalShowsWhatFitsAndANotice) {
  TermModel small(60, 20);
  writer.SetSize(60, 20);
  PaintVariedScreen();
  EXPECT_TRUE(writer.Update(crt::Screen()));
  small.Feed(sink.data);
  EXPECT_NE(small.RowGlyphs(20, 60).find("80x24"), std::string::npos) << small.RowGlyphs(20, 60);
  EXPECT_NE(small.RowGlyphs(20, 60).find("60x20"), std::string::npos);
  EXPECT_EQ(small.At(4, 2).glyph, "A");
  EXPECT_EQ(small.rawControls, 0);
  // Zero here shows that the writer stops at column 60; a glyph beyond it would count as an
  // overwrite.
  EXPECT_EQ(small.overwrites, 0);
  // Later updates keep the notice.
  crt::GotoXY(1, 20);
  // Row 20 is the terminal's last row, where the notice sits, so the changed text must not replace
  // it.
  crt::Write("changed");
  size_t before = sink.data.size();
  EXPECT_TRUE(writer.Update(crt::Screen()));
  small.Feed(sink.data.substr(before));
  EXPECT_NE(small.RowGlyphs(20, 60).find("80x24"), std::string::npos);
}

TEST_F(TerminalWriter, ResizeRepaintsWhole) {
  PaintVariedScreen();
  Update();
  writer.SetSize(100, 30);
  TermModel big(100, 30);
  // After a resize the old contents can't be relied on. The blank model has default colours, so a
  // cell that is not sent again fails the comparison.
  model = big;
  std::string sent = Update();
  EXPECT_NE(sent.find("\x1b[2J"), std::string::npos);
  ExpectModelShowsScreen();
}

TEST_F(TerminalWriter, CursorShapeShowsHidesAndStyles) {
  crt::GotoXY(5, 3);
  std::string sent = Update();
  // The model ignores the q sequence, so the cursor style is checked in the sent bytes.
  EXPECT_NE(sent.find("\x1b[3 q"), std::string::npos) << sent;  // the VGA's underline
  EXPECT_TRUE(model.cursorVisible);
  EXPECT_EQ(model.row, 3);
  EXPECT_EQ(model.col, 5);
  crt::SetCursorShape(0xFF, 0x01);
  sent = Update();
  EXPECT_FALSE(model.cursorVisible);
  crt::SetCursorShape(7, 8);
  sent = Update();
  EXPECT_TRUE(model.cursorVisible);
  crt::SetCursorShape(0, 7);
  sent = Update();
  EXPECT_NE(sent.find("\x1b[1 q"), std::string::npos) << sent;
}

TEST_F(TerminalWriter, BellRingsOncePerBel) {
  Update();
  crt::Write("\a");
  Update();
  EXPECT_EQ(model.bells, 1);
  // An update without a new BEL must not ring again.
  Update();
  EXPECT_EQ(model.bells, 1);
  EXPECT_EQ(crt::Screen().cells[0][0].ch, ' ');
}

TEST_F(TerminalWriter, FailingSinkReportsFailure) {
  sink.fail = true;
  crt::Write("x");
  // Calls the writer directly because the fixture's Update expects success.
  EXPECT_FALSE(writer.Update(crt::Screen()));
}

TEST_F(TerminalWriter, EnterAndLeaveUndoEachOther) {
  std::string enter = crt::ScreenWriter::EnterSequence();
  std::string leave = crt::ScreenWriter::LeaveSequence();
  EXPECT_NE(enter.find("\x1b[?1049h"), std::string::npos);
  // Turns autowrap off, the condition under which TermModel treats the last column.
  EXPECT_NE(enter.find("\x1b[?7l"), std::string::npos);
  EXPECT_NE(leave.find("\x1b[?1049l"), std::string::npos);
  EXPECT_NE(leave.find("\x1b[?7h"), std::string::npos);
  // Shows the cursor and resets the colours whatever the last update left behind.
  EXPECT_NE(leave.find("\x1b[?25h"), std::string::npos);
  EXPECT_NE(leave.find("\x1b[0m"), std::string::npos);
}

TEST_F(TerminalWriter, ScreenTextIsWhatTheProgramLeft) {
  EXPECT_EQ(crt::ScreenText(crt::Screen()), "");
  crt::WriteLn("TORVEK 1.1   ");
  crt::WriteLn();
  crt::SetTextAttr(0x4F);
  crt::Write("\x01 Runtime error 2 \xfe");
  crt::GotoXY(1, 10);
  crt::Write(std::string("\x00\x00", 2));  // blank glyphs at the end of the text
  // Trailing blanks of a line and blank rows after the last text are dropped, while the empty line
  // in between stays. Zero bytes count as blanks, so row 10 adds nothing; colours are ignored.
  EXPECT_EQ(crt::ScreenText(crt::Screen()),
            "TORVEK 1.1\n\n\xe2\x98\xba Runtime error 2 \xe2\x96\xa0\n");
}

}  // namespace
