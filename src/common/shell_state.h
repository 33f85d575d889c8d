// The shell's state, which the start-up sequence sets and the save directories read.
#pragma once

#include <string>

struct ShellState {
  std::string StartDir;  // at most 67 characters; set once at start
  std::string FirstArg;  // "-?", "-D", "-d" or anything else
};
extern ShellState Shell;
