// Paints the logical screen onto an ANSI terminal through a byte sink, sending only what differs
// from what the terminal already shows.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "console/colour.h"
#include "console/cp437.h"
#include "console/crt.h"

namespace crt {

// Where the terminal's bytes go: the tty, or a string in tests and benchmarks.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Writes all of `bytes`; false when the device failed.
  virtual bool Write(std::string_view bytes) = 0;
};

class StringSink : public ByteSink {
 public:
  bool Write(std::string_view bytes) override {
    data += bytes;
    ++writes;
    return !fail;
  }
  std::string data;
  int writes = 0;
  bool fail = false;
};

class ScreenWriter {
 public:
  explicit ScreenWriter(ByteSink& sink) : sink_(sink) {}

  // Exact 24-bit colours instead of the nearest of the 16 basic ones.
  void SetTrueColour(bool on);
  // How glyphs are sent (UTF-8 unless told otherwise); the next update repaints everything.
  void SetCharset(Charset charset);
  // The terminal's size in cells; the next update repaints everything.
  void SetSize(int cols, int rows);
  // The terminal's contents are unknown (after a resize or a resume): repaint everything.
  void Invalidate() { fullRepaint_ = true; }

  // Brings the terminal to `s` in a single write (none when nothing changed). Shifts recorded in
  // `s` are replayed with the terminal's scroll region first. False when the sink failed.
  bool Update(const ScreenState& s);

  // Sequences that take the terminal into the program's mode and back out of it.
  static std::string EnterSequence();
  static std::string LeaveSequence();

  // The notice shown on a terminal smaller than the screen.
  static std::string SmallNotice(int cols, int rows);

 private:
  struct Shown {
    uint8_t ch = ' ';
    TermColour fg = 0, bg = 0;
    bool blink = false;
    bool known = false;  // false: the terminal may show anything here
    bool operator==(const Shown&) const = default;
  };
  using Grid = std::array<std::array<Shown, kMaxCols>, kMaxRows>;

  // How each colour number looks on the terminal, and text of each on each background; worked
  // out again only when the palette or the colour mode changes, not per cell.
  void UpdateColours(const ScreenState& s);
  Shown Resolve(const ScreenState& s, const Cell& c) const;
  void ResetAttributes(std::string& out);
  void ReplayShifts(const ScreenState& s, std::string& out);
  void PaintCell(int row, int col, const Shown& want, std::string& out);
  void PlaceCursor(const ScreenState& s, std::string& out);
  int NoticeRow(
      const ScreenState& s) const;  // 1-based terminal row of the small-terminal notice, 0 for none

  ByteSink& sink_;
  bool trueColour_ = false;
  bool coloursKnown_ = false;
  bool coloursTrue_ = false;                           // the colour mode the tables were made for
  std::array<uint8_t, 16> coloursOf_{};                // the palette they were made for
  std::array<TermColour, 16> colours_{};               // by colour number
  std::array<std::array<TermColour, 16>, 16> text_{};  // [text colour][background colour]
  Charset charset_ = Charset::kUtf8;
  int termCols_ = kCols, termRows_ = kRows;
  bool fullRepaint_ = true;
  Grid shown_{};
  // The terminal's current colours; after a reset they are its defaults, which no colour of
  // ours names.
  bool fgKnown_ = false, bgKnown_ = false;
  TermColour fg_ = 0, bg_ = 0;
  bool blink_ = false;
  int row_ = 0, col_ = 0;                      // terminal cursor, 1-based; 0: unknown
  int cursorVisible_ = -1, cursorStyle_ = -1;  // -1: unknown
  unsigned bellsRung_ = 0;
  bool bellsKnown_ = false;
};

}  // namespace crt
