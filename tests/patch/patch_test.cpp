/*
 * Runs the patch reader on files built for each test and checks what it leaves in the global
 * Patch. A test writes a file, selects it, sets the wave offset, calls OpenPatch and then perhaps
 * NextWave; the offset is the caller's part, since OpenPatch leaves it alone. Good files are
 * compared with the spec they were built from. Bad magic must end in a message and a key press,
 * while short or missing files must end the program with a run-time error code.
 */
#include "patch/patch.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/current_patch.h"
#include "harness/harness.h"
#include "selector/filelist.h"
#include "selector/list_support.h"

namespace fs = std::filesystem;
using browse::Wave;

namespace {

class PatchReader : public ::testing::Test {
 protected:
  // Writes the patch to the tree's root as `name`, starts the machine and points CurrentIndex
  // at an entry of that name.
  std::vector<uint8_t> Put(const std::string& name, const patchgen::PatchSpec& spec) {
    // Returns the built bytes so that a test can compare the header in memory with the file's.
    std::vector<uint8_t> bytes = patchgen::Build(spec);
    PutBytes(name, bytes);
    return bytes;
  }
  void PutBytes(const std::string& name, const std::vector<uint8_t>& bytes) {
    m.tree.File(name, bytes);
    // A test may put several files, but the machine is started just once; later calls only write
    // the file and select it.
    if (!started) {
      m.Start();
      started = true;
    }
    // The list entry, the index and the selected name are set together so that they all mean the
    // same file.
    Selector.FileList[0].Name = name;
    Selector.CurrentIndex = 0;
    SelectPatch(name);
  }
  // Compares the current waveform fields with the spec. The offset and wave number aren't covered,
  // so tests check those themselves.
  void ExpectWave(const patchgen::WaveSpec& w) {
    const PatchInfoRec& info = Patch.PatchInfo;
    std::array<uint8_t, 7> name{};
    // The name field has 7 bytes without a terminator: longer names are cut and shorter ones keep
    // the zeros of the empty array.
    std::copy(w.name.begin(), w.name.begin() + std::min<size_t>(7, w.name.size()), name.begin());
    EXPECT_EQ(info.WaveName, name);
    // When sizeField is set it overrides the real data length in the header, so the expected size
    // must follow it too.
    EXPECT_EQ(info.WaveSize, w.sizeField.value_or(static_cast<uint32_t>(w.data.size())));
    EXPECT_EQ(info.LoopStart, w.loopStart);
    EXPECT_EQ(info.LoopEnd, w.loopEnd);
    EXPECT_EQ(info.SampleRate, w.sampleRate);
    EXPECT_EQ(info.ModeFlags, w.modes);
  }
  browse::Machine m;
  bool started = false;
};

TEST_F(PatchReader, OpenTakesHeaderAndFirstWaveFieldByField) {
  patchgen::PatchSpec spec;
  spec.description = "Copyright 1994 Nobody";
  // The length 15 keeps the NUL inside the name; without it the string would end after "Inst". The
  // field's 16th byte stays 0.
  spec.instrumentName = std::string("Inst\0rument\x01nam", 15);
  spec.instruments = 200;
  patchgen::WaveSpec w = Wave(1000, 0x1F, "Sine\0X", 65535);
  w.loopStart = 8388608;     // 00 00 80 00
  w.loopEnd = 16777217;      // 01 00 00 01
  w.sizeField = 0x7FFFFFFF;  // FF FF FF 7F
  spec.waves = {w};
  std::vector<uint8_t> bytes = Put("PIANO.PAT", spec);
  // An arbitrary offset, and a wave number other than 1, show which of the two OpenPatch resets.
  Patch.WaveDataOffset = 12345;
  Patch.WaveNumber = 7;
  OpenPatch();

  EXPECT_FALSE(Patch.LastOpenRejected);
  EXPECT_TRUE(
      std::equal(Patch.PatchInfo.Header.begin(), Patch.PatchInfo.Header.end(), bytes.begin()));
  EXPECT_EQ(std::string(Patch.PatchInfo.Description().begin(),
                        Patch.PatchInfo.Description().begin() + 21),
            "Copyright 1994 Nobody");
  // The count byte is read as signed: 200 - 256 = -56.
  EXPECT_EQ(Patch.PatchInfo.InstrumentCount(), -56);
  EXPECT_EQ(Patch.PatchInfo.WaveCount(), 1);
  std::array<uint8_t, 16> inst{};
  std::copy(spec.instrumentName.begin(), spec.instrumentName.end(), inst.begin());
  EXPECT_EQ(Patch.PatchInfo.InstrumentName, inst) << "every byte, NULs included";
  ExpectWave(w);
  EXPECT_EQ(Patch.PatchInfo.LoopStart, 8388608u);
  EXPECT_EQ(Patch.PatchInfo.LoopEnd, 16777217u);
  EXPECT_EQ(Patch.PatchInfo.WaveSize, 2147483647u);
  EXPECT_EQ(Patch.WaveNumber, 1);
  EXPECT_EQ(Patch.WaveDataOffset, 12345u) << "OpenPatch leaves the offset to its caller";
  EXPECT_EQ(Patch.SourceFile, dos::kNoHandle);
}

TEST_F(PatchReader, ThreeWavesStepAndWrapAfterReadingTheHeaderAnew) {
  patchgen::PatchSpec spec;
  spec.description = "first";
  spec.waves = {Wave(1000, 0, "one"), Wave(2345, 1, "two", 44100), Wave(17, 6, "three", 8000)};
  Put("MULTI.PAT", spec);
  Patch.WaveDataOffset = patchfile::kFirstWaveDataAt;
  OpenPatch();
  ExpectWave(spec.waves[0]);

  NextWave();
  EXPECT_EQ(Patch.WaveNumber, 2);
  // A step adds the size of the wave being left and one 96-byte header: 335 + 1000 + 96 = 1431.
  // The next step adds 2345 + 96 and gives 3872.
  EXPECT_EQ(Patch.WaveDataOffset, 335u + 1000 + 96);
  ExpectWave(spec.waves[1]);

  NextWave();
  EXPECT_EQ(Patch.WaveNumber, 3);
  EXPECT_EQ(Patch.WaveDataOffset, 335u + 1000 + 2345 + 192);
  ExpectWave(spec.waves[2]);

  // The wrap validates the file again: a changed header shows.
  spec.description = "second";
  spec.instrumentName = "renamed";
  // Replaces the file while wave 3 is current, so the next step, which wraps, meets the new
  // header.
  Put("MULTI.PAT", spec);
  NextWave();
  EXPECT_EQ(Patch.WaveNumber, 1);
  EXPECT_EQ(Patch.WaveDataOffset, 335u);
  ExpectWave(spec.waves[0]);
  EXPECT_EQ(
      std::string(Patch.PatchInfo.Description().begin(), Patch.PatchInfo.Description().begin() + 6),
      "second");
  EXPECT_EQ(Patch.PatchInfo.InstrumentName[0], 'r');
  EXPECT_FALSE(Patch.LastOpenRejected);
}

TEST_F(PatchReader, OneWaveStepTouchesNoFile) {
  Put("ONE.PAT", browse::OneWave());
  Patch.WaveDataOffset = patchfile::kFirstWaveDataAt;
  OpenPatch();
  const PatchState before = Patch;
  // With the file gone, a step that tried to open it would fail. The only wave is its own
  // successor, so nothing needs reading.
  fs::remove(m.tree.root() / "ONE.PAT");
  NextWave();
  EXPECT_EQ(Patch.WaveNumber, 1);
  EXPECT_EQ(Patch.WaveDataOffset, before.WaveDataOffset);
  EXPECT_EQ(Patch.PatchInfo.Header, before.PatchInfo.Header);
  EXPECT_EQ(Patch.PatchInfo.WaveSize, before.PatchInfo.WaveSize);
}

TEST_F(PatchReader, ReadOnlyPatchOpens) {
  Put("RO.PAT", browse::OneWave(500));
  // Takes away write permission, so the reader has to manage with read access.
  fs::permissions(m.tree.root() / "RO.PAT", fs::perms::owner_read | fs::perms::group_read);
  Patch.WaveDataOffset = patchfile::kFirstWaveDataAt;
  EXPECT_EQ(dos::RunProgram([] { OpenPatch(); }), 0);
  EXPECT_EQ(Patch.PatchInfo.WaveSize, 500u);
}

struct MagicCase {
  const char* what;
  std::array<uint8_t, 12> magic;
};

TEST_F(PatchReader, WrongMagicShowsTheRejectionAndKeepsTheOldWaveform) {
  const std::vector<MagicCase> cases = {
      {"space for NUL", {'G', 'F', '1', 'P', 'A', 'T', 'C', 'H', '1', '1', '0', ' '}},
      {"version 100", {'G', 'F', '1', 'P', 'A', 'T', 'C', 'H', '1', '0', '0', 0}},
      {"lower case", {'g', 'f', '1', 'p', 'a', 't', 'c', 'h', '1', '1', '0', 0}},
      {"one lower-case letter", {'G', 'F', '1', 'P', 'A', 'T', 'C', 'h', '1', '1', '0', 0}},
      {"zeros", {}},
  };
  // Size 777 and modes 5 differ from the bad patches' 4000 and 1, so it shows if a rejected file's
  // waveform fields get in.
  patchgen::PatchSpec good = browse::OneWave(777, 5);
  good.instrumentName = "GOOD";
  Put("GOOD.PAT", good);
  Patch.WaveDataOffset = patchfile::kFirstWaveDataAt;
  OpenPatch();
  ASSERT_FALSE(Patch.LastOpenRejected);
  for (const MagicCase& c : cases) {
    SCOPED_TRACE(c.what);
    patchgen::PatchSpec bad = browse::OneWave(4000, 1);
    bad.magic = c.magic;
    bad.description = "bad one";
    // A count that the good patch doesn't have proves that the header was replaced although the
    // file was rejected.
    bad.waveCountField = 9;
    std::vector<uint8_t> bytes = Put("BAD.PAT", bad);
    // Two keys are queued but one may be read; the spare one shows a reader that takes too many.
    browse::Keyboard().PushKeys({'x', 'y'});
    crt::Window(1, 4, 80, 23);
    crt::TextBackground(0);
    Patch.WaveNumber = 3;
    Patch.WaveDataOffset = 5000;
    const int keysBefore = browse::Keyboard().keysRead;
    OpenPatch();

    EXPECT_TRUE(Patch.LastOpenRejected);
    EXPECT_EQ(browse::Keyboard().keysRead, keysBefore + 1) << "waits for one key";
    const crt::ScreenState& s = crt::Screen();
    EXPECT_EQ(harness::RowText(s, 4), std::string(80, ' '));
    EXPECT_EQ(
        harness::RowText(s, 5),
        browse::Padded("BAD.PAT is not a Gravis Ultrasnd Patch or the version isn't 110", 80));
    EXPECT_EQ(harness::RowText(s, 6),
              browse::Padded(
                  "Try and get version 1.10 UltraSound patches (ask friends who own a GUS)", 80));
    // The message is 71 characters long; 0x0C is light red on black.
    for (int c2 = 1; c2 <= 71; ++c2) ASSERT_EQ(harness::AttrAt(s, c2, 6), 0x0C) << c2;
    EXPECT_EQ(harness::RowText(s, 7), std::string(80, ' '));
    for (int r = 4; r <= 23; ++r) ASSERT_EQ(harness::BgAt(s, 40, r), 0);

    EXPECT_TRUE(
        std::equal(Patch.PatchInfo.Header.begin(), Patch.PatchInfo.Header.end(), bytes.begin()))
        << "Header holds the rejected file's bytes";
    EXPECT_EQ(Patch.PatchInfo.WaveCount(), 9);
    EXPECT_EQ(Patch.WaveNumber, 1);
    EXPECT_EQ(Patch.WaveDataOffset, 5000u);
    EXPECT_EQ(Patch.PatchInfo.WaveSize, 777u) << "the waveform fields stay";
    EXPECT_EQ(Patch.PatchInfo.ModeFlags, 5);
    EXPECT_EQ(Patch.PatchInfo.InstrumentName[0], 'G');
    // Drain the spare key.
    crt::ReadKey();
  }
}

struct ErrorCase {
  const char* what;
  std::vector<uint8_t> bytes;
  int steps;  // NextWave calls after the open
  int code;
};

// Takes the vector by value, so the caller's copy keeps its length.
std::vector<uint8_t> Truncated(std::vector<uint8_t> b, size_t n) {
  b.resize(n);
  return b;
}

TEST_F(PatchReader, DamagedFilesEndWithTheRunTimeErrorNeverACrash) {
  patchgen::PatchSpec three;
  three.waves = {Wave(1000), Wave(500), Wave(300)};
  patchgen::PatchSpec pastEnd = three;
  // The first step lands at 335 + 100000 + 96, far beyond the file, and the read fails with error
  // 100.
  pastEnd.waves[0].sizeField = 100000;
  patchgen::PatchSpec wraps = three;
  // 335 + 0xFFFFFE00 + 96 is 0xFFFFFFAF, which still fits 32 bits.
  wraps.waves[0].sizeField = 0xFFFFFE00;  // the offset wraps to just below 4 GB
  patchgen::PatchSpec zero = three;
  // With count 0 the steps don't wrap back to wave 1, so the fourth header is looked for at the
  // file's end.
  zero.waveCountField = 0;
  patchgen::PatchSpec huge = three;
  // From 1431 the step adds 0xFFFFFFFF + 96, which in 32 bits is 95. The offset becomes 1526,
  // within the file's 2327 bytes, so the run ends with code 0.
  huge.waves[1].sizeField = 0xFFFFFFFF;  // wraps back into the file: read, however odd

  // The cut at 300 falls inside the first wave header, which covers bytes 239 to 334. Cutting 10
  // bytes off the end touches only samples, which stepping doesn't read.
  const std::vector<ErrorCase> cases = {
      {"shorter than the patch header", Truncated(patchgen::Build(three), 100), 0, 100},
      {"header only", Truncated(patchgen::Build(three), 129), 0, 100},
      {"ends inside the first wave header", Truncated(patchgen::Build(three), 300), 0, 100},
      {"empty file", {}, 0, 100},
      {"wave size past the end", patchgen::Build(pastEnd), 1, 100},
      {"wave size wrapping the offset", patchgen::Build(wraps), 1, 100},
      {"second wave of 4 GB - 1", patchgen::Build(huge), 2, 0},
      {"last wave cut short is only read by the writers",
       Truncated(patchgen::Build(three), patchgen::Build(three).size() - 10), 3, 0},
      {"wave count 0 reads on until past the end", patchgen::Build(zero), 10, 100},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.what);
    PutBytes("DAMAGED.PAT", c.bytes);
    const int steps = c.steps;
    // RunProgram turns a halt into a returned code, so one failing file doesn't end the whole test
    // run.
    const int code = dos::RunProgram([steps] {
      Patch.WaveDataOffset = patchfile::kFirstWaveDataAt;
      OpenPatch();
      for (int i = 0; i < steps; ++i) NextWave();
    });
    EXPECT_EQ(code, c.code);
    if (c.code != 0) {
      EXPECT_NE(harness::Dump(crt::Screen()).find("Runtime error " + std::to_string(c.code)),
                std::string::npos)
          << harness::Dump(crt::Screen());
    }
    // Clears the error text, or the next case could find this one's message and pass wrongly.
    crt::ClrScr();
  }
}

TEST_F(PatchReader, MissingFileIsError2) {
  // No file is put here, so the test has to start the machine itself. Error 2 is DOS's "file not
  // found".
  m.Start();
  Selector.FileList[0].Name = "GONE.PAT";
  SelectPatch("GONE.PAT");
  EXPECT_EQ(dos::RunProgram([] { OpenPatch(); }), 2);
}

}  // namespace
