// The save manager within the whole program: shown by itself for an executable without record,
// and for "-D" and "-d" only.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "harness/harness.h"

namespace {

using harness::Keys;
using harness::key::Enter;
using harness::key::Esc;

// Compares twelve characters at one fixed place, so the title counts as shown just when it stands
// exactly there.
bool ShowsSaveManager(const crt::ScreenState& s) {
  return harness::TextAt(s, 30, 4, 12) == "SAVE-MANAGER";
}

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// vector.
std::vector<uint8_t> HostBytes(const harness::fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

TEST(SaveManagerAtStart, ExecutableWithoutRecordShowsItOnceThenStartsSilently) {
  harness::Program p;
  std::vector<uint8_t> image{'M', 'Z'};
  // The filler is longer than a record and holds no magic, so it is the missing magic that brings
  // up the save manager, not a short file.
  image.resize(2048, 0x90);
  harness::fs::path exe = p.tree.File("BIN/TORVEK.EXE", image);
  p.tree.Dir("OUT");

  // The first Enter closes the field with "C:\OUT", the next two leave their fields empty, and Esc
  // then ends the program.
  harness::RunResult first = p.Run(Keys{"C:\\OUT", Enter, Enter, Enter, Esc});
  EXPECT_EQ(first.exitCode, 0) << harness::Dump(first.screen);
  ASSERT_FALSE(first.atKey.empty());
  EXPECT_TRUE(ShowsSaveManager(first.atKey.front())) << harness::Dump(first.atKey.front());
  std::vector<uint8_t> stored = HostBytes(exe);
  std::vector<uint8_t> want = image;
  std::vector<uint8_t> rec = harness::SettingsRecord("C:\\OUT", "", "");
  want.insert(want.end(), rec.begin(), rec.end());
  EXPECT_EQ(stored, want);

  // The same executable now carries the record. Esc alone has to be enough to leave, and the file
  // must stay byte for byte as the first run left it.
  harness::RunResult second = p.Run(Keys{Esc});
  EXPECT_EQ(second.exitCode, 0);
  for (const auto& s : second.atKey) EXPECT_FALSE(ShowsSaveManager(s));
  EXPECT_EQ(HostBytes(exe), want);
}

TEST(SaveManagerAtStart, OnlyDashDAndDashLowerDShowIt) {
  struct Case {
    const char* arg;
    bool shown;
  };
  for (const Case& c : {Case{"-D", true}, Case{"-d", true}, Case{"/D", false}, Case{"-DD", false},
                        Case{"D", false}}) {
    SCOPED_TRACE(c.arg);
    harness::Program p;  // its executable has a record of three empty directories
    const std::vector<uint8_t> before = HostBytes(p.exe);
    // When the manager is shown, two fields are passed over and the third gets "C:\", so the
    // expected record has text in its last block alone. Otherwise Esc goes straight to the running
    // program.
    harness::RunResult r = c.shown ? p.Run({c.arg}, Keys{Enter, Enter, "C:\\", Enter, Esc})
                                   : p.Run({c.arg}, Keys{Esc});
    EXPECT_EQ(r.exitCode, 0) << harness::Dump(r.screen);
    if (c.shown) {
      ASSERT_FALSE(r.atKey.empty());
      EXPECT_TRUE(ShowsSaveManager(r.atKey.front()));
    } else {
      for (const auto& s : r.atKey) EXPECT_FALSE(ShowsSaveManager(s));
    }
    std::vector<uint8_t> after = HostBytes(p.exe);
    // The executable already has a record, so saving must not make it longer. This also comes
    // before the comparison that steps 391 bytes back from the end.
    ASSERT_EQ(after.size(), before.size());
    if (c.shown) {
      std::vector<uint8_t> rec = harness::SettingsRecord("", "", "C:\\");
      EXPECT_TRUE(std::equal(rec.begin(), rec.end(), after.end() - 391));
    } else {
      EXPECT_EQ(after, before);
    }
  }
}

}  // namespace
