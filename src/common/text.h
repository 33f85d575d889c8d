// Fixed-length texts: every stored text has a maximum length and is cut when stored.
#pragma once

#include <string>
#include <string_view>

#include "common/version.h"

inline std::string Cut(std::string_view s, size_t max) {
  return std::string(s.substr(0, max));
}

inline char UpCase(int c) {
  return static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
}

// The program's name and version, as the help screen and the selector's title line show it.
inline constexpr std::string_view kTitleLine =
    "TORVEK v" TORVEK_VERSION " - UltraSound patch viewer and sample converter";
