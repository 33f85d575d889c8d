// Outside tools run from tests and benchmarks through the shell.
#pragma once

#include <string>
#include <utility>

namespace harness {

// Whether `tool` is on the PATH.
bool Have(const std::string& tool);
// Runs a shell command; its exit status (-1 when it did not run or did not exit) and its
// standard output and error together.
std::pair<int, std::string> Sh(const std::string& cmd);

}  // namespace harness
