/*
 * Checks what the selector paints, cell by cell: the frame with its headings and help lines,
 * single list rows with and without the bar, whole pages, and rows for long host names and for
 * entries left out. Expected rows are put together here from column positions and compared with
 * the emulated screen, text and colours apart. The drawing code takes its input from the global
 * Selector and from the crt window, cursor and attribute, so a test sets these before it draws.
 * Rows in these checks are screen rows; window row 1 of the list is screen row 4.
 */
#include "selector/selector_screen.h"

#include <gtest/gtest.h>

#include "common/text.h"
#include "harness/harness.h"
#include "selector/filelist.h"
#include "selector/list_support.h"
#include "selector/selector_keys.h"

using harness::AttrAt;
using harness::BgAt;
using harness::FgAt;
using harness::RowText;
using harness::TextAt;

namespace {

// Packs a DOS time stamp: the date in the high word, the time in the low word, and seconds in
// units of two, so 29 stands for 58. 2 July 1994 gives the date 14 << 9 | 7 << 5 | 2 = 7394.
// Nothing is range-checked, which lets callers build month 0 or 13 and day 0; a month above 15
// would spill into the year.
uint32_t Stamp(int year, int month, int day, int hour, int minute, int halfSeconds) {
  const uint32_t date = static_cast<uint32_t>((year - 1980) << 9 | month << 5 | day);
  const uint32_t time = static_cast<uint32_t>(hour << 11 | minute << 5 | halfSeconds);
  return date << 16 | time;
}

// Expects `attr` on columns from..to of a screen row.
void ExpectAttr(int row, int from, int to, uint8_t attr) {
  for (int c = from; c <= to; ++c) {
    ASSERT_EQ(AttrAt(crt::Screen(), c, row), attr) << "row " << row << " col " << c;
  }
}

class SelectorScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    m.Start();
    Selector.CurrentDir = "C:\\PATCHES";
  }
  browse::Machine m;
};

TEST_F(SelectorScreen, FrameTextsAndColours) {
  DrawSelectorFrame();
  const crt::ScreenState& s = crt::Screen();
  std::string title(kTitleLine);
  EXPECT_NE(title.find("TORVEK"), std::string::npos);
  EXPECT_NE(title.find("1.1"), std::string::npos);
  EXPECT_EQ(RowText(s, 1), browse::Padded(title, 80));
  // 0x1A is background 1 with foreground 10. Past the end of the title the loop below checks just
  // the background.
  ExpectAttr(1, 1, static_cast<int>(title.size()), 0x1A);
  for (int c = 1; c <= 80; ++c) ASSERT_EQ(BgAt(s, c, 1), 1) << c;

  EXPECT_EQ(RowText(s, 2), browse::Padded("Current Dir: C:\\PATCHES", 80));
  ExpectAttr(2, 1, 13, 0x15);
  // The label "Current Dir: " takes 13 columns, so the ten characters of the directory stand in
  // columns 14 to 23.
  ExpectAttr(2, 14, 23, 0x1F);
  for (int c = 24; c <= 80; ++c) ASSERT_EQ(BgAt(s, c, 2), 1) << c;

  std::string headings(80, ' ');
  // String offsets start at 0 and screen columns at 1: offset 2 is column 3, where the nine
  // characters of "FileName:" end at column 11.
  headings.replace(2, 9, "FileName:");
  headings.replace(16, 12, "Description:");
  headings.replace(32, 18, "Date:        Time:");
  headings.replace(57, 12, "Size (bytes)");
  EXPECT_EQ(RowText(s, 3), headings);
  ExpectAttr(3, 3, 11, 0x0F);
  ExpectAttr(3, 58, 69, 0x0F);
  for (int c = 1; c <= 80; ++c) ASSERT_EQ(BgAt(s, c, 3), 0) << c;
  EXPECT_EQ(RowText(s, 4), std::string(80, ' '));
  ExpectAttr(4, 1, 80, 0x0F);

  std::string help = std::string("Use \x18\x19") +
                     ",Home/End,PgUp/PgDn,[SPACE] to Tag,[T]agrip, [ESC] will EXIT the program";
  EXPECT_EQ(RowText(s, 24), browse::Padded(help, 80));
  EXPECT_EQ(
      RowText(s, 25),
      browse::Padded(
          "ENTER gives detailed info about the PatchFile (There you can convert the PATCH)", 80));
  ExpectAttr(24, 1, 80, 0x1E);
  ExpectAttr(25, 1, 80, 0x1E);

  // The frame leaves the window on the two help rows with their colours, so list drawing has to
  // set rows 4 to 23 itself before it writes.
  EXPECT_EQ(s.winX1, 1);
  EXPECT_EQ(s.winY1, 24);
  EXPECT_EQ(s.winX2, 80);
  EXPECT_EQ(s.winY2, 25);
  EXPECT_EQ(s.textAttr, 0x1E);
}

TEST_F(SelectorScreen, DirectoryOfSixtySevenCharactersKeepsTheTitle) {
  // 13 + 67 = 80 characters fill row 2 to its last column. If that last write scrolled the screen,
  // the title would be lost from row 1 and the headings would not be on row 3.
  Selector.CurrentDir = "C:\\" + std::string(64, 'D');
  ASSERT_EQ(Selector.CurrentDir.size(), 67u);
  DrawSelectorFrame();
  const crt::ScreenState& s = crt::Screen();
  EXPECT_EQ(TextAt(s, 1, 1, static_cast<int>(kTitleLine.size())), std::string(kTitleLine));
  EXPECT_EQ(RowText(s, 2), "Current Dir: " + Selector.CurrentDir);
  EXPECT_EQ(AttrAt(s, 80, 2), 0x1F);
  EXPECT_EQ(TextAt(s, 3, 3, 9), "FileName:");
}

struct RowCase {
  const char* what;
  FileEntry entry;
  std::string text;  // columns 1 to 70 of the row
};

// Builds columns 1 to 70 of a row as a plain string: tag in column 1, name from 3, label flush
// right in 15 to 29, date from 33. The size is flush right in 60 to 65, and a seventh digit runs
// on into 66 instead of moving the start. "<DRIVE>" has 7 characters and so starts at offset 22,
// column 23.
std::string RowOf(char tag, const std::string& name, const std::string& label,
                  const std::string& stamp, const std::string& size) {
  std::string r(70, ' ');
  r[0] = tag;
  r.replace(2, name.size(), name);
  r.replace(14 + 15 - label.size(), label.size(), label);
  r.replace(32, stamp.size(), stamp);
  if (!size.empty()) r.replace(59 + (size.size() < 6 ? 6 - size.size() : 0), size.size(), size);
  return r;
}

FileEntry PatchEntry(const std::string& name, uint32_t stamp, int32_t size, uint8_t tag = 0) {
  FileEntry e;
  e.Name = name;
  e.DosTime = stamp;
  e.Size = size;
  e.Colour = 3;
  e.TagMark = tag;
  return e;
}

// Time and size stay at the defaults of FileEntry, and the expected rows for these entries have
// both fields blank.
FileEntry Other(const std::string& name, const std::string& label, uint16_t kind) {
  FileEntry e;
  e.Name = name;
  e.Label = label;
  e.Kind = kind;
  e.Colour = 2;
  return e;
}

const std::vector<RowCase>& RowCases() {
  static const std::vector<RowCase> cases = {
      {"dated patch", PatchEntry("PIANO.PAT", Stamp(1994, 7, 2, 1, 10, 0), 66581),
       RowOf('\0', "PIANO.PAT", "", "02-JUL-1994  01:10:00", " 66581")},
      {"october", PatchEntry("A.PAT", Stamp(2001, 10, 31, 23, 59, 29), 400),
       RowOf('\0', "A.PAT", "", "31-OKT-2001  23:59:58", "   400")},
      {"november", PatchEntry("B.PAT", Stamp(1980, 11, 9, 0, 0, 1), 336),
       RowOf('\0', "B.PAT", "", "09-NOV-1980  00:00:02", "   336")},
      {"month 0", PatchEntry("C.PAT", Stamp(1999, 0, 5, 12, 5, 3), 1000),
       RowOf('\0', "C.PAT", "", "05-\?\?\?-1999  12:05:06", "  1000")},
      {"month 13", PatchEntry("D.PAT", Stamp(2107, 13, 1, 9, 1, 31), 1000),
       RowOf('\0', "D.PAT", "", "01-\?\?\?-2107  09:01:62", "  1000")},
      {"month 15", PatchEntry("E.PAT", Stamp(2000, 15, 1, 9, 1, 0), 1000),
       RowOf('\0', "E.PAT", "", "01-\?\?\?-2000  09:01:00", "  1000")},
      {"day 0", PatchEntry("F.PAT", Stamp(1994, 7, 0, 1, 10, 0), 1000),
       RowOf('\0', "F.PAT", "", "", "  1000")},
      {"seven digits", PatchEntry("BIG.PAT", Stamp(1994, 7, 2, 1, 10, 0), 1048576),
       RowOf('\0', "BIG.PAT", "", "02-JUL-1994  01:10:00", "1048576")},
      {"tagged, 8.3 name", PatchEntry("ABCDEFGH.PAT", Stamp(1994, 1, 1, 0, 0, 0), 999999, 0xFE),
       RowOf('\xFE', "ABCDEFGH.PAT", "", "01-JAN-1994  00:00:00", "999999")},
      {"untagged", PatchEntry("G.PAT", Stamp(1994, 12, 1, 0, 0, 0), 500, 0x20),
       RowOf(' ', "G.PAT", "", "01-DEC-1994  00:00:00", "   500")},
      {"directory", Other("SUBDIR", "<DIRECTORY>", kDirectoryEntry),
       RowOf('\0', "SUBDIR", "<DIRECTORY>", "", "")},
      {"parent", Other("..", "<DIRECTORY>", kDirectoryEntry),
       RowOf('\0', "..", "<DIRECTORY>", "", "")},
      {"drive", Other("A:", "<DRIVE>", kDriveEntry), RowOf('\0', "A:", "<DRIVE>", "", "")},
  };
  return cases;
}

// Colour of each column of a row: tag 14, name the entry's colour, label, date, size.
void ExpectRowColours(int row, const FileEntry& e, bool bar) {
  const crt::ScreenState& s = crt::Screen();
  const int bg = bar ? 4 : 0;
  for (int c = 1; c <= 80; ++c) ASSERT_EQ(BgAt(s, c, row), bg) << "col " << c;
  EXPECT_EQ(FgAt(s, 1, row), 14);
  for (int c = 3; c < 3 + static_cast<int>(e.Name.size()); ++c) {
    ASSERT_EQ(FgAt(s, c, row), bar ? e.Colour + 8 : e.Colour) << "name col " << c;
  }
  // The label ends in column 29: the 11 characters of "<DIRECTORY>" start at 30 - 11 = 19.
  const int labelStart = 30 - static_cast<int>(e.Label.size());
  for (int c = labelStart; c <= 29 && !e.Label.empty(); ++c) {
    ASSERT_EQ(FgAt(s, c, row), bar ? 15 : 7) << "label col " << c;
  }
  // The low five bits of the date word are the day. With day 0 no date is printed, so there are no
  // date colours to check.
  if ((e.DosTime >> 16 & 0x1F) != 0) {
    for (int c = 33; c <= 53; ++c) {
      ASSERT_EQ(FgAt(s, c, row), bar ? 6 : 4) << "date col " << c;
    }
  }
  if (e.Size != 0) {
    for (int c = 60; c <= 65; ++c) {
      ASSERT_EQ(FgAt(s, c, row), bar ? 15 : 7) << "size col " << c;
    }
  }
}

TEST_F(SelectorScreen, DrawRowAndDrawCursorRowPaintEveryColumn) {
  for (const RowCase& rc : RowCases()) {
    SCOPED_TRACE(rc.what);
    Selector.FileList[0] = rc.entry;
    Selector.CurrentIndex = 0;
    Selector.LastIndex = 0;
    crt::Window(1, 4, 80, 23);
    // Row 5 of a window that begins on screen row 4 is screen row 8, where the cells are read.
    crt::GotoXY(1, 5);
    Selector.AdvanceRow = 0;
    DrawRow();
    EXPECT_EQ(TextAt(crt::Screen(), 1, 8, 70), rc.text);
    EXPECT_EQ(TextAt(crt::Screen(), 71, 8, 10), std::string(10, ' '));
    ExpectRowColours(8, rc.entry, false);
    EXPECT_EQ(crt::WhereX(), 1);
    EXPECT_EQ(crt::WhereY(), 5);

    // Painted over the row just drawn, so a column the bar skipped would keep background 0 and
    // fail the colour check.
    DrawCursorRow();
    EXPECT_EQ(TextAt(crt::Screen(), 1, 8, 70), rc.text);
    ExpectRowColours(8, rc.entry, true);
    EXPECT_EQ(crt::WhereX(), 1);
    EXPECT_EQ(crt::WhereY(), 5);
    // Text written after the bar would otherwise carry its background along.
    EXPECT_EQ(crt::TextAttr() >> 4 & 7, 0) << "background 0 after the bar";
  }
}

TEST_F(SelectorScreen, AdvanceRowMovesToTheNextRowButNotBelowTheWindow) {
  Selector.FileList[0] = PatchEntry("A.PAT", Stamp(1994, 7, 2, 1, 10, 0), 1000);
  crt::Window(1, 4, 80, 23);
  crt::GotoXY(1, 7);
  Selector.AdvanceRow = 1;
  DrawRow();
  EXPECT_EQ(crt::WhereX(), 1);
  EXPECT_EQ(crt::WhereY(), 8);
  // AdvanceRow is still 1 here, but row 20 is the last of the window, and a line feed there would
  // scroll the list. The cursor therefore stays behind the size, which ends in column 65.
  crt::GotoXY(1, 20);
  DrawRow();
  EXPECT_EQ(crt::WhereY(), 20) << "no scroll below row 20";
  EXPECT_EQ(crt::WhereX(), 66) << "the cursor stays where the size ended";
  EXPECT_EQ(TextAt(crt::Screen(), 3, 23, 5), "A.PAT");
}

TEST(SelectorTexts, TwoDigitsAndMonthName) {
  const std::vector<std::pair<uint16_t, std::string>> two = {
      {0, "00"},  {5, "05"},  {9, "09"},      {10, "10"},
      {59, "59"}, {62, "62"}, {1994, "1994"}, {65535, "65535"}};
  for (const auto& [n, text] : two) EXPECT_EQ(TwoDigits(n), text) << n;
  const char* months[] = {"???", "JAN", "FEB", "MAR", "APR", "MAY", "JUN", "JUL",
                          "AUG", "SEP", "OKT", "NOV", "DEC", "???", "???", "???"};
  // The month field of a DOS date has four bits, so these are the 16 values a stamp can hold.
  // 0xFFFF below checks that a value far past the table is caught too.
  for (uint16_t m = 0; m < 16; ++m) EXPECT_EQ(MonthName(m), months[m]) << m;
  EXPECT_EQ(MonthName(0xFFFF), "???");
}

TEST_F(SelectorScreen, DrawPageStopsAtTheLastEntryAndKeepsCurrentIndex) {
  browse::MakeList(30);
  Selector.CurrentIndex = 22;
  DrawPage();
  EXPECT_EQ(Selector.CurrentIndex, 22);
  const crt::ScreenState& s = crt::Screen();
  for (int r = 1; r <= 20; ++r) {
    // Entries 22 to 29 fill rows 1 to 8; rows 9 to 20 lie past the end of the list and must be
    // blank.
    const int idx = 22 + r - 1;
    if (idx <= 29) {
      EXPECT_EQ(TextAt(s, 3, r + 3, 12),
                browse::Padded(Selector.FileList[static_cast<size_t>(idx)].Name, 12));
    } else {
      EXPECT_EQ(RowText(s, r + 3), std::string(80, ' ')) << r;
    }
    // Background 0 on all rows, the current entry's included: DrawPage paints no bar, which is
    // what RedrawSelector adds.
    for (int c = 1; c <= 80; ++c) ASSERT_EQ(BgAt(s, c, r + 3), 0);
  }
  EXPECT_EQ(s.winY1, 4);
  EXPECT_EQ(s.winY2, 23);
}

TEST_F(SelectorScreen, RedrawSelectorPutsTheCurrentEntryOnTopWithTheBar) {
  browse::MakeList(101);
  Selector.CurrentIndex = 37;
  RedrawSelector();
  browse::ExpectPage(37, 1);
  EXPECT_EQ(TextAt(crt::Screen(), 1, 2, 13), "Current Dir: ");
  ExpectRowColours(4, Selector.FileList[37], true);
  ExpectRowColours(5, Selector.FileList[38], false);
}

}  // namespace

namespace {

// Rows of a scanned directory whose host names are no 8.3 names: the start of each host name
// in columns 15-29, in the row's label colours; 8.3 names and directories as before.
TEST_F(SelectorScreen, LongHostNamesShowInTheDescriptionField) {
  const std::vector<uint8_t> body(400, 0x55);
  m.tree.File("Acoustic Guitar Steel.pat", body);
  m.tree.File("PIANO.PAT", body);
  m.tree.File("organ.pat", body);
  m.tree.File("Caf\xC3\xA9 \xE2\x98\x83 bell\x07.pat", body);  // é in code page 437, a snowman not
  m.tree.Dir("Long Directory Name");
  m.Start();
  Selector.CurrentDir = dos::GetCurDir();
  CountDrives();
  ScanDirectory();
  Selector.CurrentIndex = 0;
  RedrawSelector();
  const crt::ScreenState& s = crt::Screen();
  // The page starts with entry 0 on screen row 4.
  auto row = [&](const std::string& start) {
    for (int i = 0; i <= Selector.LastIndex; ++i)
      if (Selector.FileList[static_cast<size_t>(i)].Name.rfind(start, 0) == 0) return i + 4;
    ADD_FAILURE() << start << "\n" << harness::Dump(s);
    return 4;
  };
  const int acoustic = row("ACOUS~1.PAT");
  EXPECT_EQ(TextAt(s, 15, acoustic, 16), "Acoustic Guitar ");
  EXPECT_EQ(acoustic, 4) << "the first entry carries the bar";
  ExpectAttr(acoustic, 15, 29, 0x4F);
  const int cafe = row("CAF\x82");
  // The two bytes of é become the single character 0x82, while the snowman and the control
  // character each become one question mark. The result is cut at 15 characters, which drops the
  // final t.
  EXPECT_EQ(TextAt(s, 15, cafe, 15), "Caf\x82 ? bell?.pa");
  ExpectAttr(cafe, 15, 29, 0x07);
  EXPECT_EQ(TextAt(s, 15, row("PIANO.PAT"), 15), std::string(15, ' '));
  EXPECT_EQ(TextAt(s, 15, row("ORGAN.PAT"), 15), std::string(15, ' '));
  // A directory keeps its label here even if its host name is long: four blanks and 11 characters
  // fill the 15 columns.
  EXPECT_EQ(TextAt(s, 15, row("LONGD~"), 15), browse::Padded("    <DIRECTORY>", 15));
}

TEST_F(SelectorScreen, NoticeRowSaysHowManyWereLeftOutAndTakesNoKey) {
  browse::MakeList(3);
  FileEntry& notice = Selector.FileList[1];
  // Clears what MakeList stored, so that the row's text can come just from the kind and from Size,
  // which holds the number of entries left out.
  notice = FileEntry{};
  notice.Kind = kNoticeEntry;
  notice.Size = 37;
  notice.Colour = 7;
  RedrawSelector();
  const crt::ScreenState& s = crt::Screen();
  EXPECT_EQ(TextAt(s, 2, 5, 79),
            browse::Padded(" 37 more patches and directories are not listed", 79));
  // The 46 characters of the notice run from column 3 to 48, across the name, label and date
  // columns of an ordinary row.
  ExpectAttr(5, 3, 48, 0x07);
  ScrollDown();
  EXPECT_EQ(TextAt(crt::Screen(), 2, 5, 79),
            browse::Padded(" 37 more patches and directories are not listed", 79));
  ExpectAttr(5, 3, 48, 0x4F);
  // Neither key may alter a cell. A tag would also have moved the bar to entry 2, so the index is
  // checked as well.
  const crt::ScreenState before = crt::Screen();
  ToggleTag();
  EnterEntry();
  EXPECT_EQ(crt::Screen().cells, before.cells);
  EXPECT_EQ(Selector.CurrentIndex, 1);
  EXPECT_EQ(Selector.TaggedCount, 0);
}

}  // namespace
