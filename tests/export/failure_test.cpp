/*
 * Makes the sample writers fail at chosen points and checks the exit code, the screen and what is
 * left on disk. A test loads a patch with one waveform, plans a fault or names a missing
 * directory, and runs a writer through the fixture. A failed block write shows a message, waits
 * for a key, erases the output and exits with 1. A failed header field write stops with runtime
 * error 101 and leaves the partial file. An output that cannot be opened ends the run with the DOS
 * error as exit code.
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

// Pairs a run that has one planned write fault with a check of the screen that follows. Writes are
// numbered over the whole run of a writer, so a case has to count the header writes that come
// before the data.
class WriteFailure : public ExportFixture {
 protected:
  // Runs `writer` with the write numbered `failing` (0 is the first) failing as a full disk,
  // in the detail screen's window.
  int RunFailing(void (*writer)(), int failing, bool shortWrite = false) {
    dos::FaultPlan plan;
    plan.failWriteAfter = failing;
    plan.writeShort = shortWrite;
    dos::PlanFaults(plan);
    // The failure screen waits for this key; a run that stops without that screen leaves it
    // unread.
    backend->PushKeys({'x'});
    crt::Window(1, 3, 80, 25);
    crt::TextBackground(0);
    return Run(writer);
  }

  // The failure screen as shown while it waits for its key, in a window starting at `top`.
  void ExpectFailureScreen(const std::string& path, int top) {
    // The fixture stores the screen before each key read, and that copy is needed because the live
    // screen is cleared before the run ends. Stopping here on a wrong count also keeps back() off
    // an empty vector.
    ASSERT_EQ(atKey.size(), 1u) << "one key is read";
    const crt::ScreenState& s = atKey.back();
    const int row = top + 5;  // window row 6
    const std::string lead = "Disk Write Error when making ";
    EXPECT_EQ(TrimRight(RowText(s, row)), lead + path);
    EXPECT_EQ(FgAt(s, 1, row), 12);
    // The lead is 29 characters long and columns count from 1, so the path starts in column 30.
    EXPECT_EQ(FgAt(s, static_cast<int>(lead.size()) + 1, row), 5);
    EXPECT_EQ(TrimRight(RowText(s, row + 1)), "");
    EXPECT_EQ(TrimRight(RowText(s, row + 2)),
              "I suggest you remove some useless stuff from you're HardDisk");
    EXPECT_EQ(FgAt(s, 1, row + 2), 3);
    EXPECT_EQ(TrimRight(RowText(s, row + 3)), "too get some additional FREE-Space !!");
    EXPECT_EQ(TrimRight(RowText(s, row + 4)), "");
    EXPECT_EQ(RowText(s, row + 5).substr(0, 29), "Press any key to Exit to DOS ");
    EXPECT_EQ(FgAt(s, 1, row + 5), 6);
    for (int r = top; r < row; ++r) EXPECT_EQ(TrimRight(RowText(s, r)), "") << "row " << r;
    // Afterwards text mode 3 has cleared the screen.
    EXPECT_EQ(harness::Dump(crt::Screen()).find_first_not_of('\n'), std::string::npos);
    EXPECT_EQ(crt::Screen().winY1, 1);
  }
};

// The failing numbers follow from 16000-byte blocks. A raw file of 32001 bytes takes writes 0 and
// 1 for its blocks and 2 for the last byte. St3 data starts at write 13, after the text block. WAV
// data starts there too, after the data size at 12, so write 14 is the second block of 32000 bytes
// or the remainder of 16001.
TEST_F(WriteFailure, BlockWritesShowTheScreenEraseTheFileAndExitWith1) {
  struct Case {
    const char* label;
    void (*writer)();
    uint8_t modes;
    uint32_t size;
    int failing;
    const char* host;
    const char* path;
  };
  for (const Case c : {
           Case{"raw8 first block", WriteRawFrom8, 0, 32001, 0, "RAW/PIANO0.SMP",
                "C:\\RAW\\PIANO0.smp"},
           Case{"raw8 second block", WriteRawFrom8, 0, 32001, 1, "RAW/PIANO0.SMP",
                "C:\\RAW\\PIANO0.smp"},
           Case{"raw8 remainder", WriteRawFrom8, 0, 32001, 2, "RAW/PIANO0.SMP",
                "C:\\RAW\\PIANO0.smp"},
           Case{"raw16 remainder", WriteRawFrom16, patchfile::kWave16Bit, 16003, 1,
                "RAW/PIANO0.SMP", "C:\\RAW\\PIANO0.smp"},
           Case{"st3 first block", WriteSt3From16, patchfile::kWave16Bit, 100, 0, "ST3/PIANO0.SMP",
                "C:\\ST3\\PIANO0.SMP"},
           Case{"st3 sample name", WriteSt3From8, 0, 100, 9, "ST3/PIANO0.SMP",
                "C:\\ST3\\PIANO0.SMP"},
           Case{"st3 text block", WriteSt3From8, 0, 100, 12, "ST3/PIANO0.SMP",
                "C:\\ST3\\PIANO0.SMP"},
           Case{"st3 data block", WriteSt3From8, 0, 16000, 13, "ST3/PIANO0.SMP",
                "C:\\ST3\\PIANO0.SMP"},
           Case{"wav first block", WriteWav, 0, 100, 0, "WAV/PIANO0.WAV", "C:\\WAV\\PIANO0.WAV"},
           Case{"wav data block", WriteWav, patchfile::kWave16Bit, 32000, 14, "WAV/PIANO0.WAV",
                "C:\\WAV\\PIANO0.WAV"},
           Case{"wav remainder", WriteWav, 0, 16001, 14, "WAV/PIANO0.WAV", "C:\\WAV\\PIANO0.WAV"},
       }) {
    SCOPED_TRACE(c.label);
    // A short write must end just like one that fails outright.
    for (bool shortWrite : {false, true}) {
      // The fixture keeps adding to atKey, and the screen check expects exactly one entry per run.
      atKey.clear();
      Load("PIANO.PAT", OneWave(patchgen::Noise(c.size, 3), c.modes));
      EXPECT_EQ(RunFailing(c.writer, c.failing, shortWrite), 1);
      EXPECT_FALSE(Exists(c.host)) << "the output file is erased";
      ExpectFailureScreen(c.path, 3);
      EXPECT_EQ(dos::Faults().failWriteAfter, -1) << "the planned write was reached";
    }
  }
}

// Header fields are written singly over a first block of 80 bytes. The St3 magic at offsets 76 to
// 79 is the last of them to fit inside it, so the file is 80 bytes long whichever of these writes
// fails.
TEST_F(WriteFailure, HeaderFieldWritesStopWithError101AndLeaveThePartialFile) {
  struct Case {
    const char* label;
    void (*writer)();
    int failing;
    const char* host;
  };
  for (const Case c : {
           Case{"st3 length", WriteSt3From8, 1, "ST3/PIANO0.SMP"},
           Case{"st3 c2 speed", WriteSt3From16, 8, "ST3/PIANO0.SMP"},
           Case{"st3 zero byte", WriteSt3From8, 10, "ST3/PIANO0.SMP"},
           Case{"st3 magic", WriteSt3From8, 11, "ST3/PIANO0.SMP"},
           Case{"wav riff size", WriteWav, 1, "WAV/PIANO0.WAV"},
           Case{"wav data size", WriteWav, 12, "WAV/PIANO0.WAV"},
       }) {
    SCOPED_TRACE(c.label);
    atKey.clear();
    Load("PIANO.PAT", OneWave(patchgen::Noise(1000, 3), patchfile::kWave16Bit));
    EXPECT_EQ(RunFailing(c.writer, c.failing), 101);
    EXPECT_TRUE(atKey.empty()) << "no failure screen, no key";
    ASSERT_TRUE(Exists(c.host)) << "the partial file stays";
    EXPECT_EQ(Out(c.host).size(), 80u) << "the first block, fields written over it";
    EXPECT_NE(harness::Dump(crt::Screen()).find("Runtime error 101"), std::string::npos);
  }
}

TEST_F(WriteFailure, FailureScreenInTheBatchListWindow) {
  Load("PIANO.PAT", OneWave(patchgen::Noise(100, 3), 0));
  dos::FaultPlan plan;
  plan.failWriteAfter = 0;
  dos::PlanFaults(plan);
  backend->PushKeys({'x'});
  // This window starts one row lower than the one in RunFailing, so the message moves from screen
  // row 8 to row 9.
  crt::Window(1, 4, 80, 23);
  EXPECT_EQ(Run(WriteRawFrom8), 1);
  ExpectFailureScreen("C:\\RAW\\PIANO0.smp", 4);
}

// The run ends before any data is written, so three bytes of waveform are enough and no key is
// queued.
TEST_F(WriteFailure, OutputThatCannotBeCreatedStopsWithItsError) {
  Load("PIANO.PAT", OneWave({1, 2, 3}, 0));
  dos::FaultPlan plan;
  plan.failCreate = "C:\\WAV\\PIANO0.WAV";
  dos::PlanFaults(plan);
  EXPECT_EQ(Run(WriteWav), dos::kAccessDenied);
  EXPECT_FALSE(Exists("WAV/PIANO0.WAV"));
}

TEST_F(WriteFailure, MissingSaveDirectoryStopsWithPathNotFound) {
  Load("PIANO.PAT", OneWave({1, 2, 3}, 0));
  // SetUp creates no such directory, so creating the output fails without a planned fault.
  Settings.SaveDirs.RawDir = "C:\\GONE";
  EXPECT_EQ(Run(WriteRawFrom8), dos::kPathNotFound);
}

}  // namespace
}  // namespace exporttest
