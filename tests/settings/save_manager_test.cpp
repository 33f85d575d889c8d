// The save-manager screen on the headless console, cell by cell.
#include "common/text.h"
#include "settings/settings_fixture.h"

namespace settings_test {
namespace {

constexpr uint8_t kOnBlue = 0x10;

uint8_t Attr(const crt::ScreenState& s, int row, int col) {
  return s.cells[row - 1][col - 1].attr;
}

// Checks `text` at (col, row) in attribute `attr`.
void ExpectText(const crt::ScreenState& s, int row, int col, const std::string& text,
                uint8_t attr) {
  SCOPED_TRACE(text);
  EXPECT_EQ(ScreenText(s, row, col, static_cast<int>(text.size())), text) << "row " << row;
  for (int x = col; x < col + static_cast<int>(text.size()); ++x) {
    ASSERT_EQ(Attr(s, row, x), attr) << "row " << row << " column " << x;
  }
}

void ExpectBlankBlue(const crt::ScreenState& s, int row, int fromCol = 1) {
  for (int x = fromCol; x <= 80; ++x) {
    ASSERT_EQ(s.cells[row - 1][x - 1].ch, ' ') << "row " << row << " column " << x;
    ASSERT_EQ(Attr(s, row, x) & 0x70, kOnBlue) << "row " << row << " column " << x;
  }
}

const std::string kRawLabel = "RAW 8-bit Sample files (*.SMP no header): ";
const std::string kSt3Label =
    "Scream Tracker ]I[ 8-bit Sample files (*.SMP with Digiplayer-Header): ";
const std::string kWavLabel = "WAVE 16-bit Sample files (*.WAV with RIFF-Header): ";

TEST_F(SettingsTest, SaveManagerScreenShowsEveryTextInItsPlaceAndColour) {
  Start(Keys("C:\\OUT\\RAW\r") + Keys("C:\\OUT\\ST3\r") + Keys("D:\\WAV\r"));
  std::vector<crt::ScreenState> atKey;
  console->onKeyRead = [&](const crt::ScreenState& s) { atKey.push_back(s); };
  ASSERT_EQ(Run(RunSaveManager), 0);
  ASSERT_EQ(atKey.size(), 29u);

  const crt::ScreenState& first = atKey.front();
  // Of the selector's frame only the title line stays.
  ExpectText(first, 1, 1, std::string(kTitleLine), 0x1A);
  for (int row = 2; row <= 25; ++row) {
    if (row == 4 || row == 6 || row == 7 || row == 9) continue;
    SCOPED_TRACE(row);
    ExpectBlankBlue(first, row);
  }
  ExpectText(first, 4, 30, "SAVE-MANAGER", 0x15);
  ExpectBlankBlue(first, 4, 42);
  ExpectText(first, 6, 1,
             "Select the Directory to save to for each of the three available Sample-types", 0x1A);
  ExpectText(first, 7, 1,
             "Press [ENTER] to save the samples in the directory where you start TORVEK", 0x12);
  ExpectText(first, 9, 1, kRawLabel, 0x13);
  ExpectBlankBlue(first, 9, static_cast<int>(kRawLabel.size()) + 1);
  // The cursor waits, visible, at the start of the entry row.
  EXPECT_EQ(first.curY, 10);
  EXPECT_EQ(first.curX, 1);
  EXPECT_EQ(first.cursorStart, 7);
  EXPECT_EQ(first.cursorEnd, 8);

  // The second entry starts after the first Enter: the first entry stays, the next label shows.
  const crt::ScreenState& second = atKey[11];
  ExpectText(second, 10, 1, "C:\\OUT\\RAW", 0x1B);
  ExpectText(second, 11, 1, kSt3Label, 0x13);
  EXPECT_EQ(second.curY, 12);
  EXPECT_EQ(second.curX, 1);

  const crt::ScreenState& s = crt::Screen();
  ExpectText(s, 10, 1, "C:\\OUT\\RAW", 0x1B);
  ExpectText(s, 12, 1, "C:\\OUT\\ST3", 0x1B);
  ExpectText(s, 13, 1, kWavLabel, 0x13);
  ExpectText(s, 14, 1, "D:\\WAV", 0x1B);
  ExpectBlankBlue(s, 14, 7);
  EXPECT_TRUE(s.cursorStart & 0x20) << "cursor hidden after the screen";
  // The caller repaints: the window stays rows 2-25 in the entry colours.
  EXPECT_EQ(s.winY1, 2);
  EXPECT_EQ(s.winY2, 25);
  EXPECT_EQ(s.textAttr, 0x1B);
}

TEST_F(SettingsTest, RejectedDirectoryClearsItsRowAndNothingElse) {
  Start(Keys("D:\\NOPE\r") + Keys("D:\\WAV\r") + Keys("\r\r"));
  std::vector<crt::ScreenState> atKey;
  console->onKeyRead = [&](const crt::ScreenState& s) { atKey.push_back(s); };
  ASSERT_EQ(Run(RunSaveManager), 0);

  const crt::ScreenState& beforeEnter = atKey[7];
  ExpectText(beforeEnter, 10, 1, "D:\\NOPE", 0x1B);
  const crt::ScreenState& retry = atKey[8];
  ExpectBlankBlue(retry, 10);
  // The reason, light red, on the row beneath until the next key.
  ExpectText(retry, 11, 1, "missing: D:\\NOPE", 0x1C);
  ExpectBlankBlue(retry, 11, 17);
  for (int row = 1; row <= 25; ++row) {
    if (row == 10 || row == 11) continue;
    EXPECT_EQ(retry.cells[row - 1], beforeEnter.cells[row - 1]) << "row " << row;
  }
  EXPECT_EQ(retry.curY, 10);
  EXPECT_EQ(retry.curX, 1);
  const crt::ScreenState& typing = atKey[9];
  ExpectText(typing, 10, 1, "D", 0x1B);
  ExpectBlankBlue(typing, 10, 2);
  ExpectBlankBlue(typing, 11);
  EXPECT_EQ(typing.curY, 10);
  EXPECT_EQ(typing.curX, 2);
  ExpectDirs(Settings.SaveDirs, {"D:\\WAV", "", ""});
  // Each entry is tested from the start directory: the last one (empty) left the program there.
  EXPECT_EQ(dos::GetCurDir(), "C:\\START");
}

// A relative entry refused names the full path it was tested as: from the start directory, also
// after an entry that led elsewhere.
TEST_F(SettingsTest, ARefusedRelativeEntryNamesThePathTested) {
  Start(Keys("C:\\OUT\\RAW\r") + Keys("ST3\r") + Keys("\r\r"));
  std::vector<crt::ScreenState> atKey;
  console->onKeyRead = [&](const crt::ScreenState& s) { atKey.push_back(s); };
  ASSERT_EQ(Run(RunSaveManager), 0);
  const crt::ScreenState& retry = atKey.at(15);
  ExpectText(retry, 13, 1, "missing: C:\\START\\ST3", 0x1C);
}

TEST_F(SettingsTest, RejectedLongLineClearsTheRowItRanOnto) {
  const std::string bogus = "C:\\" + std::string(100, 'Z');
  Start(Keys(bogus + "\r") + Keys("\r\r\r"));
  std::vector<crt::ScreenState> atKey;
  console->onKeyRead = [&](const crt::ScreenState& s) { atKey.push_back(s); };
  ASSERT_EQ(Run(RunSaveManager), 0);
  const crt::ScreenState& beforeEnter = atKey[bogus.size()];
  EXPECT_EQ(ScreenText(beforeEnter, 11, 1, 23), std::string(23, 'Z'));
  const crt::ScreenState& retry = atKey[bogus.size() + 1];
  ExpectBlankBlue(retry, 10);
  // The reason, cut to one row, stands in the row the line ran onto.
  ExpectText(retry, 11, 1, ("missing: " + bogus).substr(0, 79), 0x1C);
  ExpectBlankBlue(retry, 11, 80);
}

struct EditCase {
  const char* what;
  std::vector<int> keys;
  SaveDirsRec want;
};

TEST_F(SettingsTest, LineEditingKeysShapeTheStoredDirectories) {
  tree.Dir("c/start/raw");
  const std::vector<EditCase> cases = {
      {"three empty lines", Keys("\r\r\r"), {"", "", ""}},
      {"Esc clears the line",
       Keys("C:\\NOPE") + std::vector<int>{kEsc} + Keys("C:\\OUT\r\r\r"),
       {"C:\\OUT", "", ""}},
      {"Ctrl+A clears the line",
       Keys("XYZ") + std::vector<int>{kCtrlA} + Keys("\rD:\r\r"),
       {"", "D:", ""}},
      {"Backspace and Ctrl+S remove the last character",
       Keys("C:\\OUTXY") + std::vector<int>{kBackspace, kCtrlS} + Keys("\r\r\r"),
       {"C:\\OUT", "", ""}},
      {"Ctrl+F recalls the rest of the previous line",
       Keys("C:\\OUT\\RAW\r") + std::vector<int>{kCtrlF, kBackspace, kBackspace, kBackspace} +
           Keys("ST3\r") + std::vector<int>{kCtrlF} + Keys("\r"),
       {"C:\\OUT\\RAW", "C:\\OUT\\ST3", "C:\\OUT\\ST3"}},
      {"Ctrl+D recalls one character",
       Keys("C:\\OUT\\RAW\r") + std::vector<int>{kCtrlD, kCtrlD, kCtrlD} + Keys("OUT\\WAV\r\r"),
       {"C:\\OUT\\RAW", "C:\\OUT\\WAV", ""}},
      {"relative entries tested from the start directory, not the entry before",
       Keys("C:\\OUT\r") + Keys("RAW\r") + Keys("..\\OUT\\WAV\r"),
       {"C:\\OUT", "RAW", "..\\OUT\\WAV"}},
      {"drive letter and colon of a missing drive rejected", Keys("Q:\r\r\r\r"), {"", "", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteHostFile(exe, program);
    Start(c.keys);
    ASSERT_EQ(Run(RunSaveManager), 0);
    EXPECT_EQ(console->KeysLeft(), 0u);
    ExpectDirs(Settings.SaveDirs, c.want);
    std::vector<uint8_t> after = ReadHostFile(exe);
    ASSERT_EQ(after.size(), program.size() + 391);
    std::vector<uint8_t> want = RecordOf(c.want);
    EXPECT_TRUE(std::equal(want.begin(), want.end(), after.end() - 391));
  }
}

// Every reason a directory is refused shows beneath its row until the next key; host paths
// beginning with "/" or "~/" are taken through the drive map, stored as typed and used by the
// DOS path they reach.
TEST_F(SettingsTest, RefusedDirectoriesSayWhyAndHostPathsAreTaken) {
  std::ofstream(tree.root() / "c" / "out" / "file.txt") << "x";
  const fs::path ro = tree.Dir("c/ro");
  const bool unwritable = MakeUnwritable(ro);
  tree.Dir("outside");
  env["HOME"] = (tree.root() / "c" / "out").string();
  const std::string rawHost = (tree.root() / "c" / "out" / "raw").string();
  struct Refusal {
    std::string typed, reason;
  };
  std::vector<Refusal> refusals = {
      {"C:\\OUT\\FILE.TXT", "not a directory"},
      {(tree.root() / "outside").string(), "under no drive"},
      {"~/nope", "missing"},
      {"Q:\\OUT", "missing"},
      {(tree.root() / "c" / "out" / "file.txt").string(), "not a directory"},
  };
  if (unwritable) refusals.push_back({"C:\\RO", "not writable"});
  std::vector<int> keys;
  for (const Refusal& r : refusals) keys = keys + Keys(r.typed + "\r");
  keys = keys + Keys(rawHost + "\r") + Keys("~/st3\r") + Keys("D:\\WAV\r");
  Start(keys);
  std::vector<crt::ScreenState> atKey;
  console->onKeyRead = [&](const crt::ScreenState& s) { atKey.push_back(s); };
  const int code = Run([] {
    RunSaveManager();
    LoadSaveDirs();
  });
  if (unwritable) MakeWritableAgain(ro);
  ASSERT_EQ(code, 0);

  size_t at = 0;
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.typed);
    at += r.typed.size() + 1;
    const crt::ScreenState& shown = atKey.at(at);
    ExpectText(shown, 11, 1, r.reason + ": " + r.typed, 0x1C);
    ExpectBlankBlue(shown, 10);
    ExpectBlankBlue(atKey.at(at + 1), 11);  // cleared by the next key
  }
  ExpectText(atKey.at(at + rawHost.size() + 1), 11, 1, kSt3Label, 0x13);
  if (!unwritable) GTEST_LOG_(INFO) << "no unwritable directory can be made here: skipped";

  ExpectDirs(Settings.SaveDirs, {"C:\\OUT\\RAW", "C:\\OUT\\ST3", "D:\\WAV"});
  std::vector<uint8_t> after = ReadHostFile(exe);
  std::vector<uint8_t> want = RecordOf({rawHost, "~/st3", "D:\\WAV"});
  EXPECT_TRUE(std::equal(want.begin(), want.end(), after.end() - 391)) << "stored as typed";
}

TEST_F(SettingsTest, A127thTypedCharacterIsIgnored) {
  // 126 characters that name C:\OUT; a 127th would make it a name that does not exist.
  std::string dir = "C:\\OUT";
  while (dir.size() < 126) dir += "\\.";
  ASSERT_EQ(dir.size(), 126u);
  Start(Keys(dir + "X\r") + Keys("\r\r"));
  std::vector<crt::ScreenState> atKey;
  console->onKeyRead = [&](const crt::ScreenState& s) { atKey.push_back(s); };
  ASSERT_EQ(Run(RunSaveManager), 0);
  EXPECT_EQ(Settings.SaveDirs.RawDir, dir);
  // At the Enter key: 80 characters on row 10, the other 46 on row 11, nothing after them.
  const crt::ScreenState& atEnter = atKey.at(127);
  EXPECT_EQ(ScreenText(atEnter, 10, 1, 80) + ScreenText(atEnter, 11, 1, 46), dir);
  ExpectBlankBlue(atEnter, 11, 47);
}

TEST_F(SettingsTest, EmptyEntriesStandForTheStartDirectoryOnEveryLaterStart) {
  Start(Keys("\r\r\r"));
  ASSERT_EQ(Run(LoadSaveDirs), 0);
  ExpectDirs(Settings.SaveDirs, {"C:\\START", "C:\\START", "C:\\START"});
  EXPECT_EQ(dos::GetCurDir(), "C:\\START");
  Start();
  ASSERT_EQ(Run(LoadSaveDirs), 0);
  EXPECT_EQ(console->keysRead, 0);
  ExpectDirs(Settings.SaveDirs, {"C:\\START", "C:\\START", "C:\\START"});
}

// Started in a directory that cannot take files, ENTER alone is refused like a typed directory
// that cannot, naming the start directory, instead of failing at the first conversion.
TEST_F(SettingsTest, AnEmptyEntryIsRefusedWhereTheStartDirectoryTakesNoFiles) {
  const fs::path start = tree.root() / "c" / "start";
  if (!MakeUnwritable(start)) GTEST_SKIP() << "no unwritable directory can be made here";
  Start(Keys("\r") + Keys("C:\\OUT\r") + Keys("\r") + Keys("C:\\OUT\r") + Keys("C:\\OUT\r"));
  std::vector<crt::ScreenState> atKey;
  console->onKeyRead = [&](const crt::ScreenState& s) { atKey.push_back(s); };
  const int code = Run(RunSaveManager);
  MakeWritableAgain(start);
  ASSERT_EQ(code, 0);
  ExpectText(atKey.at(1), 11, 1, "not writable: C:\\START", 0x1C);
  ExpectBlankBlue(atKey.at(2), 11);  // cleared by the next key
  ExpectDirs(Settings.SaveDirs, {"C:\\OUT", "C:\\OUT", "C:\\OUT"});
}

}  // namespace
}  // namespace settings_test
