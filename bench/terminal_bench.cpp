// Bytes the terminal back end sends for the selector's typical updates: the list window (rows 4
// to 23, full width) scrolled by one row, the repaint of those 20 rows that the same scroll costs
// without the terminal's scroll region, a page of new entries, and one changed cell.
// Prints the counts and the ratio scroll : repaint, which must stay below 1/6; exits 1 when not.
// Then the time of one update that moves the bar by one row inside the page, on a terminal of
// the 16 basic colours and on a 24-bit one, measured alternately in one run: the 16-colour one
// should cost no more.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "console/crt.h"
#include "console/headless.h"
#include "console/screen_writer.h"

namespace {

constexpr int kTop = 4, kBottom = 23;

std::string Entry(int n) {
  static const char* const kNames[] = {"ACPIANO", "BRIGHT", "HONKY",   "RHODES",  "CHORPNO",
                                       "HARPSI",  "CLAV",   "CELESTE", "GLOCKEN", "MUSICBOX"};
  std::string name = std::string(kNames[n % 10]) + std::to_string(n % 7);
  name.resize(12, ' ');
  std::string text = " " + name + " \xb3 " + std::to_string(1000 + n * 37) + " bytes \xb3 ";
  text += n % 4 == 0 ? "<DIR>     " : "Patch     ";
  text += "Instrument " + std::to_string(n) + " of the demo set";
  text.resize(80, ' ');
  return text;
}

void PaintRow(int row, int entry, bool bar) {
  crt::Window(1, kTop, 80, kBottom);
  crt::GotoXY(1, row - kTop + 1);
  crt::TextBackground(bar ? 5 : 1);
  crt::TextColor(bar ? 15 : (entry % 3 == 0 ? 14 : 11));
  // 79 cells: a glyph in the window's last cell would scroll it.
  crt::Write(Entry(entry).substr(0, 79));
  crt::Window(1, 1, 80, 25);
}

void PaintFullScreen() {
  crt::TextMode3();
  crt::SetPaletteRegister(1, 0x08);
  crt::SetPaletteRegister(5, 0x1B);
  crt::TextBackground(1);
  crt::TextColor(15);
  crt::ClrScr();
  crt::Write("\xc9\xcd\xcd\xcd TORVEK 1.1 \xcd\xcd\xcd\xbb   Directory: C:\\ULTRASND\\MIDI");
  crt::GotoXY(1, 3);
  crt::Write(std::string(79, '\xc4'));
  for (int r = kTop; r <= kBottom; ++r) PaintRow(r, r - kTop, r == kBottom);
  crt::GotoXY(1, 25);
  crt::TextBackground(7);
  crt::TextColor(0);
  crt::Write(" ESC Quit \xb3 ENTER Open \xb3 SPACE Tag \xb3 T Rip tagged \xb3 Tagged: 0");
}

size_t Send(crt::ScreenWriter& w, crt::StringSink& sink) {
  size_t before = sink.data.size();
  if (!w.Update(crt::Screen())) std::exit(2);
  crt::Flush();  // clears the recorded shifts, as the real back end's Present does
  return sink.data.size() - before;
}

// Nanoseconds per update of a bar moving between rows 10 and 11, on one kind of terminal.
double BarMoveNs(bool trueColour, int moves) {
  crt::StringSink sink;
  crt::ScreenWriter w(sink);
  w.SetTrueColour(trueColour);
  PaintFullScreen();
  if (!w.Update(crt::Screen())) std::exit(2);
  crt::Flush();
  bool down = true;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < moves; ++i) {
    PaintRow(down ? 10 : 11, 6, false);
    PaintRow(down ? 11 : 10, 7, true);
    down = !down;
    sink.data.clear();
    if (!w.Update(crt::Screen())) std::exit(2);
    crt::Flush();
  }
  const auto end = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::nano>(end - start).count() / moves;
}

}  // namespace

int main() {
  crt::Init(std::make_unique<crt::HeadlessBackend>());
  // Two terminals showing the same screen: one gets the scroll through the scroll region, the
  // other only the cell diff, which repaints the 20 rows.
  crt::StringSink sink, plainSink;
  crt::ScreenWriter writer(sink), plain(plainSink);

  PaintFullScreen();
  size_t first = Send(writer, sink);
  if (!plain.Update(crt::Screen())) return 2;

  // Bar on the bottom row moves down one entry: the list scrolls by one row.
  PaintRow(kBottom, kBottom - kTop, false);
  crt::Window(1, kTop, 80, kBottom);
  crt::GotoXY(1, kBottom - kTop + 1);
  crt::TextBackground(1);
  crt::WriteLn();
  crt::Window(1, 1, 80, 25);
  PaintRow(kBottom, kBottom - kTop + 1, true);
  crt::ScreenState withoutShifts = crt::Screen();
  withoutShifts.shiftCount = 0;
  size_t before = plainSink.data.size();
  if (!plain.Update(withoutShifts)) return 2;
  size_t repaint = plainSink.data.size() - before;
  size_t scroll = Send(writer, sink);

  // A page further: every one of the 20 rows shows another entry (diffed cell by cell).
  for (int r = kTop; r <= kBottom; ++r) PaintRow(r, r - kTop + 40, r == kBottom);
  size_t page = Send(writer, sink);

  crt::GotoXY(40, 12);
  crt::WriteChar('*');
  size_t cell = Send(writer, sink);

  double ratio = static_cast<double>(scroll) / static_cast<double>(repaint);
  std::printf("first full screen:               %6zu bytes\n", first);
  std::printf("one-row scroll of rows 4-23:     %6zu bytes\n", scroll);
  std::printf("repaint of rows 4-23 (same scroll without the scroll region): %zu bytes\n", repaint);
  std::printf("page of new entries in rows 4-23: %5zu bytes\n", page);
  std::printf("one changed cell:                %6zu bytes\n", cell);
  std::printf("scroll / repaint:                %6.3f (must stay below %.3f)\n", ratio, 1.0 / 6.0);

  // Rounds of both kinds in turn; the fastest round of each counts (the least disturbed).
  double basic = 1e30, rgb = 1e30;
  for (int round = 0; round < 31; ++round) {
    basic = std::min(basic, BarMoveNs(false, 2000));
    rgb = std::min(rgb, BarMoveNs(true, 2000));
  }
  std::printf("one-row bar move, 16 colours:    %8.1f us per update\n", basic / 1e3);
  std::printf("one-row bar move, 24-bit colour: %8.1f us per update\n", rgb / 1e3);
  std::printf("16 colours / 24-bit:             %6.3f (goal: at most 1: %s)\n", basic / rgb,
              basic <= rgb ? "met" : "NOT met");
  crt::Done();
  return ratio < 1.0 / 6.0 ? 0 : 1;
}
