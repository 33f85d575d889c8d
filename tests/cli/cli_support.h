// Runs the real binary's subcommands with standard streams in files and no terminal.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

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

// The binary the commands run. A test that drops root's privileges calls ShareBinary() first:
// the build tree may lie in a directory only root may enter, so the unprivileged user runs a
// copy placed where every user can reach it, removed when the test process ends.
inline std::string& BinaryPath() {
  static std::string path = TORVEK_BINARY;
  return path;
}

inline void ShareBinary() {
  if (geteuid() != 0 || BinaryPath() != TORVEK_BINARY) return;
  struct Shared {
    std::string dir;
    ~Shared() {
      std::error_code ec;
      if (!dir.empty()) fs::remove_all(dir, ec);
    }
  };
  static Shared shared;
  char dir[] = "/tmp/torvek-shared-XXXXXX";
  if (mkdtemp(dir) == nullptr || chmod(dir, 0755) != 0) return;
  shared.dir = dir;
  const fs::path copy = fs::path(dir) / "torvek";
  std::error_code ec;
  fs::copy_file(TORVEK_BINARY, copy, ec);
  if (ec || chmod(copy.c_str(), 0755) != 0) return;
  BinaryPath() = copy.string();
}

// The binary with `args`, from the directory `cwd`; `shell` (such as "ulimit -f 64") runs first
// in the same shell. Stdin from /dev/null or, given `piped`, through a pipe from that file;
// stdout into a file or, given `pipedOut`, through a pipe into that one (then `out` stays
// empty).
inline Result Torvek(const std::vector<std::string>& args, const fs::path& cwd,
                     const fs::path& scratch, const std::string& shell = {},
                     const fs::path& piped = {}, const fs::path& pipedOut = {}) {
  const fs::path out = scratch / ".stdout", err = scratch / ".stderr", code = scratch / ".code";
  std::string run = piped.empty() ? "" : "cat " + Quote(piped.string()) + " | ";
  run += Quote(BinaryPath());
  for (const std::string& a : args) run += " " + Quote(a);
  if (piped.empty()) run += " </dev/null";
  run += " 2>" + Quote(err.string());
  std::string cmd = "cd " + Quote(cwd.string()) + " && " + (shell.empty() ? "" : shell + " && ");
  if (pipedOut.empty()) {
    cmd += run + " >" + Quote(out.string()) + "; echo $? >" + Quote(code.string());
  } else {
    cmd += "{ " + run + "; echo $? >" + Quote(code.string()) + "; } | cat >" +
           Quote(pipedOut.string());
  }
  std::system(cmd.c_str());
  Result r;
  const std::string c = Slurp(code);
  r.code = c.empty() ? -1 : std::atoi(c.c_str());
  r.out = Slurp(out);
  r.err = Slurp(err);
  fs::remove(out);
  fs::remove(err);
  fs::remove(code);
  return r;
}

}  // namespace clitest
