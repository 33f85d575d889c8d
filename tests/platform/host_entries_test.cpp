// A directory's entries with the kinds its listing tells: never a kind that a look at the entry
// would contradict, and for the rest no kind at all, so that the caller looks.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "harness/harness.h"
#include "harness/unprivileged.h"
#include "host/host.h"

namespace {

namespace fs = std::filesystem;

// Every entry's kind is the one Inspect finds, of a name that is no link, or unknown.
int Contradictions(const std::string& dir, const std::vector<host::Entry>& entries) {
  int bad = 0;
  for (const host::Entry& e : entries) {
    if (e.kind == host::Kind::Missing) continue;
    const host::PathInfo info = host::Inspect(dir + "/" + e.name);
    if (info.kind != e.kind || info.link || info.err != 0) ++bad;
  }
  return bad;
}

TEST(HostEntries, KindsOnlyWhereTheListingIsCertain) {
  harness::TempTree tree;
  const fs::path d = tree.Dir("d");
  tree.File("d/file.pat", {1, 2, 3});
  tree.Dir("d/sub");
  ASSERT_EQ(symlink("file.pat", (d / "link.pat").c_str()), 0);
  ASSERT_EQ(symlink("sub", (d / "dirlink").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", (d / "dangling.pat").c_str()), 0);
  ASSERT_EQ(mkfifo((d / "fifo.pat").c_str(), 0600), 0);

  std::vector<host::Entry> entries;
  ASSERT_EQ(host::ListEntries(d.string(), entries), 0);
  std::vector<std::string> names, listed;
  ASSERT_EQ(host::ListNames(d.string(), listed), 0);
  for (const host::Entry& e : entries) names.push_back(e.name);
  EXPECT_EQ(names, listed);  // the same names in the same order

  struct Case {
    const char* name;
    host::Kind kind;
  };
  const Case cases[] = {{"file.pat", host::Kind::File},        {"sub", host::Kind::Dir},
                        {"link.pat", host::Kind::Missing},     {"dirlink", host::Kind::Missing},
                        {"dangling.pat", host::Kind::Missing}, {"fifo.pat", host::Kind::Missing}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto it = std::find_if(entries.begin(), entries.end(),
                                 [&](const host::Entry& e) { return e.name == c.name; });
    ASSERT_NE(it, entries.end());
    // A file system that gives no types in its listing leaves every kind to the look.
    if (it->kind != host::Kind::Missing) {
      EXPECT_EQ(it->kind, c.kind);
    }
  }
  EXPECT_EQ(Contradictions(d.string(), entries), 0);

  EXPECT_EQ(host::ListEntries((tree.root() / "missing").string(), entries), ENOENT);
  EXPECT_TRUE(entries.empty());
}

// In a directory that may be read but not searched, a look at any entry fails: no kind is
// given, so the caller meets that failure and names it.
TEST(HostEntries, NoKindsInADirectoryThatCannotBeSearched) {
  harness::TempTree tree;
  const fs::path d = tree.Dir("d");
  tree.File("d/file.pat", {1, 2, 3});
  tree.Dir("d/sub");
  harness::GiveToUnprivileged(tree.root());
  ASSERT_EQ(chmod(d.c_str(), 0600), 0);
  const int unknown = harness::RunUnprivileged([&] {
    std::vector<host::Entry> entries;
    if (host::ListEntries(d.string(), entries) != 0 || entries.size() != 2) return 100;
    int known = 0;
    for (const host::Entry& e : entries) known += e.kind != host::Kind::Missing;
    return known;
  });
  chmod(d.c_str(), 0700);
  EXPECT_EQ(unknown, 0);
}

}  // namespace
