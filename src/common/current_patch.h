// The patch file the reader, the detail screen, the card preview and the writers work on, by
// its DOS name in the current directory: the selector's entry opened last, or the command
// line's input. Kept here, so that none of them has to know the selector to learn it.
#pragma once

#include <string>

// Makes `dosName` the current patch.
void SelectPatch(std::string dosName);
const std::string& CurrentPatchName();
