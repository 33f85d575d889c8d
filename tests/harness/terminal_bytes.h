// Checks a byte stream meant for a terminal the way the terminal decodes it: outside the
// sequences the back end builds (CSI sequences, the bell, the line end of the text left after
// the end) no C0 or C1 control character may appear. And the stream the back end would send for
// a run of the program.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "console/cp437.h"
#include "console/screen_writer.h"
#include "console/terminal.h"
#include "harness/harness.h"

namespace harness {

// "" when `bytes` holds only printable characters (ASCII with kAscii, well-formed UTF-8 without
// U+0080-U+009F with kUtf8) between well-formed CSI sequences; else what is wrong and where.
inline std::string ForeignControls(std::string_view bytes, crt::Charset charset) {
  auto at = [](size_t i) { return " at byte " + std::to_string(i); };
  auto hex = [](unsigned v) {
    const char* digits = "0123456789ABCDEF";
    return std::string{digits[v >> 4 & 15], digits[v & 15]};
  };
  for (size_t i = 0; i < bytes.size();) {
    const auto b = static_cast<uint8_t>(bytes[i]);
    if (b == 0x1B) {
      // ESC [ parameters (0x30-0x3F) intermediates (0x20-0x2F) final (0x40-0x7E).
      size_t j = i + 1;
      if (j >= bytes.size() || bytes[j] != '[') return "ESC without '['" + at(i);
      ++j;
      while (j < bytes.size() && bytes[j] >= 0x30 && bytes[j] <= 0x3F) ++j;
      while (j < bytes.size() && bytes[j] >= 0x20 && bytes[j] <= 0x2F) ++j;
      if (j >= bytes.size() || bytes[j] < 0x40 || bytes[j] > 0x7E) {
        return "unfinished CSI sequence" + at(i);
      }
      i = j + 1;
      continue;
    }
    if (b == '\a' || b == '\n' || b == '\r') {
      // The bell, and the line ends of the text printed after the end (the pty turns '\n'
      // into "\r\n").
      ++i;
      continue;
    }
    if (b < 0x20 || b == 0x7F) return "C0 control " + hex(b) + at(i);
    if (b < 0x80) {
      ++i;
      continue;
    }
    if (charset == crt::Charset::kAscii) return "byte " + hex(b) + " above 7F" + at(i);
    const size_t n = b >= 0xC2 && b <= 0xDF   ? 2
                     : b >= 0xE0 && b <= 0xEF ? 3
                     : b >= 0xF0 && b <= 0xF4 ? 4
                                              : 0;
    if (n == 0 || i + n > bytes.size()) return "broken UTF-8" + at(i);
    char32_t cp = b & (n == 2 ? 0x1F : n == 3 ? 0x0F : 0x07);
    for (size_t k = 1; k < n; ++k) {
      const auto c = static_cast<uint8_t>(bytes[i + k]);
      if ((c & 0xC0) != 0x80) return "broken UTF-8" + at(i);
      cp = cp << 6 | (c & 0x3F);
    }
    if ((n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000)) return "overlong UTF-8" + at(i);
    if (cp >= 0x80 && cp <= 0x9F) return "C1 control U+00" + hex(static_cast<unsigned>(cp)) + at(i);
    i += n;
  }
  return "";
}

// What a terminal back end in `charset` sends over a run: each screen as shown before a key
// read, then the last one, then the text left on the terminal after the end.
inline std::string TerminalStream(const RunResult& r, crt::Charset charset) {
  crt::StringSink sink;
  crt::ScreenWriter writer(sink);
  writer.SetCharset(charset);
  for (const crt::ScreenState& s : r.atKey) writer.Update(s);
  writer.Update(r.screen);
  return sink.data + crt::ScreenText(r.screen, charset);
}

}  // namespace harness
