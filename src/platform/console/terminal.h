// The terminal back end: shows the logical screen on the user's terminal (/dev/tty) and reads
// its keys.
#pragma once

#include <memory>
#include <string>

#include "console/cp437.h"
#include "console/crt.h"

namespace crt {

// Opens /dev/tty, puts it into the program's mode (raw, alternate screen, autowrap off) and
// installs the handlers that restore it on every end. Null, with a one-line reason in `error`,
// when there is no terminal.
std::unique_ptr<Backend> OpenTerminalBackend(std::string* error);

// The text the logical screen shows, for the terminal after the program: rows up to the last
// one that is not blank, each without trailing blanks, glyphs in `charset`, one '\n' per row.
std::string ScreenText(const ScreenState& s, Charset charset = Charset::kUtf8);

// The charset of the user's locale (LC_ALL, LC_CTYPE, LANG): UTF-8 glyphs only where the
// locale's character set is UTF-8, printable ASCII elsewhere, the C locale included.
Charset LocaleCharset();

}  // namespace crt
