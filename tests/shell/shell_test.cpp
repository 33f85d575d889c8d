/*
 * Runs the whole program on scripted keys and checks what starting and ending it leave behind: the
 * help screen, the screen settings while it runs, the restored screen and directory, and the
 * directory the file list opens in. A test builds a fresh Program, prepares its tree, start
 * directory and environment, and then runs it. The result carries the screens seen at key reads,
 * the final screen and the exit code. Selector and Shell are globals that keep their values after
 * the run, so they are read once it has ended.
 */
#include "shell/shell.h"

#include <gtest/gtest.h>

#include "harness/harness.h"
#include "harness/helpers.h"
#include "selector/filelist.h"

using harness::Keys;
using harness::Program;
using harness::RowText;
using harness::key::Esc;

namespace {

using harness::TrimRight;

// The second argument list shows that "-?" in front wins over a "-D" after it. The key script is
// empty, so the help path has to end by itself.
TEST(Shell, HelpScreenShowsTheOptionsAndEndsWithZero) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-?"}, std::vector<std::string>{"-?", "-D", "more"}}) {
    Program p;
    harness::RunResult r = p.Run(args, Keys{});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_FALSE(r.scriptEnded);
    EXPECT_TRUE(r.atKey.empty()) << "the help path reads no key";
    EXPECT_EQ(TrimRight(RowText(r.screen, 1)),
              "TORVEK v1.1 - UltraSound patch viewer and sample converter");
    EXPECT_EQ(TrimRight(RowText(r.screen, 2)), "");
    EXPECT_EQ(TrimRight(RowText(r.screen, 3)), "Available Options:");
    EXPECT_EQ(TrimRight(RowText(r.screen, 4)), "-? : Show this Help-Screen");
    EXPECT_EQ(TrimRight(RowText(r.screen, 5)),
              "-D : Select the Directories to save the samples to");
    // The keys added to the screens, named where the help is.
    const std::string all = harness::Dump(r.screen);
    // The leading newline ties the text to the start of a dumped row, so the same letters inside
    // another row do not count.
    for (const char* key :
         {"\nq  : in the file list", "\nV  : on a patch's screen", "\nK  : on a patch's screen"})
      EXPECT_NE(all.find(key), std::string::npos) << key << "\n" << all;
    EXPECT_EQ(harness::AttrAt(r.screen, 1, 1), 0x07) << "the console's normal colours";
    // The help path leaves palette and cursor as text mode 3 set them.
    EXPECT_EQ(r.screen.palette, crt::DefaultPalette());
    // Bit 5 of the cursor's start line switches the cursor off, so zero here means that it is
    // visible.
    EXPECT_EQ(r.screen.cursorStart & 0x20, 0);
  }
}

// Options match as whole arguments: neither another prefix nor an extra letter counts. Esc then
// leaves the normally started program.
TEST(Shell, ArgumentsOtherThanTheOptionsStartNormally) {
  for (const char* arg : {"/D", "--D", "-DD", "?", "-x"}) {
    Program p;
    harness::RunResult r = p.Run({arg}, Keys{Esc});
    EXPECT_EQ(r.exitCode, 0) << arg;
    EXPECT_NE(TrimRight(RowText(r.screen, 3)), "Available Options:") << arg;
  }
}

TEST(Shell, SetsUpPaletteCursorAndBlinkWhileRunning) {
  Program p;
  harness::RunResult r = p.Run(Keys{Esc});
  ASSERT_FALSE(r.atKey.empty());
  // The screen at the first key read shows the settings after set-up and before any key has had an
  // effect.
  const crt::ScreenState& s = r.atKey.front();
  EXPECT_EQ(s.palette[1], 0x08);
  EXPECT_EQ(s.palette[4], 0x18);
  EXPECT_EQ(s.palette[5], 0x1B);
  EXPECT_EQ(s.palette[2], 0x0A);
  EXPECT_EQ(s.palette[6], 0x13);
  // Entry 3 keeps its default, which shows that single entries are changed and not the whole
  // palette.
  EXPECT_EQ(s.palette[3], crt::DefaultPalette()[3]);
  EXPECT_TRUE(s.blink);
  EXPECT_FALSE(s.breakCheck);
  EXPECT_EQ(s.cursorStart, 0xFF) << "cursor hidden";
  EXPECT_EQ(s.cursorEnd, 0x01);
}

TEST(Shell, ShutDownRestoresScreenAndStartDirectory) {
  Program p;
  p.tree.Dir("ULTRA/MIDI");
  p.StartIn("WORK");
  // The file list opens in C:\ULTRA\MIDI, away from C:\WORK, so the start directory is there at
  // the end only if the program goes back to it.
  p.SetEnv("ULTRADIR", "C:\\ULTRA");
  harness::RunResult r = p.Run(Keys{Esc});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.StartDirAfter, "C:\\WORK");
  EXPECT_EQ(r.screen.palette, crt::DefaultPalette());
  for (int row = 1; row <= crt::kRows; ++row) {
    EXPECT_EQ(TrimRight(RowText(r.screen, row)), "") << "row " << row;
    EXPECT_EQ(harness::AttrAt(r.screen, 40, row), 0x07);
  }
  EXPECT_EQ(r.screen.winX1, 1);
  EXPECT_EQ(r.screen.winY2, crt::kRows);
}

// The directory tried is the variable's text with "\MIDI" added; when it cannot be entered, the
// start directory C:\WORK is used. An unset variable adds nothing in front, which leaves "\MIDI"
// at the root of the current drive.
TEST(Shell, FirstDirectoryIsUltradirMidiOrTheStartDirectory) {
  struct Case {
    const char* ultradir;  // nullptr: unset
    const char* makeDir;   // directory to create, relative to the tree root
    const char* expected;
  } cases[] = {
      {"C:\\ULTRA", "ULTRA/MIDI", "C:\\ULTRA\\MIDI"},
      {"C:\\ULTRA", "ULTRA", "C:\\WORK"},       // no MIDI below it
      {"Q:\\ULTRA", "ULTRA/MIDI", "C:\\WORK"},  // no such drive
      {nullptr, "MIDI", "C:\\MIDI"},            // unset: \MIDI on the current drive
      {nullptr, "OTHER", "C:\\WORK"},
  };
  for (const Case& c : cases) {
    Program p;
    p.tree.Dir(c.makeDir);
    p.StartIn("WORK");
    if (c.ultradir) p.SetEnv("ULTRADIR", c.ultradir);
    harness::RunResult r = p.Run(Keys{Esc});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(Selector.CurrentDir, c.expected) << (c.ultradir ? c.ultradir : "(unset)");
    EXPECT_EQ(r.StartDirAfter, "C:\\WORK");
  }
}

TEST(Shell, UltradirWithoutDriveLetterSurvivesTheDriveProbe) {
  Program p;
  harness::TempTree other;
  // A second valid drive gives the probe somewhere else to end up. The path names no drive, so it
  // would be looked for on D:, where it does not exist, if the current drive were not C: again
  // afterwards.
  p.config.drives['D'] = dos::Drive{other.root().string()};
  p.tree.Dir("ULTRA/MIDI");
  p.SetEnv("ULTRADIR", "\\ULTRA");
  harness::RunResult r = p.Run(Keys{Esc});
  EXPECT_EQ(r.exitCode, 0) << harness::Dump(r.screen);
  EXPECT_EQ(Selector.CurrentDir, "C:\\ULTRA\\MIDI");
}

TEST(Shell, LongUltradirIsCutToTheDirectoryLimit) {
  // 63 characters: joined with "\MIDI" they make 68, cut to 67, so "\MID" is what is tried.
  std::string dos = "C:", host;
  // "C:" and six parts of nine characters make 56, and the last part adds seven for 63. The host
  // tree ends in MID and has no MIDI, so the directory opens just when the joined path is cut at
  // 67.
  for (int i = 0; i < 6; ++i) {
    dos += "\\ABCDEFGH";
    host += "ABCDEFGH/";
  }
  dos += "\\ABCDEF";
  host += "ABCDEF/MID";
  ASSERT_EQ(dos.size(), 63u);
  Program p;
  p.tree.Dir(host);
  p.SetEnv("ULTRADIR", dos);
  harness::RunResult r = p.Run(Keys{Esc});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(Selector.CurrentDir, dos + "\\MID");
}

TEST(Shell, StartsAndEndsInADeepDirectoryWithLongNames) {
  std::string deep =
      "Some Long Folder Name/Another Mixed-Case Folder/yet.another.folder.name/"
      "And One More For Good Measure";
  // The normal start and the help path both have to come back to the start directory. The help
  // path leaves the Esc unread.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, std::vector<std::string>{"-?"}}) {
    Program p;
    p.StartIn(deep);
    harness::RunResult r = p.Run(args, Keys{Esc});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_FALSE(r.scriptEnded);
    // The folder names alone make 101 characters, so the directory can only be kept in a shortened
    // form. The test does not fix that form; it asks that it fits and that the run ends there.
    EXPECT_LE(Shell.StartDir.size(), 67u);
    EXPECT_EQ(r.StartDirAfter, Shell.StartDir);
  }
}

}  // namespace
