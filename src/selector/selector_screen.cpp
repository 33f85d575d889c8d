/*
 * Paints the file selector from the state in Selector: title and directory on top, list rows in a
 * window from row 4, key help on the last two rows. PaintEntry does the work for a single row, and
 * it takes the entry from CurrentIndex and the row from the console cursor, so callers set both
 * first. DrawPage fills the list window by moving CurrentIndex through the page and then putting
 * it back. RedrawSelector draws the page after the frame, which leaves the list window active for
 * the key operations that scroll it.
 */
#include "selector/selector_screen.h"

#include <algorithm>
#include <string>

#include "common/text.h"
#include "console/crt.h"
#include "export/export.h"
#include "selector/filelist.h"

namespace {

// Columns of a list row.
constexpr int kTagCol = 1;
constexpr int kNameCol = 3;
constexpr int kLabelCol = 15;
constexpr int kLabelWidth = 15;
constexpr int kDateCol = 33;
constexpr int kSizeCol = 60;
constexpr int kSizeWidth = 6;
constexpr int kFirstListRow = 4;

// The name has only a flag because its colour comes from the entry itself.
struct RowColours {
  int background;
  bool brightName;
  int label, date, size;
};
constexpr RowColours kNormal{crt::kBlack, false, crt::kLightGrey, crt::kRed, crt::kLightGrey};
constexpr RowColours kHighlight{crt::kRed, true, crt::kWhite, crt::kBrown, crt::kWhite};

// Text longer than the width is returned uncut. "<DRIVE>" in 15 columns gets 8 spaces ahead of it.
std::string RightAligned(const std::string& s, int width) {
  return std::string(static_cast<size_t>(std::max(0, width - static_cast<int>(s.size()))), ' ') + s;
}

// DD-MON-YYYY  HH:MM:SS, or nothing for a stamp whose day is 0 (directories and drives).
void WriteStamp(uint32_t stamp) {
  // The date is the high word and the time the low one, with seconds halved: 0x1E6E6DAF splits
  // into 0x1E6E and 0x6DAF and prints 14-MAR-1995  13:45:30.
  const auto time = static_cast<uint16_t>(stamp & 0xFFFF);
  const auto date = static_cast<uint16_t>(stamp >> 16);
  const auto day = static_cast<uint16_t>(date & 0x1F);
  if (day == 0) return;
  const auto month = static_cast<uint16_t>(date >> 5 & 0x0F);
  const auto year = static_cast<uint16_t>(1980 + (date >> 9));
  const auto hour = static_cast<uint16_t>(time >> 11);
  const auto minute = static_cast<uint16_t>(time >> 5 & 0x3F);
  const auto second = static_cast<uint16_t>((time & 0x1F) * 2);
  crt::Write(TwoDigits(day) + "-" + MonthName(month) + "-" + TwoDigits(year) + "  " +
             TwoDigits(hour) + ":" + TwoDigits(minute) + ":" + TwoDigits(second));
}

// Paints the entry at CurrentIndex on the cursor's row, the cursor standing in column 1.
void PaintEntry(const RowColours& c) {
  const FileEntry& e = Selector.FileList[Selector.CurrentIndex];
  const int y = crt::WhereY();
  crt::TextBackground(c.background);
  // Clears from the cursor in the background just set, so the bar spans the whole row and nothing
  // of an earlier entry remains.
  crt::ClrEol();
  crt::TextColor(crt::kYellow);
  crt::GotoXY(kTagCol, y);
  crt::WriteChar(e.TagMark);
  crt::GotoXY(kNameCol, y);
  // Here Size is a count of entries, not bytes, and the text runs across the later columns, so
  // nothing else is painted.
  if (e.Kind == kNoticeEntry) {
    crt::TextColor(c.label);
    crt::Write(std::to_string(e.Size) + " more patches and directories are not listed");
    return;
  }
  crt::TextColor(e.Colour);
  // Must follow TextColor, since it brightens the colour already chosen.
  if (c.brightName) crt::HighVideo();
  crt::Write(e.Name);
  crt::GotoXY(kLabelCol, y);
  crt::TextColor(c.label);
  if (e.Label.empty() && !e.LongName.empty()) {
    crt::Write(e.LongName.substr(0, LongNameWidth()));
  } else {
    crt::Write(RightAligned(e.Label, kLabelWidth));
  }
  crt::GotoXY(kDateCol + ExtraCols(), y);
  crt::TextColor(c.date);
  WriteStamp(e.DosTime);
  crt::TextColor(c.size);
  crt::GotoXY(kSizeCol + ExtraCols(), y);
  if (e.Size != 0) crt::WriteNum(e.Size, kSizeWidth);
}

}  // namespace

// Numbers of two or more digits pass unchanged, which lets WriteStamp use it for the year too.
std::string TwoDigits(uint16_t n) {
  std::string s = std::to_string(n);
  return s.size() == 1 ? "0" + s : s;
}

std::string MonthName(uint16_t month) {
  static constexpr const char* kMonths[12] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                              "JUL", "AUG", "SEP", "OKT", "NOV", "DEC"};
  return month >= 1 && month <= 12 ? kMonths[month - 1] : "???";
}

// Two rows above for title and directory, one for the headings and two below for the key help.
int ListRows() {
  return crt::ScreenRows() - 5;
}

int ExtraCols() {
  return crt::ScreenCols() - crt::kCols;
}

void DrawSelectorFrame() {
  const int cols = crt::ScreenCols();
  crt::Window(1, 1, cols, 2);
  crt::TextBackground(crt::kBlue);
  crt::ClrScr();
  crt::TextColor(crt::kLightGreen);
  crt::Write(kTitleLine);

  // A directory of 67 characters fills row 2 up to column 80. Inside a window of rows 1-2 the
  // wrap after the last column would scroll the title away; row 3, cleared next, takes it.
  crt::Window(1, 1, cols, 3);
  crt::TextBackground(crt::kBlue);
  crt::TextColor(crt::kMagenta);
  crt::GotoXY(1, 2);
  crt::Write("Current Dir: ");
  crt::TextColor(crt::kWhite);
  crt::Write(Selector.CurrentDir);

  crt::TextBackground(crt::kBlack);
  crt::TextColor(crt::kWhite);
  crt::Window(1, 3, cols, 4);
  crt::ClrScr();
  crt::GotoXY(3, 1);
  crt::Write("FileName:");
  crt::GotoXY(17, 1);
  crt::Write("Description:");
  crt::GotoXY(33 + ExtraCols(), 1);
  crt::Write("Date:        Time:");
  crt::GotoXY(58 + ExtraCols(), 1);
  crt::Write("Size (bytes)");

  DrawKeyHelp();
}

void DrawKeyHelp() {
  crt::Window(1, crt::ScreenRows() - 1, crt::ScreenCols(), crt::ScreenRows());
  crt::TextColor(crt::kYellow);
  crt::TextBackground(crt::kBlue);
  crt::ClrScr();
  crt::Write("Use ");
  crt::WriteChar(0x18);
  crt::WriteChar(0x19);
  crt::WriteLn(",Home/End,PgUp/PgDn,[SPACE] to Tag,[T]agrip, [ESC] will EXIT the program");
  // No line end here: on the window's last row it would scroll the first help row away.
  crt::Write("ENTER gives detailed info about the PatchFile (There you can convert the PATCH)");
}

// AdvanceRow keeps its value between calls, so callers set it each time: 1 to go on to the next
// row, 0 when they place the cursor themselves.
void DrawRow() {
  const int y = crt::WhereY();
  PaintEntry(kNormal);
  // Below the window's last row the move is ignored and the cursor stays where the text ended.
  crt::GotoXY(1, Selector.AdvanceRow == 1 ? y + 1 : y);
}

void DrawCursorRow() {
  const int y = crt::WhereY();
  PaintEntry(kHighlight);
  crt::GotoXY(1, y);
  crt::TextBackground(crt::kBlack);
}

void DrawPage() {
  crt::Window(1, kFirstListRow, crt::ScreenCols(), kFirstListRow + ListRows() - 1);
  crt::TextBackground(crt::kBlack);
  crt::ClrScr();
  const int16_t top = Selector.CurrentIndex;
  // The last page may be short: with 20 rows, top 40 and LastIndex 50, entries 40 to 50 are
  // painted and 9 rows stay blank.
  const int bottom = std::min<int>(top + ListRows() - 1, Selector.LastIndex);
  for (int i = top; i <= bottom; ++i) {
    Selector.CurrentIndex = static_cast<int16_t>(i);
    Selector.AdvanceRow = 1;
    DrawRow();
  }
  Selector.CurrentIndex = top;
}

void RedrawSelector() {
  DrawSelectorFrame();
  if (!Export.Written.empty()) {
    // What the detail screen wrote before it left, over the first row of key help until the
    // next key.
    crt::Window(1, crt::ScreenRows() - 1, crt::ScreenCols(), crt::ScreenRows() - 1);
    crt::TextColor(crt::kLightGreen);
    crt::TextBackground(crt::kBlue);
    crt::ClrScr();
    // Cut one column short, because a wrap in this one-row window would scroll the text away.
    crt::WriteGlyphs(Cut(Export.Written, static_cast<size_t>(crt::ScreenCols() - 1)));
  }
  DrawPage();
  crt::GotoXY(1, 1);
  DrawCursorRow();
}

void ClearWrittenNotice() {
  if (Export.Written.empty()) return;
  Export.Written.clear();
  const crt::ScreenState& s = crt::Screen();
  // Copied before DrawKeyHelp, which sets its own window, cursor and colours. The window is
  // restored before the cursor, whose position counts from the window's corner.
  const int x1 = s.winX1, y1 = s.winY1, x2 = s.winX2, y2 = s.winY2;
  const int x = crt::WhereX(), y = crt::WhereY();
  const uint8_t attr = crt::TextAttr();
  DrawKeyHelp();
  crt::Window(x1, y1, x2, y2);
  crt::GotoXY(x, y);
  crt::SetTextAttr(attr);
}
