// Created files replace names, never what a link leads to; opens never block on a FIFO; the
// write-behind of created files keeps every byte; listings follow changes made behind our back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <random>
#include <thread>

#include "dos_fixture.h"

namespace {

using dostest::DosTree;
using dostest::ListAll;
namespace fs = std::filesystem;

class DosLinks : public DosTree {
 protected:
  void SetUp() override {
    DosTree::SetUp();
    MakeFile("pats/piano.pat", "the patch");
    MakeFile("other.txt", "another file");
    MakeDir("out");
    Boot();
  }
  // Creates `dos` and writes `text` into it.
  void CreateWith(const char* dos, const std::string& text) {
    dos::Handle h;
    ASSERT_EQ(dos::Create(dos, h), 0) << dos;
    ASSERT_EQ(dos::Write(h, text.data(), static_cast<uint32_t>(text.size())), 0);
    ASSERT_EQ(dos::Close(h), 0);
  }
};

TEST_F(DosLinks, CreateReplacesTheNameNeverWhatItLeadsTo) {
  struct Case {
    const char* what;
    bool symbolic;
    const char* target;  // relative to the tree
  };
  const Case cases[] = {
      {"symbolic link to another file", true, "other.txt"},
      {"hard link to another file", false, "other.txt"},
      {"symbolic link to the patch being read", true, "pats/piano.pat"},
      {"hard link to the patch being read", false, "pats/piano.pat"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string before = Slurp(c.target);
    fs::remove(Host("out/PIANO0.WAV"));
    if (c.symbolic) {
      fs::create_symlink(Host(c.target), Host("out/PIANO0.WAV"));
    } else {
      fs::create_hard_link(Host(c.target), Host("out/PIANO0.WAV"));
    }
    // The patch is open for reading while its output is made, as in a conversion.
    dos::Handle patch;
    ASSERT_EQ(dos::OpenRead("C:\\PATS\\PIANO.PAT", patch), 0);
    CreateWith("C:\\OUT\\PIANO0.WAV", "converted");
    char buf[9] = {};
    EXPECT_EQ(dos::Read(patch, buf, 9), 0);
    EXPECT_EQ(std::string(buf, 9), "the patch");
    EXPECT_EQ(dos::Close(patch), 0);

    EXPECT_EQ(Slurp(c.target), before);
    EXPECT_FALSE(fs::is_symlink(Host("out/PIANO0.WAV")));
    EXPECT_EQ(Slurp("out/PIANO0.WAV"), "converted");
    EXPECT_EQ(fs::hard_link_count(Host(c.target)), 1u);
    EXPECT_EQ(ListAll("C:\\OUT\\*.WAV"), std::vector<std::string>{"PIANO0.WAV"});
  }
}

// A read-only file behind a link is still not replaced, as DOS refuses to replace one.
TEST_F(DosLinks, ALinkToAReadOnlyFileIsNotReplaced) {
  MakeFile("ro.txt", "keep");
  fs::permissions(Host("ro.txt"), fs::perms::owner_read);
  fs::create_symlink(Host("ro.txt"), Host("out/X.WAV"));
  dos::FlushNameCache();
  dos::Handle h;
  EXPECT_EQ(dos::Create("C:\\OUT\\X.WAV", h), dos::kAccessDenied);
  EXPECT_TRUE(fs::is_symlink(Host("out/X.WAV")));
  EXPECT_EQ(Slurp("ro.txt"), "keep");
}

// The name of a patch, a symbolic link, whose target flips between a file and a FIFO while the
// patch is opened again and again: an open either reads the file or fails with 5, never blocks.
TEST_F(DosLinks, AFifoSwappedInForAPatchNeverBlocks) {
  MakeFile("store/real.pat", "patch bytes");
  ASSERT_EQ(mkfifo(Host("store/fifo").c_str(), 0644), 0);
  fs::create_symlink(Host("store/real.pat"), Host("pats/swap.pat"));
  dos::FlushNameCache();
  std::atomic<bool> stop{false};
  std::thread flipper([&] {
    while (!stop) {
      renameat2(AT_FDCWD, Host("store/real.pat").c_str(), AT_FDCWD, Host("store/fifo").c_str(),
                RENAME_EXCHANGE);
    }
  });
  auto opener = std::async(std::launch::async, [&] {
    int opened = 0;
    for (int i = 0; i < 20000; ++i) {
      dos::Handle h;
      int err = dos::OpenRead("C:\\PATS\\SWAP.PAT", h);
      if (err == 0) {
        ++opened;
        dos::Close(h);
      } else if (err != dos::kAccessDenied) {
        return -err;
      }
    }
    return opened;
  });
  const bool ended = opener.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  stop = true;
  flipper.join();
  if (!ended) {
    // Let the blocked open go: a writer on the FIFO, wherever it is now.
    for (const char* p : {"store/real.pat", "store/fifo"}) {
      int fd = open(Host(p).c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) close(fd);
    }
  }
  const int result = opener.get();
  EXPECT_TRUE(ended) << "an open blocked on the FIFO";
  EXPECT_GE(result, 0) << "an open failed with " << -result;
}

// Created files go through a buffer; whatever the mix of writes, seeks, truncations and reads,
// the file ends up as the same operations leave a plain file, also far past the buffer's size.
TEST_F(DosLinks, WriteBehindKeepsEveryByte) {
  std::mt19937 rng(1234);
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    // Half the rounds as on a file system short of room, where room is reserved ahead and what
    // was reserved past the end is given back.
    dos::FaultPlan plan;
    plan.scarceRoom = round % 2 == 1;
    dos::PlanFaults(plan);
    dos::Handle h;
    ASSERT_EQ(dos::Create("C:\\OUT\\MIX.BIN", h), 0);
    std::string model;
    uint32_t pos = 0;
    for (int op = 0; op < 60; ++op) {
      const int kind = static_cast<int>(rng() % 10);
      if (kind < 5) {  // a write: a field, a block, or more than the buffer holds
        const uint32_t sizes[] = {1, 4, 27, 80, 8000, 16000, 300000};
        const uint32_t n = sizes[rng() % 7];
        std::string bytes(n, '\0');
        for (char& b : bytes) b = static_cast<char>(rng());
        ASSERT_EQ(dos::Write(h, bytes.data(), n), 0);
        if (model.size() < pos + n) model.resize(pos + n, '\0');
        model.replace(pos, n, bytes);
        pos += n;
      } else if (kind < 8) {  // a seek, within the file or past its end
        pos = static_cast<uint32_t>(rng() % (model.size() + 70000));
        ASSERT_EQ(dos::Seek(h, pos), 0);
      } else if (kind < 9) {
        ASSERT_EQ(dos::Truncate(h), 0);
        model.resize(pos, '\0');
      } else if (pos + 10 <= model.size()) {
        char buf[10];
        ASSERT_EQ(dos::Read(h, buf, 10), 0);
        ASSERT_EQ(std::string(buf, 10), model.substr(pos, 10));
        pos += 10;
      }
      uint32_t size = 0;
      ASSERT_EQ(dos::FileSize(h, size), 0);
      ASSERT_EQ(size, model.size());
    }
    ASSERT_EQ(dos::Close(h), 0);
    ASSERT_EQ(Slurp("out/MIX.BIN"), model);
    struct stat st {};
    ASSERT_EQ(stat(Host("out/MIX.BIN").c_str(), &st), 0);
    EXPECT_LE(static_cast<uint64_t>(st.st_blocks) * 512, (model.size() + 4095) / 4096 * 4096 + 4096)
        << "room reserved past the end was kept";
  }
}

// Changes made by others show at once, however recent the directory's last change and our own.
TEST_F(DosLinks, ListingsFollowChangesMadeBehindOurBack) {
  MakeDir("fresh");
  EXPECT_EQ(ListAll("C:\\FRESH\\*.*"), (std::vector<std::string>{".", ".."}));
  MakeFile("fresh/one.txt");
  EXPECT_EQ(ListAll("C:\\FRESH\\*.TXT"), std::vector<std::string>{"ONE.TXT"});
  for (int i = 0; i < 50; ++i) {
    SCOPED_TRACE(i);
    const std::string own = "C:\\FRESH\\OWN" + std::to_string(i) + ".TXT";
    CreateWith(own.c_str(), "ours");
    const std::string theirs = "fresh/their" + std::to_string(i) + ".txt";
    MakeFile(theirs);  // right after our own create
    dos::Handle h;
    ASSERT_EQ(dos::OpenRead("C:\\FRESH\\THEIR" + std::to_string(i) + ".TXT", h), 0);
    ASSERT_EQ(dos::Close(h), 0);
    fs::rename(Host(theirs), Host("fresh/moved.txt"));
    EXPECT_EQ(dos::OpenRead("C:\\FRESH\\THEIR" + std::to_string(i) + ".TXT", h),
              dos::kFileNotFound);
    ASSERT_EQ(dos::OpenRead("C:\\FRESH\\MOVED.TXT", h), 0);
    ASSERT_EQ(dos::Close(h), 0);
  }
  // A change whose directory time is then set back is seen all the same.
  struct stat before {};
  ASSERT_EQ(stat(Host("fresh").c_str(), &before), 0);
  EXPECT_EQ(ListAll("C:\\FRESH\\ONE.TXT"), std::vector<std::string>{"ONE.TXT"});
  fs::remove(Host("fresh/one.txt"));
  MakeFile("fresh/two.txt");
  timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, Host("fresh").c_str(), times, 0), 0);
  EXPECT_EQ(ListAll("C:\\FRESH\\ONE.TXT"), std::vector<std::string>{});
  EXPECT_EQ(ListAll("C:\\FRESH\\TWO.TXT"), std::vector<std::string>{"TWO.TXT"});
}

// An unattended run spares the checks of its directories' stamps: its own creates show at
// once, and what someone else changes behind its back shows, at the latest, once the outermost
// run has ended; a name taken meanwhile is then replaced by our create, as any existing name is.
TEST_F(DosLinks, AnUnattendedRunTakesUpOutsideChangesWhenItEnds) {
  const auto t0 = std::chrono::steady_clock::now();
  {
    dos::UnattendedRun outer;
    EXPECT_EQ(ListAll("C:\\OUT\\*.WAV"), std::vector<std::string>{});
    {
      dos::UnattendedRun inner;
      CreateWith("C:\\OUT\\OURS.WAV", "ours");
    }
    MakeFile("out/theirs.wav", "theirs");
    MakeFile("out/late.wav", "theirs");
    const std::vector<std::string> seen = ListAll("C:\\OUT\\*.WAV");
    EXPECT_TRUE(std::count(seen.begin(), seen.end(), "OURS.WAV"));
    // Within the run (well inside its second) the listing stands for the directory unchecked.
    if (std::chrono::steady_clock::now() - t0 < std::chrono::milliseconds(500)) {
      EXPECT_EQ(seen, std::vector<std::string>{"OURS.WAV"});
    }
  }
  EXPECT_EQ(ListAll("C:\\OUT\\*.WAV"),
            (std::vector<std::string>{"LATE.WAV", "OURS.WAV", "THEIRS.WAV"}));
  CreateWith("C:\\OUT\\LATE.WAV", "ours");
  EXPECT_EQ(ListAll("C:\\OUT\\*.WAV"),
            (std::vector<std::string>{"LATE.WAV", "OURS.WAV", "THEIRS.WAV"}));
  EXPECT_EQ(Slurp("out/late.wav"), "ours");
}

// A run's creates share its descriptor of each directory: a file still open when the run lets go
// of that descriptor (more directories than it keeps, or the run's end) is named all the same,
// in its own directory, and no descriptor is left behind.
TEST_F(DosLinks, FilesOpenAcrossTheRunsDirectoriesAreNamedInTheirOwn) {
  const auto openFds = [] {
    return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator{});
  };
  constexpr int kDirs = 12;  // more than a run keeps open
  for (int i = 0; i < kDirs; ++i) MakeDir("d" + std::to_string(i));
  const auto fdsBefore = openFds();
  std::vector<dos::Handle> open;
  {
    dos::UnattendedRun run;
    for (int i = 0; i < kDirs; ++i) {
      const std::string dir = "C:\\D" + std::to_string(i) + "\\";
      // A closed file before the open one in each directory, so that the run holds its
      // descriptor for creates.
      CreateWith((dir + "FIRST.TXT").c_str(), "first " + std::to_string(i));
      dos::Handle h;
      ASSERT_EQ(dos::Create(dir + "OPEN.TXT", h), 0);
      const std::string text = "open " + std::to_string(i);
      ASSERT_EQ(dos::Write(h, text.data(), static_cast<uint32_t>(text.size())), 0);
      open.push_back(h);
    }
  }
  // The run's end lets go of the descriptors the open files were made by.
  for (dos::Handle h : open) ASSERT_EQ(dos::Close(h), 0);
  for (int i = 0; i < kDirs; ++i) {
    SCOPED_TRACE(i);
    const std::string dir = "d" + std::to_string(i);
    EXPECT_EQ(Slurp(dir + "/FIRST.TXT"), "first " + std::to_string(i));
    EXPECT_EQ(Slurp(dir + "/OPEN.TXT"), "open " + std::to_string(i));
    EXPECT_EQ(std::distance(fs::directory_iterator(Host(dir)), fs::directory_iterator{}), 2);
  }
  EXPECT_EQ(openFds(), fdsBefore);
}

}  // namespace
