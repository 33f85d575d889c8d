#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "card/card_model.h"
#include "card/card_toolkit.h"
#include "harness/harness.h"
#include "ultrasound/sdl_env.h"

using namespace std::chrono_literals;

namespace {

gus::ModelSetup HostCard() {
  gus::ModelSetup setup;
  setup.sink = gus::SinkKind::Host;
  setup.jumpers = gus::Jumpers{};
  return setup;
}

TEST(CardSdl, OpenFailsWithoutHostAudio) {
  sdlenv::ScopedEnv driver("SDL_AUDIODRIVER", "no-such-driver");
  gus::ResetModel(HostCard());
  EXPECT_TRUE(gus::ProbeCard(0x220));
  EXPECT_FALSE(gus::OpenCard(gus::CardConfig{}, 14));
  EXPECT_FALSE(gus::CardIsOpen());
}

// Plays 2,000 frames of a loud constant on voice 0, hard left (its last 5 ms fading out), and
// counts them in the file.
size_t PlayAndCount(const std::filesystem::path& file, int voices) {
  std::vector<uint8_t> dc(2000, 0x40);
  EXPECT_TRUE(gus::DownloadToCard(dc.data(), 0x00, 0, 2000, true));
  EXPECT_TRUE(gus::SetVoiceVolume(0, 511));
  EXPECT_TRUE(gus::SetVoiceBalance(0, 0));
  EXPECT_TRUE(gus::SetVoiceFrequency(0, gus::MixRate(voices)));
  EXPECT_TRUE(gus::StartVoice(0, 0, 0, 2000, 0));
  for (int i = 0; i < 1000 && gus::InspectVoice(0).playing; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_FALSE(gus::InspectVoice(0).playing) << "the audio thread played the voice";
  EXPECT_TRUE(gus::CloseCard());
  std::vector<int16_t> frames = sdlenv::ReadFrames(file);
  size_t loud = 0;
  for (size_t i = 0; i + 1 < frames.size(); i += 2) {
    if (frames[i] > 0 && frames[i + 1] == 0) ++loud;
  }
  return loud;
}

TEST(CardSdl, TheDeviceAsksTheMixerForFrames) {
  harness::TempTree tree;
  sdlenv::DiskAudio disk(tree.root() / "out.raw");
  gus::ResetModel(HostCard());
  ASSERT_TRUE(gus::OpenCard(gus::CardConfig{}, 14));
  EXPECT_EQ(PlayAndCount(tree.root() / "out.raw", 14), 2000u);

  // Another count of voices has another mix rate: the device is opened again at that rate.
  ASSERT_TRUE(gus::OpenCard(gus::CardConfig{}, 14));
  ASSERT_TRUE(gus::ResetCard(28));
  EXPECT_EQ(gus::CurrentMixRate(), 22050u);
  EXPECT_EQ(PlayAndCount(tree.root() / "out.raw", 28), 2000u);
}

}  // namespace
