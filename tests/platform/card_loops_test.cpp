// The card's loops (forward, bidirectional, backward, with fractions), its release from them, and
// the envelope it runs on a voice, frame by frame against values worked out by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "card/card_model.h"
#include "card/card_toolkit.h"
#include "card/envelope.h"
#include "ultrasound/wave_check.h"

namespace {

constexpr int kVoice = 3;
// Volume 511, balance 0: the left channel is the sample times 511/512 of full scale.
constexpr double kGain = 511.0 / 512.0 * 32767.0 / 128.0;

class CardLoops : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(wave::OpenCaptureCard()); }

  // 8-bit data at card address 0, voice 3 at `rate` (44,100: one sample a frame).
  void Start(const std::vector<int8_t>& values, gus::VoiceSample s, uint32_t rate,
             const gus::EnvelopeStages* env = nullptr) {
    std::vector<uint8_t> bytes;
    for (int8_t v : values) bytes.push_back(static_cast<uint8_t>(v));
    uint32_t address = 0;
    ASSERT_TRUE(gus::AllocCardMemory(static_cast<uint32_t>(bytes.size()), address));
    ASSERT_TRUE(
        gus::DownloadToCard(bytes.data(), 0, address, static_cast<uint32_t>(bytes.size()), true));
    ASSERT_TRUE(gus::SetVoiceVolume(kVoice, 511));
    ASSERT_TRUE(gus::SetVoiceBalance(kVoice, 0));
    ASSERT_TRUE(gus::SetVoiceFrequency(kVoice, rate));
    s.begin = address;
    s.end = address + static_cast<uint32_t>(bytes.size());
    s.loopStart += address;
    s.loopEnd += address;
    ASSERT_TRUE(gus::StartVoice(kVoice, s, env));
  }

  // The left channel of the next `frames` frames, in sample values.
  static std::vector<double> Render(size_t frames) {
    std::vector<int16_t> out = gus::RenderCapture(frames);
    std::vector<double> left;
    for (size_t i = 0; i < out.size(); i += 2) left.push_back(out[i] / kGain);
    return left;
  }
};

void ExpectFrames(const std::vector<double>& got, const std::vector<double>& want,
                  const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < want.size(); ++i)
    EXPECT_NEAR(got[i], want[i], 0.02) << what << ", frame " << i;
}

const std::vector<int8_t> kRamp = {0, 10, 20, 30, 40, 50, 60, 70};

TEST_F(CardLoops, EachLoopModeReadsTheFramesWorkedOutByHand) {
  struct Case {
    const char* what;
    uint8_t mode;
    uint32_t loopStart, loopEnd;
    uint8_t fractions;
    uint32_t rate;
    std::vector<double> frames;
  };
  const uint8_t loop = gus::kVoiceLoop, bidi = gus::kVoiceLoop | gus::kVoiceBidirectional;
  const uint8_t back = gus::kVoiceBackward;
  const std::vector<Case> cases = {
      {"forward: back by the length at the end",
       loop,
       2,
       6,
       0,
       44100,
       {0, 10, 20, 30, 40, 50, 20, 30, 40, 50, 20, 30}},
      {"forward, start 2 8/16: a length of 3.5",
       loop,
       2,
       6,
       0x08,
       44100,
       {0, 10, 20, 30, 40, 50, 25, 35, 45, 55, 30, 40, 50, 25, 35}},
      {"forward, end 5 4/16: a length of 3.25",
       loop,
       2,
       5,
       0x40,
       44100,
       {0, 10, 20, 30, 40, 50, 27.5, 37.5, 47.5, 25, 35, 45, 22.5, 32.5}},
      {"forward at half a sample a frame",
       loop,
       2,
       4,
       0,
       22050,
       {0, 5, 10, 15, 20, 25, 30, 35, 20, 25, 30, 35, 20}},
      {"bidirectional: forward to the end and back, a turn of twice the length",
       bidi,
       2,
       6,
       0,
       44100,
       {0, 10, 20, 30, 40, 50, 60, 50, 40, 30, 20, 30, 40, 50, 60, 50, 40}},
      {"bidirectional, start 2 8/16: turns at 2.5",
       bidi,
       2,
       6,
       0x08,
       44100,
       {0, 10, 20, 30, 40, 50, 60, 50, 40, 30, 30, 40, 50, 60, 50, 40, 30}},
      {"bidirectional, end 5 8/16: turns at 5.5",
       bidi,
       2,
       5,
       0x80,
       44100,
       {0, 10, 20, 30, 40, 50, 50, 40, 30, 20, 30, 40, 50, 50, 40}},
      {"backward: from the last sample down, the loop mirrored",
       back | loop,
       2,
       6,
       0,
       44100,
       {70, 60, 50, 40, 30, 20, 50, 40, 30, 20, 50}},
      {"backward, start 2 8/16: the mirrored loop ends 2.5 before the data's end",
       back | loop,
       2,
       6,
       0x08,
       44100,
       {70, 60, 50, 40, 30, 20, 45, 35, 25, 50, 40, 30, 20, 45}},
      {"backward and bidirectional",
       back | bidi,
       2,
       6,
       0,
       44100,
       {70, 60, 50, 40, 30, 20, 10, 20, 30, 40, 50, 40, 30, 20, 10, 20}},
  };
  for (const Case& c : cases) {
    SetUp();
    Start(kRamp, gus::VoiceSample{0, 0, c.loopStart, c.loopEnd, c.fractions, c.mode}, c.rate);
    ExpectFrames(Render(c.frames.size()), c.frames, c.what);
    EXPECT_TRUE(gus::InspectVoice(kVoice).looping) << c.what;
  }
}

TEST_F(CardLoops, ReleasedWithoutAnEnvelopeTheVoiceLeavesItsLoopForwardAndPlaysOut) {
  struct Case {
    const char* what;
    uint8_t mode;
    size_t before;
    std::vector<double> after;
  };
  const uint8_t bidi = gus::kVoiceLoop | gus::kVoiceBidirectional;
  // After the release the voice runs to the data's end, fading over the last quarter of the
  // voice's length (2 frames): the last frame at half.
  for (const Case& c : std::vector<Case>{
           {"forward", gus::kVoiceLoop, 8, {40, 50, 60, 35, 0, 0}},
           {"bidirectional, on its way back at 3", bidi, 9, {30, 40, 50, 60, 35, 0}},
           {"backward", gus::kVoiceLoop | gus::kVoiceBackward, 8, {30, 20, 10, 0, 0, 0}},
       }) {
    SetUp();
    Start(kRamp, gus::VoiceSample{0, 0, 2, 6, 0, c.mode}, 44100);
    Render(c.before);
    ASSERT_TRUE(gus::ReleaseVoice(kVoice));
    EXPECT_FALSE(gus::InspectVoice(kVoice).looping) << c.what;
    ExpectFrames(Render(c.after.size()), c.after, c.what);
    EXPECT_FALSE(gus::InspectVoice(kVoice).playing) << c.what;
  }
}

TEST_F(CardLoops, StopFadesOverFiveMilliseconds) {
  Start(std::vector<int8_t>(8, 64), gus::VoiceSample{0, 0, 0, 8, 0, gus::kVoiceLoop}, 44100);
  Render(10);
  ASSERT_TRUE(gus::StopVoice(kVoice));
  const std::vector<double> fade = Render(240);
  const size_t frames = 44100 / 200;
  for (size_t f = 0; f < frames; ++f)
    EXPECT_NEAR(fade[f], 64.0 * double(frames - f) / double(frames), 0.02) << f;
  EXPECT_EQ(fade[frames], 0);
  EXPECT_FALSE(gus::InspectVoice(kVoice).playing);
}

// Envelope levels by hand: a rate byte r = range << 6 | increment moves increment x 8^(3 -
// range) / 8192 x 44,100 levels a second; the attack's amplitude is 4 x level / 1023, the held
// stages' 2^(6 (4 x level / 1023 - 1)); a release stage falls from the amplitude it starts at by
// 2^(6 (level / start - 1)), its rate scaled by the start level over the first target.
double LevelsPerSecond(int range, int increment) {
  return increment * std::pow(8.0, 3 - range) / 8192.0 * 44100.0;
}
double Held(double level) {
  return std::exp2(6.0 * (std::min(1023.0, 4 * level) / 1023.0 - 1.0));
}

TEST(CardEnvelope, StagesRiseFallHoldAndReleaseAsWorkedOutByHand) {
  // Attack to 240 at range 0, increment 32 (88,200 levels/s: 2.72 ms); a fall to 200 that would
  // take 0.5 ms at its rate but takes the shortest ramp, 20 ms; stage 2 already there; held; a
  // release to 100 at range 2, increment 30 (1,292 levels/s, scaled by 200/240); then to 0 at
  // range 3, increment 10 (53.8 levels/s, scaled by 100/240).
  const gus::EnvelopeStages stages{{0x20, 0x3F, 0x3F, 0x80 | 30, 0xC0 | 10, 0x3F},
                                   {240, 200, 200, 100, 0, 0}};
  gus::Envelope env(stages);
  const double dt = 1.0 / 44100;
  const double attack = 240 / LevelsPerSecond(0, 32);
  EXPECT_NEAR(LevelsPerSecond(0, 32), 88200, 1e-9);
  EXPECT_NEAR(gus::EnvelopeLevelsPerSecond(0x20), 88200, 1e-9);
  double t = 0;
  auto stepTo = [&](double when) {
    while (t + dt / 2 < when) {
      env.Step(dt);
      t += dt;
    }
  };
  EXPECT_EQ(env.Amplitude(), 0);
  stepTo(0.001);
  EXPECT_NEAR(env.Amplitude(), 4 * 88.2 / 1023, 0.002) << "linear attack";
  stepTo(attack + 0.010);
  EXPECT_NEAR(env.Amplitude(), Held(240 - 40 * 0.010 / 0.020), 0.002) << "halfway down the 20 ms";
  EXPECT_FALSE(env.Holding());
  stepTo(attack + 0.021);
  EXPECT_TRUE(env.Holding());
  EXPECT_NEAR(env.Amplitude(), Held(200), 1e-9);
  stepTo(1.0);
  EXPECT_NEAR(env.Amplitude(), Held(200), 1e-9) << "held while the key is";

  env.Release();
  const double start = Held(200);
  const double r3 = LevelsPerSecond(2, 30) * 200 / 240;  // levels per second, scaled
  const double stage3 = 100 / r3;
  t = 0;
  stepTo(stage3 / 2);
  EXPECT_NEAR(env.Amplitude(), start * std::exp2(6.0 * (150.0 / 200 - 1)), 0.002);
  stepTo(stage3 + 0.001);
  const double second = start * std::exp2(6.0 * (100.0 / 200 - 1));  // where stage 4 starts
  const double r4 = LevelsPerSecond(3, 10) * 100 / 240;
  stepTo(stage3 + 0.5);
  EXPECT_NEAR(env.Amplitude(), second * std::exp2(6.0 * ((100 - r4 * 0.5) / 100 - 1)), 0.002);
  EXPECT_FALSE(env.Ended());
  stepTo(stage3 + 100 / r4 + 0.001);
  EXPECT_TRUE(env.Ended()) << "level 0 ends the voice";
  EXPECT_EQ(env.Amplitude(), 0);
}

TEST(CardEnvelope, TheShortestRampComesBeforeTheReleaseScaling) {
  // Held at 250, let go: to 10 in the shortest ramp (20 ms, scaled by 250/250), then to 5 at the
  // fastest rate: held to 20 ms (250 levels a second) first, then scaled by 10/250 to 10 levels
  // a second, 0.5 s; the last stage to 0 likewise at 5/250 of 250: 1 s.
  const gus::EnvelopeStages stages{{0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F}, {250, 250, 250, 10, 5, 0}};
  gus::Envelope env(stages);
  const double dt = 1.0 / 44100;
  for (int i = 0; i < 4410; ++i) env.Step(dt);
  ASSERT_TRUE(env.Holding());
  const double held = Held(250);
  env.Release();
  double t = 0;
  auto stepTo = [&](double when) {
    while (t + dt / 2 < when) {
      env.Step(dt);
      t += dt;
    }
  };
  stepTo(0.010);
  EXPECT_NEAR(env.Amplitude(), held * std::exp2(6.0 * (130.0 / 250 - 1)), 0.002);
  const double low = held * std::exp2(6.0 * (10.0 / 250 - 1));  // where the slow stages start
  stepTo(0.020 + 0.25);
  EXPECT_NEAR(env.Amplitude(), low * std::exp2(6.0 * (7.5 / 10 - 1)), 0.0005);
  stepTo(0.020 + 0.5 + 0.5);
  const double lower = low * std::exp2(6.0 * (5.0 / 10 - 1));
  EXPECT_NEAR(env.Amplitude(), lower * std::exp2(6.0 * (2.5 / 5 - 1)), 0.0005);
  EXPECT_FALSE(env.Ended());
  stepTo(0.020 + 0.5 + 1.0 + 0.001);
  EXPECT_TRUE(env.Ended());
}

TEST_F(CardLoops, TheVoiceFollowsItsEnvelopeAndEndsWithIt) {
  // A constant 64 looped: what sounds is the envelope alone. Attack to 255 at range 1, increment
  // 10 (3,445 levels/s: 74 ms), held, then a release to 0 in the shortest ramp, 20 ms.
  const gus::EnvelopeStages stages{{0x40 | 10, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F},
                                   {255, 255, 255, 0, 0, 0}};
  Start(std::vector<int8_t>(16, 64), gus::VoiceSample{0, 0, 0, 16, 0, gus::kVoiceLoop}, 44100,
        &stages);
  EXPECT_TRUE(gus::InspectVoice(kVoice).enveloped);
  const double rate = LevelsPerSecond(1, 10);
  const std::vector<double> rise = Render(2000);
  for (size_t f : {size_t{0}, size_t{441}, size_t{1500}})
    EXPECT_NEAR(rise[f], 64 * 4 * rate * double(f) / 44100 / 1023, 0.05) << "frame " << f;
  Render(44100);
  const std::vector<double> held = Render(10);
  EXPECT_NEAR(held[5], 64 * Held(255), 0.05) << "held after 1 s";
  ASSERT_TRUE(gus::ReleaseVoice(kVoice));
  EXPECT_TRUE(gus::InspectVoice(kVoice).looping) << "the loop plays on through the release";
  const std::vector<double> release = Render(1200);
  // At most 20 ms to 0, linear in level from 255, falling 36 dB in amplitude.
  EXPECT_NEAR(release[441], 64 * Held(255) * std::exp2(6.0 * (0.5 - 1)), 0.05) << "halfway";
  EXPECT_EQ(release[900], 0);
  EXPECT_FALSE(gus::InspectVoice(kVoice).playing) << "the envelope's end ends the voice";
}

}  // namespace
