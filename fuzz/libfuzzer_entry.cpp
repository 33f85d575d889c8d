// libFuzzer's entry for one target, named when the target is built (TORVEK_FUZZ_TARGET).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fuzz_support.h"

namespace {
fuzz::Entry Chosen() {
  for (const fuzz::Target& t : fuzz::Targets()) {
    if (std::strcmp(t.name, TORVEK_FUZZ_TARGET) == 0) return t.entry;
  }
  std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const fuzz::Entry entry = Chosen();
  try {
    return entry(data, size);
  } catch (const fuzz::Violation& v) {
    std::fprintf(stderr, "property violated: %s\n", v.what());
    std::abort();
  }
}
