/*
 * Keeps one program-wide patch name, empty until SelectPatch first sets it.
 */
#include "common/current_patch.h"

#include <utility>

namespace {
std::string current;
}  // namespace

void SelectPatch(std::string dosName) {
  current = std::move(dosName);
}

const std::string& CurrentPatchName() {
  return current;
}
