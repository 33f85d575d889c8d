// The print operations of the detail screen, shared with the batch prompt and the instrument
// export. Each sets its own text colour, which stays set afterwards.
#pragma once

#include <cstdint>
#include <string_view>

void PrintLabel(std::string_view text);  // green, no line end
void PrintValue(std::string_view text);  // brown, line end
void PrintNumber(int32_t n);             // brown, decimal without leading spaces, line end
void PrintKey(std::string_view text);    // light red, no line end
// A key help line without its line end: cyan "Press '", the key in light red, then `text` in
// cyan.
void PrintKeyHelp(std::string_view key, std::string_view text);
