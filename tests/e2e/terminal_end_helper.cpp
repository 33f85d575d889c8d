// Takes the terminal as the program does, shows a line, waits for a key and then ends the way
// its argument names: "throw" lets an exception escape main, "abort" calls std::abort. The
// program itself has neither end on purpose; tests/e2e/signals.sh checks that both still give
// the terminal back.
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "console/crt.h"
#include "console/terminal.h"

int main(int argc, char** argv) {
  const std::string how = argc > 1 ? argv[1] : "";
  std::string why;
  std::unique_ptr<crt::Backend> terminal = crt::OpenTerminalBackend(&why);
  if (!terminal) {
    std::fprintf(stderr, "terminal_end_helper: %s\n", why.c_str());
    return 2;
  }
  crt::Init(std::move(terminal));
  crt::WriteLn("HELPER READY " + how);
  (void)crt::ReadKey();
  if (how == "throw") throw std::runtime_error("an exception nobody catches");
  if (how == "abort") std::abort();
  crt::Done();
  return 0;
}
