// New files of the command line's host services: never written through a name already there,
// and staged outputs moved into place.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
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

host::StageStyle Style(bool unnamed) {
  host::StageStyle style;
  style.unnamed = unnamed;
  return style;
}

// Staged unnamed (where the file system has unnamed files) or under a hidden name: nothing
// shows a part of it, and placing it never goes through a name already there.
TEST(HostStage, StagesWithoutAVisibleNameAndPlacesWithoutLeavingAStagedFile) {
  for (const bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "unnamed" : "hidden name");
    harness::TempTree tree;
    const fs::path dir = tree.Dir("out");
    host::OutputDir held;
    ASSERT_EQ(held.Open(dir.string()), 0);
    host::StagedFile a, b, c, d;
    for (host::StagedFile* f : {&a, &b, &c, &d}) ASSERT_EQ(f->Create(held, Style(unnamed)), 0);
    ASSERT_EQ(a.Write({'1'}), 0);
    ASSERT_EQ(b.Write({'2'}), 0);
    ASSERT_EQ(c.Write({'3'}), 0);
    ASSERT_EQ(d.Write({'4'}), 0);
    for (host::StagedFile* f : {&a, &b, &c}) ASSERT_EQ(f->Close(), 0);
    if (unnamed) {
      EXPECT_TRUE(Names(dir).empty()) << "no name while staged";
      EXPECT_TRUE(a.Name().empty());
    } else {
      EXPECT_NE(a.Name(), b.Name());
      EXPECT_EQ(Names(dir), (std::set<std::string>{a.Name(), b.Name(), c.Name(), d.Name()}));
      EXPECT_TRUE(host::IsStageName(a.Name()));
    }

    std::ofstream(dir / "victim") << "keep";
    fs::create_symlink(dir / "victim", dir / "link.wav");
    fs::create_symlink(dir / "nowhere", dir / "dangling.wav");
    // Without replacing, an existing name (a link too, a dangling one) refuses it; the staged
    // file goes.
    EXPECT_EQ(a.Place("link.wav", false), EEXIST);
    EXPECT_EQ(b.Place("dangling.wav", false), EEXIST);
    EXPECT_FALSE(fs::exists(dir / "nowhere"));
    // Replacing, the link itself is replaced, never its target.
    ASSERT_EQ(c.Place("link.wav", true), 0);
    EXPECT_FALSE(fs::is_symlink(dir / "link.wav"));
    EXPECT_EQ(Read(dir / "link.wav"), "3");
    EXPECT_EQ(Read(dir / "victim"), "keep");
    // Placed while still being written (its writing not ended), into a folder below.
    fs::create_directory(dir / "sub");
    ASSERT_EQ(d.Place("sub/new.wav", false), 0);
    EXPECT_EQ(Read(dir / "sub" / "new.wav"), "4");
    EXPECT_EQ(Names(dir), (std::set<std::string>{"dangling.wav", "link.wav", "sub", "victim"}));
  }
}

// Another program's file appears at the name after the output was staged, before it is placed:
// it is never replaced without --force, and with it the output replaces it whole.
TEST(HostStage, AFileThatAppearsAtTheNameBeforePlacingIsOnlyReplacedWhenAsked) {
  for (const bool unnamed : {true, false}) {
    for (const bool replace : {false, true}) {
      SCOPED_TRACE(std::string(unnamed ? "unnamed" : "hidden name") +
                   (replace ? ", replacing" : ""));
      harness::TempTree tree;
      const fs::path dir = tree.Dir("out");
      host::OutputDir held;
      ASSERT_EQ(held.Open(dir.string()), 0);
      host::StagedFile f;
      ASSERT_EQ(f.Create(held, Style(unnamed)), 0);
      ASSERT_EQ(f.Write({'o', 'u', 'r', 's'}), 0);
      host::SetBeforePlaceHook([&] { std::ofstream(dir / "a.sf2") << "theirs"; });
      const int err = f.Place("a.sf2", replace);
      host::SetBeforePlaceHook({});
      EXPECT_EQ(err, replace ? 0 : EEXIST);
      EXPECT_EQ(Read(dir / "a.sf2"), replace ? "ours" : "theirs");
      EXPECT_EQ(Names(dir), std::set<std::string>{"a.sf2"});
    }
  }
}

// The mode of a new file is the one asked less the umask, staged either way.
TEST(HostStage, APlacedFileHasTheModeLessTheUmask) {
  for (const bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "unnamed" : "hidden name");
    harness::TempTree tree;
    const fs::path dir = tree.Dir("out");
    host::OutputDir held;
    ASSERT_EQ(held.Open(dir.string()), 0);
    const mode_t was = umask(027);
    host::StagedFile f;
    const int created = f.Create(held, Style(unnamed));
    umask(was);
    ASSERT_EQ(created, 0);
    ASSERT_EQ(f.Place("m.wav", false), 0);
    struct stat st {};
    ASSERT_EQ(stat((dir / "m.wav").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
  }
}

// The directory renamed (or replaced by a new one of its name) between staging and placing:
// nothing is placed, the failure says why, and the moved directory keeps nothing of ours.
TEST(HostStage, ADirectoryRenamedMidRunKeepsNoStagedFile) {
  for (const bool newDirAtTheName : {false, true}) {
    for (const bool unnamed : {true, false}) {
      SCOPED_TRACE(std::string(newDirAtTheName ? "replaced by a new directory" : "renamed") +
                   (unnamed ? ", unnamed" : ", hidden name"));
      harness::TempTree tree;
      const fs::path dir = tree.Dir("out");
      host::OutputDir held;
      ASSERT_EQ(held.Open(dir.string()), 0);
      ASSERT_EQ(held.MakeFolders("samples"), "");
      host::OutputDir samples;
      ASSERT_EQ(samples.OpenBelow(held, "samples"), 0);
      host::StagedFile top, below;
      ASSERT_EQ(top.Create(held, Style(unnamed)), 0);
      ASSERT_EQ(below.Create(samples, Style(unnamed)), 0);
      ASSERT_EQ(below.Write({'a', 'b'}), 0);
      ASSERT_EQ(below.Close(), 0);
      fs::rename(dir, tree.root() / "moved");
      if (newDirAtTheName) fs::create_directories(dir / "samples");
      EXPECT_EQ(held.Check(), host::kDirMoved);
      EXPECT_EQ(top.Place("a.sfz", false), host::kDirMoved);
      const int err = below.Place("a.wav", false);
      EXPECT_EQ(err, host::kDirMoved);
      EXPECT_EQ(host::ErrorText(err), "its directory was renamed or removed during the run");
      EXPECT_EQ(Names(tree.root() / "moved"), std::set<std::string>{"samples"});
      EXPECT_TRUE(Names(tree.root() / "moved" / "samples").empty());
      if (newDirAtTheName) {
        EXPECT_TRUE(Names(dir / "samples").empty());
      }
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
    ASSERT_EQ(unnamed.Create(held), 0);
    ASSERT_EQ(unnamed.Write({'u', 'n'}), 0);
    EXPECT_EQ(unnamed.Size(), 2u);
    EXPECT_TRUE(unnamed.Name().empty()) << "unnamed by default where the file system allows";
    EXPECT_TRUE(Names(dir).empty()) << "no name while written";
    ASSERT_EQ(unnamed.Place("u.sf2", false), 0);
    EXPECT_EQ(Read(dir / "u.sf2"), "un");
  }
  {
    host::StagedFile named;
    host::StageStyle style;
    style.prefix = ".u.sf2.";
    ASSERT_EQ(named.Create(held, style), 0);
    ASSERT_EQ(named.GiveName(), 0);
    EXPECT_EQ(named.Name().substr(0, 7), ".u.sf2.");
    EXPECT_EQ(named.Name().size(), 13u);
    EXPECT_TRUE(fs::exists(dir / named.Name()));
    // Another's hidden name, where the replacing move must not reach.
    EXPECT_EQ(named.Place("u.sf2", false), EEXIST);
    EXPECT_EQ(Names(dir), std::set<std::string>{"u.sf2"});
  }
  for (const bool unnamed : {true, false}) {
    host::StagedFile dropped;
    ASSERT_EQ(dropped.Create(held, Style(unnamed)), 0);
    ASSERT_EQ(dropped.Write({'d'}), 0);
    ASSERT_EQ(dropped.Close(), 0);
  }
  EXPECT_EQ(Names(dir), std::set<std::string>{"u.sf2"}) << "destroyed unplaced, it is gone";
}

// A process killed outright while its outputs are staged (SIGKILL cannot be caught) leaves
// nothing of them: not one still being written, nor finished ones waiting to be placed.
TEST(HostStage, AProcessKilledWhileStagingLeavesNothing) {
  harness::TempTree tree;
  const fs::path dir = tree.Dir("out");
  host::OutputDir held;
  ASSERT_EQ(held.Open(dir.string()), 0);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    host::StagedFile done, writing;
    const std::vector<uint8_t> block(1 << 16, 7);
    const bool ok = done.Create(held) == 0 && done.Write(block) == 0 && done.Close() == 0 &&
                    writing.Create(held) == 0 && writing.Write(block) == 0;
    const char c = ok ? 'y' : 'n';
    (void)!write(ready[1], &c, 1);
    for (;;) pause();
  }
  close(ready[1]);
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  close(ready[0]);
  EXPECT_TRUE(Names(dir).empty());
  kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_EQ(c, 'y');
  EXPECT_TRUE(Names(dir).empty());
}

// A process without the privilege to link a descriptor itself (any user's) names its unnamed
// files through /proc all the same. Run as root, the test becomes another user for that.
TEST(HostStage, AnUnprivilegedProcessPlacesItsUnnamedFiles) {
  harness::TempTree tree;
  const fs::path dir = tree.Dir("out");
  fs::permissions(dir, fs::perms::all);
  fs::permissions(tree.root(), fs::perms::others_exec, fs::perm_options::add);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
    host::OutputDir held;
    host::StagedFile f, g;
    if (held.Open(dir.string()) != 0 || f.Create(held) != 0 || g.Create(held) != 0) _exit(3);
    if (!f.Name().empty() || f.Write({'u'}) != 0 || f.Close() != 0) _exit(4);
    if (f.Place("u.wav", false) != 0 || g.Place("u.wav", true) != 0) _exit(5);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(Names(dir), std::set<std::string>{"u.wav"});
  EXPECT_EQ(Read(dir / "u.wav"), "") << "replaced by the second, empty one";
}

// Files made in worker processes are handed to the parent, which places them: unnamed ones
// travel as open files, so that nothing of them has a name before it is placed; those handed
// on and not taken, or held by a worker that dies, are gone. In one process (no workers) the
// same. Without unnamed files they travel by their hidden names.
TEST(HostWorkers, FilesHandedOnArePlacedByTheTakerOrGoneWithoutANameLeft) {
  for (const bool unnamed : {true, false}) {
    for (const unsigned workers : {3u, 0u}) {
      SCOPED_TRACE(std::string(unnamed ? "unnamed" : "hidden names") +
                   (workers ? ", workers" : ", one process"));
      harness::TempTree tree;
      const fs::path dir = tree.Dir("out");
      host::OutputDir held;
      ASSERT_EQ(held.Open(dir.string()), 0);
      host::StageAsWithoutUnnamedFiles(!unnamed);
      constexpr size_t kItems = 6;
      constexpr size_t kCrash = 4, kSpare = 5;  // a worker dies on one; one hands on a spare
      const auto work = [&](size_t i) {
        std::string tokens;
        for (int k = 0; k < (i == kSpare && unnamed ? 2 : 1); ++k) {
          host::StagedFile f;
          const std::string text = std::to_string(i);
          if (f.Create(held) != 0 || f.Write(text.data(), text.size()) != 0 || f.Close() != 0)
            return std::string("failed");
          tokens += (k ? " " : "") + f.HandOn();
        }
        if (i == kCrash && workers && unnamed) raise(SIGKILL);
        return tokens;
      };
      std::vector<std::string> placed;
      const auto arrived = [&](size_t i, std::string&& r, bool crashed) {
        if (crashed) return;
        host::StagedFile f;
        ASSERT_EQ(f.TakeOver(held, r.substr(0, r.find(' '))), 0) << r;
        EXPECT_EQ(f.Size(), std::to_string(i).size());
        ASSERT_EQ(f.Place(std::to_string(i) + ".wav", false), 0);
        placed.push_back(std::to_string(i) + ".wav");
      };
      if (workers) {
        ASSERT_EQ(host::RunWorkers(kItems, workers, work, arrived, {}), 0);
      } else {
        for (size_t i = 0; i < kItems; ++i) {
          arrived(i, work(i), false);
          host::DropHandedOn();
        }
      }
      host::StageAsWithoutUnnamedFiles(false);
      std::set<std::string> want(placed.begin(), placed.end());
      EXPECT_EQ(Names(dir), want);
      EXPECT_EQ(want.size(), workers && unnamed ? kItems - 1 : kItems);
      for (const std::string& n : want) EXPECT_EQ(Read(dir / n), n.substr(0, n.find('.')));
    }
  }
}

// Short of descriptors, with the limit already at its highest: the finished unnamed files are
// named and closed to make room, and every one is placed whole.
TEST(HostStage, ManyStagedFilesFitUnderALowDescriptorLimit) {
  harness::TempTree tree;
  const fs::path dir = tree.Dir("out");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const rlimit low{64, 64};
    if (setrlimit(RLIMIT_NOFILE, &low) != 0) _exit(2);
    host::OutputDir held;
    if (held.Open(dir.string()) != 0) _exit(3);
    constexpr int kFiles = 200;
    std::vector<std::unique_ptr<host::StagedFile>> files;
    for (int i = 0; i < kFiles; ++i) {
      files.push_back(std::make_unique<host::StagedFile>());
      const std::string text = std::to_string(i);
      if (files.back()->Create(held) != 0 || files.back()->Write(text.data(), text.size()) != 0 ||
          files.back()->Close() != 0)
        _exit(4);
    }
    for (int i = 0; i < kFiles; ++i)
      if (files[static_cast<size_t>(i)]->Place(std::to_string(i) + ".wav", false) != 0) _exit(5);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  const std::set<std::string> names = Names(dir);
  EXPECT_EQ(names.size(), 200u);
  for (int i : {0, 63, 199}) EXPECT_EQ(Read(dir / (std::to_string(i) + ".wav")), std::to_string(i));
  for (const std::string& n : names) EXPECT_FALSE(host::IsStageName(n)) << n;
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
  host::StagedFile parents;
  ASSERT_EQ(parents.Create(held, Style(false)), 0);
  std::ofstream(dir / ".torvek-1-2-3.tmp") << "another run's";
  std::ofstream(dir / "whole.wav") << "placed before";
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      host::CleanUpOnEndSignals();
      host::StagedFile a, b, c;
      a.Create(held, Style(false));
      b.Create(held, Style(false));
      b.Close();
      c.Create(held);
      c.GiveName();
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
              (std::set<std::string>{parents.Name(), ".torvek-1-2-3.tmp", "whole.wav"}));
    fs::rename(tree.root() / "moved", dir);
  }
}

}  // namespace
