/*
 * Plays one waveform through the real SDL2 library into a file and compares the recording with the
 * waveform. The test takes the program's steps by hand: start the card, select the patch, fill in
 * its data, position the source file, call PlayWave. The recording is read only after the exit
 * hooks have closed the card.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "card/card_model.h"
#include "common/current_patch.h"
#include "console/crt.h"
#include "dos/dos.h"
#include "harness/harness.h"
#include "patch/patch.h"
#include "selector/filelist.h"
#include "ultrasound/card.h"
#include "ultrasound/sdl_env.h"
#include "ultrasound/wave_check.h"

using namespace std::chrono_literals;

namespace {

// The whole path through the real SDL2 library: start-up, the preview, the exit hook.
TEST(PlayWaveSdl, TheDeviceGetsTheWaveformAtHalfItsRate) {
  harness::TempTree tree;
  // Must come before StartCard, since SDL chooses its driver when audio is initialised.
  sdlenv::DiskAudio disk(tree.root() / "gus.raw");
  dos::MachineConfig config;
  config.drives['C'] = dos::Drive{tree.root().string()};
  config.startHostDir = tree.root().string();
  config.args = {(tree.root() / "TORVEK.EXE").string()};
  config.env["ULTRASND"] = "220,1,1,11,5";
  harness::Fresh(config);
  gus::ResetModel();  // the host sink, jumpers from TORVEK_CARD (unset: the defaults)
  StartCard();
  ASSERT_FALSE(Card.CardUnavailable);

  const uint8_t modes = 0x02;  // 8-bit unsigned
  std::vector<uint8_t> data = wave::Sine(6000, 11, modes);
  // The zeros are no real header; the fields PlayWave needs are set by hand below.
  std::vector<uint8_t> file(335 + data.size(), 0);
  std::copy(data.begin(), data.end(), file.begin() + 335);
  tree.File("SINE.PAT", file);
  Selector.FileList[0].Name = "SINE.PAT";
  SelectPatch("SINE.PAT");
  Patch.PatchInfo.WaveSize = static_cast<uint32_t>(data.size());
  Patch.PatchInfo.SampleRate = 22050;
  Patch.PatchInfo.ModeFlags = modes;
  ASSERT_EQ(dos::Open("SINE.PAT", Patch.SourceFile), dos::kOk);
  ASSERT_EQ(dos::Seek(Patch.SourceFile, 335), dos::kOk);
  PlayWave();
  // The sound lasts about 0.54 s (6,000 samples at 11,025 a second); the loop gives up after some
  // 10 s.
  for (int i = 0; i < 2000 && gus::InspectVoice(1).playing; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_FALSE(gus::InspectVoice(1).playing);
  dos::RunExitHooks();
  EXPECT_FALSE(gus::CardIsOpen());
  crt::Done();

  std::vector<int16_t> frames = sdlenv::ReadFrames(tree.root() / "gus.raw");
  size_t first = 0;
  while (first < frames.size() && frames[first] == 0) ++first;
  // Back to an even index, so left and right stay paired: 7 becomes 6.
  first -= first % 2;
  ASSERT_LT(first, frames.size()) << "the device played sound";
  std::vector<int16_t> sound(frames.begin() + static_cast<long>(first), frames.end());
  EXPECT_NEAR(double(wave::SoundingFrames(sound)), 2.0 * 6000 * 44100 / 22050, 2.0);
  EXPECT_GT(wave::Correlation(wave::Left(sound), wave::BeforeEndRamp(wave::Resampled(
                                                     wave::Values(data, modes), 11025, 44100))),
            0.999);
}

}  // namespace
