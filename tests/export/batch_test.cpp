/*
 * Runs the batch conversion of tagged patches against a scratch directory tree and checks the
 * files it leaves, the screens it shows and the state of the selector afterwards. A test fills the
 * global Selector with entries and their patch files, queues the key that picks the output kind,
 * plus one for each message expected, and then runs BatchRip. Screens are captured at each key
 * read, and the results are read back from the RAW, ST3 and WAV directories. Because Selector
 * outlives a run, a test that runs the batch more than once resets it before listing its entries
 * again.
 */
#include <gtest/gtest.h>

#include "console/crt.h"
#include "export_fixture.h"
#include "harness/harness.h"
#include "harness/helpers.h"

namespace exporttest {
namespace {

using harness::FgAt;
using harness::RowText;

using harness::TrimRight;

// `bytes` is the length of the data, not a count of samples: 1000 bytes are 1000 samples with
// modes 0 but 500 with kWave16Bit. Equal sizes and seeds give equal data, which lets tests compare
// the files made from two patches.
patchgen::WaveSpec Wave(uint32_t bytes, uint8_t modes, uint32_t seed) {
  patchgen::WaveSpec w;
  w.data = patchgen::Noise(bytes, seed);
  w.modes = modes;
  return w;
}

patchgen::PatchSpec Patch_(std::vector<patchgen::WaveSpec> waves) {
  patchgen::PatchSpec p;
  p.description = "batch";
  p.waves = std::move(waves);
  return p;
}

// Fills the selector by hand instead of reading a directory, so a test can choose the index, kind
// and tag of each entry and leave gaps between them.
class Batch : public ExportFixture {
 protected:
  // Lists `name` at `index` (a patch entry), written from `spec`, tagged or not.
  void List(int index, const std::string& name, const patchgen::PatchSpec& spec, bool tagged) {
    tree.File(name, patchgen::Build(spec));
    Entry(index, name, tagged);
  }
  void Entry(int index, const std::string& name, bool tagged, uint16_t kind = kPatchEntry) {
    // Counts are only ever raised here: listing a tagged entry twice without resetting Selector
    // would count it twice. LastIndex grows to the highest index used, so indexes that were
    // skipped lie within the list as unfilled entries.
    FileEntry& e = Selector.FileList[static_cast<size_t>(index)];
    e.Name = name;
    e.Kind = kind;
    e.Label = kind == kPatchEntry ? "" : kind == kDirectoryEntry ? "<DIRECTORY>" : "<DRIVE>";
    e.TagMark = tagged ? kTagged : 0x20;
    if (tagged) ++Selector.TaggedCount;
    if (Selector.LastIndex < index) Selector.LastIndex = static_cast<int16_t>(index);
  }
  int RunBatch(const std::vector<int>& keys) {
    // The keys must be queued before the run, since BatchRip reads them while it runs. The first
    // picks the kind; later ones answer messages. The window covers rows 4 to 23, which is why the
    // prompt is looked for there.
    backend->PushKeys(keys);
    Selector.CurrentDir = "C:\\";
    crt::Window(1, 4, 80, 23);
    return Run(BatchRip);
  }
  std::vector<std::string> Files(const std::string& dir) const {
    std::vector<std::string> names;
    // Only regular files directly in `dir` count, so the sample directories of the instrument kind
    // are left out. Directory order is unspecified, hence the sort; it goes by byte value, putting
    // capitals before small letters.
    for (const auto& e : fs::directory_iterator(Host(dir)))
      if (e.is_regular_file()) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(Batch, NothingTaggedDoesNothing) {
  List(0, "A.PAT", Patch_({Wave(10, 0, 1)}), false);
  Selector.CurrentIndex = 0;
  crt::Window(1, 4, 80, 23);
  // With no tag set, the batch must return before it prompts: no key is read and no cell of the
  // screen differs from this copy.
  const crt::ScreenState before = crt::Screen();
  EXPECT_EQ(Run(BatchRip), 0);
  EXPECT_EQ(backend->keysRead, 0);
  EXPECT_EQ(crt::Screen().cells, before.cells);
  EXPECT_EQ(Selector.FileList[0].TagMark, 0x20);
}

TEST_F(Batch, PromptAndNoKindClearsTagsWithoutWriting) {
  // None of these picks a kind: Escape, two letters outside R, S, W and E, a zero code and Enter.
  // Each must end the batch after this one key.
  for (int key : std::vector<int>{27, 'x', 0, 'T', 13}) {
    SCOPED_TRACE(key);
    // The loop runs inside one fixture, so the captured screens and the selector of the previous
    // key must go before the counts below can hold.
    atKey.clear();
    Selector = {};
    List(0, "A.PAT", Patch_({Wave(10, 0, 1)}), false);
    List(2, "B.PAT", Patch_({Wave(10, 0, 1), Wave(20, 1, 2)}), true);
    List(4, "C.PAT", Patch_({Wave(10, 0, 1)}), true);
    Entry(5, "C:", false, kDriveEntry);
    Selector.CurrentIndex = 0;
    EXPECT_EQ(RunBatch({key}), 0);
    ASSERT_EQ(atKey.size(), 1u);
    const crt::ScreenState& s = atKey[0];
    EXPECT_EQ(TrimRight(RowText(s, 8)), "Pick a sample-type to rip all tagged Patches to.");
    EXPECT_EQ(FgAt(s, 1, 8), 14);
    EXPECT_EQ(TrimRight(RowText(s, 9)), "");
    EXPECT_EQ(TrimRight(RowText(s, 10)),
              "Press 'R' to save this waveform as a 8-bit RAW Signed Sample (FASTTRACKER-type)");
    EXPECT_EQ(FgAt(s, 1, 10), 3);
    // Column 8 of "Press 'R'" is the letter: five for the word, a space, the quote, then R. Column
    // 9, the closing quote, is back in the text colour.
    EXPECT_EQ(FgAt(s, 8, 10), 12) << "the key letter";
    EXPECT_EQ(FgAt(s, 9, 10), 3);
    EXPECT_EQ(TrimRight(RowText(s, 11)),
              "Press 'S' to save this waveform as a 8-bit Scream Tracker III/Digiplayer Sample");
    EXPECT_EQ(TrimRight(RowText(s, 12)),
              "Press 'W' to save this waveform as a 16-bit WAV-file (Easy to Convert)");
    EXPECT_EQ(TrimRight(RowText(s, 13)),
              "Press 'E' to save each Patch as an Instrument (SF2, and SFZ with its Samples)");
    EXPECT_EQ(FgAt(s, 8, 13), 12) << "the key letter";
    EXPECT_EQ(TrimRight(RowText(s, 14)), "Any other key returns to FileSelector");
    EXPECT_EQ(FgAt(s, 1, 14), 11);
    for (int r : {4, 5, 6, 7, 15, 23}) EXPECT_EQ(TrimRight(RowText(s, r)), "") << "row " << r;

    for (const char* d : {"RAW", "ST3", "WAV"}) EXPECT_TRUE(Files(d).empty()) << d;
    // Goes over the whole list, including indexes 1 and 3, which were not filled.
    for (int i = 0; i <= Selector.LastIndex; ++i)
      EXPECT_EQ(Selector.FileList[static_cast<size_t>(i)].TagMark, 0x20) << i;
    EXPECT_EQ(Selector.TaggedCount, 0);
    EXPECT_EQ(Selector.CurrentIndex, 4) << "the last tagged entry";
    EXPECT_NE(TrimRight(RowText(crt::Screen(), 8)),
              "Pick a sample-type to rip all tagged Patches to.")
        << "the selector is repainted";
  }
}

TEST_F(Batch, EachKindInEitherCase) {
  struct Case {
    int key;
    const char* dir;
    std::vector<std::string> files;
  };
  for (const Case& c :
       {Case{'r', "RAW", {"A0.SMP"}}, Case{'R', "RAW", {"A0.SMP"}}, Case{'s', "ST3", {"A0.SMP"}},
        Case{'S', "ST3", {"A0.SMP"}}, Case{'w', "WAV", {"A0.WAV"}}, Case{'W', "WAV", {"A0.WAV"}}}) {
    SCOPED_TRACE(static_cast<char>(c.key));
    // The directories are emptied for each case; otherwise a file from the other case of the same
    // letter would satisfy the check.
    for (const char* d : {"RAW", "ST3", "WAV"}) {
      fs::remove_all(Host(d));
      tree.Dir(d);
    }
    Selector = {};
    List(0, "A.PAT", Patch_({Wave(10, 0, 1)}), true);
    EXPECT_EQ(RunBatch({c.key}), 0);
    EXPECT_EQ(Files(c.dir), c.files);
  }
}

TEST_F(Batch, InstrumentKindSavesEachTaggedPatchWholeIntoTheWavDirectory) {
  List(0, "A.PAT", Patch_({Wave(1000, 0, 1), Wave(1000, 0, 1)}), true);
  List(1, "B.PAT", Patch_({Wave(800, 0, 0)}), false);
  List(2, "C.PAT", Patch_({Wave(600, 0, 1)}), true);
  EXPECT_EQ(RunBatch({'e'}), 0);
  // Two files for each tagged patch, and none for B, which is not tagged. The samples of the SFZ
  // lie one level down, in a directory named after the patch and numbered from 01, so Files does
  // not list them.
  EXPECT_EQ(Files("WAV"), (std::vector<std::string>{"A.sf2", "A.sfz", "C.sf2", "C.sfz"}));
  EXPECT_TRUE(fs::is_regular_file(Host("WAV") / "A" / "A-02.wav"));
  EXPECT_TRUE(fs::is_regular_file(Host("WAV") / "C" / "C-01.wav"));
  for (const char* d : {"RAW", "ST3"}) EXPECT_TRUE(Files(d).empty()) << d;
  EXPECT_EQ(Selector.TaggedCount, 0);
}

TEST_F(Batch, ThreeEightBitWaveformsToSt3) {
  const patchgen::PatchSpec spec = Patch_({Wave(100, 0, 1), Wave(16001, 0, 2), Wave(3, 0, 3)});
  List(0, "THREE.PAT", spec, true);
  EXPECT_EQ(RunBatch({'S'}), 0);
  EXPECT_EQ(Files("ST3"), (std::vector<std::string>{"THREE0.SMP", "THREE1.SMP", "THREE2.SMP"}));
  for (int k = 0; k < 3; ++k) {
    const Bytes f = Out("ST3/THREE" + std::to_string(k) + ".SMP");
    // The 8-bit data follows a header of 112 bytes unchanged in length, so the odd size 16001
    // gives 16113 bytes and the 3-byte wave 115.
    ASSERT_EQ(f.size(), 112 + spec.waves[static_cast<size_t>(k)].data.size());
    // The 16 bytes from 48 on hold the name and digit in six characters, then ten of the fixed
    // text, which is cut off there.
    EXPECT_EQ(std::string(f.begin() + 48, f.begin() + 64),
              "THREE" + std::to_string(k) + " a TORVEK-")
        << "the 8-bit writer's name text";
  }
  // WaveNumber counts from 1 while the digits in the file names count from 0: after THREE2 the
  // step past waveform 3 leads back to 1, with the data offset of the first wave.
  EXPECT_EQ(Patch.WaveNumber, 1) << "the last step wrapped to waveform 1";
  EXPECT_EQ(Patch.WaveDataOffset, patchfile::kFirstWaveDataAt);
}

TEST_F(Batch, OneSixteenBitWaveformToRaw) {
  List(0, "PIANO.PAT", Patch_({Wave(1001, patchfile::kWave16Bit, 1)}), true);
  EXPECT_EQ(RunBatch({'R'}), 0);
  EXPECT_EQ(Files("RAW"), (std::vector<std::string>{"PIANO0.SMP"}));
  // An odd length is rounded up: 1001 bytes are 500 whole samples and one byte over, and that byte
  // still yields a byte of output.
  EXPECT_EQ(Out("RAW/PIANO0.SMP").size(), 501u) << "written by WriteRawFrom16";
}

// Each waveform is converted by the writer its own width calls for.
TEST_F(Batch, MixedWidthsTakeTheirOwnWriter) {
  const patchgen::PatchSpec spec = Patch_({Wave(1000, patchfile::kWave16Bit, 1), Wave(1000, 0, 2)});
  List(0, "MIX.PAT", spec, true);
  EXPECT_EQ(RunBatch({'R'}), 0);
  EXPECT_EQ(Out("RAW/MIX0.SMP").size(), 500u);
  EXPECT_EQ(Out("RAW/MIX1.SMP"), spec.waves[1].data) << "8-bit signed data unchanged";

  // The run before cleared the tags, so the patch has to be listed and tagged anew for each kind.
  Selector = {};
  List(0, "MIX.PAT", spec, true);
  EXPECT_EQ(RunBatch({'S'}), 0);
  EXPECT_EQ(Out("ST3/MIX0.SMP").size(), 112u + 500);
  EXPECT_EQ(Out("ST3/MIX1.SMP").size(), 112u + 1000);

  Selector = {};
  List(0, "MIX.PAT", spec, true);
  EXPECT_EQ(RunBatch({'W'}), 0);
  // Byte 34 of a plain WAV header is the low byte of the bits per sample. The 8-bit wave stays
  // 8-bit here, though the prompt speaks of a 16-bit file.
  EXPECT_EQ(Out("WAV/MIX0.WAV")[34], 16);
  EXPECT_EQ(Out("WAV/MIX1.WAV")[34], 8);
}

TEST_F(Batch, TaggedEntriesInOrderFromIndexZero) {
  List(0, "FIRST.PAT", Patch_({Wave(10, 0, 1)}), true);
  List(1, "SKIP.PAT", Patch_({Wave(10, 0, 1)}), false);
  List(2, "TWO.PAT", Patch_({Wave(10, 0, 1), Wave(12, 0, 2)}), true);
  Entry(3, "SUB", false, kDirectoryEntry);
  List(5, "FIVE.PAT", Patch_({Wave(10, 0, 1)}), true);
  Entry(6, "C:", false, kDriveEntry);
  // The cursor starts past the first tagged entry, so FIRST0.WAV appears only if the batch begins
  // at index 0 and not at the cursor.
  Selector.CurrentIndex = 1;
  EXPECT_EQ(RunBatch({'W'}), 0);
  EXPECT_EQ(Files("WAV"),
            (std::vector<std::string>{"FIRST0.WAV", "FIVE0.WAV", "TWO0.WAV", "TWO1.WAV"}));
  // The cursor rests on the last tagged entry, not on the last entry of the list, which is the
  // drive at 6.
  EXPECT_EQ(Selector.CurrentIndex, 5);
  EXPECT_EQ(Selector.TaggedCount, 0);
  for (int i = 0; i <= 6; ++i) EXPECT_EQ(Selector.FileList[static_cast<size_t>(i)].TagMark, 0x20);
}

TEST_F(Batch, RejectedFileIsSkippedAfterItsMessage) {
  patchgen::PatchSpec bad = Patch_({Wave(10, 0, 1)});
  // Index 8 is the first character after the eight of "GF1PATCH", so only the version digits
  // differ from those of an accepted patch.
  bad.magic[8] = '0';  // "GF1PATCH010"
  List(0, "OLD.PAT", bad, true);
  List(1, "GOOD.PAT", Patch_({Wave(10, 0, 1)}), true);
  EXPECT_EQ(RunBatch({'W', ' '}), 0);
  ASSERT_EQ(atKey.size(), 2u) << "the kind, then the rejection's key";
  EXPECT_NE(harness::Dump(atKey[1]).find("OLD.PAT is not a Gravis Ultrasnd Patch"),
            std::string::npos);
  // The rejected patch leaves no output, and the batch goes on to the next tagged entry.
  EXPECT_EQ(Files("WAV"), (std::vector<std::string>{"GOOD0.WAV"}));
}

// What someone changes while a message waits for its key is seen after it: a name taken in the
// save directory meanwhile is replaced by the batch's create of it, as any existing name is.
TEST_F(Batch, WhatChangesWhileAMessageWaitsIsSeenAfterIt) {
  patchgen::PatchSpec bad = Patch_({Wave(10, 0, 1)});
  bad.magic[8] = '0';
  List(0, "FIRST.PAT", Patch_({Wave(10, 0, 1)}), true);
  List(1, "OLD.PAT", bad, true);
  List(2, "GOOD.PAT", Patch_({Wave(10, 0, 1)}), true);
  // The second key read is the one the rejection waits for. By then FIRST is converted and GOOD is
  // not, so the new file is in place just before the batch creates GOOD0.WAV.
  onKey = [this](size_t n) {
    if (n == 2) std::ofstream(Host("WAV/good0.wav"), std::ios::binary) << "theirs";
  };
  EXPECT_EQ(RunBatch({'W', ' '}), 0);
  // One file, not two: the existing name is matched without regard to case and keeps its small
  // letters.
  EXPECT_EQ(Files("WAV"), (std::vector<std::string>{"FIRST0.WAV", "good0.wav"}));
  EXPECT_EQ(Out("WAV/good0.wav"), Out("WAV/FIRST0.WAV")) << "the same waveform, converted";
}

TEST_F(Batch, WaveformsAbove36AreSkippedAndTheBatchGoesOn) {
  std::vector<patchgen::WaveSpec> waves;
  // Each wave is one byte longer than the one before, so the size of an output file tells which
  // waveform it came from.
  for (uint32_t k = 0; k < 38; ++k) waves.push_back(Wave(4 + k, 0, k));
  List(0, "MANY.PAT", Patch_(waves), true);
  List(1, "NEXT.PAT", Patch_({Wave(10, 0, 1)}), true);
  EXPECT_EQ(RunBatch({'R'}), 0);
  const std::vector<std::string> files = Files("RAW");
  // One character numbers the waveforms, 0 to 9 and then A to Z, which gives 36 names. The last
  // two of the 38 waves get none, and the one file more is that of NEXT.PAT.
  EXPECT_EQ(files.size(), 36u + 1);
  EXPECT_TRUE(std::binary_search(files.begin(), files.end(), "MANYZ.SMP"));
  EXPECT_TRUE(std::binary_search(files.begin(), files.end(), "NEXT0.SMP"));
  EXPECT_EQ(Out("RAW/MANYZ.SMP").size(), 4u + 35) << "waveform 36";
}

TEST_F(Batch, StartsFromWaveformOneWhereverTheDetailScreenLeftOff) {
  const patchgen::PatchSpec spec = Patch_({Wave(10, 0, 1), Wave(20, 0, 2), Wave(30, 0, 3)});
  List(0, "LEFT.PAT", spec, true);
  // Leaves the shared patch state at waveform 3, as a visit to the detail screen would. The waves
  // differ in length and data, so a batch that began there would put the wrong one into LEFT0.SMP.
  MakeCurrent(spec, 3);
  EXPECT_EQ(RunBatch({'R'}), 0);
  EXPECT_EQ(Out("RAW/LEFT0.SMP"), spec.waves[0].data);
  EXPECT_EQ(Out("RAW/LEFT2.SMP"), spec.waves[2].data);
}

TEST_F(Batch, ZeroWaveformsConvertsNothing) {
  patchgen::PatchSpec spec = Patch_({Wave(10, 0, 1)});
  // Overrides the count written in the header while the wave itself stays in the file, so the
  // batch must go by the count.
  spec.waveCountField = 0;
  List(0, "ZERO.PAT", spec, true);
  EXPECT_EQ(RunBatch({'R'}), 0);
  EXPECT_TRUE(Files("RAW").empty());
  // A patch that yields no output is still untagged like the others.
  EXPECT_EQ(Selector.TaggedCount, 0);
}

}  // namespace
}  // namespace exporttest
