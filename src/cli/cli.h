// The command-line face: `torvek list|check|convert ...`, --help and --version, beside the
// full screen. It needs no terminal, card or settings record and reads no key.
#pragma once

#include <string>
#include <vector>

namespace cli {

struct Launch {
  bool fullScreen = false;  // the arguments are the full screen's: start it
  int exitCode = 0;         // otherwise: the command's exit code
};

// Runs the command that `args` (without the program name) names, or says that they are the
// full screen's (none, "-?", "-D", "-d", or a directory to start the selector in).
Launch Run(const std::vector<std::string>& args);

}  // namespace cli
