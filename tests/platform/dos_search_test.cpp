// Directory search: entries, order, attributes, time stamps and patterns.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <map>
#include <thread>

#include "dos/dos_internal.h"
#include "dos_fixture.h"
#include "harness/helpers.h"
#include "harness/unprivileged.h"

namespace {

using dostest::DosTree;
using dostest::ListAll;
namespace fs = std::filesystem;

struct Entry {
  std::string name;
  uint8_t attr;
  int32_t size;
  bool operator==(const Entry&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Entry& e) {
  return os << e.name << " attr " << std::hex << int(e.attr) << std::dec << " size " << e.size;
}

std::vector<Entry> Search(std::string_view pattern, uint8_t mask = dos::kAnyFile) {
  std::vector<Entry> out;
  dos::SearchRec rec;
  for (int rc = dos::FindFirst(pattern, mask, rec); rc == 0; rc = dos::FindNext(rec))
    out.push_back({rec.name, rec.attr, rec.size});
  return out;
}

void SetMtime(const fs::path& p, time_t t) {
  timespec times[2] = {{t, 0}, {t, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

using harness::LocalTime;

class DosSearch : public DosTree {
 protected:
  void SetUp() override {
    DosTree::SetUp();
    MakeFile("sub/b.pat", "bb");
    MakeFile("sub/A.PAT", "aaaa");
    MakeFile("sub/Long Name.pat", "long");
    MakeDir("sub/inner");
    MakeDir("sub/.git");
    MakeFile("sub/.hidden", "h");
    MakeFile("sub/ro.txt", "read only");
    fs::permissions(Host("sub/ro.txt"), fs::perms::owner_read | fs::perms::group_read);
    MakeDir("sub/locked");
    fs::permissions(Host("sub/locked"), fs::perms::owner_read | fs::perms::owner_exec);
    MakeFile("top.pat", "t");
    Boot();
  }
};

TEST_F(DosSearch, SubdirectoryListing) {
  std::vector<Entry> expected = {
      {".", 0x10, 0},           {"..", 0x10, 0},      {"A.PAT", 0x20, 4}, {"B.PAT", 0x20, 2},
      {"GIT~1", 0x12, 0},       {"HIDDE~1", 0x22, 1}, {"INNER", 0x10, 0}, {"LOCKED", 0x10, 0},
      {"LONGN~1.PAT", 0x20, 4}, {"RO.TXT", 0x21, 9},
  };
  EXPECT_EQ(Search("C:\\SUB\\*.*"), expected);
  ASSERT_EQ(dos::ChDir("SUB"), 0);
  EXPECT_EQ(Search("*.*"), expected);  // the same every time, relative or absolute
}

TEST_F(DosSearch, RootHasNoDotEntries) {
  std::vector<Entry> expected = {{"SUB", 0x10, 0}, {"TOP.PAT", 0x20, 1}};
  EXPECT_EQ(Search("*.*"), expected);
}

TEST_F(DosSearch, PatternsAndMasks) {
  ASSERT_EQ(dos::ChDir("SUB"), 0);
  struct Case {
    const char* pattern;
    uint8_t mask;
    std::vector<std::string> names;
  } cases[] = {
      {"*.PAT", dos::kAnyFile, {"A.PAT", "B.PAT", "LONGN~1.PAT"}},
      {"*.pat", 0, {"A.PAT", "B.PAT", "LONGN~1.PAT"}},
      {"?.PAT", dos::kAnyFile, {"A.PAT", "B.PAT"}},
      {"*", dos::kAnyFile, {".", "..", "GIT~1", "HIDDE~1", "INNER", "LOCKED"}},
      {"*.*", 0, {"A.PAT", "B.PAT", "LONGN~1.PAT", "RO.TXT"}},  // plain files only
      {"*.*",
       dos::kDirectory,
       {".", "..", "A.PAT", "B.PAT", "INNER", "LOCKED", "LONGN~1.PAT", "RO.TXT"}},
      {"*.*", dos::kHidden, {"A.PAT", "B.PAT", "HIDDE~1", "LONGN~1.PAT", "RO.TXT"}},
      {"a.pat", dos::kAnyFile, {"A.PAT"}},
      {"longn~1.pat", dos::kAnyFile, {"LONGN~1.PAT"}},
      {"inner", dos::kAnyFile, {"INNER"}},
      {"inner", 0, {}},
      {"..\\*.PAT", dos::kAnyFile, {"TOP.PAT"}},
      {"C:\\SUB\\INNER\\*.*", dos::kAnyFile, {".", ".."}},
      {"NOPE.*", dos::kAnyFile, {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ListAll(c.pattern, c.mask), c.names) << c.pattern << " mask " << int(c.mask);
}

TEST_F(DosSearch, EndsAndFailures) {
  dos::SearchRec rec;
  EXPECT_EQ(dos::FindFirst("*.XYZ", dos::kAnyFile, rec), dos::kNoMoreFiles);
  EXPECT_EQ(dos::FindFirst("C:\\NOPE\\*.*", dos::kAnyFile, rec), dos::kPathNotFound);
  EXPECT_EQ(dos::FindFirst("A:*.*", dos::kAnyFile, rec), dos::kNotReady);
  EXPECT_EQ(dos::FindFirst("Q:\\*.*", dos::kAnyFile, rec), dos::kInvalidDrive);
  ASSERT_EQ(dos::FindFirst("TOP.PAT", dos::kAnyFile, rec), 0);
  EXPECT_EQ(dos::FindNext(rec), dos::kNoMoreFiles);
  EXPECT_EQ(dos::FindNext(rec), dos::kNoMoreFiles);
  dos::SearchRec never;
  EXPECT_EQ(dos::FindNext(never), dos::kNoMoreFiles);
}

TEST_F(DosSearch, UnreadableDirectoryFailsQuietly) {
  harness::GiveToUnprivileged(root_);
  fs::permissions(Host("sub/inner"), fs::perms::owner_exec);
  EXPECT_EQ(harness::RunUnprivileged([this] {
              Boot();
              if (dos::ChDir("SUB") != 0) return 1;
              dos::SearchRec rec;
              return dos::FindFirst("INNER\\*.*", dos::kAnyFile, rec) != 0 ? 0 : 2;
            }),
            0);
}

TEST_F(DosSearch, ProgramsOwnPath) {
  MakeFile("bin/torvek", std::string(1234, 'x'));
  cfg_.args = {Host("bin/torvek").string()};
  Boot();
  ASSERT_EQ(dos::ParamStr(0), "C:\\BIN\\TORVEK");
  dos::SearchRec rec;
  ASSERT_EQ(dos::FindFirst(dos::ParamStr(0), 0x3F, rec), 0);
  EXPECT_EQ(rec.name, "TORVEK");
  EXPECT_EQ(rec.size, 1234);
}

TEST_F(DosSearch, TimeFromMtimeAndStoredWords) {
  SetMtime(Host("top.pat"), LocalTime(2001, 2, 3, 4, 5, 7));
  dos::SearchRec rec;
  ASSERT_EQ(dos::FindFirst("TOP.PAT", dos::kAnyFile, rec), 0);
  EXPECT_EQ(rec.time, dos::PackDateTime(2001, 2, 3, 4, 5, 6));

  SetMtime(Host("top.pat"), LocalTime(1975, 6, 1, 12, 0, 0));
  ASSERT_EQ(dos::FindFirst("TOP.PAT", dos::kAnyFile, rec), 0);
  EXPECT_EQ(rec.time, dos::PackDateTime(1980, 1, 1, 0, 0, 0));

  const uint8_t words[4] = {0xE8, 0x03, 0xA0, 0x0F};  // time 1000, date 4000
  ASSERT_EQ(setxattr(Host("top.pat").c_str(), "user.torvek.dostime", words, 4, 0), 0);
  ASSERT_EQ(dos::FindFirst("TOP.PAT", dos::kAnyFile, rec), 0);
  EXPECT_EQ(rec.time, 0x0FA003E8u);
}

TEST_F(DosSearch, SizeIsCutTo32BitsSigned) {
  fs::resize_file(Host("top.pat"), 3'000'000'000ull);  // sparse
  dos::SearchRec rec;
  ASSERT_EQ(dos::FindFirst("TOP.PAT", dos::kAnyFile, rec), 0);
  EXPECT_EQ(rec.size, 0x7FFFFFFF);
}

TEST_F(DosSearch, SpecialFilesAreNotListed) {
  ASSERT_EQ(mkfifo(Host("sub/pipe").c_str(), 0644), 0);
  fs::create_symlink(Host("gone"), Host("sub/dangling"));
  dos::FlushNameCache();
  auto names = ListAll("C:\\SUB\\*.*");
  EXPECT_EQ(std::count(names.begin(), names.end(), "PIPE"), 0);
  EXPECT_EQ(std::count(names.begin(), names.end(), "DANGLING"), 0);
  dos::Handle h;
  EXPECT_EQ(dos::Open("C:\\SUB\\PIPE", h), dos::kAccessDenied);
  EXPECT_EQ(dos::Create("C:\\SUB\\DANGLING", h), dos::kAccessDenied);
  EXPECT_FALSE(fs::exists(Host("gone")));
}

TEST_F(DosSearch, ListingFollowsChanges) {
  SetMtime(Host("sub"), time(nullptr) - 3600);  // old enough for the cache to trust it
  EXPECT_EQ(ListAll("C:\\SUB\\*.TXT"), std::vector<std::string>{"RO.TXT"});
  MakeFile("sub/new.txt");  // behind the DOS layer's back
  EXPECT_EQ(ListAll("C:\\SUB\\*.TXT"), (std::vector<std::string>{"NEW.TXT", "RO.TXT"}));
  dos::Handle h;
  ASSERT_EQ(dos::Create("C:\\SUB\\MADE.TXT", h), 0);
  ASSERT_EQ(dos::Close(h), 0);
  ASSERT_EQ(dos::Erase("C:\\SUB\\NEW.TXT"), 0);
  EXPECT_EQ(ListAll("C:\\SUB\\*.TXT"), (std::vector<std::string>{"MADE.TXT", "RO.TXT"}));
}

// A batch writes many files into one directory: each create joins the listing in place, and
// the listing still notices what others change there afterwards.
TEST_F(DosSearch, OwnCreatesJoinTheListingAndOthersStillShow) {
  for (const char* name : {"C:\\SUB\\OUT1.TXT", "C:\\SUB\\out0.txt", "C:\\SUB\\ALONGNAME.TXT"}) {
    dos::Handle h;
    ASSERT_EQ(dos::Create(name, h), 0) << name;
    ASSERT_EQ(dos::Write(h, "x", 1), 0);
    ASSERT_EQ(dos::SetFTime(h, 0x0940, 0x1CE2), 0);
    ASSERT_EQ(dos::Close(h), 0);
  }
  EXPECT_EQ(ListAll("C:\\SUB\\*.TXT"),
            (std::vector<std::string>{"ALONGNAM.TXT", "OUT0.TXT", "OUT1.TXT", "RO.TXT"}));
  EXPECT_EQ(ListAll("C:\\SUB\\*.PAT"), (std::vector<std::string>{"A.PAT", "B.PAT", "LONGN~1.PAT"}));
  dos::SearchRec rec;
  ASSERT_EQ(dos::FindFirst("C:\\SUB\\OUT0.TXT", dos::kAnyFile, rec), 0);
  EXPECT_EQ(rec.time, 0x1CE20940u) << "the stamp set on the open file";
  EXPECT_EQ(rec.size, 1);
  dos::FindClose(rec);
  // Another program's file, a moment later: the directory's stamp has moved on.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  MakeFile("sub/theirs.txt");
  EXPECT_EQ(
      ListAll("C:\\SUB\\*.TXT"),
      (std::vector<std::string>{"ALONGNAM.TXT", "OUT0.TXT", "OUT1.TXT", "RO.TXT", "THEIRS.TXT"}));
}

// A batch's creates join their directory's listing whatever the timing: the directory is read
// once for the whole batch when the creates come far apart (a busy machine, a slow writer) and
// on a file system that stamps changes by the clock's tick alone. The listing stays exact: a
// file someone else makes afterwards shows, and a name someone else takes right after one of
// our creates (within that tick) is replaced by the next create of that name, as any existing
// name is.
TEST_F(DosSearch, ABatchReadsItsDirectoryOnceWhateverTheTiming) {
  struct Case {
    const char* label;
    bool coarse;
    int pauseMs;
  } cases[] = {
      {"one after another", false, 0},
      {"far apart", false, 15},
      {"coarse stamps", true, 0},
      {"coarse stamps, far apart", true, 15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(Host("batch"));
    MakeDir("batch");
    Boot();
    dos::FaultPlan plan;
    plan.coarseStamps = c.coarse;
    dos::PlanFaults(plan);
    uint64_t readsBefore = 0;
    std::vector<std::string> made;
    for (int i = 0; i < 16; ++i) {
      if (i == 1) readsBefore = dos::detail::DirectoryReads();  // the first create lists it
      if (c.pauseMs) std::this_thread::sleep_for(std::chrono::milliseconds(c.pauseMs));
      // Out of order, so that names also join in the middle of the listing.
      const std::string name = "F" + std::to_string(1000 + (i * 7) % 16) + ".WAV";
      dos::Handle h;
      ASSERT_EQ(dos::Create("C:\\BATCH\\" + name, h), 0) << name;
      ASSERT_EQ(dos::Write(h, "ours", 4), 0);
      ASSERT_EQ(dos::Close(h), 0);
      made.push_back(name);
    }
    EXPECT_EQ(dos::detail::DirectoryReads() - readsBefore, 0u);

    MakeFile("batch/THEIRS.WAV", "theirs");
    std::vector<std::string> want = made;
    want.push_back("THEIRS.WAV");
    std::sort(want.begin(), want.end());
    EXPECT_EQ(ListAll("C:\\BATCH\\*.WAV"), want);

    dos::Handle h;
    ASSERT_EQ(dos::Create("C:\\BATCH\\F1000.WAV", h), 0);
    ASSERT_EQ(dos::Close(h), 0);
    MakeFile("batch/LATE.WAV", "theirs");
    ASSERT_EQ(dos::Create("C:\\BATCH\\LATE.WAV", h), 0);
    ASSERT_EQ(dos::Write(h, "ours", 4), 0);
    ASSERT_EQ(dos::Close(h), 0);
    EXPECT_EQ(Slurp("batch/LATE.WAV"), "ours");
  }
}

// An unattended batch that goes on past the second its listing is trusted for, creating all the
// while on a file system that stamps by the clock's tick (so that its own creates leave the
// directory's stamps unsettled), keeps trusting the listing and reads the directory no more.
TEST_F(DosSearch, ALongUnattendedBatchKeepsTrustingItsListing) {
  MakeDir("long");
  // The drive's root settled, so that walking to the folder reads nothing again.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  Boot();
  dos::FaultPlan plan;
  plan.coarseStamps = true;
  dos::PlanFaults(plan);
  dos::UnattendedRun run;
  std::vector<std::string> made;
  uint64_t readsBefore = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; std::chrono::steady_clock::now() - start < std::chrono::milliseconds(1300); ++i) {
    if (i == 1) readsBefore = dos::detail::DirectoryReads();
    const std::string name = "L" + std::to_string(10000 + i) + ".WAV";
    dos::Handle h;
    ASSERT_EQ(dos::Create("C:\\LONG\\" + name, h), 0) << name;
    ASSERT_EQ(dos::Close(h), 0);
    made.push_back(name);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(dos::detail::DirectoryReads(), readsBefore);
  const dos::detail::Listing* l = dos::detail::CachedListing(Host("long").string());
  ASSERT_NE(l, nullptr);
  EXPECT_TRUE(dos::detail::Vouched(*l));
  EXPECT_EQ(ListAll("C:\\LONG\\*.WAV"), made);
}

// Many creates among many names, in no order: they join the listing (which is not read again)
// in their places, and a name made again, a moment or long after, is found and replaced.
TEST_F(DosSearch, ManyCreatesJoinALargeListingInOrder) {
  std::vector<std::string> want;
  for (int i = 0; i < 300; ++i) {
    const std::string name = "T" + std::to_string(10000 + i * 2) + ".WAV";
    MakeFile("many/" + name, "theirs");
    want.push_back(name);
  }
  Boot();
  ASSERT_EQ(ListAll("C:\\MANY\\*.WAV").size(), want.size());
  const auto create = [](const std::string& name, const std::string& text) {
    dos::Handle h;
    ASSERT_EQ(dos::Create("C:\\MANY\\" + name, h), 0) << name;
    ASSERT_EQ(dos::Write(h, text.data(), static_cast<uint32_t>(text.size())), 0);
    ASSERT_EQ(dos::Close(h), 0);
  };
  const uint64_t reads = dos::detail::DirectoryReads();
  std::vector<std::string> again;
  for (int i = 0; i < 900; ++i) {
    // Odd numbers among theirs, and names before and after them all.
    const int n = (i * 389) % 900;
    const std::string name = (n % 3 == 0   ? "A"
                              : n % 3 == 1 ? "T"
                                           : "Z") +
                             std::to_string(10000 + (n / 3) * 2 + 1) + ".WAV";
    create(name, "ours");
    want.push_back(name);
    if (i % 97 == 96) {
      create(want[want.size() - 2], "again");
      create(want[want.size() - 90], "again");
      again.push_back(want[want.size() - 2]);
      again.push_back(want[want.size() - 90]);
    }
  }
  // A name missed by the listing would have failed its create and had the directory read again.
  EXPECT_EQ(dos::detail::DirectoryReads(), reads);
  std::sort(want.begin(), want.end());
  EXPECT_EQ(ListAll("C:\\MANY\\*.WAV"), want);
  for (const std::string& name : again) EXPECT_EQ(Slurp("many/" + name), "again") << name;
}

TEST_F(DosSearch, LargeDirectoryListsEveryEntryInOrder) {
  // Large enough to be examined by several threads.
  constexpr int kCount = 3000;
  for (int i = 0; i < kCount; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "big/F%04d.PAT", i);
    MakeFile(name, std::string(static_cast<size_t>(i % 7), 'x'));
  }
  fs::permissions(Host("big/F0100.PAT"), fs::perms::owner_read);
  const uint8_t words[4] = {0xE8, 0x03, 0xA0, 0x0F};
  ASSERT_EQ(setxattr(Host("big/F2999.PAT").c_str(), "user.torvek.dostime", words, 4, 0), 0);
  std::vector<Entry> got = Search("C:\\BIG\\F*.PAT");
  ASSERT_EQ(got.size(), static_cast<size_t>(kCount));
  for (int i = 0; i < kCount; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "F%04d.PAT", i);
    uint8_t attr = i == 100 ? 0x21 : 0x20;
    ASSERT_EQ(got[static_cast<size_t>(i)], (Entry{name, attr, i % 7}));
  }
  dos::SearchRec rec;
  ASSERT_EQ(dos::FindFirst("C:\\BIG\\F2999.PAT", dos::kAnyFile, rec), 0);
  EXPECT_EQ(rec.time, 0x0FA003E8u);
}

// What a row shows of a name that is no 8.3 name: code page 437, and never a control byte.
TEST_F(DosSearch, LongNamesComeWithTheirEntries) {
  const struct {
    const char* host;
    std::string shown;
  } cases[] = {
      {"Long Name.pat", "Long Name.pat"},
      {"Gr\u00fc\u00dfe Orgel.pat",
       "Gr\x81\xe1"
       "e Orgel.pat"},
      {"esc\x1b[2J\x07.pat", "esc?[2J?.pat"},
      {"\u65e5\u672c piano.pat", "?? piano.pat"},
      {"t\xc0\xa9 over-long.pat", "t?? over-long.pat"},
      {"UPPER.PAT", ""},
      {"lower.pat", ""},
  };
  for (const auto& c : cases) MakeFile(std::string("names/") + c.host, "x");
  std::map<std::string, std::string> shown;
  dos::SearchRec rec;
  for (int rc = dos::FindFirst("C:\\NAMES\\*.PAT", dos::kAnyFile, rec); rc == 0;
       rc = dos::FindNext(rec))
    shown[rec.longName] = rec.name;
  ASSERT_EQ(shown.size(), 6u) << "the two valid 8.3 names share the empty long name";
  for (const auto& c : cases) EXPECT_EQ(shown.count(c.shown), 1u) << c.host;
}

// The first search of a large directory takes what the listing's own read learnt of each file;
// a later search still sees a file that changed in between without the directory changing.
TEST_F(DosSearch, LargeDirectoryChangedFileShowsOnTheNextSearch) {
  constexpr int kCount = 2500;
  for (int i = 0; i < kCount; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "big/G%04d.PAT", i);
    MakeFile(name, "abc");
  }
  SetMtime(Host("big"), time(nullptr) - 3600);
  // Past the time-stamp granularity, so that the listing of the first search is trusted after.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::vector<Entry> first = Search("C:\\BIG\\G1234.PAT");
  ASSERT_EQ(first, (std::vector<Entry>{{"G1234.PAT", 0x20, 3}}));
  {
    std::ofstream grow(Host("big/G1234.PAT"), std::ios::app);
    grow << "defg";
  }
  fs::permissions(Host("big/G0007.PAT"), fs::perms::owner_read);
  std::vector<Entry> all = Search("C:\\BIG\\*.PAT");
  ASSERT_EQ(all.size(), static_cast<size_t>(kCount));
  EXPECT_EQ(all[1234], (Entry{"G1234.PAT", 0x20, 7}));
  EXPECT_EQ(all[7], (Entry{"G0007.PAT", 0x21, 3}));
}

TEST_F(DosSearch, AbandonedSearchesDoNotPile) {
  dos::SearchRec first;
  ASSERT_EQ(dos::FindFirst("C:\\SUB\\*.*", dos::kAnyFile, first), 0);
  for (int i = 0; i < 100; ++i) {
    dos::SearchRec rec;
    ASSERT_EQ(dos::FindFirst("C:\\*.*", dos::kAnyFile, rec), 0);
  }
  EXPECT_EQ(dos::FindNext(first), dos::kNoMoreFiles);  // dropped long ago: it just ends
  dos::SearchRec rec;
  ASSERT_EQ(dos::FindFirst("C:\\SUB\\*.*", dos::kAnyFile, rec), 0);
  int n = 1;
  while (dos::FindNext(rec) == 0) ++n;
  EXPECT_EQ(n, 10);
}

}  // namespace
