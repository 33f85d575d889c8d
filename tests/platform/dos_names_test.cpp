// 8.3 validity, code page 437 and the "~N" aliases.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "dos/dos_internal.h"
#include "dos_fixture.h"

namespace {

using dos::detail::AssignDosNames;
using dos::detail::DirEntry;
using dos::detail::Kind;
using dos::detail::Listing;

// Builds a listing from bare names with no directory behind it. The names enter in the order given
// and each is marked as a plain file; the vector of kinds must be as long as the list of names,
// one kind for each.
Listing ListingOf(const std::vector<std::string>& names) {
  dos::detail::HostNames host;
  for (const std::string& n : names) host.Add(n);
  Listing l;
  AssignDosNames(std::move(host), std::vector<Kind>(names.size(), Kind::File), l);
  return l;
}

// Maps each host name to the DOS name it was given. Because the result is keyed by host name, the
// order of the listing drops out, and two runs over differently ordered input can be compared as
// whole maps.
std::map<std::string, std::string> Assign(const std::vector<std::string>& names) {
  const Listing l = ListingOf(names);
  std::map<std::string, std::string> out;
  l.InOrder([&](const DirEntry& e) { out[std::string(l.Host(e))] = e.dos.Str(); });
  return out;
}

// Letter case does not matter here, and a dot needs at least one character on both sides.
// ABCDEFGHI fails with nine characters before the dot, A.ABCD with four after it. The byte 0x82 is
// a letter in code page 437 and so passes.
TEST(DosNames, Valid83) {
  struct Case {
    const char* name;
    bool valid;
  } cases[] = {
      {"PIANO.PAT", true},  {"piano.pat", true},   {"A", true},       {"ABCDEFGH.ABC", true},
      {"ABCDEFGHI", false}, {"A.ABCD", false},     {"A.", false},     {".A", false},
      {"A.B.C", false},     {"A B.PAT", false},    {"A+B", false},    {"X~1.PAT", true},
      {"!#$%&'()", true},   {"-@^_`{}~", true},    {".", false},      {"..", false},
      {"", false},          {"CAF\x82.PAT", true}, {"A*.PAT", false}, {"A?", false},
      {"A;B", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(dos::detail::IsValid83(c.name), c.valid) << "name \"" << c.name << "\"";
}

// Unlike the validity check, this cuts what is too long: verylongname.text keeps eight and three
// characters, VERYLONG.TEX. The special names "." and ".." pass unchanged, and an empty result
// means the component cannot be a DOS name.
TEST(DosNames, NormalizeComponent) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"piano.pat", "PIANO.PAT"},
      {"verylongname.text", "VERYLONG.TEX"},
      {"*.*", ""},
      {"a b", ""},
      {".", "."},
      {"..", ".."},
      {"a.b.c", ""},
      {"x", "X"},
      {"Acous~1.Pat", "ACOUS~1.PAT"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(dos::detail::NormalizeComponent(c.in), c.out) << "component \"" << c.in << "\"";
}

// An alias keeps up to five characters of the upper-cased name before "~N" and up to three of the
// extension. Spaces and extra dots vanish (a.b.c gives AB~1.C), while "+" and "=" turn into
// underscores. Numbers follow the sorted host names, so Acoustic Bass.pat gets ~1 although it is
// passed second.
TEST(DosNames, AliasTable) {
  struct Case {
    std::vector<std::string> hostNames;
    std::map<std::string, std::string> expected;
  } cases[] = {
      {{"piano.pat"}, {{"piano.pat", "PIANO.PAT"}}},
      {{"Acoustic Guitar.pat", "Acoustic Bass.pat"},
       {{"Acoustic Bass.pat", "ACOUS~1.PAT"}, {"Acoustic Guitar.pat", "ACOUS~2.PAT"}}},
      // An existing 8.3 name that looks like an alias is never given twice.
      {{"ACOUS~1.PAT", "Acoustic Guitar.pat"},
       {{"ACOUS~1.PAT", "ACOUS~1.PAT"}, {"Acoustic Guitar.pat", "ACOUS~2.PAT"}}},
      {{"acous~1.pat", "Acoustic Guitar.pat"},
       {{"acous~1.pat", "ACOUS~1.PAT"}, {"Acoustic Guitar.pat", "ACOUS~2.PAT"}}},
      // Names that differ only in case: the upper-case one keeps the name.
      {{"x.smp", "X.SMP"}, {{"X.SMP", "X.SMP"}, {"x.smp", "X~1.SMP"}}},
      {{"x.smp", "X.smp"}, {{"X.smp", "X.SMP"}, {"x.smp", "X~1.SMP"}}},
      {{"caf\xc3\xa9.pat"}, {{"caf\xc3\xa9.pat", "CAF\x82.PAT"}}},
      {{"\xe6\x97\xa5\xe6\x9c\xac.pat"}, {{"\xe6\x97\xa5\xe6\x9c\xac.pat", "__~1.PAT"}}},
      {{".hidden"}, {{".hidden", "HIDDE~1"}}},
      {{"readme.markdown"}, {{"readme.markdown", "READM~1.MAR"}}},
      {{"a.b.c"}, {{"a.b.c", "AB~1.C"}}},
      {{"name."}, {{"name.", "NAME~1"}}},
      {{"a b.pat"}, {{"a b.pat", "AB~1.PAT"}}},
      {{"x.html"}, {{"x.html", "X~1.HTM"}}},
      {{"a+b=c.pat"}, {{"a+b=c.pat", "A_B_C~1.PAT"}}},
  };
  for (const Case& c : cases) {
    auto got = Assign(c.hostNames);
    EXPECT_EQ(got, c.expected) << "first host name \"" << c.hostNames[0] << "\"";
  }
}

// Every kind of name found by its host name through the index, as a scan of the whole listing
// finds it: its own name in upper case, a case twin's alias, a long name's alias, a name in code
// page 437 beyond ASCII, a name that is no valid 8.3 name though short; and no other name.
TEST(DosNames, LookupByHostName) {
  using dos::detail::FindHost;
  const std::vector<std::string> names = {"PIANO.PAT",
                                          "piano.pat",
                                          "Piano.Pat",
                                          "organ.pat",
                                          "Acoustic Grand Piano.pat",
                                          "a b.pat",
                                          "A+B",
                                          "caf\xc3\xa9.pat",
                                          "x.y.z",
                                          "ACOUS~1.PAT",
                                          "drum",
                                          "\xe2\x82\xac.pat"};
  const Listing l = ListingOf(names);
  ASSERT_EQ(l.Size(), names.size());
  for (const std::string& host : names) {
    // Points into the listing itself, so the comparison below is by address: the index must return
    // the very entry the scan met, not an equal one.
    const DirEntry* scanned = nullptr;
    l.InOrder([&](const DirEntry& e) {
      if (l.Host(e) == host) scanned = &e;
    });
    ASSERT_NE(scanned, nullptr) << host;
    EXPECT_EQ(FindHost(l, host), scanned) << host;
  }
  // Lookup by host name is exact in case and takes no DOS names: ORGAN.PAT is what organ.pat is
  // called in DOS, yet no host file bears that name.
  for (const char* absent :
       {"PIANO.pat", "ORGAN.PAT", "ACOUS~2.PAT", "acoustic grand piano.pat", "", "Drum"})
    EXPECT_EQ(FindHost(l, absent), nullptr) << absent;
}

TEST(DosNames, ManyLongNamesStayUniqueShortAndStable) {
  std::vector<std::string> names;
  for (int i = 0; i < 3000; ++i) {
    names.push_back("Acoustic Grand Piano " + std::to_string(i) + ".pat");
    names.push_back("acoustic-" + std::to_string(i) + ".wav");
  }
  names.push_back("ACOU~12.PAT");  // a real 8.3 name inside the alias range
  auto first = Assign(names);
  std::set<std::string> seen;
  for (auto& [host, name] : first) {
    EXPECT_TRUE(seen.insert(name).second) << "duplicate " << name;
    ASSERT_TRUE(dos::detail::IsValid83(name)) << name;
    if (host != name) {
      EXPECT_LE(name.find('.'), 7u) << name;
    }
  }
  EXPECT_EQ(first["ACOU~12.PAT"], "ACOU~12.PAT");
  // The subscript would insert an empty entry for a missing name, which would then also upset the
  // comparison of the whole map below.
  EXPECT_EQ(first["Acoustic Grand Piano 0.pat"], "ACOUS~1.PAT");

  // The same names in another order must get the same aliases, since a directory promises no order
  // of its entries. The fixed seed keeps the shuffle repeatable.
  std::mt19937 rng(7);
  std::shuffle(names.begin(), names.end(), rng);
  EXPECT_EQ(Assign(names), first);
}

}  // namespace
