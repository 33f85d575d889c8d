// The patch as an instrument on the card: the waveform each key sounds, its pitch, its loop while
// the key is held, and what happens when it is let go.
#include "ultrasound/keyboard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "card/card_model.h"
#include "instrument/instrument.h"
#include "patchgen.h"
#include "ultrasound/card.h"
#include "ultrasound/wave_check.h"

namespace {

constexpr uint8_t k16Bit = 0x01, kLooped = 0x04, kEnvelope = 0x40;
constexpr int kFirstKeyVoice = 2;

// A sine of 100 samples a cycle at 44,100 per second (441 Hz), looped over its last 8,000
// samples; 16-bit.
patchgen::WaveSpec LoopedSine(const std::string& name, uint8_t modes) {
  patchgen::WaveSpec w;
  w.name = name;
  w.data = patchgen::Sine(10000, 100, k16Bit);
  w.modes = static_cast<uint8_t>(modes | k16Bit | kLooped);
  w.sampleRate = 44100;
  w.rootFrequency = 441000;
  w.loopStart = 2 * 2000;
  w.loopEnd = 2 * 10000;
  // A quick attack, held at 250; let go, to 10 at range 2, increment 40 (1,723 levels a second:
  // 0.14 s), then to 5 and 0 at the fastest rate.
  w.envelopeRates = std::array<uint8_t, 6>{0x3F, 0x3F, 0x3F, 0x80 | 40, 0x3F, 0x3F};
  w.envOffsets = {250, 250, 250, 10, 5, 0};
  return w;
}

inst::PatchImage Image(const std::vector<patchgen::WaveSpec>& waves) {
  patchgen::PatchSpec spec;
  spec.waves = waves;
  inst::PatchImage img;
  EXPECT_EQ(inst::ReadPatchImage(patchgen::Build(spec), img), "");
  return img;
}

class Keyboard : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(wave::OpenCaptureCard()); }
  void TearDown() override { UnloadKeyboard(); }

  static std::vector<double> Left(size_t frames) {
    std::vector<int16_t> out = gus::RenderCapture(frames);
    std::vector<double> left;
    for (size_t i = 0; i < out.size(); i += 2) left.push_back(out[i]);
    return left;
  }
  static double Peak(const std::vector<double>& x) {
    double p = 0;
    for (double v : x) p = std::max(p, std::abs(v));
    return p;
  }
};

// Frequency from the first to the last rising zero crossing, each placed between its frames.
double Frequency(const std::vector<double>& x, double rate) {
  std::vector<double> at;
  for (size_t i = 1; i < x.size(); ++i)
    if (x[i - 1] < 0 && x[i] >= 0) at.push_back(double(i - 1) + x[i - 1] / (x[i - 1] - x[i]));
  if (at.size() < 2) return 0;
  return double(at.size() - 1) / ((at.back() - at.front()) / rate);
}

TEST_F(Keyboard, EachKeySoundsTheWaveformsItsRangeHoldsElseTheNearestRoot) {
  patchgen::WaveSpec low = LoopedSine("LOW", kEnvelope), high = LoopedSine("HIGH", kEnvelope);
  low.lowFrequency = 8176, low.highFrequency = 246942;      // keys 0-59
  low.rootFrequency = 130813;                               // C3
  high.lowFrequency = 261626, high.highFrequency = 523251;  // keys 60-72
  high.rootFrequency = 261626;
  const inst::PatchImage img = Image({low, high});
  ASSERT_EQ(LoadKeyboard(img), "");
  EXPECT_EQ(KeyboardLeftOut(), 0);
  EXPECT_EQ(WavesOfKey(0), KeyWaves{1});
  EXPECT_EQ(WavesOfKey(59), KeyWaves{1});
  EXPECT_EQ(WavesOfKey(60), KeyWaves{2});
  EXPECT_EQ(WavesOfKey(72), KeyWaves{2});
  EXPECT_EQ(WavesOfKey(100), KeyWaves{2}) << "past every range: the nearest root";
  EXPECT_EQ(WavesOfKey(128), KeyWaves{});
  EXPECT_EQ(SoundKey(48), KeyWaves{1});
  EXPECT_TRUE(gus::InspectVoice(kFirstKeyVoice).playing);
  EXPECT_EQ(SoundKey(64), KeyWaves{2});
  EXPECT_TRUE(gus::InspectVoice(kFirstKeyVoice + 1).playing) << "a voice of its own";
}

TEST_F(Keyboard, AKeySoundsAtItsPitchWithinTheCardsFrequencyStep) {
  const inst::PatchImage img = Image({LoopedSine("A", kEnvelope)});
  ASSERT_EQ(LoadKeyboard(img), "");
  for (int key : {45, 57, 60, 69, 81}) {
    SoundKey(key);
    const std::vector<double> x = Left(44100);
    const double want = 440.0 * std::pow(2.0, (key - 69) / 12.0);
    // The card steps a voice by 1/512 of a sample a frame: at 44,100 frames a second, the rate
    // played is within 44,100 / 1,024 samples a second of the one asked.
    const double rate = 44100.0 * want / 441.0;
    const double worst = 1200 * std::log2((rate + 44100.0 / 1024) / rate);
    const double cents =
        1200 * std::log2(Frequency(std::vector<double>(x.begin() + 4410, x.end()), 44100) / want);
    EXPECT_LE(std::abs(cents), worst + 0.05) << "key " << key;
    ReleaseKeys();
    Left(44100);
  }
}

TEST_F(Keyboard, AHeldNoteLoopsThenItsReleaseFollowsTheEnvelopeToSilence) {
  const inst::PatchImage img = Image({LoopedSine("A", kEnvelope)});
  ASSERT_EQ(LoadKeyboard(img), "");
  SoundKey(69);
  const std::vector<double> held = Left(44100 * 2);
  // The data lasts 10,000 frames; the loop keeps it sounding at its held level.
  const double level = Peak(std::vector<double>(held.begin() + 1000, held.begin() + 5000));
  EXPECT_GT(level, 10000);
  EXPECT_NEAR(Peak(std::vector<double>(held.end() - 2000, held.end())), level, level * 0.01);
  ReleaseKeys();
  const std::vector<double> released = Left(44100 * 2);
  // Stage 3 falls from 250 to 10 at 1,723 levels a second: 0.139 s and 36 x 240/250 = 34.6 dB.
  const double at70ms =
      Peak(std::vector<double>(released.begin() + 3087 - 100, released.begin() + 3087 + 100));
  EXPECT_NEAR(20 * std::log10(at70ms / level), -34.6 / 2, 1.0);
  // Then to 5 and to 0 at the fastest rate: each held to 20 ms first, then scaled by the level
  // it starts from over 250: 0.5 s and 1 s, a quiet tail.
  EXPECT_GT(Peak(std::vector<double>(released.begin() + 44100, released.begin() + 44100 + 500)), 0);
  EXPECT_EQ(Peak(std::vector<double>(released.begin() + 44100 * 17 / 10, released.end())), 0)
      << "ended by 1.7 s";
  EXPECT_FALSE(gus::InspectVoice(kFirstKeyVoice).playing);
}

TEST_F(Keyboard, WithoutAnEnvelopeAReleasedNoteLeavesItsLoopAndPlaysOut) {
  patchgen::WaveSpec w = LoopedSine("A", 0);  // looped, no envelope bit
  const inst::PatchImage img = Image({w});
  ASSERT_EQ(LoadKeyboard(img), "");
  SoundKey(69);
  Left(44100);
  EXPECT_TRUE(gus::InspectVoice(kFirstKeyVoice).looping);
  ReleaseKeys();
  EXPECT_FALSE(gus::InspectVoice(kFirstKeyVoice).looping);
  const std::vector<double> out = Left(12000);
  // Key 69 at a 441 Hz root: 1.0023 frames a sample; the rest of the loop's 8,000 samples.
  EXPECT_FALSE(gus::InspectVoice(kFirstKeyVoice).playing);
  EXPECT_GT(Peak(std::vector<double>(out.begin(), out.begin() + 100)), 10000);
}

TEST_F(Keyboard, ABackwardWaveformPlaysFromItsLastSampleAsTiMidityReversesIt) {
  // 8-bit, a ramp 0, 1, .. 99 at its root: the voice reads 99, 98, .. and loops over the
  // mirrored loop 20-60 (samples 59 down to 20).
  patchgen::WaveSpec w;
  w.name = "BACK";
  for (int i = 0; i < 100; ++i) w.data.push_back(static_cast<uint8_t>(i));
  w.modes = 0x04 | 0x10;  // looped, backward
  w.sampleRate = 44100;
  w.rootFrequency = 261626;  // key 60
  w.loopStart = 20;
  w.loopEnd = 60;
  const inst::PatchImage img = Image({w});
  ASSERT_EQ(LoadKeyboard(img), "");
  SoundKey(60);
  const std::vector<double> x = Left(120);
  const double g = 400.0 / 512 * 32767 / 128 * gus::BalanceGains(7).left;
  for (size_t f = 0; f < 40; ++f) EXPECT_NEAR(x[f] / g, 99.0 - double(f), 0.05) << f;
  // Mirrored, the loop runs from 100 - 60 = 40 to 100 - 20 = 80 of the reversed data.
  for (size_t f = 80; f < 120; ++f) EXPECT_NEAR(x[f] / g, 99.0 - double(f - 40), 0.05) << f;
}

TEST_F(Keyboard, UnloadingFreesTheCardAndEndsEveryVoice) {
  const uint32_t free = gus::FreeCardBytes();
  const inst::PatchImage img = Image({LoopedSine("A", kEnvelope), LoopedSine("B", 0)});
  ASSERT_EQ(LoadKeyboard(img), "");
  EXPECT_LT(gus::FreeCardBytes(), free);
  SoundKey(60);
  UnloadKeyboard();
  EXPECT_EQ(gus::FreeCardBytes(), free);
  Left(1000);
  for (int v = kFirstKeyVoice; v < kActiveVoices; ++v) EXPECT_FALSE(gus::InspectVoice(v).playing);
}

TEST_F(Keyboard, APatchThatCannotPlaySaysWhy) {
  patchgen::WaveSpec w = LoopedSine("A", kEnvelope);
  w.rootFrequency = 0;
  EXPECT_NE(LoadKeyboard(Image({w})), "");
  EXPECT_EQ(WavesOfKey(60), KeyWaves{});
}

}  // namespace
