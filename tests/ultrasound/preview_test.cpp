/*
 * Plays patch waveforms on the simulated card and checks the card's memory, voice 1, the captured
 * sound and the way failures end. The usual path is Start, which readies a card, then Open, which
 * writes a patch file and leaves the source handle at its samples, then PlayWave, which downloads
 * them and starts the voice; RenderCapture then moves the sound forward. The handle, the patch
 * data and the file list are globals, so Open has to come before each PlayWave. The last test
 * takes a real patch and gets its data through OpenPatch.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>
#include <string>
#include <vector>

#include "card/card_model.h"
#include "common/current_patch.h"
#include "console/crt.h"
#include "dos/dos.h"
#include "harness/harness.h"
#include "patch/patch.h"
#include "selector/filelist.h"
#include "ultrasound/card.h"
#include "ultrasound/wave_check.h"

using namespace std::chrono_literals;

namespace {

constexpr uint32_t kDataOffset = 335;

class PlayWaveTest : public ::testing::Test {
 protected:
  void SetUp() override { Start({}); }
  void TearDown() override {
    // The hooks go first, because closing the card can write a message and needs the screen.
    dos::RunExitHooks();
    crt::Done();
  }

  // SetUp has already called this once; a test that needs another setup or ULTRASND value calls it
  // again and gets a new machine and card model.
  void Start(gus::ModelSetup setup, const std::string& ultrasnd = "220,1,1,11,5") {
    dos::MachineConfig config;
    config.drives['C'] = dos::Drive{tree.root().string()};
    config.startHostDir = tree.root().string();
    config.args = {(tree.root() / "TORVEK.EXE").string()};
    config.env["ULTRASND"] = ultrasnd;
    harness::Fresh(config);
    setup.sink = gus::SinkKind::Capture;
    gus::ResetModel(setup);
    StartCard();
    ASSERT_FALSE(Card.CardUnavailable);
  }

  // The patch file holds `data` from offset 335 on (or only its first `stored` bytes); the
  // source file is opened and positioned as the detail screen does it.
  void Open(const std::vector<uint8_t>& data, uint16_t rate, uint8_t modes,
            std::optional<size_t> stored = {}) {
    size_t keep = stored.value_or(data.size());
    // The filler is not zero, so samples read from the wrong offset show up in a comparison and do
    // not pass for silence.
    std::vector<uint8_t> file(kDataOffset + keep, 0x5A);
    std::copy_n(data.begin(), keep, file.begin() + kDataOffset);
    tree.File("WAVE.PAT", file);
    Selector.FileList[0].Name = "WAVE.PAT";
    Selector.CurrentIndex = 0;
    SelectPatch("WAVE.PAT");
    // This is the full size even if fewer bytes were stored, which is how a truncated file is
    // imitated.
    Patch.PatchInfo.WaveSize = static_cast<uint32_t>(data.size());
    Patch.PatchInfo.SampleRate = rate;
    Patch.PatchInfo.ModeFlags = modes;
    Patch.WaveDataOffset = kDataOffset;
    ASSERT_EQ(dos::Open("WAVE.PAT", Patch.SourceFile), dos::kOk);
    ASSERT_EQ(dos::Seek(Patch.SourceFile, kDataOffset), dos::kOk);
  }

  void ExpectSourceClosed() {
    EXPECT_EQ(Patch.SourceFile, dos::kNoHandle);
    // All memory counts as free again while the voice may still be playing from it. The samples
    // stay in place until another download overwrites them, which is why tests can still read them
    // back.
    EXPECT_EQ(gus::FreeCardBytes(), gus::kCardMemoryBytes) << "the block is released";
  }

  harness::TempTree tree;
};

TEST_F(PlayWaveTest, EveryKindOfWaveformPlaysOnceAtHalfItsRate) {
  struct Case {
    const char* what;
    uint8_t modes;
    uint16_t rate;
    uint32_t samples;
  };
  // The rate is the one in the patch, twice what is played, and the length is in samples, so a
  // 16-bit case holds two bytes for each.
  const std::vector<Case> cases = {
      {"8-bit signed", 0x00, 22050, 10000},
      {"8-bit unsigned", 0x02, 22050, 10000},
      {"16-bit signed", 0x01, 44100, 6000},
      {"16-bit unsigned", 0x03, 16000, 3000},
      {"8-bit signed, looped: the loop is ignored", 0x04 | 0x08, 11025, 2000},
      {"odd rate", 0x00, 44101, 5000},
      {"8,000 samples per second", 0x00, 8000, 3000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Start({});
    std::vector<uint8_t> data = wave::Sine(c.samples, 9.5, c.modes);
    Open(data, c.rate, c.modes);
    PlayWave();
    ExpectSourceClosed();
    gus::VoiceView v = gus::InspectVoice(1);
    EXPECT_TRUE(v.playing);
    EXPECT_EQ(v.balance, 7);
    EXPECT_EQ(v.volumeRegister, gus::VolumeRegister(400));
    // The halving is an integer division: 44,101 becomes 22,050.
    EXPECT_EQ(v.frequencyControl, gus::FrequencyControl(c.rate / 2u, 44100));
    EXPECT_EQ(v.sixteenBit, (c.modes & 1) != 0);
    EXPECT_EQ(v.end - v.begin, data.size());

    // What reached the card: signed data unchanged; unsigned with the top bit of each sample
    // inverted (the high byte's, for 16-bit samples).
    std::vector<uint8_t> stored = gus::PeekCardMemory(v.begin, static_cast<uint32_t>(data.size()));
    EXPECT_EQ(stored, wave::AsSigned(data, c.modes));

    // The register holds the rate only in steps, so the expected length comes from the rate it
    // really gives. For 10,000 samples at 22,050 that is about 40,000 frames, and the rounding may
    // shift it by at most 1%.
    double rate = gus::PlaybackRate(v.frequencyControl, 44100);
    double expected = c.samples * 44100.0 / rate;
    EXPECT_NEAR(expected, 2.0 * c.samples * 44100.0 / c.rate, expected * 0.01);
    // The 5,000 extra frames run past the end, so the voice has stopped by the last check and any
    // surplus sound would be counted.
    std::vector<int16_t> frames = gus::RenderCapture(static_cast<size_t>(expected) + 5000);
    EXPECT_NEAR(double(wave::SoundingFrames(frames)), expected, 2.0);
    EXPECT_GT(wave::Correlation(wave::Left(frames), wave::BeforeEndRamp(wave::Resampled(
                                                        wave::Values(data, c.modes), rate, 44100))),
              0.999);
    EXPECT_FALSE(gus::InspectVoice(1).playing) << "stops at the end";
  }
}

TEST_F(PlayWaveTest, ANewWaveformCutsThePreviousOne) {
  // At 11,025 samples a second these would last 240,000 frames, so the voice is still sounding
  // when the second waveform arrives after 2,000. The second takes 4,000 x 4 = 16,000 frames; a
  // remainder of the first would raise that count.
  std::vector<uint8_t> first(60000, 0x50);
  Open(first, 22050, 0x00);
  PlayWave();
  gus::RenderCapture(2000);
  std::vector<uint8_t> second = wave::Sine(4000, 6, 0x00);
  Open(second, 22050, 0x00);
  PlayWave();
  std::vector<int16_t> frames = gus::RenderCapture(20000);
  EXPECT_NEAR(double(wave::SoundingFrames(frames)), 16000, 2.0);
  EXPECT_GT(wave::Correlation(wave::Left(frames), wave::BeforeEndRamp(wave::Resampled(
                                                      wave::Values(second, 0x00), 11025, 44100))),
            0.999);
}

TEST_F(PlayWaveTest, AWaveformLargerThan64000BytesPlaysWhole) {
  std::vector<uint8_t> data = wave::Sine(300'000, 50, 0x01);  // 600,000 bytes
  Open(data, 44100, 0x01);
  PlayWave();
  ExpectSourceClosed();
  // Nothing else is allocated, so the block starts at address 0. The samples are signed already
  // and arrive unchanged.
  EXPECT_EQ(gus::PeekCardMemory(0, 600'000), data);
  // At half of 44,100 each sample lasts two frames, so 300,000 samples fill 600,000 frames and the
  // rest must be silent.
  std::vector<int16_t> frames = gus::RenderCapture(700'000);
  EXPECT_NEAR(double(wave::SoundingFrames(frames)), 600'000, 2.0);
}

TEST_F(PlayWaveTest, AWaveformOfSizeZeroPlaysNothing) {
  // The file ends exactly where the samples would begin; PlayWave must still close it.
  Open({}, 22050, 0x00);
  PlayWave();
  ExpectSourceClosed();
  EXPECT_FALSE(gus::InspectVoice(1).playing);
  EXPECT_EQ(wave::SoundingFrames(gus::RenderCapture(1000)), 0u);
}

TEST_F(PlayWaveTest, NoRoomOnTheCardPlaysNothingAndSaysNothing) {
  uint32_t taken = 0;
  // Leaves 64 bytes free for a waveform of 1,000. The test keeps this block, so
  // ExpectSourceClosed, which wants all memory free, cannot be used here.
  ASSERT_TRUE(gus::AllocCardMemory(gus::kCardMemoryBytes - 64, taken));
  Open(wave::Sine(1000, 3, 0x00), 22050, 0x00);
  PlayWave();
  EXPECT_EQ(Patch.SourceFile, dos::kNoHandle);
  EXPECT_FALSE(gus::InspectVoice(1).playing);
  EXPECT_EQ(harness::RowText(crt::Screen(), 1), std::string(80, ' '));
}

TEST_F(PlayWaveTest, AShortFileIsAReadErrorWithExitCodeOne) {
  // The patch data promises 1,000 bytes and the file holds 999, so the read comes up one short.
  Open(wave::Sine(1000, 3, 0x00), 22050, 0x00, 999);
  crt::TextColor(6);
  crt::GotoXY(3, 4);
  // The read error ends the program. RunProgram turns that into an exit code and runs the exit
  // hooks, so the card is already closed when the checks start.
  int code = dos::RunProgram([] { PlayWave(); });
  EXPECT_EQ(code, 1);
  const std::string message = "File Read error: WAVE.PAT";
  EXPECT_EQ(harness::TextAt(crt::Screen(), 3, 4, static_cast<int>(message.size())), message);
  EXPECT_EQ(harness::FgAt(crt::Screen(), 3, 4), 6);
  EXPECT_EQ(crt::Screen().curY, 5) << "a line end follows";
  EXPECT_FALSE(gus::InspectVoice(1).playing);
  EXPECT_FALSE(gus::CardIsOpen()) << "the exit hook closed the card";
}

TEST_F(PlayWaveTest, AnUnsignalledDownloadIsADownloadError) {
  // Each value differs from the card's jumpers in one setting, DMA 5 or IRQ 7. The port is right,
  // so StartCard succeeds and the fault appears only when the download waits for its signal.
  for (const char* ultrasnd : {"220,5,5,11,5", "220,1,1,7,7"}) {
    SCOPED_TRACE(ultrasnd);
    gus::ModelSetup setup;
    setup.downloadTimeout = 50ms;
    Start(setup, ultrasnd);
    Open(wave::Sine(1000, 3, 0x00), 22050, 0x00);
    // The window starts at screen row 3, so its row 10 is screen row 12. The message at row 3
    // shows that the window was cleared but stayed in force.
    crt::Window(1, 3, 80, 25);
    crt::GotoXY(10, 10);
    crt::Write("detail screen");
    // The exception is caught here and not by RunProgram, so the exit hooks have not run yet and
    // the memory and voice are checked before the card is closed.
    try {
      PlayWave();
      ADD_FAILURE() << "PlayWave returned";
    } catch (const dos::ProgramEnd& end) {
      EXPECT_EQ(end.code, 1);
      EXPECT_FALSE(end.runtimeError);
    }
    EXPECT_EQ(gus::FreeCardBytes(), gus::kCardMemoryBytes) << "the block is released";
    EXPECT_FALSE(gus::InspectVoice(1).playing);
    const crt::ScreenState& s = crt::Screen();
    const std::string message = "Error downloading to GUS.";
    EXPECT_EQ(harness::TextAt(s, 1, 3, static_cast<int>(message.size())), message);
    EXPECT_EQ(harness::RowText(s, 12), std::string(80, ' ')) << "the window was cleared";
    EXPECT_EQ(s.curY, 4);
    dos::RunExitHooks();
    EXPECT_FALSE(gus::CardIsOpen());
  }
}

TEST_F(PlayWaveTest, TheDefaultWaitGivesUpAfterAboutTwoSeconds) {
  // IRQ 5 is not the card's, so the signal never comes, and the default timeout applies because
  // the setup leaves it alone.
  Start({}, "220,1,1,5,5");
  Open(wave::Sine(1000, 3, 0x00), 22050, 0x00);
  auto start = std::chrono::steady_clock::now();
  int code = dos::RunProgram([] { PlayWave(); });
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(code, 1);
  EXPECT_GE(waited, 1900ms);
  EXPECT_LT(waited, 10s) << "never a hang";
}

}  // namespace

// The largest waveform of Debian's freepats: 756,270 bytes of 16-bit samples, far beyond the
// 64,000 bytes of a fixed work buffer, played whole.
TEST(PlayWaveFreepats, TheLargestWaveformPlaysWhole) {
  const std::filesystem::path source = "/usr/share/midi/freepats/Tone_000/014_Tubular_Bells.pat";
  if (!std::filesystem::exists(source)) GTEST_SKIP() << "freepats is not installed";
  harness::TempTree tree;
  std::filesystem::copy_file(source, tree.root() / "BELLS.PAT");
  dos::MachineConfig config;
  config.drives['C'] = dos::Drive{tree.root().string()};
  config.startHostDir = tree.root().string();
  config.args = {(tree.root() / "TORVEK.EXE").string()};
  config.env["ULTRASND"] = "220,1,1,11,5";
  harness::Fresh(config);
  StartCard();
  ASSERT_FALSE(Card.CardUnavailable);
  Selector.FileList[0].Name = "BELLS.PAT";
  Selector.CurrentIndex = 0;
  SelectPatch("BELLS.PAT");
  Patch.WaveDataOffset = patchfile::kFirstWaveDataAt;
  // Here size, rate and mode come from the file's own header and are not filled in by the test.
  OpenPatch();
  ASSERT_FALSE(Patch.LastOpenRejected);
  // The numbers below hold for this very file, so a different one in its place must stop the test
  // here.
  ASSERT_EQ(Patch.PatchInfo.WaveSize, 756'270u);
  ASSERT_EQ(Patch.PatchInfo.ModeFlags & 0x03, 0x01) << "16-bit signed";
  ASSERT_EQ(dos::Open("BELLS.PAT", Patch.SourceFile), dos::kOk);
  ASSERT_EQ(dos::Seek(Patch.SourceFile, Patch.WaveDataOffset), dos::kOk);
  PlayWave();
  EXPECT_EQ(Patch.SourceFile, dos::kNoHandle);

  std::ifstream in(source, std::ios::binary);
  // The extra parentheses keep this from being parsed as a function declaration. Reading the
  // source directly gives a reference that does not pass through the DOS layer.
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  std::vector<uint8_t> data(bytes.begin() + patchfile::kFirstWaveDataAt,
                            bytes.begin() + patchfile::kFirstWaveDataAt + 756'270);
  gus::VoiceView v = gus::InspectVoice(1);
  EXPECT_EQ(v.end - v.begin, 756'270u);
  EXPECT_EQ(gus::PeekCardMemory(v.begin, 756'270), data);
  // 378,135 samples at 44,100 played at 22,050: two frames a sample.
  std::vector<int16_t> frames = gus::RenderCapture(756'270);
  // After exactly the last sample's frames the voice still counts as playing; one more frame,
  // silent on left and right, ends it.
  EXPECT_TRUE(gus::InspectVoice(1).playing);
  EXPECT_EQ(gus::RenderCapture(1), (std::vector<int16_t>{0, 0}));
  EXPECT_FALSE(gus::InspectVoice(1).playing);
  EXPECT_GT(wave::Correlation(wave::Left(frames), wave::BeforeEndRamp(wave::Resampled(
                                                      wave::Values(data, 0x01), 22050, 44100))),
            0.999);
  // There is no fixture here to do this in a TearDown.
  dos::RunExitHooks();
  crt::Done();
}
