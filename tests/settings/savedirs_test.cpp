// Loading and storing the save directories in the executable, on a copy in a temporary tree.
#include <time.h>

#include "settings/settings_fixture.h"

namespace settings_test {
namespace {

// Checks that the executable carries one fixed stamp in three views: through an open DOS handle,
// in a directory search and in the host's file status. In the packed DOS format 0x0940 is hour 1,
// minute 10, second 0, and 0x1CE2 is year 14 after 1980, month 7, day 2. `host` must name the same
// file as ParamStr(0), since the first two views go by the DOS name and the last by the host path.
void ExpectFixedStamp(const fs::path& host) {
  uint16_t time = 0, date = 0;
  dos::Handle h = dos::kNoHandle;
  ASSERT_EQ(dos::OpenRead(dos::ParamStr(0), h), dos::kOk);
  EXPECT_EQ(dos::GetFTime(h, time, date), dos::kOk);
  dos::Close(h);
  EXPECT_EQ(time, 0x0940);
  EXPECT_EQ(date, 0x1CE2);

  // The search record packs both words into one value, the date in the high half and the time in
  // the low half.
  dos::SearchRec found;
  ASSERT_EQ(dos::FindFirst(dos::ParamStr(0), dos::kAnyFile, found), dos::kOk);
  dos::FindClose(found);
  EXPECT_EQ(found.time, 0x1CE20940u);

  // A DOS stamp has no time zone, so the host's time is compared as local time. tm_year counts
  // from 1900 and tm_mon from 0, hence the additions.
  struct stat st {};
  ASSERT_EQ(stat(host.c_str(), &st), 0);
  struct tm local {};
  ASSERT_NE(localtime_r(&st.st_mtime, &local), nullptr);
  EXPECT_EQ(local.tm_year + 1900, 1994);
  EXPECT_EQ(local.tm_mon + 1, 7);
  EXPECT_EQ(local.tm_mday, 2);
  EXPECT_EQ(local.tm_hour, 1);
  EXPECT_EQ(local.tm_min, 10);
  EXPECT_EQ(local.tm_sec, 0);
}

// The second directory is typed in lower case to keep two forms apart: the record holds the text
// as typed, while Settings.SaveDirs holds the path as DOS names it.
TEST_F(SettingsTest, FreshExecutableShowsTheSaveManagerOnceAndGetsTheRecordAppended) {
  Start(Keys("C:\\OUT\\RAW\r") + Keys("c:\\out\\st3\r") + Keys("D:\\WAV\r"));
  ASSERT_EQ(Run(LoadSaveDirs), 0);
  EXPECT_EQ(console->KeysLeft(), 0u);
  ExpectDirs(Settings.SaveDirs, {"C:\\OUT\\RAW", "C:\\OUT\\ST3", "D:\\WAV"});

  std::vector<uint8_t> after = ReadHostFile(exe);
  // A record is 391 bytes: a 4-byte tag, three length bytes and three 128-byte fields. It goes
  // after the program, whose own bytes must not change.
  ASSERT_EQ(after.size(), program.size() + 391);
  EXPECT_TRUE(std::equal(program.begin(), program.end(), after.begin()));
  std::string rec(after.end() - 391, after.end());
  EXPECT_EQ(rec.substr(0, 4), "SDIR");
  // One length byte for each directory: 10, 10 and 6 characters. The fields follow at offsets 7,
  // 135 and 263, filled up with spaces, so only the length tells where a name ends.
  EXPECT_EQ(rec.substr(4, 3), std::string("\x0A\x0A\x06", 3));
  EXPECT_EQ(rec.substr(7, 128), "C:\\OUT\\RAW" + std::string(118, ' '));
  EXPECT_EQ(rec.substr(135, 128), "c:\\out\\st3" + std::string(118, ' '));
  EXPECT_EQ(rec.substr(263, 128), "D:\\WAV" + std::string(122, ' '));
  ExpectFixedStamp(exe);
  // The mode given in SetUp has to survive the store, or the program could no longer be started.
  EXPECT_EQ(fs::status(exe).permissions() & fs::perms::all, fs::perms(0755));

  // The next start reads the record silently: no key is asked for, nothing is written.
  Start();
  ASSERT_EQ(Run(LoadSaveDirs), 0);
  EXPECT_EQ(console->keysRead, 0);
  ExpectDirs(Settings.SaveDirs, {"C:\\OUT\\RAW", "C:\\OUT\\ST3", "D:\\WAV"});
  EXPECT_EQ(ReadHostFile(exe), after);
}

// With a record already present the file must keep its size: the new record takes the place of the
// old one instead of following it. The old directories are not offered for editing either, so all
// three entry rows are blank at the first key.
TEST_F(SettingsTest, DashDOverwritesTheRecordInPlaceWithEmptyInputs) {
  GiveRecord({"C:\\OUT\\RAW\\..\\RAW", "C:\\OUT\\ST3", "D:\\WAV"});
  const std::vector<uint8_t> before = ReadHostFile(exe);
  Start(Keys("C:\\OUT\r") + Keys("\r") + Keys("D:\\WAV\r"));
  std::vector<std::string> entryRowsAtFirstKey;
  console->onKeyRead = [&](const crt::ScreenState& s) {
    // The hook runs at every key read; only the first screen counts, before typing fills the rows.
    if (!entryRowsAtFirstKey.empty()) return;
    for (int row : {10, 12, 14}) entryRowsAtFirstKey.push_back(ScreenText(s, row, 1, 80));
  };
  ASSERT_EQ(Run([] {
              RunSaveManager();
              LoadSaveDirs();
            }),
            0);
  for (const auto& row : entryRowsAtFirstKey) EXPECT_EQ(row, std::string(80, ' '));

  std::vector<uint8_t> after = ReadHostFile(exe);
  ASSERT_EQ(after.size(), before.size());
  EXPECT_TRUE(std::equal(program.begin(), program.end(), after.begin()));
  // The empty answer is stored as empty and becomes C:\START only when loaded, as the last check
  // of this test shows.
  std::vector<uint8_t> want = RecordOf({"C:\\OUT", "", "D:\\WAV"});
  EXPECT_TRUE(std::equal(want.begin(), want.end(), after.end() - 391));
  ExpectFixedStamp(exe);
  ExpectDirs(Settings.SaveDirs, {"C:\\OUT", "C:\\START", "D:\\WAV"});
}

// One load of a record in the executable. `stored` is the text in the record, `want` the full DOS
// paths expected in Settings.SaveDirs afterwards.
struct LoadCase {
  const char* what;
  SaveDirsRec stored;
  SaveDirsRec want;
  std::string dirAfter;  // where the tests leave the program
  std::string refused;   // the save manager asks again, naming this; "" when it does not
};

// Usable directories load silently; an unusable one is never replaced behind the user's back:
// the save manager asks again, naming it and why (ENTER three times here: the start directory).
TEST_F(SettingsTest, LoadTakesUsableDirectoriesAndAsksAgainForAnUnusableOne) {
  const std::string s = "C:\\START";
  const std::string clipped(255, 'x');
  // Unlike entries in the save manager, stored directories are resolved one after the other:
  // C:\OUT, then ST3, gives C:\OUT\ST3, and ..\WAV from there gives C:\OUT\WAV. In the same way
  // C:\OUT, RAW, RAW ends at C:\OUT\RAW\RAW, which does not exist, so the WAV directory is the one
  // refused. An empty entry stands for the start directory and does not move the program: after D:
  // and two empty ones it is still in D:\.
  const std::vector<LoadCase> cases = {
      {"all three empty", {"", "", ""}, {s, s, s}, s, ""},
      {"all usable",
       {"C:\\OUT\\RAW", "C:\\OUT\\ST3", "D:\\WAV"},
       {"C:\\OUT\\RAW", "C:\\OUT\\ST3", "D:\\WAV"},
       "D:\\WAV",
       ""},
      {"existing drive alone", {"D:", "", ""}, {"D:\\", s, s}, "D:\\", ""},
      {"relative, tested from the previous change",
       {"C:\\OUT", "ST3", "..\\WAV"},
       {"C:\\OUT", "C:\\OUT\\ST3", "C:\\OUT\\WAV"},
       "C:\\OUT\\WAV",
       ""},
      {"host paths through the drive map",
       {(tree.root() / "c" / "out" / "raw").string(), "", (tree.root() / "d" / "wav").string()},
       {"C:\\OUT\\RAW", s, "D:\\WAV"},
       "D:\\WAV",
       ""},
      {"St3Dir removed since",
       {"C:\\OUT\\RAW", "C:\\GONE", "D:\\WAV"},
       {s, s, s},
       s,
       "The stored ST3 directory C:\\GONE cannot be used: missing"},
      {"missing drive alone",
       {"Q:", "", ""},
       {s, s, s},
       s,
       "The stored RAW directory Q: cannot be used: missing"},
      {"relative that only the previous change makes valid",
       {"C:\\OUT", "RAW", "RAW"},
       {s, s, s},
       s,
       "The stored WAV directory RAW cannot be used: missing"},
      {"a directory on no drive",
       {"", "/", ""},
       {s, s, s},
       s,
       "The stored ST3 directory / cannot be used: under no drive"},
      {"damaged lengths",
       {clipped, clipped, clipped},
       {s, s, s},
       s,
       "The stored RAW directory xxxxxxxx"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    GiveRecord(c.stored);
    if (c.stored.RawDir == clipped) {
      // A writer of ours never stores these lengths; damage the record by hand.
      std::vector<uint8_t> bytes = ReadHostFile(exe);
      // Offsets from the end of the file: 391 - 387 = 4, then 5 and 6, the three length bytes
      // behind the tag. 0xFF claims 255 characters in a field of 128.
      for (size_t i : {size_t{387}, size_t{386}, size_t{385}}) bytes[bytes.size() - i] = 0xFF;
      WriteHostFile(exe, bytes);
    }
    const std::vector<uint8_t> before = ReadHostFile(exe);
    const bool asks = !c.refused.empty();
    Start(asks ? Keys("\r\r\r") : std::vector<int>{});
    std::string shown;
    console->onKeyRead = [&](const crt::ScreenState& st) {
      // Keeps the whole screen as it stands at the first key. The line breaks keep a search from
      // matching text that runs from one row into the next.
      if (shown.empty())
        for (int row = 1; row <= 25; ++row) shown += ScreenText(st, row, 1, 80) + "\n";
    };
    ASSERT_EQ(Run(LoadSaveDirs), 0);
    EXPECT_EQ(console->keysRead, asks ? 3 : 0);
    if (asks) {
      EXPECT_NE(shown.find("SAVE-MANAGER"), std::string::npos) << shown;
      EXPECT_NE(shown.find(c.refused), std::string::npos) << shown;
      // The answers are kept for the next start.
      EXPECT_NE(ReadHostFile(exe), before);
    } else {
      EXPECT_EQ(ReadHostFile(exe), before);
    }
    ExpectDirs(Settings.SaveDirs, c.want);
    EXPECT_EQ(dos::GetCurDir(), c.dirAfter);
  }
}

// Loading right after the save manager must start from the start directory again. Taken from the
// last entry, C:\OUT\ST3, the first one would mean C:\OUT\OUT\RAW, which the tree does not have.
TEST_F(SettingsTest, RelativeFirstEntryNamesTheSameDirectoryRightAfterTheSaveManager) {
  Start(Keys("..\\OUT\\RAW\r") + Keys("D:\\WAV\r") + Keys("C:\\OUT\\ST3\r"));
  ASSERT_EQ(Run(LoadSaveDirs), 0);
  ExpectDirs(Settings.SaveDirs, {"C:\\OUT\\RAW", "D:\\WAV", "C:\\OUT\\ST3"});
  Start();
  ASSERT_EQ(Run(LoadSaveDirs), 0);
  ExpectDirs(Settings.SaveDirs, {"C:\\OUT\\RAW", "D:\\WAV", "C:\\OUT\\ST3"});
}

TEST_F(SettingsTest, LoadAsksAgainForADirectoryThatCannotTakeFiles) {
  const fs::path ro = tree.Dir("c/ro");
  if (!MakeUnwritable(ro)) GTEST_SKIP() << "no unwritable directory can be made here";
  GiveRecord({"C:\\OUT", "D:\\WAV", "C:\\RO"});
  Start(Keys("C:\\OUT\r") + Keys("D:\\WAV\r") + Keys("C:\\OUT\\ST3\r"));
  std::string shown;
  console->onKeyRead = [&](const crt::ScreenState& st) {
    if (shown.empty()) shown = ScreenText(st, 18, 1, 80);
  };
  const int code = Run(LoadSaveDirs);
  // Undone before the assertion, which would leave the test early and the directory locked.
  MakeWritableAgain(ro);
  ASSERT_EQ(code, 0);
  EXPECT_EQ(shown.substr(0, 59), "The stored WAV directory C:\\RO cannot be used: not writable");
  ExpectDirs(Settings.SaveDirs, {"C:\\OUT", "D:\\WAV", "C:\\OUT\\ST3"});
}

// A fault planned for the store and the run-time error code the program must end with.
struct StoreFault {
  const char* what;
  dos::FaultPlan plan;
  int wantCode;
};

// A store that fails at any point leaves the executable as it was, and its old record is found
// by the next start.
TEST_F(SettingsTest, FailedStoreLeavesTheExecutableByteForByteAsItWas) {
  std::vector<StoreFault> faults(4);
  faults[0] = {"first write fails", {}, dos::kDiskWrite};
  faults[0].plan.failWriteAfter = 0;
  // The three write faults all strike at the first write. A short write still ends in kDiskWrite;
  // only an explicit writeError changes the code. The fourth fault lets the writes through and
  // stops the rename that puts the finished copy in place.
  faults[1] = {"disk full half way", {}, dos::kDiskWrite};
  faults[1].plan.failWriteAfter = 0;
  faults[1].plan.writeShort = true;
  faults[2] = {"write error", {}, dos::kWriteFault};
  faults[2].plan.failWriteAfter = 0;
  faults[2].plan.writeError = dos::kWriteFault;
  faults[3] = {"final rename fails", {}, dos::kAccessDenied};
  faults[3].plan.failReplaceRename = dos::kAccessDenied;

  const SaveDirsRec old{"C:\\OUT\\RAW", "C:\\OUT\\ST3", "D:\\WAV"};
  for (const auto& f : faults) {
    SCOPED_TRACE(f.what);
    GiveRecord(old);
    const std::vector<uint8_t> before = ReadHostFile(exe);
    Start(Keys("C:\\OUT\\WAV\r\r\r"));
    dos::PlanFaults(f.plan);
    EXPECT_EQ(Run([] {
                RunSaveManager();
                LoadSaveDirs();
              }),
              f.wantCode);
    EXPECT_NE(harness::Dump(crt::Screen()).find("Runtime error " + std::to_string(f.wantCode)),
              std::string::npos);
    EXPECT_EQ(ReadHostFile(exe), before);
    // SetUp puts nothing but the executable in this directory, so a second file would be a
    // leftover copy.
    size_t files = 0;
    for (const auto& e : fs::directory_iterator(exe.parent_path())) files += e.is_regular_file();
    EXPECT_EQ(files, 1u) << "the copy is removed";

    Start();
    ASSERT_EQ(Run(LoadSaveDirs), 0);
    EXPECT_EQ(console->keysRead, 0);
    ExpectDirs(Settings.SaveDirs, old);
  }
}

// With no earlier record to fall back on, the file must equal the bare program: a partial record
// at its end would be part of the executable from then on.
TEST_F(SettingsTest, FailedFirstStoreLeavesTheExecutableWithoutRecord) {
  Start(Keys("\r\r\r"));
  dos::FaultPlan plan;
  plan.failWriteAfter = 0;
  plan.writeShort = true;
  dos::PlanFaults(plan);
  EXPECT_EQ(Run(LoadSaveDirs), dos::kDiskWrite);
  EXPECT_EQ(ReadHostFile(exe), program);
}

// Loading needs only read access, so a usable record is taken without any attempt to store.
TEST_F(SettingsTest, ReadOnlyExecutableWithARecordStartsNormally) {
  GiveRecord({"C:\\OUT\\RAW", "", ""});
  fs::permissions(exe, fs::perms(0444));
  Start();
  ASSERT_EQ(Run(LoadSaveDirs), 0);
  ExpectDirs(Settings.SaveDirs, {"C:\\OUT\\RAW", "C:\\START", "C:\\START"});
}

// An executable the user cannot write is never written: the record goes to the user's own
// file, and without any home for that file the store fails without touching the executable.
TEST_F(SettingsTest, StoreForAReadOnlyExecutableGoesToTheUsersOwnFile) {
  GiveRecord({"C:\\OUT\\RAW", "", ""});
  fs::permissions(exe, fs::perms(0555));
  const std::vector<uint8_t> before = ReadHostFile(exe);
  env["XDG_CONFIG_HOME"] = (tree.root() / "config").string();
  Start(Keys("D:\\WAV\r\r\r"));
  EXPECT_EQ(Run(RunSaveManager), 0);
  EXPECT_EQ(ReadHostFile(exe), before);
  EXPECT_EQ(fs::status(exe).permissions() & fs::perms::all, fs::perms(0555));
  EXPECT_EQ(ReadHostFile(tree.root() / "config/torvek/savedirs"), RecordOf({"D:\\WAV", "", ""}));

  // Without HOME there is nowhere to keep them: said in words, and the run goes on.
  env.clear();
  // Three ENTERs answer the entries; the space is for the message, which waits for a key.
  Start(Keys("\r\r\r "));
  EXPECT_EQ(Run(RunSaveManager), 0);
  EXPECT_NE(harness::Dump(crt::Screen()).find("These directories cannot be kept: path not found"),
            std::string::npos);
  EXPECT_TRUE(Settings.Unstored);
  EXPECT_EQ(ReadHostFile(exe), before);
}

// An executable gone since the start holds no record any more: the save manager asks, and the
// record goes to the user's file.
TEST_F(SettingsTest, MissingExecutableKeepsTheRecordInTheUsersFile) {
  env["HOME"] = tree.Dir("home").string();
  Start(Keys("\r\r\r"));
  // Removed only after Start, so the program has begun with an executable that is then gone.
  fs::remove(exe);
  ASSERT_EQ(Run(LoadSaveDirs), 0);
  EXPECT_EQ(console->KeysLeft(), 0u);
  EXPECT_EQ(ReadHostFile(tree.root() / "home/.config/torvek/savedirs"), RecordOf({"", "", ""}));
  EXPECT_FALSE(fs::exists(exe));
}

// 100 bytes cannot hold a 391-byte record, so looking for one at the end must find none instead of
// failing. The new record follows the old bytes: 100 + 391 = 491.
TEST_F(SettingsTest, AFileShorterThanARecordGetsOneAppended) {
  const std::vector<uint8_t> tiny = ProgramBytes(100);
  WriteHostFile(exe, tiny);
  Start(Keys("\r\r\r"));
  ASSERT_EQ(Run(LoadSaveDirs), 0);
  std::vector<uint8_t> after = ReadHostFile(exe);
  ASSERT_EQ(after.size(), 491u);
  EXPECT_TRUE(std::equal(tiny.begin(), tiny.end(), after.begin()));
  std::vector<uint8_t> want = RecordOf({"", "", ""});
  EXPECT_TRUE(std::equal(want.begin(), want.end(), after.end() - 391));
}

}  // namespace
}  // namespace settings_test
