// The terminal back end's writer over arbitrary screens: any cell bytes and attributes, palette
// values, cursor shapes and positions, recorded scrolls (valid or not), terminal sizes (small
// ones included), in UTF-8 and in ASCII.
//
// Property: whatever the screen holds, the bytes sent (each update, and the text left after the
// end) carry no control character outside the sequences the writer builds: only printable ASCII
// in the ASCII charset, only well-formed UTF-8 without U+0080-U+009F in UTF-8.
#include <string>

#include "console/cp437.h"
#include "console/screen_writer.h"
#include "console/terminal.h"
#include "fuzz_support.h"
#include "harness/terminal_bytes.h"

namespace fuzz {

int TerminalWriter(const uint8_t* data, size_t size) {
  Input in(data, size);
  const uint8_t flags = in.U8();
  const crt::Charset charset = flags & 1 ? crt::Charset::kAscii : crt::Charset::kUtf8;
  crt::StringSink sink;
  crt::ScreenWriter writer(sink);
  writer.SetCharset(charset);
  writer.SetTrueColour((flags & 2) != 0);
  crt::ScreenState s;
  s.palette = crt::DefaultPalette();

  auto check = [&](const std::string& bytes, const char* what) {
    const std::string problem = harness::ForeignControls(bytes, charset);
    Require(problem.empty(), std::string(what) + ": " + problem);
  };
  auto update = [&] {
    sink.data.clear();
    writer.Update(s);
    check(sink.data, "update");
    s.shiftCount = 0;
    s.shiftsOverflowed = false;
  };

  while (in.Left() > 0) {
    switch (in.U8() % 7) {
      case 0: {
        for (int n = in.U8(); n > 0; --n) {
          const int pos = in.U16() % (crt::kRows * crt::kCols);
          crt::Cell& c =
              s.cells[static_cast<size_t>(pos / crt::kCols)][static_cast<size_t>(pos % crt::kCols)];
          c.ch = in.U8();
          c.attr = in.U8();
        }
        break;
      }
      case 1:
        s.palette[in.U8() % 16] = in.U8() & 0x3F;
        break;
      case 2:
        s.blink = in.Bit();
        s.cursorStart = in.U8();
        s.cursorEnd = in.U8();
        s.curX = 1 + in.U8() % crt::kCols;
        s.curY = 1 + in.U8() % crt::kRows;
        break;
      case 3:
        if (s.shiftCount < static_cast<int>(s.shifts.size())) {
          crt::ScreenState::Shift& sh = s.shifts[static_cast<size_t>(s.shiftCount++)];
          sh.top = in.U8() % 30;
          sh.bottom = in.U8() % 30;
          sh.dir = in.Bit() ? 1 : -1;
        } else {
          s.shiftsOverflowed = true;
        }
        break;
      case 4:
        writer.SetSize(in.U8(), in.U8());
        break;
      case 5:
        ++s.bells;
        break;
      default:
        if (in.Bit()) writer.Invalidate();
        update();
    }
  }
  update();
  check(crt::ScreenText(s, charset), "text after the end");
  return 0;
}

}  // namespace fuzz
