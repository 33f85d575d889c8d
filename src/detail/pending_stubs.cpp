// Placeholder until the detail screen lands; its owner deletes this file.
#include "detail/detail.h"
void ShowPatchDetails() {}
void DescribeModes() {}
void PrintLabel(std::string_view) {}
void PrintValue(std::string_view) {}
void PrintNumber(int32_t) {}
void PrintKey(std::string_view) {}
