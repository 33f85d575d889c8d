#include "common/print_ops.h"

#include "console/crt.h"

void PrintLabel(std::string_view text) {
  crt::TextColor(2);
  crt::Write(text);
}

void PrintValue(std::string_view text) {
  crt::TextColor(6);
  // Values come from files: no byte of them may move the cursor.
  crt::WriteGlyphs(text);
  crt::WriteLn();
}

void PrintNumber(int32_t n) {
  crt::TextColor(6);
  crt::WriteNum(n);
  crt::WriteLn();
}

void PrintKey(std::string_view text) {
  crt::TextColor(12);
  crt::Write(text);
}

void PrintKeyHelp(std::string_view key, std::string_view text) {
  crt::TextColor(3);
  crt::Write("Press '");
  PrintKey(key);
  crt::TextColor(3);
  crt::Write(text);
}
