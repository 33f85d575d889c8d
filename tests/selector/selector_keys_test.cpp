/*
 * Runs the list's key handlers on an emulated text screen and checks which entry is on top, where
 * the bar stands and which rows were repainted. The first group fills the list by count, so
 * positions follow from its size; the second scans a directory tree made for the test and enters
 * directories, drives and patches. Both work on the globals Selector and Patch and on the crt
 * screen, so a start and a redraw come before the first key. ExpectPage(top, bar) takes the index
 * of the entry on row 1 and the bar's row, which makes the current index top + bar - 1.
 */
#include "selector/selector_keys.h"

#include <gtest/gtest.h>

#include <set>

#include "harness/harness.h"
#include "selector/filelist.h"
#include "selector/list_support.h"
#include "selector/selector_screen.h"

using browse::ExpectPage;
using browse::MakeList;
using harness::BgAt;
using harness::TextAt;

namespace {

// 20 entries just fill the window and 21 need one scroll. 40 is the longest of these lists where
// PageDown from entry 0 still lands on the end.
constexpr int kSizes[] = {1, 20, 21, 40, 101, 251, kFileListMax};

// Rows of the list window (1-20) whose cells differ between `before`, moved by the scrolls the
// console recorded, and the screen now: the rows a move repainted itself.
std::set<int> RepaintedRows(const crt::ScreenState& before) {
  const crt::ScreenState& now = crt::Screen();
  auto cells = before.cells;
  for (int i = 0; i < now.shiftCount; ++i) {
    const auto& sh = now.shifts[static_cast<size_t>(i)];
    if (sh.dir > 0) {
      // Shift rows are 1-based screen rows while cells is 0-based: y - 1 is row y and y is the row
      // below it.
      for (int y = sh.top; y < sh.bottom; ++y) cells[y - 1] = cells[y];
    } else {
      // Goes from the bottom up, so that each row is read before it is overwritten.
      for (int y = sh.bottom; y > sh.top; --y) cells[y - 1] = cells[y - 2];
    }
  }
  std::set<int> rows;
  // Screen rows 4 to 23 are window rows 1 to 20, hence r - 3.
  for (int r = 4; r <= 23; ++r)
    if (cells[r - 1] != now.cells[r - 1]) rows.insert(r - 3);
  return rows;
}

class SelectorKeys : public ::testing::Test {
 protected:
  void SetUp() override {
    m.Start();
    Selector.CurrentDir = "C:\\";
  }
  // The redraw puts entry `current` on row 1 with the bar, wherever it is in the list: Show(40,
  // 35) gives a page of five entries. The flush at the end makes the shift records of the next
  // move start from nothing.
  void Show(int n, int current = 0) {
    MakeList(n);
    Selector.CurrentIndex = static_cast<int16_t>(current);
    RedrawSelector();
    crt::Flush();
  }
  browse::Machine m;
};

TEST_F(SelectorKeys, MovesAtTheEndsOfTheListDoNothing) {
  for (int n : kSizes) {
    SCOPED_TRACE(n);
    Show(n);
    // Held by value, because the moves below go on drawing to the same screen.
    const crt::ScreenState at0 = crt::Screen();
    ScrollUp();
    GoHome();
    PageUp();
    EXPECT_EQ(crt::Screen().cells, at0.cells);
    ExpectPage(0, 1);
    GoEnd();
    const crt::ScreenState atEnd = crt::Screen();
    // With 21 entries the last page starts at 1 with the bar on row 20, which is entry 20; with a
    // single entry it is page 0, row 1.
    ExpectPage(std::max(0, n - 20), std::min(n, 20));
    ScrollDown();
    GoEnd();
    PageDown();
    EXPECT_EQ(crt::Screen().cells, atEnd.cells);
    EXPECT_EQ(Selector.CurrentIndex, n - 1);
  }
}

TEST_F(SelectorKeys, DownThroughTheWholeListScrollsOnRow20) {
  for (int n : kSizes) {
    SCOPED_TRACE(n);
    Show(n);
    // i is the index the bar reaches in this step. For i = 20 the expected page starts at 1 with
    // the bar on row 20.
    for (int i = 1; i < n; ++i) {
      const crt::ScreenState before = crt::Screen();
      // The cursor rests on the bar's row, so its window row before the move tells whether the
      // move has to scroll.
      const int oldRow = crt::WhereY();
      ScrollDown();
      const int bar = std::min(i + 1, 20);
      ExpectPage(std::max(0, i - 19), bar);
      const crt::ScreenState& s = crt::Screen();
      if (oldRow == 20) {
        // Fatal, so that shifts[0] is not examined unless this move recorded a scroll.
        ASSERT_EQ(s.shiftCount, 1) << "the console's own scroll moves the window";
        EXPECT_EQ(s.shifts[0].top, 4);
        EXPECT_EQ(s.shifts[0].bottom, 23);
        EXPECT_EQ(s.shifts[0].dir, 1);
        // Row 19 received the old bar row and has to lose the bar colours; row 20 gets the new
        // entry.
        EXPECT_EQ(RepaintedRows(before), (std::set<int>{19, 20}));
      } else {
        EXPECT_EQ(s.shiftCount, 0);
        EXPECT_EQ(RepaintedRows(before), (std::set<int>{oldRow, oldRow + 1}));
      }
      crt::Flush();
      // Ends at the first wrong step, since later steps start from its result and would repeat the
      // failure through the rest of a long list.
      if (HasFailure()) return;
    }
  }
}

TEST_F(SelectorKeys, UpFromTheEndInsertsALineOnRow1) {
  for (int n : kSizes) {
    SCOPED_TRACE(n);
    Show(n);
    GoEnd();
    crt::Flush();
    // The expected top stays put while the bar climbs and drops by one when the bar was already on
    // row 1. With 21 entries it is 1 until the last step, which brings entry 0 in.
    int top = std::max(0, n - 20);
    for (int i = n - 2; i >= 0; --i) {
      const crt::ScreenState before = crt::Screen();
      const int oldRow = crt::WhereY();
      ScrollUp();
      if (oldRow == 1) --top;
      ExpectPage(top, i - top + 1);
      const crt::ScreenState& s = crt::Screen();
      if (oldRow == 1) {
        ASSERT_EQ(s.shiftCount, 1) << "an inserted line moves the window";
        EXPECT_EQ(s.shifts[0].top, 4);
        EXPECT_EQ(s.shifts[0].dir, -1);
        // The old bar row slid down to row 2 and is repainted without the bar; row 1 gets the
        // inserted entry.
        EXPECT_EQ(RepaintedRows(before), (std::set<int>{1, 2}));
      } else {
        EXPECT_EQ(s.shiftCount, 0);
        EXPECT_EQ(RepaintedRows(before), (std::set<int>{oldRow - 1, oldRow}));
      }
      crt::Flush();
      if (HasFailure()) return;
    }
  }
}

// A page moves by 19 of its 20 rows, so one entry stays in view: the bottom one becomes the top.
// From 38 with the bar on row 3 the bottom row is 38 + 19 = 57.
TEST_F(SelectorKeys, PageDownMovesBy19AndEndsAsEnd) {
  Show(101);
  PageDown();
  ExpectPage(19, 1);
  PageDown();
  ExpectPage(38, 1);
  ScrollDown();
  ScrollDown();
  PageDown();  // bar on row 3: the entry on the bottom row becomes the top
  ExpectPage(57, 1);
  PageDown();  // 57 + 39 = 96 < 100
  ExpectPage(76, 1);
  PageDown();  // 76 + 39 >= 100: End
  ExpectPage(81, 20);

  for (int n : kSizes) {
    SCOPED_TRACE(n);
    Show(n);
    PageDown();
    // With 40 entries, 0 + 39 does not lie below the last index 39, so the key acts as End and
    // shows 20 to 39.
    if (n - 1 > 39) {
      ExpectPage(19, 1);
    } else {
      ExpectPage(std::max(0, n - 20), std::min(n, 20));
    }
  }
}

TEST_F(SelectorKeys, PageUpMovesBy19AndEndsAsHome) {
  Show(101);
  for (int i = 0; i < 40; ++i) ScrollDown();
  ExpectPage(21, 20);
  PageUp();
  ExpectPage(2, 1);

  // Index 39 goes to entry 0 although 39 - 19 would be 20; above, index 40 with 21 on top went
  // back 19 to entry 2.
  Show(101, 39);  // the page starts at 39 after a redraw; PgUp acts as Home
  PageUp();
  ExpectPage(0, 1);

  Show(251);
  GoEnd();
  ExpectPage(231, 20);
  PageUp();
  ExpectPage(212, 1);
  PageUp();
  ExpectPage(193, 1);
  ScrollDown();
  PageUp();  // CurrentIndex 194 on row 2: the top row, 193, becomes the bottom row
  ExpectPage(174, 1);
}

TEST_F(SelectorKeys, HomeAndEnd) {
  for (int n : kSizes) {
    SCOPED_TRACE(n);
    Show(n);
    GoEnd();
    ExpectPage(std::max(0, n - 20), std::min(n, 20));
    GoHome();
    ExpectPage(0, 1);
  }
}

TEST_F(SelectorKeys, EndOnAShortListAfterARedrawLaterInTheList) {
  for (int n : {2, 5, 20}) {
    for (int current = 1; current < n - 1; current += 3) {
      SCOPED_TRACE(testing::Message() << n << " entries, redrawn at " << current);
      Show(n, current);
      ExpectPage(current, 1);
      // The entries before `current` are not on the screen, so End has to rebuild the page from
      // entry 0. The last entry, drive C:, then stands on window row n, screen row n + 3.
      GoEnd();
      ExpectPage(0, n);
      EXPECT_EQ(TextAt(crt::Screen(), 3, 3 + n, 2), "C:");
    }
  }
  // A bar moved down on a page that starts with entry 0 repaints only its own two rows.
  Show(12);
  ScrollDown();
  crt::Flush();
  const crt::ScreenState before = crt::Screen();
  GoEnd();
  ExpectPage(0, 12);
  EXPECT_EQ(RepaintedRows(before), (std::set<int>{2, 12}));
}

TEST_F(SelectorKeys, EndOnALongListAfterARedrawShowsAFullLastPage) {
  Show(40, 35);
  ExpectPage(35, 1);
  GoEnd();
  ExpectPage(20, 20);
}

TEST_F(SelectorKeys, SpaceTagsARunOfPatchesAndScrollsOnRow20) {
  Show(40);
  // Each tag also moves the bar down one entry, so 25 calls tag 0 to 24 and leave the bar on 25,
  // with 6 on top.
  for (int i = 0; i < 25; ++i) ToggleTag();
  EXPECT_EQ(Selector.TaggedCount, 25);
  ExpectPage(6, 20);
  for (int i = 0; i < 40; ++i) {
    EXPECT_EQ(Selector.FileList[static_cast<size_t>(i)].TagMark, i < 25 ? 0xFE : 0x00) << i;
  }
  const crt::ScreenState& s = crt::Screen();
  for (int r = 1; r <= 19; ++r) {
    EXPECT_EQ(s.cells[static_cast<size_t>(r + 2)][0].ch, 0xFE) << "row " << r;
    EXPECT_EQ(harness::FgAt(s, 1, r + 3), 14);
  }
  EXPECT_EQ(s.cells[22][0].ch, 0x00) << "the bar's entry is not tagged";
}

TEST_F(SelectorKeys, SpaceOnRow20ScrollsByOneRow) {
  Show(40);
  for (int i = 0; i < 19; ++i) ScrollDown();
  crt::Flush();
  const crt::ScreenState before = crt::Screen();
  ToggleTag();
  ExpectPage(1, 20);
  EXPECT_EQ(Selector.FileList[19].TagMark, 0xFE);
  EXPECT_EQ(crt::Screen().cells[21][0].ch, 0xFE) << "the tagged entry moved up to row 19";
  ASSERT_EQ(crt::Screen().shiftCount, 1);
  EXPECT_EQ(RepaintedRows(before), (std::set<int>{19, 20}));
}

TEST_F(SelectorKeys, SpaceOnATaggedPatchRemovesTheTag) {
  Show(21);
  ToggleTag();
  ScrollUp();
  EXPECT_EQ(Selector.TaggedCount, 1);
  ToggleTag();
  EXPECT_EQ(Selector.TaggedCount, 0);
  // A removed tag leaves a blank, 0x20, whereas an entry that was not tagged before holds 0.
  EXPECT_EQ(Selector.FileList[0].TagMark, 0x20);
  EXPECT_EQ(crt::Screen().cells[3][0].ch, ' ');
  ExpectPage(0, 2);
}

TEST_F(SelectorKeys, SpaceOnADirectoryOrDriveChangesNothing) {
  Show(3);
  Selector.FileList[0].Label = "<DIRECTORY>";
  Selector.FileList[0].Kind = kDirectoryEntry;
  RedrawSelector();
  for (int idx : {0, 2}) {
    if (idx == 2) GoEnd();
    const crt::ScreenState before = crt::Screen();
    ToggleTag();
    EXPECT_EQ(crt::Screen().cells, before.cells);
    EXPECT_EQ(Selector.CurrentIndex, idx);
    EXPECT_EQ(Selector.TaggedCount, 0);
    EXPECT_EQ(Selector.FileList[static_cast<size_t>(idx)].TagMark, 0);
  }
}

TEST_F(SelectorKeys, TheLoopDispatchesKeysUntilEsc) {
  Show(101);
  using namespace harness::key;
  // The first three keys reach entry 19, Up 18, End the last page and Home entry 0. Left to Del
  // leave the bar there, so the two spaces tag 0 and 1. PgDn then goes to 19 and PgUp back to 0.
  const harness::Keys script{Down, Down, PgDn,  Up,    End,  Home, Left, Right,      "x",
                             Ins,  Del,  Space, Space, PgDn, PgUp, Esc,  "left over"};
  browse::Keyboard().PushKeys(script.codes());
  SelectorLoop();
  ExpectPage(0, 1);
  EXPECT_EQ(Selector.TaggedCount, 2);
  EXPECT_EQ(Selector.FileList[0].TagMark, 0xFE);
  EXPECT_EQ(Selector.FileList[1].TagMark, 0xFE);
  EXPECT_EQ(browse::Keyboard().KeysLeft(), 9u) << "keys after ESC stay unread";

  Show(101);
  browse::Keyboard().PushKeys(harness::Keys{Down, Down, PgDn, Up, Esc}.codes());
  SelectorLoop();
  ExpectPage(18, 1);  // PgDn from row 3 puts entry 19 on top; Up inserts 18 above it
}

}  // namespace

namespace {

class Enter : public ::testing::Test {
 protected:
  // Tests put their files in the tree before this call, because the scan here builds the list. The
  // index is reset before the redraw, which starts the page at it.
  void Boot() {
    m.Start();
    Selector.CurrentDir = dos::GetCurDir();
    CountDrives();
    ScanDirectory();
    Selector.CurrentIndex = 0;
    RedrawSelector();
  }
  // LastIndex is the last valid index, not a count, hence <=. A missing name is recorded as a
  // failure and yields 0, so the caller goes on with an index.
  int IndexOf(const std::string& name) {
    for (int i = 0; i <= Selector.LastIndex; ++i)
      if (Selector.FileList[static_cast<size_t>(i)].Name == name) return i;
    ADD_FAILURE() << name << " not listed";
    return 0;
  }
  void EnterOn(const std::string& name) {
    Selector.CurrentIndex = static_cast<int16_t>(IndexOf(name));
    RedrawSelector();
    EnterEntry();
  }
  browse::Machine m;
};

TEST_F(Enter, DirectoryThenParent) {
  m.Patch("TOP.PAT", browse::OneWave());
  m.Patch("SUB/INNER.PAT", browse::OneWave());
  Boot();
  EnterOn("SUB");
  EXPECT_EQ(Selector.CurrentDir, "C:\\SUB");
  EXPECT_EQ(TextAt(crt::Screen(), 14, 2, 6), "C:\\SUB");
  ExpectPage(0, 1);
  EXPECT_EQ(Selector.FileList[0].Name, "..");
  EXPECT_EQ(Selector.FileList[1].Name, "INNER.PAT");

  Selector.CurrentIndex = 0;
  EnterEntry();
  EXPECT_EQ(Selector.CurrentDir, "C:\\");
  ExpectPage(0, 1);
  EXPECT_EQ(Selector.FileList[0].Name, "SUB");
}

TEST_F(Enter, DriveWithoutMediumListsOnlyTheDrives) {
  m.Patch("TOP.PAT", browse::OneWave());
  Boot();
  Selector.TaggedCount = 0;
  ToggleTag();
  // Proves a tag exists, so the count of 0 after the drive change shows that the new list dropped
  // it.
  ASSERT_EQ(Selector.TaggedCount, 1);
  EnterOn("A:");
  EXPECT_EQ(Selector.LastIndex, 1);
  EXPECT_EQ(Selector.FileList[0].Name, "A:");
  EXPECT_EQ(Selector.FileList[1].Name, "C:");
  EXPECT_EQ(Selector.CurrentDir, "A:\\");
  EXPECT_EQ(TextAt(crt::Screen(), 1, 2, 16), "Current Dir: A:\\");
  EXPECT_EQ(Selector.TaggedCount, 0);
  ExpectPage(0, 1);
  // And back to C:, whose current directory it shows.
  EnterOn("C:");
  EXPECT_EQ(Selector.CurrentDir, "C:\\");
  EXPECT_EQ(Selector.FileList[0].Name, "TOP.PAT");
}

TEST_F(Enter, AFailedChangeListsTheSameDirectoryAgain) {
  m.Patch("A.PAT", browse::OneWave());
  m.tree.Dir("SUB");
  Boot();
  const int sub = IndexOf("SUB");
  // The directory vanishes after the scan, so its entry is stale when Enter tries to change to it.
  // The new list no longer has it and A.PAT moves to the top.
  std::filesystem::remove(m.tree.root() / "SUB");
  Selector.CurrentIndex = static_cast<int16_t>(sub);
  EnterEntry();
  EXPECT_EQ(Selector.CurrentDir, "C:\\");
  EXPECT_EQ(Selector.FileList[0].Name, "A.PAT");
  EXPECT_EQ(Selector.FileList[1].Name, "A:");
  ExpectPage(0, 1);
}

TEST_F(Enter, PatchOpensTheDetailScreenAndComesBackOnTop) {
  for (int i = 0; i < 30; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "P%02d.PAT", i);
    m.Patch(name, browse::OneWave(400 + static_cast<uint32_t>(i)));
  }
  Boot();
  std::vector<crt::ScreenState> shown;
  // Copies the screen at the moment a key is awaited; the detail screen is gone again by the time
  // EnterEntry returns.
  browse::Keyboard().onKeyRead = [&](const crt::ScreenState& s) { shown.push_back(s); };
  for (int i = 0; i < 25; ++i) ScrollDown();
  ExpectPage(6, 20);
  // A marker value, so that 335 below must come from opening the patch. The wave sizes differ per
  // file too: 425 is 400 + 25, which identifies P25.PAT.
  Patch.WaveDataOffset = 9999;
  browse::Keyboard().PushKeys({27});
  EnterEntry();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(TextAt(shown[0], 1, 4, 45), "FileName of this PatchFile          : P25.PAT");
  EXPECT_EQ(TextAt(shown[0], 39, 14, 3), "425");
  EXPECT_EQ(Patch.WaveDataOffset, 335u);
  // The bar was on row 20 before, but coming back redraws the list with the entry on row 1.
  ExpectPage(25, 1);
  EXPECT_EQ(TextAt(crt::Screen(), 3, 3, 9), "FileName:") << "the frame is repainted";
}

TEST_F(Enter, RejectedPatchShowsItsMessageAndNoDetailScreen) {
  patchgen::PatchSpec good = browse::OneWave(500);
  m.Patch("GOOD.PAT", good);
  patchgen::PatchSpec bad = browse::OneWave(600);
  bad.magic = {'G', 'F', '1', 'P', 'A', 'T', 'C', 'H', '1', '0', '0', 0};
  m.Patch("OLD.PAT", bad);
  Boot();
  std::vector<crt::ScreenState> shown;
  browse::Keyboard().onKeyRead = [&](const crt::ScreenState& s) { shown.push_back(s); };
  // 27 leaves the detail screen of GOOD.PAT and 'k' answers the rejection message.
  browse::Keyboard().PushKeys({27, 'k'});
  EnterOn("GOOD.PAT");
  EnterOn("OLD.PAT");
  ASSERT_EQ(shown.size(), 2u) << "the detail screen of GOOD.PAT, then the rejection's key";
  EXPECT_EQ(TextAt(shown[1], 1, 5, 63),
            "OLD.PAT is not a Gravis Ultrasnd Patch or the version isn't 110");
  EXPECT_EQ(TextAt(shown[1], 1, 1, 6), "TORVEK")
      << "the frame stays while the list window shows it";
  EXPECT_TRUE(Patch.LastOpenRejected);
  // The rejected file has a wave size of 600, so 500 shows that the data of the patch opened
  // before was kept.
  EXPECT_EQ(Patch.PatchInfo.WaveSize, 500u);
  ExpectPage(IndexOf("OLD.PAT"), 1);
  EXPECT_EQ(browse::Keyboard().KeysLeft(), 0u);
}

TEST_F(Enter, TheLoopEntersAndEndsOnEsc) {
  m.Patch("SUB/X.PAT", browse::OneWave());
  Boot();
  // Enter opens SUB, Down passes "..", Enter opens X.PAT, the first ESC closes its detail screen
  // and the second ends the loop.
  browse::Keyboard().PushKeys(harness::Keys{13, harness::key::Down, 13, 27, 27}.codes());
  SelectorLoop();
  EXPECT_EQ(Selector.CurrentDir, "C:\\SUB");
  ExpectPage(1, 1);
  EXPECT_EQ(Selector.FileList[1].Name, "X.PAT");
}

}  // namespace
