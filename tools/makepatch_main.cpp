// makepatch DIR: writes the demo patches into DIR (which must exist).
#include <cstdio>
#include <string>

#include "patchgen.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: makepatch DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  int failures = 0;
  for (const auto& [name, spec] : patchgen::DemoPatches()) {
    const std::string path = dir + "/" + name;
    if (!patchgen::WriteFile(path, patchgen::Build(spec))) {
      std::fprintf(stderr, "makepatch: cannot write %s\n", path.c_str());
      ++failures;
    }
  }
  return failures == 0 ? 0 : 1;
}
