/*
 * Runs shell commands for tests and hands back what the shell reports: Have keeps only success or
 * failure, Sh also the text.
 */
#include "harness/commands.h"

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>

namespace harness {

bool Have(const std::string& tool) {
  return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

std::pair<int, std::string> Sh(const std::string& cmd) {
  std::string out;
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  if (p == nullptr) return {-1, out};
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // Closed only after the read loop has drained the pipe, so a command with much output can
  // finish.
  const int status = pclose(p);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

}  // namespace harness
