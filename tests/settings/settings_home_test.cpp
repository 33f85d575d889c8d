// Where the settings record lives: the executable the user can write, or the user's own file
// for one the user cannot write, and which record counts when both exist.
#include <fstream>
#include <optional>

#include "settings/settings_fixture.h"

namespace settings_test {
namespace {

class SettingsHomeTest : public SettingsTest {
 protected:
  fs::path own;  // the user's settings file

  void SetUp() override {
    SettingsTest::SetUp();
    env["XDG_CONFIG_HOME"] = (tree.root() / "config").string();
    own = tree.root() / "config/torvek/savedirs";
  }
};

const SaveDirsRec kAdmin{"C:\\OUT\\RAW", "C:\\OUT\\ST3", "C:\\OUT\\WAV"};
const SaveDirsRec kMine{"D:\\WAV", "D:\\WAV", "D:\\WAV"};
const SaveDirsRec kTyped{"C:\\OUT", "", ""};  // what the save manager is given below

struct HomeCase {
  const char* what;
  bool writable;                     // the user can write the executable
  std::optional<SaveDirsRec> inExe;  // a record in the executable
  enum { kNone, kOwn, kDamaged } file;
  bool asks;                          // the save manager runs
  SaveDirsRec loaded;                 // the record that counts (as stored)
  enum { kExe, kFile, kNowhere } to;  // where the save manager's store went
  bool installedCopy = false;         // built as the copy that is installed
};

TEST_F(SettingsHomeTest, TheRecordThatCountsForEachCombination) {
  const std::vector<HomeCase> cases = {
      // A writable executable: only its own record, as a private copy always had.
      {"writable, nothing stored", true, {}, HomeCase::kNone, true, kTyped, HomeCase::kExe},
      {"writable, only the user's file", true, {}, HomeCase::kOwn, true, kTyped, HomeCase::kExe},
      {"writable, both", true, kAdmin, HomeCase::kOwn, false, kAdmin, HomeCase::kNowhere},
      // An installed one: the user's own record wins over the administrator's.
      {"installed, nothing stored", false, {}, HomeCase::kNone, true, kTyped, HomeCase::kFile},
      {"installed, only the administrator's", false, kAdmin, HomeCase::kNone, false, kAdmin,
       HomeCase::kNowhere},
      {"installed, only the user's", false, {}, HomeCase::kOwn, false, kMine, HomeCase::kNowhere},
      {"installed, both", false, kAdmin, HomeCase::kOwn, false, kMine, HomeCase::kNowhere},
      {"installed, administrator's and a damaged file", false, kAdmin, HomeCase::kDamaged, false,
       kAdmin, HomeCase::kNowhere},
      {"installed, only a damaged file",
       false,
       {},
       HomeCase::kDamaged,
       true,
       kTyped,
       HomeCase::kFile},
      // An installed copy that its user can write (root, or an owner of the directory) is
      // installed all the same: the executable is never written.
      {"installed copy, writable, nothing stored",
       true,
       {},
       HomeCase::kNone,
       true,
       kTyped,
       HomeCase::kFile,
       true},
      {"installed copy, writable, only the administrator's", true, kAdmin, HomeCase::kNone, false,
       kAdmin, HomeCase::kNowhere, true},
      {"installed copy, writable, both", true, kAdmin, HomeCase::kOwn, false, kMine,
       HomeCase::kNowhere, true},
  };
  struct Reset {
    ~Reset() { SetInstalledCopy(false); }
  } reset;
  for (const HomeCase& c : cases) {
    SCOPED_TRACE(c.what);
    SetInstalledCopy(c.installedCopy);
    fs::remove_all(tree.root() / "config");
    fs::permissions(exe, fs::perms(0755));
    if (c.inExe) {
      GiveRecord(*c.inExe);
    } else {
      WriteHostFile(exe, program);
    }
    if (!c.writable) fs::permissions(exe, fs::perms(0555));
    if (c.file != HomeCase::kNone) {
      fs::create_directories(own.parent_path());
      std::vector<uint8_t> bytes = RecordOf(kMine);
      if (c.file == HomeCase::kDamaged) bytes.pop_back();
      WriteHostFile(own, bytes);
    }
    const std::vector<uint8_t> exeBefore = ReadHostFile(exe);
    const std::vector<uint8_t> ownBefore = ReadHostFile(own);

    Start(Keys("C:\\OUT\r\r\r"));
    ASSERT_EQ(Run(LoadSaveDirs), 0);
    EXPECT_EQ(console->keysRead > 0, c.asks);
    SaveDirsRec want = c.loaded;
    for (std::string* d : {&want.RawDir, &want.St3Dir, &want.WavDir})
      if (d->empty()) *d = "C:\\START";
    ExpectDirs(Settings.SaveDirs, want);

    std::vector<uint8_t> exeWant = exeBefore;
    std::vector<uint8_t> ownWant = ownBefore;
    if (c.to == HomeCase::kExe) {
      exeWant = program;
      std::vector<uint8_t> rec = RecordOf(kTyped);
      exeWant.insert(exeWant.end(), rec.begin(), rec.end());
    } else if (c.to == HomeCase::kFile) {
      ownWant = RecordOf(kTyped);
    }
    EXPECT_EQ(ReadHostFile(exe), exeWant);
    EXPECT_EQ(ReadHostFile(own), ownWant);
    EXPECT_EQ(fs::status(exe).permissions() & fs::perms::all, fs::perms(c.writable ? 0755 : 0555));
  }
}

// -D on an installed binary that carries an administrator's record: the user's choice goes into
// the user's file and is what this and every later start uses; the executable stays as it was.
TEST_F(SettingsHomeTest, DashDOnAnInstalledBinaryStoresIntoTheUsersFile) {
  GiveRecord(kAdmin);
  fs::permissions(exe, fs::perms(0555));
  const std::vector<uint8_t> before = ReadHostFile(exe);
  Start(Keys("D:\\WAV\r\r\r"));
  ASSERT_EQ(Run([] {
              RunSaveManager();
              LoadSaveDirs();
            }),
            0);
  EXPECT_EQ(harness::Dump(crt::Screen()).find("Runtime error"), std::string::npos);
  ExpectDirs(Settings.SaveDirs, {"D:\\WAV", "C:\\START", "C:\\START"});
  EXPECT_EQ(ReadHostFile(own), RecordOf({"D:\\WAV", "", ""}));
  EXPECT_EQ(ReadHostFile(exe), before);
  // Private, as the XDG base directories ask of the directories it makes.
  EXPECT_EQ(fs::status(own.parent_path()).permissions() & fs::perms::all, fs::perms(0700));
  size_t files = 0;
  for (const auto& e : fs::directory_iterator(own.parent_path())) files += e.is_regular_file();
  EXPECT_EQ(files, 1u);

  Start();
  ASSERT_EQ(Run(LoadSaveDirs), 0);
  EXPECT_EQ(console->keysRead, 0);
  ExpectDirs(Settings.SaveDirs, {"D:\\WAV", "C:\\START", "C:\\START"});
}

// A settings file that is a link to some huge file is no settings file: it is not read (the
// program would take as much memory as the file is large), and the save manager asks.
TEST_F(SettingsHomeTest, ALinkToAHugeFileIsNotReadAsTheSettings) {
  fs::permissions(exe, fs::perms(0555));
  fs::create_directories(own.parent_path());
  const fs::path huge = tree.root() / "huge";
  std::ofstream(huge).put('x');
  fs::resize_file(huge, 3'000'000'000ULL);  // sparse
  fs::create_symlink(huge, own);
  Start();
  std::vector<uint8_t> bytes{1};
  ASSERT_EQ(Run([&] { EXPECT_EQ(dos::ReadUserSettings(bytes), dos::kOk); }), 0);
  EXPECT_TRUE(bytes.empty());
  EXPECT_EQ(fs::file_size(huge), 3'000'000'000ULL);
}

// A home where the user's file cannot be made (here under a plain file, so that root cannot
// make it either): one line says so and why, the directories typed serve the run, and the
// program goes on; the next start asks again.
TEST_F(SettingsHomeTest, AHomeThatCannotKeepTheDirectoriesStillServesTheRun) {
  fs::permissions(exe, fs::perms(0555));
  WriteHostFile(tree.root() / "plain", {1, 2, 3});
  env = {{"HOME", (tree.root() / "plain/home").string()}};
  Start(Keys("D:\\WAV\r\r\r "));
  ASSERT_EQ(Run(LoadSaveDirs), 0);
  const std::string screen = harness::Dump(crt::Screen());
  EXPECT_EQ(screen.find("Runtime error"), std::string::npos) << screen;
  EXPECT_NE(screen.find("These directories cannot be kept: path not found: " +
                        (tree.root() / "plain/home").string()),
            std::string::npos)
      << screen;
  EXPECT_NE(screen.find("They serve this run only. (Press a Key)"), std::string::npos) << screen;
  EXPECT_EQ(console->KeysLeft(), 0u) << "the line waits for a key";
  ExpectDirs(Settings.SaveDirs, {"D:\\WAV", "C:\\START", "C:\\START"});

  Start(Keys("\r\r\r "));
  ASSERT_EQ(Run(LoadSaveDirs), 0);
  EXPECT_GT(console->keysRead, 0) << "nothing was kept, so the save manager asks again";
}

TEST_F(SettingsHomeTest, TheUsersFileFollowsXdgConfigHomeAndHome) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> env;
    fs::path file;  // relative to the tree
  };
  const std::string home = tree.Dir("home").string();
  const std::vector<Case> cases = {
      {"XDG_CONFIG_HOME",
       {{"XDG_CONFIG_HOME", (tree.root() / "xdg").string()}, {"HOME", home}},
       "xdg/torvek/savedirs"},
      {"unset", {{"HOME", home}}, "home/.config/torvek/savedirs"},
      {"empty", {{"XDG_CONFIG_HOME", ""}, {"HOME", home}}, "home/.config/torvek/savedirs"},
      {"relative", {{"XDG_CONFIG_HOME", "xdg"}, {"HOME", home}}, "home/.config/torvek/savedirs"},
  };
  fs::permissions(exe, fs::perms(0555));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    env = c.env;
    Start(Keys("D:\\WAV\r\r\r"));
    ASSERT_EQ(Run(RunSaveManager), 0);
    EXPECT_EQ(dos::UserSettingsPath(), (tree.root() / c.file).string());
    EXPECT_EQ(ReadHostFile(tree.root() / c.file), RecordOf({"D:\\WAV", "", ""}));
    fs::remove_all(tree.root() / c.file);
  }
}

// The executable is the file that was started: another file whose name differs only in case,
// appearing later, is never read or written by a store.
TEST_F(SettingsHomeTest, AFileDifferingOnlyInCaseAppearingAfterStartGetsNothing) {
  Start(Keys("D:\\WAV\r\r\r"));
  const std::vector<uint8_t> other = ProgramBytes(500);
  const fs::path twin = exe.parent_path() / "TORVEK";
  WriteHostFile(twin, other);
  ASSERT_EQ(Run(RunSaveManager), 0);
  EXPECT_EQ(ReadHostFile(twin), other);
  std::vector<uint8_t> want = program;
  std::vector<uint8_t> rec = RecordOf({"D:\\WAV", "", ""});
  want.insert(want.end(), rec.begin(), rec.end());
  EXPECT_EQ(ReadHostFile(exe), want);
}

// An executable that cannot be opened: for one the user can write, that ends the program with
// the run-time error as ever; one the user cannot write holds no record for this user.
TEST_F(SettingsHomeTest, AnExecutableThatCannotBeOpened) {
  GiveRecord(kAdmin);
  dos::FaultPlan plan;
  plan.failOpen = "C:\\PROG\\TORVEK";
  Start(Keys("\r\r\r"));
  dos::PlanFaults(plan);
  EXPECT_EQ(Run(LoadSaveDirs), dos::kAccessDenied);
  EXPECT_EQ(console->keysRead, 0);

  fs::permissions(exe, fs::perms(0555));
  Start(Keys("\r\r\r"));
  dos::PlanFaults(plan);
  ASSERT_EQ(Run(LoadSaveDirs), 0);
  EXPECT_EQ(console->KeysLeft(), 0u);
  EXPECT_EQ(ReadHostFile(own), RecordOf({"", "", ""}));
}

}  // namespace
}  // namespace settings_test
