// Drives, the current directory, the start directory and the program's own path.
#include <gtest/gtest.h>

#include "dos/dos_internal.h"
#include "dos_fixture.h"

namespace {

using dostest::DosTree;
namespace fs = std::filesystem;

// Gives the path tests a booted machine over a small tree with a nested directory, a long name and
// a plain file. A test that edits cfg_ has to call Boot again before the change counts.
class DosPaths : public DosTree {
 protected:
  // The base must run first: it sets root_, and with that still empty the directories would be
  // made relative to the process's working directory.
  void SetUp() override {
    DosTree::SetUp();
    MakeDir("sub/deep");
    MakeDir("Long Dir Name");
    MakeFile("file.txt");
    Boot();
  }
};

// The steps share one machine, and each starts where the one before it ended, so a row cannot be
// moved or dropped without reworking those after it. A refused step leaves the current directory
// as it was. From C:\SUB\DEEP, four ".." need just two to reach the root, and the rest stay there.
TEST_F(DosPaths, ChDirSequence) {
  struct Step {
    const char* path;
    int rc;
    const char* cwd;  // GetCurDir afterwards
  } steps[] = {
      {"", 0, "C:\\"},
      {"SUB", 0, "C:\\SUB"},
      {"deep", 0, "C:\\SUB\\DEEP"},
      {"..", 0, "C:\\SUB"},
      {"\\", 0, "C:\\"},
      {"sub\\deep", 0, "C:\\SUB\\DEEP"},
      {"\\NOPE", dos::kPathNotFound, "C:\\SUB\\DEEP"},
      {"C:\\LONGD~1", 0, "C:\\LONGD~1"},
      {"\\Long Dir Name", 0, "C:\\LONGD~1"},  // the host's own name works too
      {"A:", 0, "A:\\"},                      // no medium needed to make it current
      {"A:\\X", dos::kNotReady, "A:\\"},
      {"C:", 0, "C:\\LONGD~1"},  // each drive keeps its directory
      {"Q:\\SUB", dos::kInvalidDrive, "C:\\LONGD~1"},
      {"B:", dos::kInvalidDrive, "C:\\LONGD~1"},
      {"C:\\NOPE", dos::kPathNotFound, "C:\\LONGD~1"},
      {"\\FILE.TXT", dos::kPathNotFound, "C:\\LONGD~1"},
      {"C:\\SUB\\", dos::kPathNotFound, "C:\\LONGD~1"},
      {"C:\\\\SUB", dos::kPathNotFound, "C:\\LONGD~1"},
      {"C:\\*", dos::kPathNotFound, "C:\\LONGD~1"},
      {"/sub/deep", 0, "C:\\SUB\\DEEP"},
      {"..\\..\\..\\..", 0, "C:\\"},
      {"c:sub", 0, "C:\\SUB"},
      {".", 0, "C:\\SUB"},
  };
  for (const Step& s : steps) {
    EXPECT_EQ(dos::ChDir(s.path), s.rc) << "ChDir(\"" << s.path << "\")";
    EXPECT_EQ(dos::GetCurDir(), s.cwd) << "after ChDir(\"" << s.path << "\")";
  }
}

// The drive is switched before the path is looked up. The failed call therefore ends in C:'s own
// directory, not back on A:.
TEST_F(DosPaths, DriveStaysChangedWhenTheRestFails) {
  ASSERT_EQ(dos::ChDir("A:"), 0);
  EXPECT_EQ(dos::ChDir("C:\\NOPE"), dos::kPathNotFound);
  EXPECT_EQ(dos::GetCurDir(), "C:\\");
}

// The drive takes 2 characters and each level 9, so seven levels make 2 + 63 = 65 and eight make
// 74. All eight exist on the host, which means the last refusal comes from the length and not from
// a missing directory.
TEST_F(DosPaths, DirectoryTextNeverPassesSixtySevenCharacters) {
  std::string rel, dosPath = "C:";
  for (int i = 0; i < 8; ++i) {
    rel += "ABCDEFGH/";
    dosPath += "\\ABCDEFGH";
  }
  MakeDir(rel);
  EXPECT_EQ(dos::ChDir(dosPath.substr(0, 65)), 0);  // seven levels: 65 characters
  EXPECT_EQ(dos::GetCurDir().size(), 65u);
  EXPECT_EQ(dos::ChDir("ABCDEFGH"), dos::kPathNotFound);  // would be 74
  EXPECT_EQ(dos::GetCurDir().size(), 65u);
}

// The start directory is configured as a host path and turned into its DOS form at Boot, long
// names becoming aliases.
TEST_F(DosPaths, StartsInTheHostDirectory) {
  cfg_.startHostDir = Host("sub/deep").string();
  Boot();
  EXPECT_EQ(dos::GetCurDir(), "C:\\SUB\\DEEP");
  cfg_.startHostDir = Host("Long Dir Name").string();
  Boot();
  EXPECT_EQ(dos::GetCurDir(), "C:\\LONGD~1");
}

// Each "\LEVEL~1" adds 8 characters, so ten levels after "C:" give 82, and "\SAMPLES" brings 90,
// well over the 67 a directory text may have. The start directory thus becomes the root of D:, the
// next letter after C:.
TEST_F(DosPaths, DeepStartDirectoryGetsALetterOfItsOwn) {
  // Ten levels of aliases ("LEVEL~1", 7 characters each) make a DOS form of 82 characters.
  std::string deep;
  for (int i = 0; i < 10; ++i) deep += "Level Of MixedCase Names " + std::to_string(i) + "/";
  deep += "Samples";
  MakeDir(deep);
  cfg_.startHostDir = Host(deep).string();
  Boot();
  EXPECT_EQ(dos::GetCurDir(), "D:\\");
  // On the host there is a parent, but ".." must not climb out of the drive's root.
  EXPECT_EQ(dos::ChDir(".."), 0);  // the root of its drive
  EXPECT_EQ(dos::GetCurDir(), "D:\\");
  // Consecutive letters from C reach it, and the program can always return to its start.
  EXPECT_EQ(dos::ChDir("C:"), 0);
  EXPECT_EQ(dos::ChDir("D:"), 0);
  EXPECT_EQ(dos::ChDir("E:"), dos::kInvalidDrive);
  EXPECT_EQ(dos::ChDir("C:\\SUB"), 0);
  EXPECT_EQ(dos::ChDir("D:\\"), 0);
  EXPECT_EQ(dos::GetCurDir(), "D:\\");
  dos::Handle h;
  ASSERT_EQ(dos::Create("D:\\OUT.WAV", h), 0);
  EXPECT_EQ(dos::Close(h), 0);
  EXPECT_TRUE(fs::exists(Host(deep + "/OUT.WAV")));
}

// C: covers just one of two sibling directories and the program starts in the other, so that one
// is given the next letter. The empty second floppy drive can still be made current.
TEST_F(DosPaths, StartDirectoryUnderNoDrive) {
  MakeDir("cdrive");
  MakeDir("elsewhere");
  cfg_.drives = {{'A', dos::Drive{}}, {'B', dos::Drive{}}, {'C', {Host("cdrive").string()}}};
  cfg_.floppies = 2;
  cfg_.startHostDir = Host("elsewhere").string();
  Boot();
  EXPECT_EQ(dos::GetCurDir(), "D:\\");
  EXPECT_EQ(dos::FloppyCount(), 2);
  EXPECT_EQ(dos::ChDir("B:"), 0);
  EXPECT_EQ(dos::GetCurDir(), "B:\\");
}

// Host directories typed as "/..." or "~/..." reach their DOS path through the drive map, on the
// drive whose root holds them most closely.
TEST_F(DosPaths, HostDirectoriesThroughTheDriveMap) {
  MakeDir("outside");
  MakeDir("c/Long Dir Name/J\xC3\xBCrgen");
  MakeDir("c/d");
  MakeFile("c/file.txt");
  // These eight levels lie under the root of D:, so the DOS form would be 2 + 8 * 9 = 74
  // characters and is too long. Its parent, with 65, still fits, as the last case shows.
  const std::string deep =
      "c/d/AAAAAAAA/BBBBBBBB/CCCCCCCC/DDDDDDDD/EEEEEEEE/FFFFFFFF/GGGGGGGG/HHHHHHHH";
  MakeDir(deep);
  cfg_.drives = {{'A', dos::Drive{}}, {'C', {Host("c").string()}}, {'D', {Host("c/d").string()}}};
  // A leading "~" is replaced by this directory, which itself has a long name, so the result must
  // contain its alias.
  cfg_.env["HOME"] = Host("c/Long Dir Name").string();
  cfg_.startHostDir = Host("c").string();
  Boot();
  const std::string c = Host("c").string();
  struct Case {
    std::string typed;
    dos::HostDir want;
    std::string dos;
  } cases[] = {
      {c, dos::HostDir::Ok, "C:\\"},
      {c + "/Long Dir Name/", dos::HostDir::Ok, "C:\\LONGD~1"},
      {c + "/Long Dir Name/J\x81rgen", dos::HostDir::Ok, "C:\\LONGD~1\\J\x81RGEN"},
      {"~/J\x81rgen", dos::HostDir::Ok, "C:\\LONGD~1\\J\x81RGEN"},
      {c + "/d", dos::HostDir::Ok, "D:\\"},
      {c + "/Long Dir Name/../d", dos::HostDir::Ok, "D:\\"},
      {c + "/file.txt", dos::HostDir::NotADirectory, ""},
      {c + "/nope", dos::HostDir::Missing, ""},
      {"~/nope", dos::HostDir::Missing, ""},
      {Host("outside").string(), dos::HostDir::UnderNoDrive, ""},
      {Host(deep).string(), dos::HostDir::TooLong, ""},
      {Host(deep).string() + "/..", dos::HostDir::Ok,
       "D:\\AAAAAAAA\\BBBBBBBB\\CCCCCCCC\\DDDDDDDD\\EEEEEEEE\\FFFFFFFF\\GGGGGGGG"},
  };
  for (const Case& k : cases) {
    // The filler shows that a failing call empties the output instead of leaving it alone. The
    // variable does not hide the namespace of the same name, because a name before "::" is looked
    // up among namespaces and types, not variables.
    std::string dos = "junk";
    EXPECT_EQ(dos::DosPathOfHostDir(k.typed, dos), k.want) << k.typed;
    EXPECT_EQ(dos, k.dos) << k.typed;
  }
}

// A mapped root that does not exist behaves like a drive with nothing in it: the letter is valid
// and can be made current, while searching or creating there reports kNotReady rather than
// kInvalidDrive.
TEST_F(DosPaths, DriveWithoutMedium) {
  cfg_.drives['D'] = dos::Drive{Host("not-there").string()};  // a directory that is missing
  Boot();
  EXPECT_EQ(dos::ChDir("D:"), 0);
  EXPECT_EQ(dos::GetCurDir(), "D:\\");
  dos::SearchRec rec;
  EXPECT_EQ(dos::FindFirst("*.*", dos::kAnyFile, rec), dos::kNotReady);
  dos::Handle h;
  EXPECT_EQ(dos::Create("D:\\X.SMP", h), dos::kNotReady);
}

// Parameter 0 is the program's own path in DOS form and is left out of ParamCount; an index past
// the last argument gives an empty string. A host name without an extension, such as torvek-debug,
// gets an alias without one.
TEST_F(DosPaths, ProgramPathAndArguments) {
  MakeFile("TORVEK.EXE");
  cfg_.args.push_back("-D");
  Boot();
  EXPECT_EQ(dos::ParamStr(0), "C:\\TORVEK.EXE");
  EXPECT_EQ(dos::ParamStr(1), "-D");
  EXPECT_EQ(dos::ParamStr(2), "");
  EXPECT_EQ(dos::ParamCount(), 1);

  MakeFile("bin/torvek-debug");
  cfg_.args = {Host("bin/torvek-debug").string()};
  Boot();
  EXPECT_EQ(dos::ParamStr(0), "C:\\BIN\\TORVE~1");
  EXPECT_EQ(dos::ParamStr(1), "");

  // Outside every drive: its directory gets a letter of its own.
  MakeDir("cdrive");
  // The program stays in bin, which C: no longer covers, while the start directory is C:'s root.
  // The extra letter therefore goes to the program's directory and does not become the current
  // drive.
  cfg_.drives = {{'A', dos::Drive{}}, {'C', {Host("cdrive").string()}}};
  cfg_.startHostDir = Host("cdrive").string();
  Boot();
  EXPECT_EQ(dos::ParamStr(0), "D:\\TORVE~1");
  EXPECT_EQ(dos::GetCurDir(), "C:\\");
}

// A variable set to nothing and one that is not set read the same. ULTRASND occurs in a value here
// but is no variable's name, so it finds nothing.
TEST_F(DosPaths, Environment) {
  cfg_.env = {{"ULTRADIR", "C:\\ULTRASND"}, {"EMPTY", ""}};
  Boot();
  EXPECT_EQ(dos::GetEnv("ULTRADIR"), "C:\\ULTRASND");
  EXPECT_EQ(dos::GetEnv("EMPTY"), "");
  EXPECT_EQ(dos::GetEnv("ULTRASND"), "");
}

// An empty problem text means the map was accepted. Keys may be in either case, a trailing
// semicolon is fine, and without a floppies entry the count is 1. Roots must be absolute, and a
// letter may be given once. E: alone works with four floppies, because those take A: to D: and E:
// follows directly.
TEST(DosDriveMap, Parse) {
  struct Case {
    const char* text;
    bool ok;
    int floppies;
    std::map<char, std::string> roots;
  } cases[] = {
      {"floppies=2;A=;B=/mnt/fl;C=/;D=/media/cd",
       true,
       2,
       {{'A', ""}, {'B', "/mnt/fl"}, {'C', "/"}, {'D', "/media/cd"}}},
      {"c=/;", true, 1, {{'C', "/"}}},
      {"FLOPPIES=4;E=/x", true, 4, {{'E', "/x"}}},
      {"floppies=5;C=/", false, 0, {}},
      {"floppies=0;C=/", false, 0, {}},
      {"C", false, 0, {}},
      {"C=relative/dir", false, 0, {}},
      {"C=/;C=/tmp", false, 0, {}},
      {"CD=/", false, 0, {}},
      {"", false, 0, {}},
      {"floppies=2;B=/mnt/fl;C=/", true, 2, {{'B', "/mnt/fl"}, {'C', "/"}}},
  };
  for (const Case& c : cases) {
    dos::MachineConfig cfg;
    std::string problem = dos::ParseDriveMap(c.text, cfg);
    EXPECT_EQ(problem.empty(), c.ok) << c.text << ": " << problem;
    if (!c.ok) continue;
    EXPECT_EQ(cfg.floppies, c.floppies) << c.text;
    std::map<char, std::string> roots;
    for (auto& [l, d] : cfg.drives) roots[l] = d.hostRoot;
    EXPECT_EQ(roots, c.roots) << c.text;
  }
}

// A letter that the drive count can never reach is refused with a reason that names it.
TEST(DosDriveMap, UnreachableLetterIsRefused) {
  // Hard disk letters must follow one another without a gap. With C: and D: mapped and E: missing,
  // F: is out of reach; with one floppy drive, so is B:.
  const std::pair<const char*, const char*> cases[] = {
      {"C=/;H=/home/someone", "drive H: is never offered"},
      {"C=/;D=/x;F=/y", "drive F: is never offered"},
      {"B=/mnt/fl;C=/", "drive B: is never offered"},
      {"floppies=3;C=/;E=/x", "drive E: is never offered"},
      {"D=/x", "drive D: is never offered"},
  };
  for (const auto& [text, want] : cases) {
    dos::MachineConfig cfg;
    const std::string problem = dos::ParseDriveMap(text, cfg);
    // Searching backwards from position 0 can match just at the start, so this checks that the
    // message begins with the wanted text.
    EXPECT_EQ(problem.rfind(want, 0), 0u) << text << ": " << problem;
    EXPECT_EQ(problem.find('\n'), std::string::npos);
    EXPECT_EQ(cfg.drives.size(), 0u) << "the map is not taken";
  }
}

TEST(DosConfig, FromHost) {
  // The host's environment and argument arrays hold writable char pointers, so the texts live in
  // local strings that outlast the call, and each array ends with a null pointer.
  std::string drives = "TORVEK_DRIVES=floppies=2;C=/";
  std::string other = "ULTRADIR=C:\\ULTRASND";
  char* envp[] = {drives.data(), other.data(), nullptr};
  std::string a0 = "torvek", a1 = "-?";
  char* argv[] = {a0.data(), a1.data(), nullptr};
  dos::MachineConfig cfg = dos::ConfigFromHost(2, argv, envp);
  EXPECT_EQ(cfg.floppies, 2);
  EXPECT_EQ(cfg.drives.size(), 1u);
  EXPECT_EQ(cfg.env["ULTRADIR"], "C:\\ULTRASND");
  ASSERT_EQ(cfg.args.size(), 2u);
  // The program's path comes from the running executable and not from argv[0], which holds a bare
  // "torvek" here.
  EXPECT_EQ(cfg.args[0], fs::read_symlink("/proc/self/exe").string());
  EXPECT_EQ(cfg.args[1], "-?");
  EXPECT_EQ(cfg.startHostDir, fs::current_path().string());
  EXPECT_TRUE(cfg.configProblem.empty());

  // A map that cannot be read does not stop the program: the problem is recorded and the default
  // drives are used, C: on the host's root and an empty A:.
  std::string bad = "TORVEK_DRIVES=C";
  char* envBad[] = {bad.data(), nullptr};
  cfg = dos::ConfigFromHost(1, argv, envBad);
  EXPECT_FALSE(cfg.configProblem.empty());
  EXPECT_EQ(cfg.floppies, 1);
  EXPECT_EQ(cfg.drives.at('C').hostRoot, "/");
  EXPECT_EQ(cfg.drives.at('A').hostRoot, "");
}

// Boots from a configuration whose drives are left at their defaults. No fixture tidies up here,
// so this machine stays in place until something boots another.
TEST(DosConfig, DefaultMachine) {
  dos::MachineConfig cfg;
  cfg.startHostDir = "/";
  dos::Boot(cfg);
  EXPECT_EQ(dos::GetCurDir(), "C:\\");
  EXPECT_EQ(dos::FloppyCount(), 1);
  EXPECT_EQ(dos::ChDir("A:"), 0);
  EXPECT_EQ(dos::ChDir("B:"), dos::kInvalidDrive);
  EXPECT_EQ(dos::ChDir("D:"), dos::kInvalidDrive);
  EXPECT_EQ(dos::ChDir("C:\\"), 0);

  cfg.floppies = 2;  // the second floppy drive exists without being mapped
  dos::Boot(cfg);
  EXPECT_EQ(dos::FloppyCount(), 2);
  EXPECT_EQ(dos::ChDir("B:"), 0);
  EXPECT_EQ(dos::GetCurDir(), "B:\\");
}

}  // namespace

// The start directory of a program run from a busy /tmp: other long names that come and go
// beside it must not move its alias, or the program could not get back to it.
// A save directory nine levels down is walked once for a batch of creates, not level by level
// for each file; and walked again when the path leads elsewhere (an upper level renamed away by
// someone else and another tree put in its place), nowhere (the tree removed), or after we
// changed a directory ourselves.
TEST_F(DosPaths, ADeepSaveDirectoryIsWalkedOnceAndAgainWhenItMoves) {
  MakeDir("home/u/music/gus/a/b/c/d/out");
  Boot();
  const std::string dir = "C:\\HOME\\U\\MUSIC\\GUS\\A\\B\\C\\D\\OUT\\";
  // Returns the error so that callers can expect a failure as well as a success. The close is
  // checked with EXPECT because ASSERT returns without a value, which a lambda returning int does
  // not allow.
  auto create = [&](const std::string& name) {
    dos::Handle h;
    const int err = dos::Create(dir + name, h);
    if (err == 0) {
      EXPECT_EQ(dos::Close(h), 0);
    }
    return err;
  };
  // The difference is what counts, as booting and earlier calls may have walked paths too: twenty
  // creates in one directory may add a single walk.
  const uint64_t walks = dos::detail::PathWalks();
  for (int i = 0; i < 20; ++i) ASSERT_EQ(create("F" + std::to_string(i) + ".WAV"), 0);
  EXPECT_EQ(dos::detail::PathWalks() - walks, 1u);
  EXPECT_TRUE(fs::exists(Host("home/u/music/gus/a/b/c/d/out/F19.WAV")));

  // The old directory lives on under another name, so a create that trusted a remembered directory
  // would succeed and put its file in music.old. Hence the check of both places.
  fs::rename(Host("home/u/music"), Host("home/u/music.old"));
  MakeDir("home/u/music/gus/a/b/c/d/out");
  ASSERT_EQ(create("MOVED.WAV"), 0);
  EXPECT_TRUE(fs::exists(Host("home/u/music/gus/a/b/c/d/out/MOVED.WAV")));
  EXPECT_FALSE(fs::exists(Host("home/u/music.old/gus/a/b/c/d/out/MOVED.WAV")));

  // The path now leads nowhere although the first directory still exists as music.old. The create
  // has to fail, not fall back to it.
  fs::remove_all(Host("home/u/music"));
  EXPECT_EQ(create("GONE.WAV"), dos::kPathNotFound);
  EXPECT_FALSE(fs::exists(Host("home/u/music.old/gus/a/b/c/d/out/GONE.WAV")));

  // The failure just seen must not be remembered either: once the tree is back, the same path
  // works again.
  fs::rename(Host("home/u/music.old"), Host("home/u/music"));
  ASSERT_EQ(create("BACK.WAV"), 0);
  const uint64_t before = dos::detail::PathWalks();
  // The new directory is not on the save path, yet making it drops what was remembered, so the
  // next create walks again.
  ASSERT_EQ(dos::MkDir("C:\\HOME\\U\\NEW"), 0);
  ASSERT_EQ(create("AFTER.WAV"), 0);
  EXPECT_EQ(dos::detail::PathWalks() - before, 2u) << "the MkDir's own walk and the create's";
}

TEST_F(DosPaths, CurrentDirectoryKeepsItsAliasWhenNeighboursComeAndGo) {
  MakeDir("torvek-run-mmmm");
  cfg_.startHostDir = Host("torvek-run-mmmm").string();
  Boot();
  const std::string start = dos::GetCurDir();
  // The rest is meaningful just when the start directory goes by a numbered alias, so this is
  // checked first.
  ASSERT_NE(start.find("~1"), std::string::npos) << start;
  // New names that sort before it and share its alias stem.
  MakeDir("torvek-run-aaaa");
  MakeFile("torvek-run-bbbb", "x");
  // The three entries from SetUp and the three made here; a drive's root lists no "." or "..".
  // Listing the root also takes in the new neighbours, of which torvek-run-aaaa would come first
  // if the numbers were dealt out afresh.
  EXPECT_EQ(dostest::ListAll("C:\\*.*").size(), 6u);
  EXPECT_EQ(dos::ChDir(start), 0);
  EXPECT_EQ(dos::GetCurDir(), start);
  EXPECT_EQ(dos::ChDir("C:\\"), 0);
  // Dropping the first three characters, "C:\", leaves a relative path, so the alias is tried from
  // the root as well.
  EXPECT_EQ(dos::ChDir(start.substr(3)), 0);
  // The text alone could now stand for a neighbour, so the host path is compared too.
  EXPECT_EQ(dos::HostPathOf(dos::GetCurDir()), Host("torvek-run-mmmm").string());
}
