// The detail screen's play mode in-process: the keys of the tracker layout, the octave shift,
// what the screen says of each key, the patch that cannot be played, and the detail screen as it
// was afterwards.
#include "detail/play_screen.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "harness/harness.h"
#include "patchgen.h"

using harness::Keys;
namespace key = harness::key;

namespace {

// A looped 8-bit sine for the keys from `low` to `high` milli-Hz, its root at `root`.
patchgen::WaveSpec Wave(const std::string& name, uint32_t low, uint32_t high, uint32_t root,
                        uint32_t samples = 4000) {
  // The wave is built so that its loop spans the whole data and the key range is the caller's.
  // Only `root` decides the speed at which a key plays it, which is what the test with a root of 0
  // relies on.
  patchgen::WaveSpec w;
  w.name = name;
  // The second argument is the number of cycles: 4000 samples give 40 cycles of 100 samples each.
  // With whole cycles the loop's end meets its start without a jump.
  w.data = patchgen::Sine(samples, samples / 100.0, 0);
  // 0x04 without 0x01 means looped 8-bit data, so a sample is one byte and the loop end, a byte
  // offset, equals the sample count.
  w.modes = 0x04;
  w.loopStart = 0;
  w.loopEnd = samples;
  w.lowFrequency = low, w.highFrequency = high, w.rootFrequency = root;
  return w;
}

// LOW for keys up to B3, HIGH from C4 on.
std::vector<uint8_t> TwoWaves(uint32_t samples = 4000) {
  patchgen::PatchSpec spec;
  // The ranges leave no semitone out and share none: B3 at 246.942 Hz is the last key of LOW and
  // C4 at 261.626 Hz the first of HIGH. So MIDI 59 sounds the first wave and MIDI 60 the second.
  spec.waves = {Wave("LOW", 8176, 246942, 130813, samples),
                Wave("HIGH", 261626, 12543854, 523251, samples)};
  return patchgen::Build(spec);
}

// Searches row by row, counted from 1, so a text split over two rows is not found. The column does
// not matter.
bool Shows(const crt::ScreenState& s, const std::string& text) {
  for (int r = 1; r <= s.rows; ++r)
    if (harness::RowText(s, r).find(text) != std::string::npos) return true;
  return false;
}

TEST(PlayScreen, KeysPlayTheirWaveformsAndEscLeavesTheDetailScreenAsItWas) {
  harness::Program p;
  p.tree.File("PATS/TWO.PAT", TwoWaves());
  p.StartIn("PATS");
  // ReadKey calls: 0-1 Down, 2 ENTER, 3 K, 4 Q, 5 SPACE, 6 >, 7-8 <, 9 Z, 10-11 the left cursor
  // key, 12 ESC (the play mode), 13 ESC (the detail screen), 14 ESC (the list).
  const harness::RunResult r = p.Run(Keys{key::Down, key::Enter, "k", "q", " ", ">", "<", "<", "z",
                                          key::Left, key::Esc, key::Esc, key::Esc});
  EXPECT_EQ(r.exitCode, 0);
  // Thirteen keys make fifteen reads, since Down and Left take two each. atKey[n] is the screen
  // while read n waits, so what the key of read n did shows at n + 1.
  ASSERT_EQ(r.atKey.size(), 15u);
  // Taken before K is handled, as the reference for the comparison after the play mode has ended.
  const crt::ScreenState& detail = r.atKey[3];
  ASSERT_TRUE(Shows(detail, "FileName of this PatchFile          : TWO.PAT"));

  const crt::ScreenState& play = r.atKey[4];
  EXPECT_TRUE(Shows(play, "Playing the patch as an instrument   : TWO.PAT")) << harness::Dump(play);
  EXPECT_TRUE(Shows(play, "Wave-Forms on the card               : 2 of 2"));
  EXPECT_TRUE(Shows(play, "Press 'Z S X D C V G B H N J M' to play MIDI 48-59 (C3 to B3)"));
  EXPECT_TRUE(Shows(play, "Press 'Q 2 W 3 E R 5 T 6 Y 7 U' to play MIDI 60-71 (C4 to B4)"));
  EXPECT_TRUE(Shows(play, "Press '<' or '>' to shift the keys an octave down or up"));
  EXPECT_TRUE(Shows(play, "[ESC] will leave the play mode"));
  EXPECT_FALSE(Shows(play, "Key    ")) << "no key played yet";

  EXPECT_TRUE(Shows(r.atKey[5], "Key                                  : C4 (MIDI 60)"))
      << harness::Dump(r.atKey[5]);
  EXPECT_TRUE(Shows(r.atKey[5], "Wave-Form playing                    : 2 (HIGH)"));
  EXPECT_TRUE(Shows(r.atKey[6], ": C4 (MIDI 60), let go")) << "SPACE lets the note go";
  EXPECT_TRUE(Shows(r.atKey[7], "to play MIDI 60-71 (C4 to B4)")) << "an octave up";
  EXPECT_TRUE(Shows(r.atKey[7], "to play MIDI 72-83 (C5 to B5)"));
  // From one octave up, two presses of '<' end one octave below the start: 48 + 12 - 24 = 36.
  EXPECT_TRUE(Shows(r.atKey[9], "to play MIDI 36-47 (C2 to B2)")) << "two octaves down";
  EXPECT_TRUE(Shows(r.atKey[10], ": C2 (MIDI 36)")) << harness::Dump(r.atKey[10]);
  EXPECT_TRUE(Shows(r.atKey[10], ": 1 (LOW)"));
  EXPECT_TRUE(Shows(r.atKey[12], ": C2 (MIDI 36), let go")) << "a cursor key only lets go";

  EXPECT_TRUE(harness::SameLook(r.atKey[13], detail)) << harness::Dump(r.atKey[13]);
}

TEST(PlayScreen, AKeyWhoseWaveformHasNoRoomOnTheCardSaysSo) {
  // Two waveforms of 600,000 bytes: the card's megabyte holds only the first.
  harness::Program p;
  p.tree.File("PATS/BIG.PAT", TwoWaves(600000));
  p.StartIn("PATS");
  const harness::RunResult r =
      p.Run(Keys{key::Down, key::Enter, "k", "z", "q", key::Esc, key::Esc, key::Esc});
  EXPECT_EQ(r.exitCode, 0);
  ASSERT_EQ(r.atKey.size(), 9u);
  // Together the waves need 1,200,000 bytes, more than the 1,048,576 of a megabyte. Z is MIDI 48
  // and finds LOW; Q is MIDI 60 and would need HIGH, the one left out.
  EXPECT_TRUE(Shows(r.atKey[4], ": 1 of 2 (no room for the rest)")) << harness::Dump(r.atKey[4]);
  EXPECT_TRUE(Shows(r.atKey[5], ": 1 (LOW)"));
  EXPECT_TRUE(Shows(r.atKey[6], ": no Wave-Form on the card plays this key"))
      << harness::Dump(r.atKey[6]);
}

TEST(PlayScreen, WithoutACardOrAPlayablePatchTheDetailScreenSaysWhy) {
  struct Case {
    const char* what;
    bool card;
    std::vector<uint8_t> patch;
    std::string words;
  };
  patchgen::PatchSpec silent;
  // The range covers the keys of both rows, so it is the root of 0 that makes the patch
  // unplayable, not a key out of range.
  silent.waves = {Wave("NOROOT", 8176, 12543854, 0)};
  for (const Case& c : std::vector<Case>{
           {"no card", false, TwoWaves(), "No UltraSound to play on: K plays nothing"},
           {"no waveform plays", true, patchgen::Build(silent),
            "ONE.PAT cannot be played: no Wave-Form of this patch can play"},
       }) {
    harness::Program p;
    if (!c.card) p.config.env.erase("ULTRASND");
    p.tree.File("PATS/ONE.PAT", c.patch);
    p.StartIn("PATS");
    // Without a card, the start-up's failure row waits for a key first.
    Keys keys = c.card ? Keys{key::Down, key::Enter, "K", "x", key::Esc, key::Esc}
                       : Keys{"x", key::Down, key::Enter, "K", "x", key::Esc, key::Esc};
    const harness::RunResult r = p.Run(keys);
    EXPECT_EQ(r.exitCode, 0) << c.what;
    // Down takes reads 0 and 1, ENTER 2 and K 3, so the screen after K is number 4. The extra key
    // of the run without a card moves it to 5.
    const size_t afterK = c.card ? 4 : 5;
    ASSERT_GT(r.atKey.size(), afterK + 1) << c.what;
    EXPECT_TRUE(Shows(r.atKey[afterK], c.words)) << c.what << "\n"
                                                 << harness::Dump(r.atKey[afterK]);
    // The refusal appears on the detail screen itself; the play mode is not entered.
    EXPECT_TRUE(Shows(r.atKey[afterK], "FileName of this PatchFile")) << c.what;
    EXPECT_FALSE(Shows(r.atKey[afterK + 1], c.words)) << c.what << ": cleared at the next key";
  }
}

TEST(PlayScreen, TrackerLayoutFromMidi48And60) {
  const std::string low = "zsxdcvgbhnjm", high = "q2w3er5t6y7u";
  // Each string runs through an octave's twelve semitones in order, black keys included: 's' at
  // index 1 is 49 and '2' is 61.
  for (int i = 0; i < 12; ++i) {
    EXPECT_EQ(TrackerKey(low[static_cast<size_t>(i)]), 48 + i);
    EXPECT_EQ(TrackerKey(high[static_cast<size_t>(i)]), 60 + i);
    EXPECT_EQ(TrackerKey(std::toupper(low[static_cast<size_t>(i)])), 48 + i) << "either case";
  }
  // Codes that name no note must give -1, among them '<', which shifts the octave instead, and one
  // beyond the range of a byte.
  for (int code : {0, int{' '}, int{'a'}, int{'1'}, int{'<'}, 255, 0x4B + 256})
    EXPECT_EQ(TrackerKey(code), -1) << code;
}

}  // namespace
