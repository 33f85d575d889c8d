// The validation's findings judged as the players judge the fields.
#include <gtest/gtest.h>

#include "patch/layout.h"
#include "patchgen.h"

namespace {

using patchfile::Finding;

std::vector<Finding> FindingsOf(const patchgen::PatchSpec& spec) {
  return patchfile::Validate(patchfile::ReadLayout(patchgen::Build(spec)));
}

const Finding* Find(const std::vector<Finding>& all, const std::string& code) {
  for (const Finding& f : all)
    if (f.code == code) return &f;
  return nullptr;
}

patchgen::PatchSpec OneWave(uint32_t low, uint32_t high, uint32_t root, uint16_t factor = 1024) {
  patchgen::PatchSpec p;
  patchgen::WaveSpec w;
  w.data = patchgen::Sine(2000, 10, 0);
  w.lowFrequency = low;
  w.highFrequency = high;
  w.rootFrequency = root;
  w.scaleFactor = factor;
  p.waves.push_back(w);
  return p;
}

// The root counts as inside when a key the waveform plays sounds within a semitone and a half
// of it; the message names the root and the keys played so that it cannot contradict itself.
TEST(Findings, RootIsJudgedByTheKeysTheWaveformPlays) {
  struct Case {
    const char* what;
    uint32_t low, high, root;
    uint16_t factor;
    const char* message;  // nullptr: no finding
  };
  const Case cases[] = {
      // Violin waveform 4 of the free set: F#4..G4 by the borders, root 1 mHz above the top.
      {"a hair above the top", 369958, 391956, 391957, 1024, nullptr},
      {"inside", 261626, 523251, 329628, 1024, nullptr},
      {"at the lowest key", 261626, 523251, 261626, 1024, nullptr},
      {"one key below", 277183, 523251, 261626, 1024, nullptr},
      {"two keys below", 293665, 523251, 261626, 1024,
       "root C4 lies 2.0 semitones below every key the waveform plays (D4..C5)"},
      {"five keys above", 261626, 311127, 415305, 1024,
       "root G#4 lies 5.0 semitones above every key the waveform plays (C4..D#4)"},
      // The borders round to the root's own key, but no key's frequency lies between them.
      {"no key inside the range", 391900, 391990, 200000, 1024, nullptr},
      // Fixed pitch: every key sounds as the scale frequency's key, one octave over the root.
      {"fixed pitch far off", 8176, 12543854, 130813, 0,
       "root C3 lies 12.0 semitones below every key the waveform plays (C-1..G9)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<Finding> all = FindingsOf(OneWave(c.low, c.high, c.root, c.factor));
    const Finding* f = Find(all, "root-outside-range");
    if (!c.message) {
      EXPECT_EQ(f, nullptr) << f->message;
      continue;
    }
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->message, c.message);
    EXPECT_EQ(f->severity, patchfile::Severity::Warning);
  }
}

TEST(Findings, KeysPlayedFollowTimidityFrequencyTable) {
  EXPECT_EQ(patchfile::KeyFrequency(69), 440000u);
  EXPECT_EQ(patchfile::KeyFrequency(60), 261626u);
  EXPECT_EQ(patchfile::KeyFrequency(0), 8176u);
  patchgen::PatchSpec p = OneWave(369958, 391956, 391957);
  const auto l = patchfile::ReadLayout(patchgen::Build(p));
  const patchfile::KeysPlayed k = patchfile::KeysPlayedOn(l.waves[0].header);
  EXPECT_EQ(k.first, 66);  // F#4: G4's 391,995 mHz lies above the top
  EXPECT_EQ(k.last, 66);
}

}  // namespace
