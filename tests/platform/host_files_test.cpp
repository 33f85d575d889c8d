// New files of the command line's host services: never written through a name already there,
// and staged outputs moved into place.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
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

std::set<std::string> Names(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

TEST(HostStage, StagesHiddenBesideAndPlacesWithoutLeavingAStagedFile) {
  harness::TempTree tree;
  const fs::path dir = tree.Dir("out");
  host::OutputDir held;
  ASSERT_EQ(held.Open(dir.string()), 0);
  std::string a, b;
  ASSERT_EQ(host::Stage(held, {'1'}, a), 0);
  ASSERT_EQ(host::Stage(held, {'2'}, b), 0);
  EXPECT_NE(a, b);
  EXPECT_TRUE(fs::exists(dir / a));
  EXPECT_EQ(a.front(), '.') << "a staged file is hidden";
  EXPECT_TRUE(host::IsStageName(a));

  std::ofstream(dir / "victim") << "keep";
  fs::create_symlink(dir / "victim", dir / "link.wav");
  // Without replacing, an existing name (a link too) refuses the move; the staged file goes.
  EXPECT_EQ(host::Place(held, a, "link.wav", false), EEXIST);
  EXPECT_FALSE(fs::exists(dir / a));
  // Replacing, the link itself is replaced, never its target.
  ASSERT_EQ(host::Place(held, b, "link.wav", true), 0);
  EXPECT_FALSE(fs::is_symlink(dir / "link.wav"));
  EXPECT_EQ(Read(dir / "link.wav"), "2");
  EXPECT_EQ(Read(dir / "victim"), "keep");
  EXPECT_EQ(Names(dir), (std::set<std::string>{"link.wav", "victim"}));
}

// The directory renamed (or replaced by a new one of its name) between staging and placing:
// nothing is placed, the failure says why, and the moved directory keeps nothing of ours.
TEST(HostStage, ADirectoryRenamedMidRunKeepsNoStagedFile) {
  struct Case {
    const char* what;
    bool newDirAtTheName;
    bool streamed;
  } cases[] = {{"renamed, staged whole", false, false},
               {"renamed, written piece by piece", false, true},
               {"replaced by a new directory, staged whole", true, false},
               {"replaced by a new directory, written piece by piece", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    harness::TempTree tree;
    const fs::path dir = tree.Dir("out");
    host::OutputDir held;
    ASSERT_EQ(held.Open(dir.string()), 0);
    ASSERT_EQ(held.MakeFolders("samples"), "");
    host::OutputDir samples;
    ASSERT_EQ(samples.OpenBelow(held, "samples"), 0);
    std::string staged;
    host::StagedFile file;
    if (c.streamed) {
      ASSERT_EQ(file.Create(samples), 0);
      ASSERT_EQ(file.Write({'a', 'b'}), 0);
      ASSERT_EQ(file.Close(), 0);
    } else {
      ASSERT_EQ(host::Stage(held, {'x'}, staged), 0);
    }
    fs::rename(dir, tree.root() / "moved");
    if (c.newDirAtTheName) fs::create_directories(dir / "samples");
    EXPECT_EQ(held.Check(), host::kDirMoved);
    const int err =
        c.streamed ? file.Place("a.wav", false) : host::Place(held, staged, "a.sfz", false);
    EXPECT_EQ(err, host::kDirMoved);
    EXPECT_EQ(host::ErrorText(err), "its directory was renamed or removed during the run");
    EXPECT_EQ(Names(tree.root() / "moved"), std::set<std::string>{"samples"});
    EXPECT_TRUE(Names(tree.root() / "moved" / "samples").empty());
    if (c.newDirAtTheName) {
      EXPECT_TRUE(Names(dir / "samples").empty());
    }
  }
}

TEST(HostStage, AStagedFileIsUnnamedOrHiddenUntilPlacedAndRemovedUnlessPlaced) {
  harness::TempTree tree;
  const fs::path dir = tree.Dir("out");
  host::OutputDir held;
  ASSERT_EQ(held.Open(dir.string()), 0);
  {
    host::StagedFile unnamed;
    host::StageStyle style;
    style.unnamed = true;
    ASSERT_EQ(unnamed.Create(held, style), 0);
    ASSERT_EQ(unnamed.Write({'u', 'n'}), 0);
    EXPECT_EQ(unnamed.Size(), 2u);
    if (unnamed.Name().empty()) {
      EXPECT_TRUE(Names(dir).empty()) << "no name while written";
    }
    ASSERT_EQ(unnamed.Place("u.sf2", false), 0);
    EXPECT_EQ(Read(dir / "u.sf2"), "un");
  }
  {
    host::StagedFile named;
    host::StageStyle style;
    style.prefix = ".u.sf2.";
    ASSERT_EQ(named.Create(held, style), 0);
    EXPECT_EQ(named.Name().substr(0, 7), ".u.sf2.");
    EXPECT_EQ(named.Name().size(), 13u);
    EXPECT_TRUE(fs::exists(dir / named.Name()));
    // Another's hidden name, where the replacing move must not reach.
    EXPECT_EQ(named.Place("u.sf2", false), EEXIST);
    EXPECT_EQ(Names(dir), std::set<std::string>{"u.sf2"});
  }
  {
    host::StagedFile dropped;
    ASSERT_EQ(dropped.Create(held), 0);
    ASSERT_EQ(dropped.Write({'d'}), 0);
  }
  EXPECT_EQ(Names(dir), std::set<std::string>{"u.sf2"}) << "destroyed unplaced, it is gone";
}

// A file written in place (not staged) whose directory is renamed before it is complete is
// removed from where the directory went.
TEST(HostStage, SettleRemovesAFileWrittenIntoAMovedDirectory) {
  harness::TempTree tree;
  const fs::path dir = tree.Dir("out");
  host::OutputDir held;
  ASSERT_EQ(held.Open(dir.string()), 0);
  std::ofstream(dir / "kept.wav") << "k";
  EXPECT_EQ(host::Settle(held, "kept.wav"), 0);
  std::ofstream(dir / "late.wav") << "l";
  fs::rename(dir, tree.root() / "moved");
  EXPECT_EQ(host::Settle(held, "late.wav"), host::kDirMoved);
  EXPECT_EQ(Names(tree.root() / "moved"), std::set<std::string>{"kept.wav"});
}

// An end signal removes the guarded file and the staged files of this process, in the
// directories held open wherever they went; a worker process (here the child) removes its own
// only, since its parent places the others.
TEST(HostStage, AnEndSignalRemovesTheGuardedFileAndThisProcesssStagedFiles) {
  harness::TempTree tree;
  const fs::path dir = tree.Dir("out");
  host::OutputDir held;
  ASSERT_EQ(held.Open(dir.string()), 0);
  std::string parents;
  ASSERT_EQ(host::Stage(held, {'p'}, parents), 0);
  std::ofstream(dir / ".torvek-1-2-3.tmp") << "another run's";
  std::ofstream(dir / "whole.wav") << "placed before";
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      host::CleanUpOnEndSignals();
      std::string a, b;
      host::Stage(held, {'a'}, a);
      host::Stage(held, {'b'}, b, "0123abcd");
      std::ofstream(dir / "half.wav") << "half";
      host::GuardFile(held, "half.wav");
      fs::rename(dir, tree.root() / "moved");
      raise(sig);
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig);
    EXPECT_EQ(Names(tree.root() / "moved"),
              (std::set<std::string>{parents, ".torvek-1-2-3.tmp", "whole.wav"}));
    fs::rename(tree.root() / "moved", dir);
  }
}

}  // namespace
