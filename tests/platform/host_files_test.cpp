// New files of the command line's host services: never written through a name already there,
// and staged outputs moved into place.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "harness/harness.h"
#include "host/host.h"

namespace fs = std::filesystem;

namespace {

std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(HostWriteNewFile, WritesANewNameAndRefusesEveryNameAlreadyThere) {
  harness::TempTree tree;
  const fs::path dir = tree.Dir("out");
  const std::vector<uint8_t> bytes = {'R', 'I', 'F', 'F', 0, 0xFF};

  ASSERT_EQ(host::WriteNewFile((dir / "new.sf2").string(), bytes), 0);
  EXPECT_EQ(Read(dir / "new.sf2"), std::string("RIFF\0\xFF", 6));

  std::ofstream(dir / "victim") << "keep";
  fs::create_symlink(dir / "victim", dir / "link.sf2");
  fs::create_hard_link(dir / "victim", dir / "hard.sf2");
  fs::create_symlink(dir / "nowhere", dir / "dangling.sf2");
  for (const char* name : {"new.sf2", "link.sf2", "hard.sf2", "dangling.sf2"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(host::WriteNewFile((dir / name).string(), bytes), EEXIST);
  }
  EXPECT_EQ(Read(dir / "victim"), "keep");
  EXPECT_FALSE(fs::exists(dir / "nowhere"));
  EXPECT_EQ(host::WriteNewFile((dir / "missing" / "x.sf2").string(), bytes), ENOENT);
}

TEST(HostStage, StagesHiddenBesideAndPlacesWithoutLeavingAStagedFile) {
  harness::TempTree tree;
  const fs::path dir = tree.Dir("out");
  std::string a, b;
  ASSERT_EQ(host::Stage(dir.string(), {'1'}, a), 0);
  ASSERT_EQ(host::Stage(dir.string(), {'2'}, b), 0);
  EXPECT_NE(a, b);
  EXPECT_EQ(fs::path(a).parent_path(), dir);
  EXPECT_EQ(fs::path(a).filename().string().front(), '.') << "a staged file is hidden";

  std::ofstream(dir / "victim") << "keep";
  fs::create_symlink(dir / "victim", dir / "link.wav");
  // Without replacing, an existing name (a link too) refuses the move; the staged file goes.
  EXPECT_EQ(host::Place(a, (dir / "link.wav").string(), false), EEXIST);
  EXPECT_FALSE(fs::exists(a));
  // Replacing, the link itself is replaced, never its target.
  ASSERT_EQ(host::Place(b, (dir / "link.wav").string(), true), 0);
  EXPECT_FALSE(fs::is_symlink(dir / "link.wav"));
  EXPECT_EQ(Read(dir / "link.wav"), "2");
  EXPECT_EQ(Read(dir / "victim"), "keep");
  EXPECT_FALSE(fs::exists(b));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);
}

}  // namespace
