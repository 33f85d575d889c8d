// Runs the real binary's subcommands with standard streams in files and no terminal.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace clitest {

namespace fs = std::filesystem;

struct Result {
  int code = -1;
  std::string out, err;
};

inline std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

inline std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The binary with `args`, from the directory `cwd`, stdin from /dev/null; `shell` (such as
// "ulimit -f 64") runs first in the same shell.
inline Result Torvek(const std::vector<std::string>& args, const fs::path& cwd,
                     const fs::path& scratch, const std::string& shell = {}) {
  std::string cmd = "cd " + Quote(cwd.string()) + " && " + (shell.empty() ? "" : shell + " && ") +
                    Quote(TORVEK_BINARY);
  for (const std::string& a : args) cmd += " " + Quote(a);
  const fs::path out = scratch / ".stdout", err = scratch / ".stderr";
  cmd += " </dev/null >" + Quote(out.string()) + " 2>" + Quote(err.string());
  const int status = std::system(cmd.c_str());
  Result r;
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = Slurp(out);
  r.err = Slurp(err);
  fs::remove(out);
  fs::remove(err);
  return r;
}

}  // namespace clitest
