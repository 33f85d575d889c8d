// The waveform's shape, envelope course, keys and field lines that the view and the plot draw.
#include "patch/wave_shape.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(WaveShape, ColumnsHoldTheLowestAndHighestOfTheirFramesInEveryDataKind) {
  struct Case {
    const char* what;
    uint8_t modes;
    std::vector<uint8_t> bytes;  // four frames
    float lo0, hi0, lo1, hi1;    // two columns of two frames each
  };
  const std::vector<Case> cases = {
      {"8-bit signed", 0x00, {0x40, 0xC0, 0x7F, 0x00}, -0.5f, 0.5f, 0.0f, 127 / 128.0f},
      {"8-bit unsigned", 0x02, {0xC0, 0x40, 0xFF, 0x80}, -0.5f, 0.5f, 0.0f, 127 / 128.0f},
      {"16-bit signed",
       0x01,
       {0x00, 0x40, 0x00, 0xC0, 0xFF, 0x7F, 0, 0},
       -0.5f,
       0.5f,
       0.0f,
       32767 / 32768.0f},
      {"16-bit unsigned",
       0x03,
       {0x00, 0xC0, 0x00, 0x40, 0xFF, 0xFF, 0, 0x80},
       -0.5f,
       0.5f,
       0.0f,
       32767 / 32768.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const uint64_t frames = (c.modes & 1) != 0 ? c.bytes.size() / 2 : c.bytes.size();
    shape::ColumnBuilder b(frames, 2, c.modes);
    // Fed a byte at a time: a 16-bit sample split between two pieces still counts once.
    for (uint8_t byte : c.bytes) b.Feed(std::span<const uint8_t>(&byte, 1));
    const auto& cols = b.Columns();
    ASSERT_EQ(cols.size(), 2u);
    EXPECT_FLOAT_EQ(cols[0].lo, c.lo0);
    EXPECT_FLOAT_EQ(cols[0].hi, c.hi0);
    EXPECT_FLOAT_EQ(cols[1].lo, c.lo1);
    EXPECT_FLOAT_EQ(cols[1].hi, c.hi1);
  }
  // More columns than frames: the columns without a frame say so; bytes past the frames count
  // for nothing.
  shape::ColumnBuilder few(2, 5, 0x00);
  const std::vector<uint8_t> bytes = {0x10, 0x20, 0x7F, 0x7F};
  few.Feed(bytes);
  int filled = 0;
  for (const shape::Column& c : few.Columns()) {
    filled += c.any;
    if (c.any) {
      EXPECT_LT(c.hi, 0.3f);
    }
  }
  EXPECT_EQ(filled, 2);
}

TEST(WaveShape, EnvelopeCourseRunsTheStagesAndHoldsAtTheSustain) {
  patchfile::WaveHeader w;
  // Rate 0x01: range 0, increment 1: 16 / 44.1 ms per level step.
  w.envelopeRates = {0x01, 0x01, 0x01, 0x01, 0x00, 0x01};
  w.envelopeOffsets = {255, 200, 200, 100, 50, 0};
  const double step = 16 / 44.1;
  w.modes = 0x20;  // sustain
  std::vector<shape::Point> c = shape::EnvelopeCourse(w, 1000);
  // 0 -> 255 -> 200, a stage that does not move (200), the hold, 200 -> 100, a stage whose
  // increment is 0 keeps 100, then 100 -> 0.
  ASSERT_EQ(c.size(), 7u);
  EXPECT_NEAR(c[1].ms, 255 * step, 1e-9);
  EXPECT_NEAR(c[2].ms, 310 * step, 1e-9);
  EXPECT_NEAR(c[3].ms, 310 * step, 1e-9);
  EXPECT_NEAR(c[4].ms, 310 * step + 1000, 1e-9);
  EXPECT_NEAR(c[5].ms, 410 * step + 1000, 1e-9);
  EXPECT_NEAR(c[6].ms, 510 * step + 1000, 1e-9);
  EXPECT_DOUBLE_EQ(c[6].level, 0.0);
  EXPECT_NEAR(shape::LevelAt(c, 255 * step / 2), 0.5, 1e-9);
  EXPECT_NEAR(shape::LevelAt(c, 310 * step + 500), 200 / 255.0, 1e-9);
  EXPECT_DOUBLE_EQ(shape::LevelAt(c, 1e9), 0.0);
  w.modes = 0;  // without the sustain bit there is no hold
  EXPECT_EQ(shape::EnvelopeCourse(w, 1000).size(), 6u);
}

TEST(WaveShape, KeysAndFieldLines) {
  patchfile::WaveHeader w;
  w.lowFrequency = 261626;   // C4
  w.highFrequency = 523251;  // C5
  w.rootFrequency = 440000;  // A4
  w.size = 2000;
  w.loopStart = 200;
  w.loopEnd = 1800;
  w.fractions = 0x84;  // start + 4/16, end + 8/16
  w.modes = 0x0D;      // 16-bit, looped, bidirectional
  w.balance = 3;
  w.scaleFactor = 1024;
  w.scaleFrequency = 60;
  w.vibratoRate = 40;
  w.vibratoDepth = 30;
  const shape::Keys k = shape::KeysOf(w);
  EXPECT_EQ(k.lo, 60);
  EXPECT_EQ(k.hi, 72);
  EXPECT_NEAR(k.root, 69, 1e-9);
  const std::vector<std::string> lines = shape::FieldLines(w);
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], "Root note  : A4 +0.0 cents (440.000 Hz)");
  EXPECT_EQ(lines[2], "Loop       : bidirectional, frames 100.25 to 900.5 of 1000");
  EXPECT_EQ(lines[4], "Modulation : tremolo off; vibrato rate 40, depth 30, sweep 0");
  EXPECT_EQ(lines[5], "Pan, keys  : 3 of 0-15 (left); 1.00 semitones per key from key 60");
  for (const std::string& l : lines) EXPECT_LT(l.size(), 80u) << l;
}

}  // namespace
