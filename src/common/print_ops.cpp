/*
 * Writes coloured pieces of text to the console, one crt call after another, without restoring the
 * previous colour.
 */
#include "common/print_ops.h"

#include "console/crt.h"

void PrintLabel(std::string_view text) {
  crt::TextColor(crt::kGreen);
  crt::Write(text);
}

void PrintValue(std::string_view text) {
  crt::TextColor(crt::kBrown);
  // Values come from files: no byte of them may move the cursor.
  crt::WriteGlyphs(text);
  crt::WriteLn();
}

void PrintNumber(int32_t n) {
  crt::TextColor(crt::kBrown);
  crt::WriteNum(n);
  crt::WriteLn();
}

void PrintKey(std::string_view text) {
  crt::TextColor(crt::kLightRed);
  crt::Write(text);
}

void PrintKeyHelp(std::string_view key, std::string_view text) {
  crt::TextColor(crt::kCyan);
  crt::Write("Press '");
  PrintKey(key);
  // PrintKey has left light red set, so cyan must be chosen again for the rest of the line.
  crt::TextColor(crt::kCyan);
  crt::Write(text);
}
