/*
 * Drives the patch detail screen on a simulated machine and checks what it shows, which files it
 * writes and which waveform it ends on. A test builds a patch, opens it through the selector's
 * state and then either runs the screen on queued keys or calls one of its operations directly.
 * Each time the program reads a key, the fixture keeps a copy of the screen, so shown[0] is the
 * first screen and shown[i] the one after i key codes. Selector, Patch, Card and Settings are
 * globals shared with the code under test, so Open has to come before anything that relies on the
 * current patch.
 */
#include "detail/detail.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "common/current_patch.h"
#include "harness/harness.h"
#include "instrument/outputs.h"
#include "patch/patch.h"
#include "selector/filelist.h"
#include "selector/list_support.h"
#include "settings/savedirs.h"
#include "ultrasound/card.h"

using browse::Padded;
using browse::Wave;
using harness::AttrAt;
using harness::RowText;
using harness::SameLook;
using harness::TextAt;

namespace {

// A run of text in one colour, with rows and columns counted from 1. A negative fg leaves the
// colour unchecked.
struct Span {
  int row, col;
  std::string text;
  int fg;
};

// Checks only the cells the spans name, so a cell that no span covers can hold anything. A wrong
// text is reported and the check goes on, while the first wrong colour ends it, which avoids a
// failure for every cell.
void ExpectSpans(const crt::ScreenState& s, const std::vector<Span>& spans) {
  for (const Span& sp : spans) {
    EXPECT_EQ(TextAt(s, sp.col, sp.row, static_cast<int>(sp.text.size())), sp.text)
        << "row " << sp.row << "\n"
        << harness::Dump(s);
    if (sp.fg < 0) continue;  // blank cells: only their characters and background matter
    for (size_t i = 0; i < sp.text.size(); ++i) {
      // The whole attribute is compared with the foreground number, so a match also means a black
      // background.
      ASSERT_EQ(AttrAt(s, sp.col + static_cast<int>(i), sp.row), sp.fg)
          << "row " << sp.row << " col " << sp.col + static_cast<int>(i);
    }
  }
}

// Cuts or fills to exactly n bytes, filling with NULs and not spaces: Fixed("three", 60) is five
// letters and 55 NULs. The screen is expected to carry those NULs in its cells.
std::string Fixed(const std::string& s, size_t n) {
  std::string out = s.substr(0, n);
  out.resize(n, '\0');
  return out;
}

// The whole detail screen for the current state, rows 3 to 25, as spans on black.
std::vector<Span> ExpectedScreen(const std::string& fileName, const std::string& description,
                                 int instruments, int waves, int number,
                                 const std::string& instrument, const std::string& wave, int rate,
                                 const std::string& modes, long long size) {
  auto label = [](int row, const char* text) { return Span{row, 1, text, 2}; };
  // Labels fill columns 1 to 38 and values start at 39. The instrument name must be at most 16
  // characters and the wave name at most 7, or the subtraction that sizes the blanks after them
  // would wrap around.
  std::vector<Span> s = {
      {3, 1, std::string(80, ' '), -1},
      label(4, "FileName of this PatchFile          : "),
      {4, 39, fileName, 6},
      label(5, "Patch Description (Copyrightmessage): "),
      {5, 39, std::string(42, ' '), -1},
      {6, 1, description, 6},
      label(7, "Instruments in Patch(normal=1)      : "),
      {7, 39, std::to_string(instruments), 6},
      label(8, "Number of Wave-Forms in Patch       : "),
      {8, 39, std::to_string(waves), 6},
      label(9, "Current Wave-Form number            : "),
      {9, 39, std::to_string(number), 6},
      label(10, "Instrument Name (mostly empty)      : "),
      // A name ends at its first NUL: the rest of the field shows nothing.
      {10, 39, instrument, 6},
      {10, 39 + static_cast<int>(instrument.size()), std::string(16 - instrument.size(), ' '), -1},
      label(11, "Name of this Wave ('noname')        : "),
      {11, 39, wave, 6},
      {11, 39 + static_cast<int>(wave.size()), std::string(7 - wave.size(), ' '), -1},
      label(12, "Wave Sample Rate                    : "),
      {12, 39, std::to_string(rate), 6},
      label(13, "MODE status byte                    : "),
      {13, 39, modes, 6},
      label(14, "Wave-Form Size in Bytes             : "),
      {14, 39, std::to_string(size), 6},
  };
  for (int r = 15; r <= 18; ++r) s.push_back({r, 1, std::string(80, ' '), -1});
  const std::string counter =
      " (Wave-Form " + std::to_string(number) + " of " + std::to_string(waves) + ")";
  s.push_back({19, 1, "Press '", 3});
  s.push_back({19, 8, "N", 12});
  s.push_back({19, 9, "' to select the next Wave-form", 3});
  // The text before it is 30 characters long from column 9, so the counter follows at column 39
  // without a gap.
  s.push_back({19, 39, counter, 10});
  // In the order of the rows they stand on, 20 to 23, since the loop below moves down one row for
  // each.
  const std::pair<const char*, const char*> keys[] = {
      {"P", "' to PLAY this waveform on a GUS (quicky fix so enjoy the CLICKS)"},
      {"R", "' to save this waveform as a 8-bit RAW Signed Sample (FASTTRACKER-type)"},
      {"S", "' to save this waveform as a 8-bit Scream Tracker III/Digiplayer Sample"},
      {"W", "' to save this waveform as a 16-bit WAV-File (Easy to Convert)"}};
  int row = 20;
  for (const auto& [k, text] : keys) {
    s.push_back({row, 1, "Press '", 3});
    s.push_back({row, 8, k, 12});
    s.push_back({row, 9, text, 3});
    ++row;
  }
  // The instrument export, on the row that was empty.
  s.push_back({24, 1, "Press '", 3});
  s.push_back({24, 8, "E", 12});
  s.push_back({24, 9, "' to save this patch as an Instrument (SF2, and SFZ with its Samples)", 3});
  s.push_back({25, 1, "[ESC] will EXIT back to the File-Selector", 14});
  return s;
}

class Detail : public ::testing::Test {
 protected:
  void SetUp() override {
    m.Start();
    Selector.CurrentDir = "C:\\";
    // Runs at each read of a key, when the screen is complete and waiting. The copy is stored
    // before onKey is called, so onKey(1) belongs to shown[0], and a change it makes to a file is
    // first seen by the key then being read.
    browse::Keyboard().onKeyRead = [this](const crt::ScreenState& s) {
      shown.push_back(s);
      if (onKey) onKey(static_cast<int>(shown.size()));
    };
  }
  // Writes the patch to the simulated drive and opens it as the selector would. The list entry,
  // the current index and the data offset are set first because OpenPatch works from that global
  // state.
  void Open(const std::string& name, const patchgen::PatchSpec& spec) {
    m.Patch(name, spec);
    Selector.FileList[0] = FileEntry{};
    Selector.FileList[0].Name = name;
    Selector.CurrentIndex = 0;
    SelectPatch(name);
    Patch.WaveDataOffset = patchfile::kFirstWaveDataAt;
    OpenPatch();
    ASSERT_FALSE(Patch.LastOpenRejected);
  }
  // The keys are queued before the screen starts, so they have to include one that leaves it.
  void Run(const harness::Keys& keys) {
    browse::Keyboard().PushKeys(keys.codes());
    ShowPatchDetails();
  }
  browse::Machine m;
  std::vector<crt::ScreenState> shown;
  // Optional: a test sets it to act between two screens, for example to rewrite the patch file.
  std::function<void(int)> onKey;
};

TEST_F(Detail, OneWaveformScreenCellByCell) {
  patchgen::PatchSpec spec;
  spec.description = "Piano (C) 1994";
  spec.instrumentName = "GrandPiano";
  spec.instruments = 1;
  spec.waves = {Wave(4321, 0x05, "C4", 44100)};
  Open("PIANO.PAT", spec);
  Run(harness::Keys{27});
  ASSERT_EQ(shown.size(), 1u);
  ExpectSpans(shown[0],
              ExpectedScreen("PIANO.PAT", Fixed("Piano (C) 1994", 60), 1, 1, 1, "GrandPiano", "C4",
                             44100, "16-bit Signed UNI-FORWARD Looped Sample", 4321));
  // Rows 1 and 2 stay as they were; the window is rows 3 to 25.
  EXPECT_EQ(shown[0].winY1, 3);
  EXPECT_EQ(shown[0].winY2, 25);
  EXPECT_EQ(RowText(shown[0], 1), std::string(80, ' '));
  // The spans that skip colours leave some backgrounds unchecked, so each cell of the window is
  // tested here.
  for (int r = 3; r <= 25; ++r)
    for (int c = 1; c <= 80; ++c) ASSERT_EQ(harness::BgAt(shown[0], c, r), 0) << r << "," << c;
  EXPECT_EQ(Patch.WaveNumber, 1);
}

TEST_F(Detail, ThreeWaveformsStepAndWrapToTheHeaderReadAnew) {
  patchgen::PatchSpec spec;
  spec.description = "three";
  // The count is shown as a signed byte, so 200 appears as 200 - 256 = -56.
  spec.instruments = 200;
  spec.waves = {Wave(1000, 0, "one", 11025), Wave(2000, 0x1F, "two", 22050),
                Wave(300, 0x02, "three", 8000)};
  Open("MULTI.PAT", spec);
  // The third read happens while the last waveform is on screen. The file is rewritten then, so
  // the next "N" wraps to the first waveform, and the new description appears only if the header
  // is read again.
  onKey = [&](int n) {
    if (n == 3) {
      spec.description = "three, rewritten";
      m.Patch("MULTI.PAT", spec);
    }
  };
  Run(harness::Keys{"N", "n", "N", harness::key::Esc});
  ASSERT_EQ(shown.size(), 4u);
  ExpectSpans(shown[0], ExpectedScreen("MULTI.PAT", Fixed("three", 60), -56, 3, 1, "", "one", 11025,
                                       "8-bit Signed Unlooped Sample", 1000));
  ExpectSpans(shown[1], ExpectedScreen("MULTI.PAT", Fixed("three", 60), -56, 3, 2, "", "two", 22050,
                                       "16-bit Unsigned BI-BACKWARD Looped Sample", 2000));
  ExpectSpans(shown[2], ExpectedScreen("MULTI.PAT", Fixed("three", 60), -56, 3, 3, "", "three",
                                       8000, "8-bit Unsigned Unlooped Sample", 300));
  ExpectSpans(shown[3], ExpectedScreen("MULTI.PAT", Fixed("three, rewritten", 60), -56, 3, 1, "",
                                       "one", 11025, "8-bit Signed Unlooped Sample", 1000));
  // Back at the data of the first waveform, the offset Open started from.
  EXPECT_EQ(Patch.WaveDataOffset, 335u);
}

TEST_F(Detail, EscAfterSteppingKeepsTheWaveformShownLast) {
  patchgen::PatchSpec spec;
  spec.waves = {Wave(1000), Wave(2000), Wave(300)};
  Open("MULTI.PAT", spec);
  Run(harness::Keys{"N", "N", harness::key::Esc});
  EXPECT_EQ(Patch.WaveNumber, 3);
  // The data of the third waveform lies after the data of the first two and two more wave headers
  // of 96 bytes each: 335 + 1000 + 2000 + 192 = 3527.
  EXPECT_EQ(Patch.WaveDataOffset, 335u + 1000 + 2000 + 192);
  EXPECT_EQ(browse::Keyboard().KeysLeft(), 0u);
}

TEST_F(Detail, EachCodeOfACursorKeyIsAKeyOfItsOwn) {
  patchgen::PatchSpec spec;
  spec.waves = {Wave(1000), Wave(2000), Wave(300)};
  Open("MULTI.PAT", spec);
  // The scan code of Down is 50h, the letter "P", so it would play the waveform if there were a
  // card.
  Card.CardUnavailable = true;
  using namespace harness::key;
  // Up, Left, Right, Home, End, PgUp, PgDn, and Down with the card unavailable: the 0 and the
  // scan code each only redraw.
  for (const std::vector<int>& k : {Up, Left, Right, Home, End, PgUp, PgDn, Down}) {
    // k[0] is the 0 that introduces an extended key, and k[1] is its scan code.
    SCOPED_TRACE(k[1]);
    shown.clear();
    Run(harness::Keys{k, harness::key::Esc});
    // The screen is drawn once at the start, once after the 0 and once after the scan code. Esc
    // then leaves without another drawing.
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_TRUE(SameLook(shown[1], shown[0]));
    EXPECT_TRUE(SameLook(shown[2], shown[0]));
    EXPECT_EQ(Patch.WaveNumber, 1);
  }
  // Scan code 4Eh (keypad +) is an "N".
  shown.clear();
  // 4Eh is the code of the letter "N", and the screen reads the two codes as separate keys, so the
  // second one steps to the next waveform.
  Run(harness::Keys{std::vector<int>{0, 0x4E}, harness::key::Esc});
  EXPECT_EQ(Patch.WaveNumber, 2);
  EXPECT_EQ(shown.size(), 3u);
}

TEST_F(Detail, OtherKeysOnlyRedraw) {
  Open("ONE.PAT", browse::OneWave());
  // Keeps "p" and "P" from playing anything, so they too only redraw.
  Card.CardUnavailable = true;
  Run(harness::Keys{"x", " ", 13, "p", "P", 1, 255, harness::key::Esc});
  // Eight keys are read, Esc among them, and each is read from a freshly drawn screen.
  EXPECT_EQ(shown.size(), 8u);
  for (const auto& s : shown) EXPECT_TRUE(SameLook(s, shown[0]));
  EXPECT_EQ(Patch.WaveNumber, 1);
}

TEST_F(Detail, AWrapOntoAFileThatNoLongerPassesLeavesTheScreen) {
  patchgen::PatchSpec spec;
  spec.waves = {Wave(1000), Wave(2000)};
  Open("MULTI.PAT", spec);
  // At the second read the last waveform is shown. The byte after "GF1PATCH110" is spoilt, so the
  // wrap that follows reads a header that is refused.
  onKey = [&](int n) {
    if (n == 2) {
      spec.magic[11] = ' ';
      m.Patch("MULTI.PAT", spec);
    }
  };
  Run(harness::Keys{"N", "N", "k", "left"});
  EXPECT_TRUE(Patch.LastOpenRejected);
  ASSERT_EQ(shown.size(), 3u) << "two detail passes and the rejection's key";
  EXPECT_EQ(TextAt(shown[2], 1, 4, 14), "MULTI.PAT is n");
  // "k" answers the rejection message, and the four letters of "left" stay queued because the
  // detail screen is not entered again.
  EXPECT_EQ(browse::Keyboard().KeysLeft(), 4u);
}

// The first Ctrl-Z and everything after it become spaces, and the result is always 60 characters.
// Without a Ctrl-Z all 60 bytes pass through unchanged, NULs included.
TEST_F(Detail, DescriptionCtrlZRule) {
  struct Case {
    const char* what;
    std::string stored;  // 60 bytes
    std::string shown;
  };
  const std::string nul54(54, '\0');
  const std::vector<Case> cases = {
      {"five letters, Ctrl-Z, NULs", "Piano\x1A" + nul54, "Piano" + std::string(55, ' ')},
      {"no Ctrl-Z: all 60 bytes", "Piano" + std::string(55, '\0'), "Piano" + std::string(55, '\0')},
      {"Ctrl-Z first", "\x1A" + std::string(59, 'x'), std::string(60, ' ')},
      {"Ctrl-Z last", std::string(59, 'y') + "\x1A", std::string(59, 'y') + " "},
      {"only the first Ctrl-Z counts",
       "ab\x1A"
       "cd\x1A" +
           std::string(54, 'e'),
       "ab" + std::string(58, ' ')},
      {"full 60 letters", std::string(60, 'Q'), std::string(60, 'Q')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The copy below writes straight into the header in memory, so any other length would spill
    // into the next field or leave bytes of the previous case.
    ASSERT_EQ(c.stored.size(), 60u);
    std::copy(c.stored.begin(), c.stored.end(),
              Patch.PatchInfo.Header.begin() +
                  patchfile::kPatchHeaderLayout[patchfile::patchfield::kDescription].at);
    EXPECT_EQ(DescriptionForDisplay(), c.shown);
  }
  // On the screen, exactly 60 characters are written and the line ends.
  patchgen::PatchSpec spec = browse::OneWave();
  spec.description = "Piano\x1A" + nul54;
  Open("Z.PAT", spec);
  Run(harness::Keys{27});
  EXPECT_EQ(RowText(shown[0], 6), "Piano" + std::string(75, ' '));
  // The text alone cannot tell written spaces from an untouched row. The colour shows that all 60
  // characters were printed.
  for (int c = 1; c <= 60; ++c) ASSERT_EQ(AttrAt(shown[0], c, 6), 6) << c;
}

TEST_F(Detail, ControlBytesInFieldsAreGlyphsOnTheScreen) {
  patchgen::PatchSpec spec = browse::OneWave();
  // On a terminal these bytes would clear the screen, set the window title and ring the bell. Here
  // each has to take up one cell like any other character.
  spec.description = "\x1b[2J\x1b]0;pwned\x07";
  spec.instrumentName = std::string("\x1b\x01\x02", 3);
  Open("CTRL.PAT", spec);
  Run(harness::Keys{27});
  // The cells are counted from 0, so [5][0] is row 6, column 1, and [9][38] is row 10, column 39,
  // where the instrument name starts.
  EXPECT_EQ(shown[0].cells[5][0].ch, 0x1B);
  EXPECT_EQ(shown[0].cells[5][1].ch, '[');
  EXPECT_EQ(shown[0].cells[9][38].ch, 0x1B);
  EXPECT_EQ(shown[0].cells[9][39].ch, 0x01);
  // The row below the description is intact, so nothing in it cleared the screen or moved the
  // cursor.
  EXPECT_EQ(TextAt(shown[0], 1, 7, 38), "Instruments in Patch(normal=1)      : ");
}

TEST_F(Detail, DescribeModesTable) {
  // Bit 0 means 16-bit, bit 1 unsigned, bit 2 looped, bit 3 BI and bit 4 BACKWARD. The last two
  // count only with bit 2, so 24 is unlooped while 0x1C is BI-BACKWARD. The top three bits change
  // nothing, as 0xE0 shows.
  const std::vector<std::pair<uint8_t, std::string>> cases = {
      {0, "8-bit Signed Unlooped Sample"},
      {5, "16-bit Signed UNI-FORWARD Looped Sample"},
      {30, "8-bit Unsigned BI-BACKWARD Looped Sample"},
      {24, "8-bit Signed Unlooped Sample"},
      {0x04, "8-bit Signed UNI-FORWARD Looped Sample"},
      {0x0C, "8-bit Signed BI-FORWARD Looped Sample"},
      {0x14, "8-bit Signed UNI-BACKWARD Looped Sample"},
      {0x1C, "8-bit Signed BI-BACKWARD Looped Sample"},
      {0x03, "16-bit Unsigned Unlooped Sample"},
      {0xE0, "8-bit Signed Unlooped Sample"},
      {0xFF, "16-bit Unsigned BI-BACKWARD Looped Sample"},
  };
  for (const auto& [flags, text] : cases) {
    SCOPED_TRACE(static_cast<int>(flags));
    crt::Window(1, 1, 80, 25);
    crt::TextBackground(0);
    crt::ClrScr();
    // Starting away from the left edge shows that the text is printed at the cursor. From column 5
    // the 76 characters compared below reach column 80, so stray text after the words would be
    // caught.
    crt::GotoXY(5, 10);
    Patch.PatchInfo.ModeFlags = flags;
    DescribeModes();
    const crt::ScreenState& s = crt::Screen();
    EXPECT_EQ(TextAt(s, 5, 10, 76), Padded(text, 76));
    for (size_t i = 0; i < text.size(); ++i) ASSERT_EQ(AttrAt(s, 5 + static_cast<int>(i), 10), 6);
    // The description ends its line, leaving the cursor at the start of the next row.
    EXPECT_EQ(crt::WhereX(), 1);
    EXPECT_EQ(crt::WhereY(), 11);
  }
}

// Labels and keys leave the cursor behind their text, while values and numbers end the line. That
// is why "value" follows "K" on row 1 and each number has a row to itself.
TEST_F(Detail, PrintOperations) {
  crt::Window(1, 1, 80, 25);
  crt::TextBackground(0);
  crt::ClrScr();
  PrintLabel("Label: ");
  PrintKey("K");
  PrintValue("value");
  // The smallest int is written as a subtraction because 2147483648 itself does not fit in an int.
  PrintNumber(-2147483647 - 1);
  PrintNumber(0);
  PrintKey("X");
  const crt::ScreenState& s = crt::Screen();
  ExpectSpans(s, {{1, 1, "Label: ", 2},
                  {1, 8, "K", 12},
                  {1, 9, "value", 6},
                  {2, 1, "-2147483648", 6},
                  {3, 1, "0", 6},
                  {4, 1, "X", 12}});
  EXPECT_EQ(TextAt(s, 2, 3, 10), std::string(10, ' ')) << "no leading spaces, no padding";
  EXPECT_EQ(crt::WhereX(), 2);
  EXPECT_EQ(crt::TextAttr() & 0x0F, 12) << "the colour stays set";
}

// Fake writers recording which waveform they were given.
std::vector<std::string> g_calls;
// Plain functions have nowhere of their own to keep results, so the calls go into the global list.
// Each records the waveform number at the moment of the call, which shows whether the step came
// before or after it.
void Fake16() {
  g_calls.push_back("16:" + std::to_string(Patch.WaveNumber));
}
void Fake8() {
  g_calls.push_back("8:" + std::to_string(Patch.WaveNumber));
}

// One key press converts the waveform shown, by its own width, and steps once.
TEST_F(Detail, ConversionConvertsTheShownWaveformOnce) {
  struct Case {
    const char* what;
    std::vector<uint8_t> modes;  // one waveform each
    int startWave;
    std::vector<std::string> calls;
    // The value ConvertWaveform is expected to return: true in the cases with a single waveform,
    // false where there is another to step to.
    bool leaves;
    int endWave;
  };
  const std::vector<Case> cases = {
      {"one 8-bit waveform", {0}, 1, {"8:1"}, true, 1},
      {"one 16-bit waveform", {1}, 1, {"16:1"}, true, 1},
      {"16-bit then 8-bit: only the 16-bit one", {0, 1, 0}, 2, {"16:2"}, false, 3},
      {"8-bit then 16-bit: one", {0, 1}, 1, {"8:1"}, false, 2},
      {"16-bit then 16-bit: one", {1, 1}, 1, {"16:1"}, false, 2},
      {"last waveform wraps", {0, 0, 0}, 3, {"8:3"}, false, 1},
  };
  // With modes {0, 1, 0} and a start at 2, the second waveform is 16-bit, so only Fake16 runs,
  // records "16:2", and the number then moves to 3. From the last waveform the step wraps to 1.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    patchgen::PatchSpec spec;
    for (uint8_t mode : c.modes) spec.waves.push_back(Wave(100 + mode, mode));
    Open("CONV.PAT", spec);
    for (int i = 1; i < c.startWave; ++i) NextWave();
    g_calls.clear();
    EXPECT_EQ(ConvertWaveform(Fake16, Fake8), c.leaves);
    EXPECT_EQ(g_calls, c.calls);
    EXPECT_EQ(Patch.WaveNumber, c.endWave);
  }
  patchgen::PatchSpec none;
  none.waves = {Wave(1000)};
  // The header claims no waveforms although the file holds one, so the count in the header is what
  // decides.
  none.waveCountField = 0;
  Open("NONE.PAT", none);
  g_calls.clear();
  EXPECT_FALSE(ConvertWaveform(Fake16, Fake8));
  EXPECT_TRUE(g_calls.empty()) << "WaveCount 0 converts nothing";
  EXPECT_EQ(Patch.WaveNumber, 1);
}

}  // namespace

namespace {

TEST_F(Detail, InstrumentKeySavesTheWholePatchAsTheCommandLineDoesAndStays) {
  patchgen::PatchSpec spec;
  spec.waves = {browse::Wave(2000, 0x05), browse::Wave(1000, 0x04)};
  Open("ORGAN.PAT", spec);
  m.tree.Dir("OUT");
  Settings.SaveDirs = {"C:\\", "C:\\", "C:\\OUT"};
  // Moves to the second waveform first, so the test can tell an export of the whole patch from one
  // of the shown waveform and can see that the position is kept.
  NextWave();
  EXPECT_FALSE(RunDetailCommand('e'));
  EXPECT_EQ(Patch.WaveNumber, 2) << "the screen stays on its waveform";
  // The same files, byte for byte, as the instrument writers give the patch.
  inst::PatchImage img;
  // The expected files are built from the patch's bytes in memory and do not depend on anything
  // the key command read.
  ASSERT_EQ(inst::ReadPatchImage(patchgen::Build(spec), img), "");
  const inst::Instrument in = inst::BuildInstrument(img);
  for (inst::InstrumentKind k : {inst::InstrumentKind::Sf2, inst::InstrumentKind::Sfz})
    for (const inst::OutFile& f : inst::PlanInstrument(img, in, "ORGAN", k)) {
      // A missing file reads as an empty vector and so fails the comparison against any file that
      // has contents.
      std::ifstream file(m.tree.root() / "OUT" / f.path, std::ios::binary);
      const std::vector<uint8_t> got{std::istreambuf_iterator<char>(file),
                                     std::istreambuf_iterator<char>()};
      EXPECT_EQ(got, f.body.Whole()) << f.path;
    }

  // A damaged patch says why and writes nothing.
  patchgen::PatchSpec cut = spec;
  // The header now claims 90000 bytes for a waveform that has 1000, so its data would run past the
  // end of the file.
  cut.waves[1].sizeField = 90000;
  m.Patch("CUT.PAT", cut);
  Selector.FileList[0].Name = "CUT.PAT";
  SelectPatch("CUT.PAT");
  // The refusal waits for a key. The space answers it, and that read puts the message into shown.
  browse::Keyboard().PushKeys({' '});
  EXPECT_FALSE(RunDetailCommand('E'));
  ASSERT_FALSE(shown.empty());
  EXPECT_NE(harness::Dump(shown.back()).find("CUT.PAT cannot be saved as an Instrument:"),
            std::string::npos)
      << harness::Dump(shown.back());
  EXPECT_FALSE(std::filesystem::exists(m.tree.root() / "OUT" / "CUT.sf2"));
}

// Past a limit of SoundFont 2 the key says which one and writes nothing; a patch padded to
// 20 GB is read only as far as its headers name and saved.
TEST_F(Detail, InstrumentKeyRefusesWhatTheFormatsCannotHoldAndReadsOnlyThePatch) {
  // Three bytes each keeps the data of 10000 waveforms at 30,000 bytes, so their number is what
  // passes the limit and not their size.
  patchgen::WaveSpec tiny = browse::Wave(3, 0x00);
  patchgen::PatchSpec wide;
  wide.waves.assign(10000, tiny);
  Open("WIDE.PAT", wide);
  m.tree.Dir("OUT");
  Settings.SaveDirs = {"C:\\", "C:\\", "C:\\OUT"};
  browse::Keyboard().PushKeys({' '});
  EXPECT_FALSE(RunDetailCommand('E'));
  ASSERT_FALSE(shown.empty());
  const std::string screen = harness::Dump(shown.back());
  EXPECT_NE(screen.find("WIDE.PAT cannot be saved as an Instrument:"), std::string::npos) << screen;
  EXPECT_NE(screen.find("65,535"), std::string::npos) << screen;
  EXPECT_TRUE(std::filesystem::is_empty(m.tree.root() / "OUT"));

  patchgen::PatchSpec spec;
  spec.waves = {browse::Wave(2000, 0x05)};
  m.Patch("PAD.PAT", spec);
  // Growing a file this way adds zeros after the patch. Reading the whole file would mean taking
  // in 20 GB, whereas the headers name only about 2000 bytes.
  std::filesystem::resize_file(m.tree.root() / "PAD.PAT", 20'000'000'000ULL);
  Selector.FileList[0].Name = "PAD.PAT";
  SelectPatch("PAD.PAT");
  EXPECT_FALSE(RunDetailCommand('e'));
  EXPECT_TRUE(std::filesystem::is_regular_file(m.tree.root() / "OUT" / "PAD.sf2"));
  std::filesystem::remove(m.tree.root() / "PAD.PAT");
}

TEST_F(Detail, PreviewOpensThePatchReadOnlyOnlyWithACard) {
  patchgen::PatchSpec spec = browse::OneWave(2000);
  Open("PLAY.PAT", spec);
  // With the file gone, any attempt to open it shows in the exit code.
  std::filesystem::remove(m.tree.root() / "PLAY.PAT");
  Card.CardUnavailable = true;
  EXPECT_EQ(dos::RunProgram([] { PreviewWave(); }), 0) << "without a card no file is touched";
  Card.CardUnavailable = false;
  // 2 is the DOS code for a file not found. The check after it makes sure that a failed open
  // leaves no handle behind.
  EXPECT_EQ(dos::RunProgram([] { PreviewWave(); }), 2);
  EXPECT_EQ(Patch.SourceFile, dos::kNoHandle);

  m.Patch("PLAY.PAT", spec);
  // Only reading is allowed now, so an open that also asks to write would be refused for an
  // ordinary user.
  std::filesystem::permissions(m.tree.root() / "PLAY.PAT", std::filesystem::perms::owner_read);
  EXPECT_EQ(dos::RunProgram([] { PreviewWave(); }), 0);
  EXPECT_EQ(Patch.SourceFile, dos::kNoHandle) << "PlayWave closes it";
}

}  // namespace

namespace {

// What a key wrote is named on the row above the key help of the screen the user lands on, and
// gone at the next key.
TEST_F(Detail, WhatAKeyWroteIsNamedUntilTheNextKey) {
  patchgen::PatchSpec spec;
  spec.waves = {browse::Wave(2000, 0x05), browse::Wave(1000, 0x04)};
  Open("ORGAN.PAT", spec);
  m.tree.Dir("OUT");
  Settings.SaveDirs = {"C:\\", "C:\\", "C:\\OUT"};
  // Gives five screens: the first one, then one after each of "w", "n", "e" and "n". Esc ends the
  // run without another.
  Run(harness::Keys{'w', 'n', 'e', 'n', 27});
  ASSERT_EQ(shown.size(), 5u);
  auto row17 = [&](size_t i) { return RowText(shown[i], 17); };
  EXPECT_EQ(row17(0), std::string(80, ' '));
  // The space at the end of the compared text shows that the message stops after the directory's
  // name.
  EXPECT_EQ(row17(1).substr(0, 27), "Saved ORGAN0.WAV in C:\\OUT ") << row17(1);
  EXPECT_EQ(harness::FgAt(shown[1], 1, 17), 10);
  EXPECT_EQ(row17(2), std::string(80, ' ')) << "cleared by the next key";
  // Both formats come from one key, so a single message names them together with the folder of
  // samples.
  EXPECT_EQ(row17(3).substr(0, 58), "Saved ORGAN.sf2 and ORGAN.sfz (its samples in ORGAN/) in C")
      << row17(3);
  EXPECT_EQ(row17(4), std::string(80, ' '));
  EXPECT_TRUE(std::filesystem::exists(m.tree.root() / "OUT" / "ORGAN0.WAV"));
}

}  // namespace
