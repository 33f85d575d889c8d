// Placeholder until the selector lands; its owner deletes this file.
#include "selector/filelist.h"
#include "selector/selector_keys.h"
#include "selector/selector_screen.h"
SelectorState Selector;
void CountDrives() {}
void ScanDirectory() {}
void DrawSelectorFrame() {}
void DrawRow() {}
void DrawCursorRow() {}
void DrawPage() {}
void RedrawSelector() {}
std::string TwoDigits(uint16_t) { return {}; }
std::string MonthName(uint16_t) { return {}; }
void SelectorLoop() {}
