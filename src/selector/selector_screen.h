// Painting the file selector: frame, list rows and the highlight bar.
#pragma once

#include <cstdint>
#include <string>

void DrawSelectorFrame();
void DrawRow();
void DrawCursorRow();
void DrawPage();
void RedrawSelector();
std::string TwoDigits(uint16_t n);
std::string MonthName(uint16_t month);
