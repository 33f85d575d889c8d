// Painting the file selector: frame, list rows and the highlight bar.
#pragma once

#include <cstdint>
#include <string>

// The rows of the list window: 20 on the classic screen, one less at 24 rows, more on a taller
// terminal; the key help stays on the last two rows.
int ListRows();
// Columns the screen has beyond the classic 80; the long-name column takes them.
int ExtraCols();

void DrawSelectorFrame();
void DrawKeyHelp();  // the last two rows
// Gives the first key-help row back after the notice of what was written; the list's window,
// cursor and colours stay as they were.
void ClearWrittenNotice();
void DrawRow();
void DrawCursorRow();
void DrawPage();
void RedrawSelector();
std::string TwoDigits(uint16_t n);
std::string MonthName(uint16_t month);
