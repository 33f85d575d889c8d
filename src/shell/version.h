// The program's name and version as its title line and help screen show them.
#pragma once

#include <string_view>

inline constexpr std::string_view kTitleLine =
    "TORVEK v1.1 - UltraSound Patch Viewer, Player & Sample Converter";
