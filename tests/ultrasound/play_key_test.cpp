#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "card/card_model.h"
#include "harness/harness.h"
#include "patchgen.h"
#include "ultrasound/card.h"
#include "ultrasound/wave_check.h"

using harness::Keys;
using harness::key::Down;
using harness::key::Enter;
using harness::key::Esc;

namespace {

// The whole program: a patch in the start directory, ENTER on it, the play key, ESC twice.
// The voices are silenced at the end, but card memory keeps what the preview sent.
struct PlayKeyRun {
  std::vector<uint8_t> data;
  harness::RunResult result;
};

PlayKeyRun RunWithPlayKey(harness::Program& p, const Keys& keys) {
  PlayKeyRun run;
  run.data = wave::Sine(3000, 7, 0x02);
  patchgen::PatchSpec spec;
  spec.description = "preview";
  patchgen::WaveSpec w;
  w.data = run.data;
  w.modes = 0x02;
  w.sampleRate = 22050;
  spec.waves = {w};
  p.tree.File("PATS/SINE.PAT", patchgen::Build(spec));
  p.StartIn("PATS");
  run.result = p.Run(keys);
  return run;
}

TEST(PlayKey, PlaysTheWaveformOnTheCard) {
  harness::Program p;
  PlayKeyRun run = RunWithPlayKey(p, Keys{Down, Enter, "p", Esc, Esc});
  EXPECT_EQ(run.result.exitCode, 0);
  EXPECT_FALSE(run.result.scriptEnded);
  EXPECT_EQ(gus::PeekCardMemory(0, static_cast<uint32_t>(run.data.size())),
            wave::AsSigned(run.data, 0x02));
  EXPECT_FALSE(gus::CardIsOpen()) << "closed at the end";
}

TEST(PlayKey, DoesNothingWithoutACard) {
  harness::Program p;
  p.config.env.erase("ULTRASND");
  PlayKeyRun run = RunWithPlayKey(p, Keys{"x", Down, Enter, "P", Esc, Esc});
  EXPECT_EQ(run.result.exitCode, 0);
  EXPECT_FALSE(run.result.scriptEnded);
  EXPECT_EQ(gus::PeekCardMemory(0, static_cast<uint32_t>(run.data.size())),
            std::vector<uint8_t>(run.data.size(), 0));
}

}  // namespace
