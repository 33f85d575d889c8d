// The patch detail screen and the print operations it shares with the batch rip.
#pragma once

#include <cstdint>
#include <string_view>

void ShowPatchDetails();
void DescribeModes();
void PrintLabel(std::string_view text);
void PrintValue(std::string_view text);
void PrintNumber(int32_t n);
void PrintKey(std::string_view text);
