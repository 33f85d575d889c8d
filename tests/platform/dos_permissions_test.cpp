// Directories the user may not list or search: changing into one fails with error 5 and leaves
// the current directory as it was, so the selector never stands in a directory it cannot show.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "harness/harness.h"
#include "harness/unprivileged.h"
#include "patchgen.h"
#include "selector/filelist.h"

namespace {

namespace fs = std::filesystem;
using harness::Keys;
namespace key = harness::key;

struct Locked {
  const char* dir;
  fs::perms perms;
};
// No read (it cannot be listed), no search (its files cannot be reached), neither.
constexpr Locked kLocked[] = {
    {"NOREAD", fs::perms::owner_exec | fs::perms::owner_write},
    {"NOSEARCH", fs::perms::owner_read | fs::perms::owner_write},
    {"NONE", fs::perms::none},
};

class LockedDirs : public ::testing::Test {
 protected:
  void SetUp() override {
    p.tree.File("TOP.PAT", patchgen::Build(patchgen::DemoPatches().front().second));
    p.tree.File("OPEN/IN.PAT", patchgen::Build(patchgen::DemoPatches().front().second));
    for (const Locked& l : kLocked) {
      p.tree.File(std::string(l.dir) + "/IN.PAT", {'x'});
    }
    harness::GiveToUnprivileged(p.tree.root());
    for (const Locked& l : kLocked) fs::permissions(p.tree.root() / l.dir, l.perms);
  }
  harness::Program p;
};

TEST_F(LockedDirs, ChangingIntoOneIsError5AndChangesNothing) {
  const int result = harness::RunUnprivileged([this] {
    harness::Fresh(p.config);
    int step = 1;
    for (const Locked& l : kLocked) {
      for (const std::string& path :
           {std::string(l.dir), "C:\\" + std::string(l.dir), "C:" + std::string(l.dir)}) {
        if (dos::ChDir(path) != dos::kAccessDenied) return step;
        if (dos::GetCurDir() != "C:\\") return step + 1;
        step += 2;
      }
    }
    // The drive's letter alone still leads to where it stood, and an open directory opens.
    if (dos::ChDir("C:") != dos::kOk || dos::GetCurDir() != "C:\\") return 50;
    if (dos::ChDir("OPEN") != dos::kOk || dos::GetCurDir() != "C:\\OPEN") return 51;
    return 0;
  });
  EXPECT_EQ(result, 0) << "failed at step " << result;
}

TEST_F(LockedDirs, TheSelectorStaysInTheDirectoryItShows) {
  // The list of C:\: BIN, NONE, NOREAD, NOSEARCH, OPEN, TOP.PAT, A:, C:. ENTER on each locked
  // directory (a failed change puts the bar back on the first entry), then on C:, which once led
  // back into the locked directory.
  const int result = harness::RunUnprivileged([this] {
    Keys keys{key::Home, key::Down, key::Enter};
    keys.Repeat(key::Down, 2).Then({key::Enter}).Repeat(key::Down, 3).Then({key::Enter});
    keys.Then({key::End, key::Enter});
    const harness::RunResult r = p.Run(keys.Then({key::Esc}));
    if (r.exitCode != 0) return 10;
    for (const crt::ScreenState& s : r.atKey) {
      if (harness::TextAt(s, 1, 2, 17) != "Current Dir: C:\\ ") return 11;
    }
    // Every list shown holds the whole directory, not the drives alone.
    for (const crt::ScreenState& s : r.atKey) {
      bool top = false;
      for (int row = 4; row <= 23; ++row)
        top = top || harness::RowText(s, row).find("TOP.PAT") != std::string::npos;
      if (!top) return 12;
    }
    return r.StartDirAfter == "C:\\" ? 0 : 13;
  });
  EXPECT_EQ(result, 0);
}

}  // namespace
