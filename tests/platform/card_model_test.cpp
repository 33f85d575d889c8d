/*
 * Drives the card model through its toolkit calls and compares the frames it mixes with values
 * worked out by hand or by the wave helpers. The arithmetic tests call pure functions, while the
 * rest share one model held behind the gus functions, so the fixture resets and opens it before a
 * test body runs. Sound follows one path: allocate memory, download bytes, set balance, volume and
 * frequency, start a voice, then render. With the capture sink a voice moves on when RenderCapture
 * is called, not with the clock, which makes frame counts exact. Frames come back as interleaved
 * 16-bit pairs, left then right.
 */
#include "card/card_model.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "card/card_toolkit.h"
#include "ultrasound/wave_check.h"

using namespace std::chrono_literals;
using wave::Correlation;
using wave::Left;
using wave::Resampled;
using wave::SoundingFrames;

namespace {

// The voice Play starts, named so that tests can inspect the same one afterwards.
constexpr int kVoice = 1;

// The sine makes `cycles` turns over the whole buffer, whatever its length. An amplitude of at
// most 1 keeps the rounded peak inside int8_t: 0.8 * 127 = 101.6 becomes 102.
std::vector<uint8_t> SignedSine8(size_t n, double cycles, double amplitude = 0.8) {
  std::vector<uint8_t> out(n);
  for (size_t i = 0; i < n; ++i) {
    double v = amplitude * 127 * std::sin(2 * std::numbers::pi * cycles * double(i) / double(n));
    // Going through int8_t keeps the two's complement pattern, so -64 is stored as 0xC0.
    out[i] = static_cast<uint8_t>(static_cast<int8_t>(std::lround(v)));
  }
  return out;
}

// Here `n` counts samples, so the result holds 2 * n bytes, and callers that take data.size() as a
// length get bytes.
std::vector<uint8_t> SignedSine16(size_t n, double cycles, double amplitude = 0.8) {
  std::vector<uint8_t> out(2 * n);
  for (size_t i = 0; i < n; ++i) {
    double v = amplitude * 32767 * std::sin(2 * std::numbers::pi * cycles * double(i) / double(n));
    auto s = static_cast<uint16_t>(static_cast<int16_t>(std::lround(v)));
    // Low byte first: -2 is 0xFFFE and is stored as FE FF.
    out[2 * i] = static_cast<uint8_t>(s & 0xFF);
    out[2 * i + 1] = static_cast<uint8_t>(s >> 8);
  }
  return out;
}

// The values stay in sample steps, -128 to 127, whereas rendered frames are scaled to 16 bits.
// Comparisons with them therefore go by correlation, not by level.
std::vector<double> Values8(const std::vector<uint8_t>& bytes) {
  std::vector<double> out;
  for (uint8_t b : bytes) out.push_back(static_cast<int8_t>(b));
  return out;
}

class CardModel : public ::testing::Test {
 protected:
  void SetUp() override { Reset({}); }

  // The ASSERT below leaves only this function. After a failure in SetUp the test body is skipped,
  // but a test that calls Reset itself goes on.
  void Reset(gus::ModelSetup setup) {
    setup.sink = gus::SinkKind::Capture;
    // Jumpers the caller chose are kept and defaults fill in for none, whereas the sink above is
    // overwritten whatever the caller asked for.
    if (!setup.jumpers) setup.jumpers = gus::Jumpers{};
    gus::ResetModel(setup);
    ASSERT_TRUE(gus::OpenCard(gus::CardConfig{}, gus::kMinActiveVoices));
  }

  // Downloads `data` and starts voice 1 on it as the preview does.
  uint32_t Play(const std::vector<uint8_t>& data, uint32_t rate, uint8_t control = 0x00,
                uint8_t mode = 0x00, int volume = 511, int balance = 7) {
    // The checks in this function are EXPECTs because ASSERT needs a function returning void.
    // After a failed allocation the address stays 0 and the later calls still run.
    uint32_t address = 0;
    EXPECT_TRUE(gus::AllocCardMemory(static_cast<uint32_t>(data.size()), address));
    EXPECT_TRUE(gus::DownloadToCard(data.data(), control, address,
                                    static_cast<uint32_t>(data.size()), true));
    // Balance, volume and frequency are set before the start, so the first frame rendered already
    // has them.
    EXPECT_TRUE(gus::SetVoiceBalance(kVoice, balance));
    EXPECT_TRUE(gus::SetVoiceVolume(kVoice, volume));
    EXPECT_TRUE(gus::SetVoiceFrequency(kVoice, rate));
    // The arguments are the first byte, the loop start and the end, which is one past the last
    // byte. The loop start equals the first byte and matters only when `mode` asks for a loop.
    EXPECT_TRUE(gus::StartVoice(kVoice, address, address,
                                address + static_cast<uint32_t>(data.size()), mode));
    // The block is given back while the voice still plays from it. The bytes stay in place until
    // another download overwrites them, so a second Play of a similar size lands on the same
    // address.
    EXPECT_TRUE(gus::FreeCardMemory(static_cast<uint32_t>(data.size()), address));
    return address;
  }
};

// The three rates share one product, 14 * 44,100 = 617,400, divided by the number of voices:
// 617,400 / 20 = 30,870.
TEST(CardArithmetic, MixRateFollowsTheActiveVoices) {
  EXPECT_EQ(gus::MixRate(14), 44100u);
  EXPECT_EQ(gus::MixRate(20), 30870u);
  EXPECT_EQ(gus::MixRate(32), 19294u);  // 19,293.75 rounded
}

// The control value is a step in 1/512 sample per frame, rounded to the nearest and shifted left
// by one bit. For 8,000 Hz, 8000 * 512 / 44100 = 92.88 gives 93, so the control is 186 and the
// rate really played is 93 * 44100 / 512 = 8,010.35.
TEST(CardArithmetic, FrequencyControlAndTheRateItPlays) {
  struct Case {
    uint32_t rate;
    uint16_t control;
    double plays;
  };
  const std::vector<Case> cases = {
      {8000, 186, 8010.35},
      {11025, 256, 11025},
      {22050, 512, 22050},
      {44100, 1024, 44100},
      {44101, 1024, 44100},
      {4000, 92, 3962.11},
      // Nearest to 11,000 is 128/512, not the 127/512 that half-steps rounded and then cut give.
      {11000, 256, 11025},
  };
  for (const Case& c : cases) {
    uint16_t fc = gus::FrequencyControl(c.rate, 44100);
    EXPECT_EQ(fc, c.control) << c.rate;
    EXPECT_NEAR(gus::PlaybackRate(fc, 44100), c.plays, 0.01) << c.rate;
  }
  EXPECT_EQ(gus::FrequencyControl(0, 44100), 0);
  // The step for this rate is far beyond 16 bits. It must stop at the largest even value, since
  // wrapping would turn a huge rate into an arbitrary low one.
  EXPECT_EQ(gus::FrequencyControl(4'000'000'000u, 44100), 0xFFFE) << "saturates";
}

TEST(CardArithmetic, VolumeGainIsVolumeOver512) {
  EXPECT_EQ(gus::VolumeRegister(0), 0);
  EXPECT_EQ(gus::VolumeGain(0), 0.0);
  EXPECT_EQ(gus::VolumeRegister(511), 0x0FFF) << "the register's top";
  // Requiring a strict rise from 0 means that volume 1 is already audible and that no two volumes
  // share a register value. The tight tolerance also demands that the register leads back to v /
  // 512 itself, not to a rounded neighbour.
  double previous = 0;
  for (int v = 1; v <= 511; ++v) {
    uint16_t reg = gus::VolumeRegister(v);
    EXPECT_LE(reg, 0x0FFF);
    double gain = gus::VolumeGain(reg);
    EXPECT_NEAR(gain, v / 512.0, 1e-12) << v;
    EXPECT_GT(gain, previous) << v;
    previous = gain;
  }
}

// The squares of the two gains add up to 1 at each of the 16 positions, so a sound keeps its power
// as it moves from left to right.
TEST(CardArithmetic, BalanceIsAConstantPowerPan) {
  for (int b = 0; b <= 15; ++b) {
    gus::PanGains g = gus::BalanceGains(b);
    EXPECT_NEAR(g.left * g.left + g.right * g.right, 1.0, 1e-12) << b;
  }
  EXPECT_NEAR(gus::BalanceGains(0).left, 1.0, 1e-12);
  EXPECT_NEAR(gus::BalanceGains(0).right, 0.0, 1e-12);
  EXPECT_NEAR(gus::BalanceGains(15).left, 0.0, 1e-12);
  EXPECT_NEAR(gus::BalanceGains(15).right, 1.0, 1e-12);
  // Sixteen positions have no exact middle. Position 7 is 7/15 of a quarter turn, 42 degrees, and
  // cos 42 = 0.743 against sin 42 = 0.669 leans slightly left.
  gus::PanGains centre = gus::BalanceGains(7);
  EXPECT_NEAR(centre.left, 0.743, 0.001);
  EXPECT_NEAR(centre.right, 0.669, 0.001);
}

TEST_F(CardModel, AllocatorRoundsTo32BytesAndFailsWhenFull) {
  uint32_t a = 0, b = 0, c = 0;
  ASSERT_TRUE(gus::AllocCardMemory(1, a));
  ASSERT_TRUE(gus::AllocCardMemory(33, b));
  ASSERT_TRUE(gus::AllocCardMemory(32, c));
  EXPECT_EQ(a, 0u);
  EXPECT_EQ(b, 32u);
  EXPECT_EQ(c, 96u);
  // The requests of 1, 33 and 32 bytes take 32, 64 and 32, which is 128 together and puts the
  // blocks at 0, 32 and 96.
  EXPECT_EQ(gus::FreeCardBytes(), gus::kCardMemoryBytes - 128);
  // The size given to a free is rounded like that of an allocation and must then match the block:
  // 32 stays 32 and is refused, 33 becomes 64 and fits.
  EXPECT_FALSE(gus::FreeCardMemory(32, b)) << "b was allocated as 64 bytes";
  EXPECT_TRUE(gus::FreeCardMemory(33, b));
  uint32_t d = 0;
  ASSERT_TRUE(gus::AllocCardMemory(64, d));
  EXPECT_EQ(d, 32u) << "the freed gap is used again";
  uint32_t e = 0;
  // With the gap filled again, the free memory is one run from 128 to the end, so a request for
  // exactly that much succeeds and one byte more does not.
  EXPECT_FALSE(gus::AllocCardMemory(gus::kCardMemoryBytes - 128 + 1, e)) << "one byte too many";
  ASSERT_TRUE(gus::AllocCardMemory(gus::kCardMemoryBytes - 128, e));
  EXPECT_EQ(gus::FreeCardBytes(), 0u);
  uint32_t f = 0;
  EXPECT_FALSE(gus::AllocCardMemory(1, f)) << "full";
  EXPECT_FALSE(gus::AllocCardMemory(0, f)) << "nothing to reserve";
  EXPECT_FALSE(gus::FreeCardMemory(32, 5000)) << "no block there";
  EXPECT_TRUE(gus::FreeCardMemory(1, a));
  EXPECT_TRUE(gus::AllocCardMemory(20, f));
  EXPECT_EQ(f, 0u);
}

TEST_F(CardModel, AllocatorTakesTheWholeMegabyteAtOnce) {
  // Starting from 1 makes the later check for address 0 prove that the call wrote its result.
  uint32_t a = 1;
  EXPECT_FALSE(gus::AllocCardMemory(gus::kCardMemoryBytes + 1, a));
  // Rounding this size up to 32 bytes in 32-bit arithmetic would wrap to 0 and look like a tiny
  // request, so it has to be refused before that.
  EXPECT_FALSE(gus::AllocCardMemory(0xFFFFFFFFu, a));
  ASSERT_TRUE(gus::AllocCardMemory(gus::kCardMemoryBytes, a));
  EXPECT_EQ(a, 0u);
}

// Bit 0x80 asks for the top bits to be inverted, and bit 0x40 marks 16-bit data, which limits the
// inversion to the second byte of each pair. Thus 12 34 becomes 92 B4 with 0x80 but 12 B4 with
// 0xC0, and 0x40 alone changes nothing.
TEST_F(CardModel, DownloadInvertsTopBitsAsTheControlSays) {
  const std::vector<uint8_t> data{0x00, 0x7F, 0x80, 0xFF, 0x12, 0x34};
  struct Case {
    uint8_t control;
    std::vector<uint8_t> stored;
  };
  const std::vector<Case> cases = {
      {0x00, {0x00, 0x7F, 0x80, 0xFF, 0x12, 0x34}},
      {0x80, {0x80, 0xFF, 0x00, 0x7F, 0x92, 0xB4}},
      {0xC0, {0x00, 0xFF, 0x80, 0x7F, 0x12, 0xB4}},  // high bytes only
      {0x40, {0x00, 0x7F, 0x80, 0xFF, 0x12, 0x34}},
  };
  for (const Case& c : cases) {
    uint32_t address = 0;
    ASSERT_TRUE(gus::AllocCardMemory(6, address));
    ASSERT_TRUE(gus::DownloadToCard(data.data(), c.control, address, 6, true));
    EXPECT_EQ(gus::PeekCardMemory(address, 6), c.stored) << int(c.control);
    EXPECT_TRUE(gus::FreeCardMemory(6, address));
  }
}

TEST_F(CardModel, DownloadRefusesWhatTheCardCannotDo) {
  const std::vector<uint8_t> data(64, 0x55);
  EXPECT_FALSE(gus::DownloadToCard(data.data(), 0x02, 0, 64, true)) << "reading from the card";
  EXPECT_FALSE(gus::DownloadToCard(data.data(), 0x01, 0, 64, true));
  EXPECT_FALSE(gus::DownloadToCard(data.data(), 0x00, 0, 0, true)) << "zero length";
  // The start is inside the memory but the last 32 of the 64 bytes are not, so the end of the
  // range must be checked as well.
  EXPECT_FALSE(gus::DownloadToCard(data.data(), 0x00, gus::kCardMemoryBytes - 32, 64, true));
  EXPECT_FALSE(gus::DownloadToCard(nullptr, 0x00, 0, 64, true));
  // Address 0 was the target of most of the refused calls and still reads 0, so a refusal comes
  // before any byte is copied.
  EXPECT_EQ(gus::PeekCardMemory(0, 1), std::vector<uint8_t>{0x00});
  // A length beyond 16 bits is one transfer.
  std::vector<uint8_t> big(756'270, 0x11);
  EXPECT_TRUE(gus::DownloadToCard(big.data(), 0x00, 0, uint32_t(big.size()), true));
  // The two bytes straddle the end of the transfer: the last one written, then the first one left
  // untouched.
  EXPECT_EQ(gus::PeekCardMemory(uint32_t(big.size()) - 1, 2), (std::vector<uint8_t>{0x11, 0}));
}

// A wrong DMA channel means the data never arrives. With only the IRQ line wrong the bytes do
// arrive, but the signal that the transfer is done does not, so the waiting download fails
// although the memory has changed.
TEST_F(CardModel, DownloadFailsWhenTheConfigurationIsNotTheCards) {
  struct Case {
    const char* what;
    gus::CardConfig cfg;
    bool copied;
  };
  const std::vector<Case> cases = {
      {"wrong DMA channel", {0x220, 5, 1, 11, 5}, false},
      {"wrong IRQ line", {0x220, 1, 1, 7, 5}, true},
      {"both wrong", {0x220, 3, 3, 5, 5}, false},
  };
  const std::vector<uint8_t> data(100, 0x42);
  for (const Case& c : cases) {
    gus::ModelSetup setup;
    // A case that waits for a signal runs into this limit, so a short one keeps the test quick.
    setup.downloadTimeout = 50ms;
    setup.sink = gus::SinkKind::Capture;
    setup.jumpers = gus::Jumpers{};
    gus::ResetModel(setup);
    // Opening succeeds even with the wrong settings. The download is what brings the mismatch to
    // light.
    ASSERT_TRUE(gus::OpenCard(c.cfg, 14)) << c.what;
    uint32_t address = 0;
    ASSERT_TRUE(gus::AllocCardMemory(100, address));
    EXPECT_FALSE(gus::DownloadToCard(data.data(), 0x00, address, 100, true)) << c.what;
    EXPECT_EQ(gus::PeekCardMemory(address, 1)[0], c.copied ? 0x42 : 0x00) << c.what;
    EXPECT_TRUE(gus::CloseCard());
  }
}

TEST_F(CardModel, UnsignalledDownloadGivesUpAfterAboutTwoSeconds) {
  gus::ModelSetup setup;  // the default timeout
  setup.sink = gus::SinkKind::Capture;
  setup.jumpers = gus::Jumpers{0x220, 1, 11};
  gus::ResetModel(setup);
  ASSERT_TRUE(gus::OpenCard(gus::CardConfig{0x220, 1, 1, 5, 5}, 14));
  const std::vector<uint8_t> data(32, 1);
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(gus::DownloadToCard(data.data(), 0x00, 0, 32, true));
  auto waited = std::chrono::steady_clock::now() - start;
  // Only a lower bound is checked, so a busy machine that waits longer does not fail the test.
  EXPECT_GE(waited, 1900ms);
  EXPECT_TRUE(gus::DownloadToCard(data.data(), 0x00, 0, 32, false)) << "no wait, no failure";
}

TEST_F(CardModel, WaveformAtHalfItsRateLastsTwiceAsLongThenSilence) {
  struct Case {
    uint32_t rate;
    size_t samples;
  };
  for (const Case& c : std::vector<Case>{
           {22050, 4000}, {44100, 3000}, {11025, 1000}, {8000, 1600}, {44101, 3000}}) {
    Reset({});
    Play(SignedSine8(c.samples, 10), c.rate / 2);
    // Half the rate gives twice the frames: 4,000 samples at 11,025 Hz last 16,000 frames at
    // 44,100. The 1% tolerance below is needed for rate rounding, as 4,000 Hz really plays at
    // 3,962.11 and lasts about 0.96% longer.
    double expected = 2.0 * double(c.samples) * 44100.0 / c.rate;
    // Rendering half as much again as expected lets the voice reach its end within this call,
    // which the check on `playing` relies on.
    auto frames = gus::RenderCapture(static_cast<size_t>(expected * 1.5));
    EXPECT_NEAR(double(SoundingFrames(frames)), expected, expected * 0.01) << c.rate;
    EXPECT_FALSE(gus::InspectVoice(kVoice).playing) << c.rate;
    auto after = gus::RenderCapture(1000);
    EXPECT_EQ(SoundingFrames(after), 0u) << c.rate << ": silence after the end";
  }
}

// The card ends a voice with a short fade, not a step from its last sample to 0 (a click): a
// loud constant falls to silence over 5 ms, by no more than a small step per frame.
TEST_F(CardModel, AVoiceEndsWithAFadeNotAStep) {
  const std::vector<uint8_t> dc(4000, 0xC0);  // -64 / 128: a large negative level, as -2,400
  // At 44,100 Hz a sample lasts one frame, so frame numbers equal sample numbers, and balance 0
  // puts the full level in the left channel.
  Play(dc, 44100, 0x00, 0x00, 511, 0);
  auto frames = gus::RenderCapture(6000);
  const std::vector<double> left = Left(frames);
  const double level = std::abs(left[100]);
  ASSERT_GT(level, 10000);
  // 5 ms is 220 frames after integer division.
  const size_t ramp = 44100 / 200;
  // The level is about 16,351, so a step may be at most 16,351 / 220 + 2, about 76. The 2 allows
  // for rounding to whole values, and the loop also covers the change from the last sounding frame
  // to silence.
  for (size_t f = 0; f + 1 < left.size(); ++f)
    ASSERT_LE(std::abs(left[f + 1] - left[f]), level / double(ramp) + 2) << f;
  // This is frame 3,778, just before the fade begins at 3,780.
  EXPECT_NEAR(std::abs(left[4000 - ramp - 2]), level, 1.0) << "at full level until the fade";
  EXPECT_LT(std::abs(left[3999]), level / 100) << "faded out by the last frame";
  EXPECT_EQ(SoundingFrames(frames), 4000u) << "the fade keeps the waveform's length";
}

TEST_F(CardModel, PlaysTheWaveformItsOwnWay) {
  std::vector<uint8_t> data = SignedSine8(5000, 7.3);
  Play(data, 11025);
  auto frames = gus::RenderCapture(25000);
  std::vector<double> expected =
      wave::BeforeEndRamp(Resampled(Values8(data), gus::PlaybackRate(256, 44100), 44100));
  EXPECT_GT(Correlation(Left(frames), expected), 0.999);
}

TEST_F(CardModel, InterpolatesLinearlyBetweenSamples) {
  // Two samples, 0 and 64, at a quarter step: 0, 16, 32, 48, then 64 held to the end, the last
  // quarter of the voice (2 frames) fading: 64 * 2/2, 64 * 1/2.
  Play({0x00, 0x40}, 11025, 0x00, 0x00, 511, 0);
  auto frames = gus::RenderCapture(10);
  // The output for one sample step: volume 511 of 512 times 16-bit full scale over 128, about
  // 255.5. Frame 1 is therefore 16 * 255.5, about 4,088.
  double g = 511.0 / 512.0 * 32767.0 / 128.0;
  for (int f = 0; f < 8; ++f) {
    // min(f, 4) holds the last sample once it is reached, as there is no next one to move towards.
    // The last factor is the fade: 1 up to frame 6, then 1/2 at frame 7.
    double expected = std::min(f, 4) * 16 * g * std::min(1.0, (8 - f) / 2.0);
    EXPECT_NEAR(frames[2 * size_t(f)], expected, 1.0) << f;
    EXPECT_EQ(frames[2 * size_t(f) + 1], 0) << "balance 0 is hard left";
  }
  EXPECT_EQ(frames[16], 0);
}

TEST_F(CardModel, SixteenBitDataAndItsUnsignedForm) {
  std::vector<uint8_t> data = SignedSine16(3000, 5);
  Play(data, 22050, 0x00, 0x04);
  auto signedFrames = gus::RenderCapture(7000);
  std::vector<double> values;
  for (size_t i = 0; i < data.size(); i += 2) {
    values.push_back(static_cast<int16_t>(static_cast<uint16_t>(data[i] | data[i + 1] << 8)));
  }
  EXPECT_GT(Correlation(Left(signedFrames), wave::BeforeEndRamp(Resampled(values, 22050, 44100))),
            0.999);
  EXPECT_NEAR(double(SoundingFrames(signedFrames)), 6000, 2);

  // The unsigned form with the high bytes inverted in transfer plays the same.
  std::vector<uint8_t> unsignedWave = data;
  // Flipping the top bit of the high byte turns signed into unsigned samples, 0x0000 into 0x8000.
  // Control 0xC0 flips it back during the download, so the card memory ends up the same.
  for (size_t i = 1; i < unsignedWave.size(); i += 2) unsignedWave[i] ^= 0x80;
  // Both runs must start from a fresh model, because the frames are then compared for exact
  // equality.
  Reset({});
  Play(unsignedWave, 22050, 0xC0, 0x04);
  EXPECT_EQ(gus::RenderCapture(7000), signedFrames);
}

TEST_F(CardModel, VolumeAndBalanceGains) {
  const std::vector<uint8_t> dc(2000, 0x40);  // 64 / 128 = 0.5
  struct Case {
    int volume, balance;
  };
  for (const Case& c :
       std::vector<Case>{{511, 7}, {400, 7}, {256, 0}, {100, 15}, {0, 7}, {400, 3}}) {
    Reset({});
    Play(dc, 22050, 0x00, 0x00, c.volume, c.balance);
    auto frames = gus::RenderCapture(100);
    gus::PanGains pan = gus::BalanceGains(c.balance);
    // Volume 256 gives 0.5 * 256 / 512 * 32767, about 8,192, before the pan gains share it out.
    double level = 0.5 * c.volume / 512.0 * 32767.0;
    // Entries 100 and 101 are the left and right of frame 50, well before the fade, since the
    // voice lasts 4,000 frames.
    EXPECT_NEAR(frames[100], level * pan.left, 1.0) << c.volume << "/" << c.balance;
    EXPECT_NEAR(frames[101], level * pan.right, 1.0) << c.volume << "/" << c.balance;
  }
}

TEST_F(CardModel, StartingAVoiceAgainCutsWhatItPlayed) {
  std::vector<uint8_t> first(40000, 0x60);
  Play(first, 22050);
  // The first waveform would last 80,000 frames, so it is still playing when the second one
  // starts.
  gus::RenderCapture(1000);
  std::vector<uint8_t> second = SignedSine8(2000, 4);
  Play(second, 11025);
  auto frames = gus::RenderCapture(20000);
  EXPECT_GT(
      Correlation(Left(frames), wave::BeforeEndRamp(Resampled(Values8(second), 11025, 44100))),
      0.999);
  EXPECT_NEAR(double(SoundingFrames(frames)), 8000, 8) << "nothing of the first goes on";
}

TEST_F(CardModel, VoicesMixTogether) {
  uint32_t a = 0, b = 0;
  std::vector<uint8_t> dc(4000, 0x20);
  ASSERT_TRUE(gus::AllocCardMemory(4000, a));
  ASSERT_TRUE(gus::AllocCardMemory(4000, b));
  ASSERT_TRUE(gus::DownloadToCard(dc.data(), 0x00, a, 4000, true));
  ASSERT_TRUE(gus::DownloadToCard(dc.data(), 0x00, b, 4000, true));
  // Voices 0 and 13 are the lowest and highest of the 14 active ones.
  for (int v : {0, 13}) {
    ASSERT_TRUE(gus::SetVoiceVolume(v, 256));
    ASSERT_TRUE(gus::SetVoiceBalance(v, 0));
    ASSERT_TRUE(gus::SetVoiceFrequency(v, 44100));
  }
  ASSERT_TRUE(gus::StartVoice(0, a, a, a + 4000, 0));
  ASSERT_TRUE(gus::StartVoice(13, b, b, b + 4000, 0));
  EXPECT_FALSE(gus::StartVoice(14, b, b, b + 4000, 0)) << "only 14 voices are active";
  auto frames = gus::RenderCapture(10);
  // Voices are added, not averaged: 0x20 is 0.25 of full scale and volume 256 halves it, so each
  // gives about 4,096 and the pair 8,192.
  EXPECT_NEAR(frames[4], 2 * 0.25 * 0.5 * 32767, 1.0);
}

TEST_F(CardModel, VoicesRefuseWhatTheyCannotPlay) {
  for (int bit : {0x01, 0x02, 0x20, 0x80}) {
    EXPECT_FALSE(gus::StartVoice(1, 0, 0, 100, static_cast<uint8_t>(bit))) << "mode bit " << bit;
  }
  EXPECT_FALSE(gus::StartVoice(1, 0, 100, 100, 0x08)) << "a loop of no length";
  EXPECT_FALSE(gus::StartVoice(1, 0, 101, 100, 0x08)) << "a loop past the data";
  // The fields are data start, data end, loop start, loop end, loop start fraction and mode. This
  // loop would run from 60 back to 50.
  EXPECT_FALSE(gus::StartVoice(1, gus::VoiceSample{0, 100, 60, 50, 0, 0x08})) << "loop reversed";
  EXPECT_FALSE(gus::StartVoice(1, gus::VoiceSample{0, 100, 50, 50, 0x01, 0x08}))
      << "a loop start fraction past its end";
  EXPECT_FALSE(gus::StartVoice(1, gus::VoiceSample{10, 100, 5, 50, 0, 0x08})) << "before the data";
  EXPECT_FALSE(gus::StartVoice(1, gus::VoiceSample{0, 1, 0, 1, 0, 0x04})) << "no 16-bit sample";
  EXPECT_FALSE(gus::StartVoice(1, 100, 100, 100, 0)) << "empty";
  EXPECT_FALSE(gus::StartVoice(1, 0, 0, gus::kCardMemoryBytes + 1, 0));
  EXPECT_FALSE(gus::StartVoice(-1, 0, 0, 100, 0));
  EXPECT_FALSE(gus::SetVoiceVolume(1, 512));
  EXPECT_FALSE(gus::SetVoiceBalance(1, 16));
  EXPECT_FALSE(gus::SetVoiceFrequency(32, 8000));
  // The same range is accepted with a valid mode, which shows that the refusals above came from
  // their arguments and not from the state of the card or voice.
  EXPECT_TRUE(gus::StartVoice(1, 0, 0, 100, 0x04));
}

TEST_F(CardModel, ResetTakes14To32VoicesAndSilencesThem) {
  Play(std::vector<uint8_t>(10000, 0x30), 22050);
  EXPECT_FALSE(gus::ResetCard(13));
  EXPECT_FALSE(gus::ResetCard(33));
  // No frames are rendered between the calls, so the voice cannot have ended by itself.
  EXPECT_TRUE(gus::InspectVoice(kVoice).playing) << "a refused count changes nothing";
  ASSERT_TRUE(gus::ResetCard(32));
  EXPECT_EQ(gus::ActiveVoices(), 32);
  EXPECT_EQ(gus::CurrentMixRate(), 19294u);
  EXPECT_FALSE(gus::InspectVoice(kVoice).playing);
  EXPECT_EQ(SoundingFrames(gus::RenderCapture(100)), 0u);
  EXPECT_TRUE(gus::SetVoiceFrequency(31, 8000));
  // The control value depends on the mix rate: 8,000 Hz is 186 at 44,100 but 424 at 19,294. A
  // change in the number of voices therefore calls for new frequency values.
  EXPECT_EQ(gus::InspectVoice(31).frequencyControl, gus::FrequencyControl(8000, 19294));
  ASSERT_TRUE(gus::ResetCard(14));
  EXPECT_EQ(gus::CurrentMixRate(), 44100u);
}

TEST_F(CardModel, ProbeOpenAndCloseFollowTheJumpers) {
  gus::ModelSetup setup;
  setup.sink = gus::SinkKind::Capture;
  setup.jumpers = gus::Jumpers{0x240, 5, 7};
  // This also drops the open card left by SetUp, so the calls below start from a closed one.
  gus::ResetModel(setup);
  EXPECT_FALSE(gus::ProbeCard(0x220));
  EXPECT_TRUE(gus::ProbeCard(0x240));
  EXPECT_FALSE(gus::OpenCard(gus::CardConfig{}, 14)) << "no card at 220h";
  EXPECT_FALSE(gus::OpenCard(gus::CardConfig{0x240, 5, 5, 7, 7}, 13));
  // Neither of the refused opens above may leave the card half open.
  EXPECT_FALSE(gus::CloseCard()) << "not open";
  ASSERT_TRUE(gus::OpenCard(gus::CardConfig{0x240, 5, 5, 7, 7}, 14));
  EXPECT_TRUE(gus::CardIsOpen());
  EXPECT_FALSE(gus::OpenCard(gus::CardConfig{0x240, 5, 5, 7, 7}, 14)) << "already in use";
  Play(SignedSine8(1000, 3), 22050);
  EXPECT_TRUE(gus::CloseCard());
  EXPECT_FALSE(gus::CardIsOpen());
  EXPECT_EQ(SoundingFrames(gus::RenderCapture(100)), 0u) << "closing silences the card";
  uint32_t a = 0;
  EXPECT_FALSE(gus::AllocCardMemory(32, a));
  EXPECT_FALSE(gus::StartVoice(1, 0, 0, 32, 0));
}

TEST_F(CardModel, OpenFailsWhenTheHostAudioDoesNotOpen) {
  gus::ModelSetup setup;
  setup.sink = gus::SinkKind::Capture;
  setup.jumpers = gus::Jumpers{};
  setup.hostAudioFails = true;
  gus::ResetModel(setup);
  // Probing depends on the jumpers alone, while opening also needs the host's audio.
  EXPECT_TRUE(gus::ProbeCard(0x220)) << "the card is there";
  EXPECT_FALSE(gus::OpenCard(gus::CardConfig{}, 14));
  EXPECT_FALSE(gus::CardIsOpen());
}

TEST_F(CardModel, NotesWhenTheFirstSoundLeavesTheMixer) {
  EXPECT_FALSE(gus::FirstSoundTime());
  std::vector<uint8_t> quiet(1000, 0x00);
  // The waveform is 1,000 silent samples, then 1,000 loud ones, one per frame. The first render
  // stops at frame 500, still in the silence, and the second runs to 1,500, past the first loud
  // sample.
  quiet.resize(2000, 0x40);
  Play(quiet, 44100);
  // Taken after the voice has started, so a time noted at the start instead of at the first sound
  // would fail the last check.
  auto started = std::chrono::steady_clock::now();
  gus::RenderCapture(500);
  EXPECT_FALSE(gus::FirstSoundTime()) << "silent frames do not count";
  gus::RenderCapture(1000);
  ASSERT_TRUE(gus::FirstSoundTime());
  EXPECT_GE(*gus::FirstSoundTime(), started);
}

TEST_F(CardModel, CaptureKeepsEveryFrameRendered) {
  Play(SignedSine8(1000, 3), 22050);
  std::vector<int16_t> first = gus::RenderCapture(700);
  std::vector<int16_t> second = gus::RenderCapture(2000);
  std::vector<int16_t> all = first;
  all.insert(all.end(), second.begin(), second.end());
  // The voice lasts 2,000 of the 2,700 frames, so the capture must also keep the silence after its
  // end, in the order of the two calls.
  EXPECT_EQ(gus::Captured(), all);
  gus::ResetModel({});
  EXPECT_TRUE(gus::Captured().empty());
  EXPECT_TRUE(gus::RenderCapture(10).empty()) << "the host sink renders only on its own thread";
}

}  // namespace
