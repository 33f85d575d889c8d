// The instrument exports: the sampler model against the patch format's rules (table cases over
// generated patches), and the files against the real readers and players: libsndfile,
// FluidSynth, Polyphone and TiMidity++. A test whose tool is missing is skipped.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <thread>

#include "harness/harness.h"
#include "instrument/bank.h"
#include "instrument/outputs.h"
#include "instrument/players.h"
#include "instrument/report.h"
#include "instrument/writers.h"
#include "patchgen.h"

namespace {

namespace fs = std::filesystem;
using players::Have;
using players::Sh;

constexpr const char* kFreepats = "/usr/share/midi/freepats";

inst::PatchImage Image(const patchgen::PatchSpec& spec) {
  inst::PatchImage img;
  const std::string why = inst::ReadPatchImage(patchgen::Build(spec), img);
  EXPECT_EQ(why, "");
  return img;
}

patchgen::WaveSpec Wave8(std::vector<uint8_t> data, uint8_t modes = 0) {
  patchgen::WaveSpec w;
  w.data = std::move(data);
  w.modes = modes;
  return w;
}

patchgen::PatchSpec OneWave(const patchgen::WaveSpec& w) {
  patchgen::PatchSpec p;
  p.description = "test";
  p.waves = {w};
  return p;
}

// A patch of the kinds that need care: a 16-bit looped waveform with a fractional loop, an
// 8-bit bidirectional one, a backward one and an unlooped one, each on its own keys.
patchgen::PatchSpec Mixed() {
  patchgen::PatchSpec p;
  p.description = "mixed kinds";
  p.instrumentName = "mixed";
  auto wave = [](uint8_t modes, uint32_t lo, uint32_t hi, uint32_t root, uint32_t samples) {
    patchgen::WaveSpec w;
    w.modes = modes;
    w.data = patchgen::Sine(samples, samples / 100.0, modes);
    const uint32_t bytes = (modes & 1) ? 2 : 1;
    w.loopStart = samples / 2 * bytes;
    w.loopEnd = (samples / 2 + 400) * bytes;
    w.lowFrequency = lo;
    w.highFrequency = hi;
    w.rootFrequency = root;
    w.sampleRate = 44100;
    w.envOffsets = {246, 246, 246, 0, 0, 0};
    w.envelopeRates = std::array<uint8_t, 6>{63, 63, 63, 0x8d, 63, 63};
    return w;
  };
  // 100 cycles of 441 Hz in 10,000 samples at 44.1 kHz; roots stated as 441 Hz.
  p.waves.push_back(wave(0x65, 8176, 261626, 441000, 10000));
  p.waves.back().fractions = 0x80;
  p.waves.push_back(wave(0x6C, 261627, 523251, 441000, 10000));
  p.waves.push_back(wave(0x75, 523252, 1046502, 441000, 10000));
  p.waves.push_back(wave(0x41, 1046503, 12543854, 441000, 10000));
  return p;
}

// --- The model -------------------------------------------------------------------------------

TEST(InstrumentModel, DamagedPatchesAreRefusedWithAReason) {
  struct Case {
    const char* what;
    std::function<void(patchgen::PatchSpec&)> damage;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"bad magic", [](auto& p) { p.magic[8] = 'X'; }, "bad magic"},
      {"no waveforms counted", [](auto& p) { p.waveCountField = 0; }, "counts no waveforms"},
      {"data past the end", [](auto& p) { p.waves[0].sizeField = 1000000; },
       "run past the end of the file"},
      {"more waveforms counted than stored", [](auto& p) { p.waveCountField = 2; },
       "waveform 2: its header lies past the end"},
  };
  for (const Case& c : cases) {
    patchgen::PatchSpec p = OneWave(Wave8(patchgen::Sine(500, 5, 0)));
    c.damage(p);
    inst::PatchImage img;
    EXPECT_NE(inst::ReadPatchImage(patchgen::Build(p), img).find(c.reason), std::string::npos)
        << c.what;
  }
  inst::PatchImage img;
  EXPECT_NE(inst::ReadPatchImage({'G', 'F'}, img).find("shorter than the patch headers"),
            std::string::npos);
}

TEST(InstrumentModel, KeysFollowTheFrequencyRangesAndGapsGoToTheNearestRoot) {
  patchgen::PatchSpec p;
  patchgen::WaveSpec low = Wave8(patchgen::Sine(500, 5, 0)), high = low;
  low.lowFrequency = 8176, low.highFrequency = 261626,
  low.rootFrequency = 130813;  // up to C4, root C3
  high.lowFrequency = 329628, high.highFrequency = 12543854,
  high.rootFrequency = 523251;  // from E4, root C5
  p.waves = {low, high};
  const inst::Instrument in = inst::BuildInstrument(Image(p));
  ASSERT_EQ(in.regions.size(), 2u);
  // C#4 to D#4 lie in neither range and are nearer C3's root than C5's.
  EXPECT_EQ(in.regions[0].lokey, 0);
  EXPECT_EQ(in.regions[0].hikey, 63);
  EXPECT_EQ(in.regions[0].rootKey, 48);
  EXPECT_EQ(in.regions[1].lokey, 64);
  EXPECT_EQ(in.regions[1].hikey, 127);
  EXPECT_EQ(in.regions[1].rootKey, 72);
  EXPECT_NEAR(in.regions[1].tune, 0, 0.05);
}

TEST(InstrumentModel, PitchFromTheRootAndTheScaleFactor) {
  struct Case {
    uint32_t root;
    uint16_t scaleFactor;
    int rootKey, keytrack;
    double tune;  // cents at the root key
  } cases[] = {
      {440000, 1024, 69, 100, 0},
      {static_cast<uint32_t>(440000 * std::pow(2.0, 0.3 / 12)), 1024, 69, 100,
       -30},                        // 30 cents sharp
      {440000, 0, 69, 0, -900},     // every key sounds the scale frequency, middle C
      {440000, 512, 69, 50, -450},  // half a semitone per key from middle C
  };
  for (const auto& c : cases) {
    patchgen::WaveSpec w = Wave8(patchgen::Sine(500, 5, 0));
    w.rootFrequency = c.root;
    w.scaleFactor = c.scaleFactor;
    const inst::Instrument in = inst::BuildInstrument(Image(OneWave(w)));
    ASSERT_EQ(in.regions.size(), 1u);
    const inst::Region& r = in.regions[0];
    EXPECT_EQ(r.rootKey, c.rootKey) << c.root;
    EXPECT_EQ(r.keytrack, c.keytrack) << c.scaleFactor;
    EXPECT_NEAR(r.tune, c.tune, 0.5) << c.root << " " << c.scaleFactor;
  }
}

TEST(InstrumentModel, KeyTrackingThatIsNotWholeCentsStaysWithinACentOnEveryKey) {
  // 1000/1024 of a semitone a key is 97.66 cents; 1500/1024 is 146.48.
  for (int factor : {1000, 1500, 1100}) {
    patchgen::WaveSpec w = Wave8(patchgen::Sine(500, 5, 0));
    w.scaleFactor = static_cast<uint16_t>(factor);
    w.scaleFreq = 60;
    w.rootFrequency = 261626;
    const inst::Instrument in = inst::BuildInstrument(Image(OneWave(w)));
    ASSERT_FALSE(in.regions.empty());
    EXPECT_LT(in.regions.size(), 40u) << factor;
    int next = 0;
    for (const inst::Region& r : in.regions) {
      EXPECT_EQ(r.lokey, next) << factor;
      next = r.hikey + 1;
      for (int k = r.lokey; k <= r.hikey; ++k) {
        // As TiMidity++ computes it: key frequencies in whole milli-Hz, then the factor.
        const double key = std::round(440000.0 * std::pow(2.0, (k - 69) / 12.0));
        const double milliHz =
            std::round(key * std::pow(2.0, (k - 60) * (factor - 1024) / 12288.0));
        const double want = 1200 * std::log2(milliHz / 261626);
        // As the writers keep it: the tune in whole cents.
        const double got = std::round(r.tune) + r.keytrack * (k - r.rootKey);
        EXPECT_NEAR(got, want, 1.01) << "factor " << factor << " key " << k;
      }
    }
    EXPECT_EQ(next, 128) << factor;
  }
}

TEST(InstrumentModel, LoopsBidirectionalUnrolledBackwardReversedFractionsKept) {
  std::vector<uint8_t> ramp;
  for (int i = 0; i < 10; ++i) ramp.push_back(static_cast<uint8_t>(i));  // 8-bit signed 0..9
  auto sample = [&](uint8_t modes, uint32_t ls, uint32_t le, uint8_t fractions = 0) {
    patchgen::WaveSpec w = Wave8(ramp, modes);
    w.loopStart = ls;
    w.loopEnd = le;
    w.fractions = fractions;
    const inst::Instrument in = inst::BuildInstrument(Image(OneWave(w)));
    EXPECT_EQ(in.samples.size(), 1u);
    return in.samples.at(0);
  };
  auto values = [](const inst::Sample& s) {
    std::vector<int> v;
    for (int16_t x : inst::AllFrames(s)) v.push_back(x / 256);
    return v;
  };
  // Forward to the loop end and back, turning at each end as TiMidity++ does: a period of
  // twice the loop's length, then the rest.
  const inst::Sample bidi = sample(0x4C, 2, 6);
  EXPECT_EQ(values(bidi), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 5, 4, 3, 6, 7, 8, 9}));
  EXPECT_EQ(bidi.loopStart, 2u);
  EXPECT_EQ(bidi.loopEnd, 10u);
  // A ping-pong loop 4.5 frames long: a period of 9 frames, read between the stored ones.
  const inst::Sample bidiHalf = sample(0x4C, 2, 6, 0x80);
  EXPECT_EQ(bidiHalf.loopEnd - bidiHalf.loopStart, 9u);
  EXPECT_EQ(values(bidiHalf)[bidiHalf.loopStart + 4], 6);
  // A ping-pong loop 4.25 frames long: two periods make 17 frames.
  EXPECT_EQ(sample(0x4C, 2, 6, 0x40).loopEnd - sample(0x4C, 2, 6, 0x40).loopStart, 17u);
  // The whole waveform reversed, the loop mirrored.
  const inst::Sample back = sample(0x54, 2, 6);
  EXPECT_EQ(values(back), (std::vector<int>{9, 8, 7, 6, 5, 4, 3, 2, 1, 0}));
  EXPECT_EQ(back.loopStart, 4u);
  EXPECT_EQ(back.loopEnd, 8u);
  // A loop 4.5 frames long: two turns make 9 whole frames.
  const inst::Sample half = sample(0x44, 2, 6, 0x80);
  EXPECT_EQ(half.loopEnd - half.loopStart, 9u);
  EXPECT_EQ(values(half)[half.loopStart], 2);
  // A loop outside the data plays unlooped.
  EXPECT_FALSE(sample(0x44, 4, 40).looped);
}

TEST(InstrumentModel, EnvelopeLoopAndPanAsTheSynthesizerPlaysThem) {
  patchgen::WaveSpec w = Wave8(patchgen::Sine(5000, 50, 0), 0x64);
  w.loopStart = 1000;
  w.loopEnd = 3000;
  w.envelopeRates = std::array<uint8_t, 6>{63, 63, 63, 0x8d, 63, 63};
  w.envOffsets = {246, 246, 246, 0, 0, 0};
  w.balance = 0;
  inst::Region r = inst::BuildInstrument(Image(OneWave(w))).regions.at(0);
  // Release: 246 levels at 13 x 8 / 8192 levels a sample, a 36 dB fall, and the voice ends
  // there: the sampler's one slope reaches 40 dB down then (as a 96 dB time).
  EXPECT_NEAR(r.env.release, 246 / (13 * 8 / 8192.0 * 44100) * 96 / 40, 0.01);
  EXPECT_NEAR(r.env.attack, 246 / (63 * 512 / 8192.0 * 44100), 1e-4);
  EXPECT_EQ(r.env.sustainDb, 0);
  EXPECT_EQ(r.loop, inst::LoopMode::Continuous);
  EXPECT_EQ(r.pan, -100);  // TiMidity++ plays balance 0 hard left

  // All rates at their maximum: the player takes the envelope out; the loop holds until the
  // key is let go. TiMidity++ plays the note from a copy resampled to its pitch (2,000 frames
  // at half speed: 4,000 of the output), which ends with the loop pass under way: 40 dB down
  // half a pass after the release, on average.
  w.envelopeRates = std::array<uint8_t, 6>{63, 63, 63, 63, 63, 63};
  w.balance = 15;
  r = inst::BuildInstrument(Image(OneWave(w))).regions.at(0);
  EXPECT_EQ(r.loop, inst::LoopMode::UntilRelease);
  EXPECT_NEAR(r.env.release, 4000 / 2 / 44100.0 * 96 / 40, 1e-3);
  EXPECT_EQ(r.pan, 100);
  // A loop shorter than 1,024 frames of the output is repeated past that in the copy, and one
  // turn more: 100 frames at half speed, 200 of the output, 7 turns.
  patchgen::WaveSpec shortLoop = w;
  shortLoop.loopEnd = 1100;
  r = inst::BuildInstrument(Image(OneWave(shortLoop))).regions.at(0);
  EXPECT_NEAR(r.env.release, 7 * 200 / 2 / 44100.0 * 96 / 40, 1e-3);
  // Under a vibrato, or with a ping-pong loop, there is no such copy: the data plays out.
  patchgen::WaveSpec vibrato = w, pingPong = w;
  vibrato.vibrato = {0, 60, 32};
  pingPong.modes |= 0x08;
  for (const auto& v : {vibrato, pingPong}) {
    r = inst::BuildInstrument(Image(OneWave(v))).regions.at(0);
    EXPECT_EQ(r.loop, inst::LoopMode::UntilRelease);
    EXPECT_GE(r.env.release, 50);
  }

  // A drum plays once, on its own key, whatever its loop.
  inst::ToneOptions drum;
  drum.drum = true;
  drum.drumKey = 38;
  const inst::Instrument d = inst::BuildInstrument(Image(OneWave(w)), drum);
  ASSERT_EQ(d.regions.size(), 1u);
  EXPECT_EQ(d.regions[0].lokey, 38);
  EXPECT_EQ(d.regions[0].hikey, 38);
  EXPECT_EQ(d.regions[0].loop, inst::LoopMode::None);
  EXPECT_EQ(d.regions[0].keytrack, 0);
}

// The left-right level difference in dB that FluidSynth's sine law gives a SoundFont pan of
// `thousandths` (-500 left .. 500 right).
double SineLawDifferenceDb(double thousandths) {
  const double c = std::round(thousandths);
  return 20 *
         std::log10(std::sin((500 - c) / 1001 * M_PI / 2) / std::sin((500 + c) / 1001 * M_PI / 2));
}

TEST(InstrumentModel, ReleaseAndDecayMeetTiMidityWhereItsStagesBend) {
  // A pad: released from full level, a quick stage to 100 (21.4 dB), a slow one to 50 (18.1 dB
  // more), then the rest at once. TiMidity++ is 40 dB down after the second stage's 99 %: the
  // single slope is to be there then, not at the average of the three.
  patchgen::WaveSpec w = Wave8(patchgen::Sine(5000, 50, 0), 0x64);
  w.loopStart = 1000;
  w.loopEnd = 3000;
  w.envelopeRates = std::array<uint8_t, 6>{63, 63, 63, 0xD4, 0xCA, 63};
  w.envOffsets = {245, 245, 245, 100, 50, 0};
  const inst::Envelope pad = inst::BuildInstrument(Image(OneWave(w))).regions.at(0).env;
  // A stage is held to 20 ms before its rate is scaled by the level it starts from over the
  // first target: the last, from 50, takes 20 ms x 245 / 50.
  const double stage3 = 145 / (20 / 8192.0 * 44100),
               stage4 = 50 / (10 / 8192.0 * 44100 * 100 / 245), stage5 = 0.02 * 245 / 50;
  const double drop3 = 36.12 * 145 / 245, drop4 = 36.12 / 2;
  const double to40 = stage3 + stage4 + stage5 * (40 - drop3 - drop4) / 36.12;
  EXPECT_NEAR(pad.release * 40 / 96, to40, 0.02 * to40);
  // A pluck let go after its decay to 20: three quick stages (to 10, 5 and 0), each 20 ms
  // scaled by 245 over the level it starts from, so 0.25, 0.49 and 0.98 s; 18 dB, 18 dB, then
  // the rest.
  w.envelopeRates = std::array<uint8_t, 6>{63, 0x8A, 0xCA, 63, 63, 63};
  w.envOffsets = {245, 150, 20, 10, 5, 0};
  const inst::Envelope pluck = inst::BuildInstrument(Image(OneWave(w))).regions.at(0).env;
  const double pluckTo40 =
      0.02 * 245 / 20 + 0.02 * 245 / 10 + 0.02 * 245 / 5 * (40 - 36.12) / 36.12;
  EXPECT_NEAR(pluck.release * 40 / 96, pluckTo40, 0.02 * pluckTo40);
  // A piano: a quick fall to 200, then a slow one to 60 that a 3 s note does not finish. The
  // decay's slope has the level right at 3 s.
  w.envelopeRates = std::array<uint8_t, 6>{63, 0x9E, 0xC4, 0x5E, 0x94, 63};
  w.envOffsets = {250, 200, 60, 20, 5, 0};
  const inst::Envelope piano = inst::BuildInstrument(Image(OneWave(w))).regions.at(0).env;
  const double first = 50 / (30 * 8 / 8192.0 * 44100);
  const double levelAt3 = 200 - (3 - first) * (4 / 8192.0 * 44100);
  const double dbAt3 =
      inst::EnvelopeLevelDb(static_cast<int>(levelAt3)) - inst::EnvelopeLevelDb(250);
  // The sampler's decay falls 96 dB in its time, from the end of the attack.
  EXPECT_NEAR(-(3 - piano.attack) * 96 / piano.decay, dbAt3, 0.2);
}

TEST(InstrumentModel, PanGivesTiMidityLevelDifferenceUnderTheSineLaw) {
  struct Case {
    int balance;  // -1: the bank's pan= instead
    int bankPan;
    double timidityDb;  // TiMidity++'s left over right
  } cases[] = {
      {1, -1, 22.49}, {2, -1, 15.76}, {3, -1, 11.46}, {4, -1, 8.10},    {5, -1, 5.20},
      {6, -1, 2.55},  {7, -1, 0},     {9, -1, -2.55}, {13, -1, -15.76}, {-1, 25, 12.75},
  };
  for (const Case& c : cases) {
    patchgen::WaveSpec w = Wave8(patchgen::Sine(500, 5, 0));
    inst::ToneOptions tone;
    if (c.balance >= 0) w.balance = static_cast<uint8_t>(c.balance);
    if (c.bankPan >= 0) tone.pan = c.bankPan;
    const inst::Region r = inst::BuildInstrument(Image(OneWave(w)), tone).regions.at(0);
    // The SoundFont keeps the pan in thousandths, the SFZ in hundredths.
    EXPECT_NEAR(SineLawDifferenceDb(r.pan * 5), c.timidityDb, 0.1)
        << "balance " << c.balance << " pan " << c.bankPan;
  }
}

TEST(InstrumentModel, ReportNamesEveryFieldCarriedOrLost) {
  const inst::Instrument in = inst::BuildInstrument(Image(Mixed()));
  const inst::ReportTotals t = inst::Totals(in);
  EXPECT_EQ(t.waves, 4);
  for (const inst::WaveReport& w : in.report) {
    std::multiset<inst::WaveField> fields;
    for (const auto& f : w.fields) fields.insert(f.field);
    for (const patchfile::WaveFieldInfo& f : patchfile::kWaveFields)
      EXPECT_EQ(fields.count(f.field), 1u) << "waveform " << w.wave << " " << f.name;
  }
  const nlohmann::json j = inst::ReportJson(in);
  EXPECT_EQ(j["waveforms"].size(), 4u);
  EXPECT_TRUE(j["waveforms"][0]["lost"].contains("tune"));
  EXPECT_EQ(inst::ReportSummary(t), "4 waveforms, " + std::to_string(t.carried) +
                                        " fields carried, " + std::to_string(t.lost) + " lost");
}

// --- The files -------------------------------------------------------------------------------

class InstrumentFiles : public ::testing::Test {
 protected:
  harness::TempTree tree;
  fs::path Write(const patchgen::PatchSpec& spec, const std::string& stem,
                 inst::InstrumentKind kind) {
    const inst::PatchImage img = Image(spec);
    const inst::Instrument in = inst::BuildInstrument(img);
    EXPECT_EQ(
        inst::WriteOutputs(tree.root().string(), inst::PlanInstrument(img, in, stem, kind), false),
        "");
    return tree.root();
  }
};

TEST_F(InstrumentFiles, SampleWavsShowTheirLoopAndBaseNoteInSndfileInfo) {
  if (!Have("sndfile-info")) GTEST_SKIP() << "no sndfile-info";
  Write(Mixed(), "mixed", inst::InstrumentKind::Sample);
  struct Want {
    const char* file;
    const char* mode;
    const char* bits;
  } wants[] = {{"mixed-01.sample.wav", "fwd", "16"},
               {"mixed-02.sample.wav", "alt", "8"},
               {"mixed-03.sample.wav", "back", "16"},
               {"mixed-04.sample.wav", nullptr, "16"}};
  for (const Want& w : wants) {
    const auto [st, out] =
        Sh("sndfile-info --instrument '" + (tree.root() / w.file).string() + "'");
    EXPECT_EQ(st, 0) << out;
    // 441 Hz is A4 and 4 cents: the base note 69.
    EXPECT_NE(out.find("Base note   : 69"), std::string::npos) << w.file << "\n" << out;
    const std::string plain = Sh("sndfile-info '" + (tree.root() / w.file).string() + "'").second;
    EXPECT_NE(plain.find("Sample Rate : 44100"), std::string::npos) << plain;
    EXPECT_NE(plain.find(std::string("Bit Width     : ") + w.bits + "\n"), std::string::npos)
        << w.file << "\n"
        << plain;
    if (w.mode) {
      EXPECT_NE(out.find(std::string("Mode : ") + w.mode), std::string::npos) << w.file << "\n"
                                                                              << out;
      EXPECT_NE(out.find("Start :   5000   End :   5400"), std::string::npos) << w.file << "\n"
                                                                              << out;
    } else {
      EXPECT_NE(out.find("Loop points : 0"), std::string::npos) << out;
    }
  }
  // The smpl chunk's fields: unity note 69, 4 cents as a fraction, the end fraction of 8/16.
  std::ifstream in(tree.root() / "mixed-01.sample.wav", std::ios::binary);
  const std::vector<uint8_t> b{std::istreambuf_iterator<char>(in),
                               std::istreambuf_iterator<char>()};
  const std::string text(b.begin(), b.end());
  const size_t smpl = text.find("smpl");
  ASSERT_NE(smpl, std::string::npos);
  auto u32 = [&b](size_t at) {
    return static_cast<uint32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16 |
                                 uint32_t(b[at + 3]) << 24);
  };
  EXPECT_EQ(u32(smpl + 8 + 12), 69u);
  EXPECT_NEAR(u32(smpl + 8 + 16) / 4294967296.0 * 100, 1200 * std::log2(441.0 / 440), 0.01);
  EXPECT_EQ(u32(smpl + 8 + 36 + 16), 0x80000000u);
}

TEST_F(InstrumentFiles, ASampleWavPitchedBelowItsKeyIsExactInItsSmplChunkAlone) {
  // 438 Hz lies 7.9 cents below A4: the smpl chunk says G#4 and 92.1 cents, the inst chunk A4
  // and +8 cents.
  patchgen::WaveSpec w = Wave8(patchgen::Sine(500, 5, 0));
  w.rootFrequency = 438000;
  const inst::PatchImage img = Image(OneWave(w));
  const std::vector<uint8_t> b =
      inst::BuildWav(inst::SampleWav(img.waves[0], inst::BuildInstrument(img), 1));
  const std::string text(b.begin(), b.end());
  auto u32 = [&b](size_t at) {
    return static_cast<uint32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16 |
                                 uint32_t(b[at + 3]) << 24);
  };
  const size_t smpl = text.find("smpl"), instChunk = text.find("inst");
  ASSERT_NE(smpl, std::string::npos);
  ASSERT_NE(instChunk, std::string::npos);
  EXPECT_EQ(u32(smpl + 8 + 12), 68u);
  EXPECT_NEAR(u32(smpl + 8 + 16) / 4294967296.0 * 100, 100 + 1200 * std::log2(438.0 / 440), 0.01);
  EXPECT_EQ(b[instChunk + 8], 69);
  EXPECT_EQ(static_cast<int8_t>(b[instChunk + 9]), 8);
  if (!Have("sndfile-info")) GTEST_SKIP() << "no sndfile-info";
  const fs::path wav = tree.File("below.wav", b);
  const std::string out = Sh("sndfile-info --instrument '" + wav.string() + "'").second;
  EXPECT_NE(out.find("Base note   : 68"), std::string::npos) << out;
}

TEST_F(InstrumentFiles, FluidSynthLoadsTheSoundFontWithoutAWarningAndPlaysEveryWaveform) {
  if (!Have("fluidsynth")) GTEST_SKIP() << "no fluidsynth";
  Write(Mixed(), "mixed", inst::InstrumentKind::Sf2);
  for (int key : {48, 66, 80, 100}) {  // one key of each waveform
    const std::string mid = (tree.root() / "n.mid").string(),
                      wav = (tree.root() / "n.wav").string();
    players::WriteNoteMidi(mid, 0, key, 0.5, 0.2);
    auto [st, out] = Sh("fluidsynth -ni -R 0 -C 0 -F '" + wav + "' '" +
                        (tree.root() / "mixed.sf2").string() + "' '" + mid + "'");
    EXPECT_EQ(st, 0);
    // A one-instrument font has no drum kit, and FluidSynth says so for the drum channel: a
    // notice about the MIDI channels, not about the font.
    const std::string drums =
        "fluidsynth: warning: No preset found on channel 9 [bank=128 prog=0]\n";
    if (const size_t at = out.find(drums); at != std::string::npos) out.erase(at, drums.size());
    EXPECT_EQ(out.find("warning"), std::string::npos) << out;
    EXPECT_EQ(out.find("error"), std::string::npos) << out;
    players::Audio a;
    ASSERT_TRUE(players::ReadWav(wav, a));
    const auto e = players::RmsEnvelope(a, 0.05);
    ASSERT_GT(e.size(), 4u);
    // The unlooped waveform plays for a short while only: the loudest of the first windows.
    EXPECT_GT(*std::max_element(e.begin(), e.begin() + 3), 0.005) << "key " << key << " is silent";
  }
}

// The generators of a SoundFont's first instrument zone, by operator.
std::map<uint16_t, int16_t> FirstZoneGenerators(const std::vector<uint8_t>& sf2) {
  const std::string text(sf2.begin(), sf2.end());
  std::map<uint16_t, int16_t> gens;
  const size_t at = text.find("igen");
  if (at == std::string::npos) return gens;
  for (size_t p = at + 8; p + 4 <= sf2.size(); p += 4) {
    const auto op = static_cast<uint16_t>(sf2[p] | sf2[p + 1] << 8);
    gens[op] = static_cast<int16_t>(sf2[p + 2] | sf2[p + 3] << 8);
    if (op == 53) break;  // the sample ends the zone
  }
  return gens;
}

TEST_F(InstrumentFiles, SoundFontAttenuationAndLfoDepthsPlayAsTiMidityInFluidSynth) {
  patchgen::WaveSpec w = Wave8(patchgen::Sine(5000, 50, 0), 0x64);
  w.loopStart = 1000;
  w.loopEnd = 3000;
  w.envelopeRates = std::array<uint8_t, 6>{63, 63, 63, 0x8d, 63, 63};
  w.envOffsets = {246, 246, 246, 0, 0, 0};
  w.tremolo = {0, 60, 100};
  w.vibrato = {0, 60, 40};
  inst::ToneOptions tone;
  tone.amp = 60;
  const inst::Instrument in = inst::BuildInstrument(Image(OneWave(w)), tone);
  const inst::Region& r = in.regions.at(0);
  // The amplitude swings by 1 +- 100/1024: half that swing in dB is the sine's depth.
  EXPECT_NEAR(r.tremolo.depth, 10 * std::log10((1 + 100 / 1024.0) / (1 - 100 / 1024.0)), 1e-9);
  EXPECT_NEAR(r.vibrato.depth, 62.5, 1e-9);
  const auto gens = FirstZoneGenerators(inst::BuildSf2("t", {{"t", 0, 0, {&in}}}));
  // FluidSynth takes 0.4 of initialAttenuation (48): 60 % is -4.44 dB, 111 cB over 0.4.
  EXPECT_EQ(gens.at(48), 111);
  // The triangle LFOs (vibLfoToPitch 6, modLfoToVolume 13) keep the sine's RMS depth.
  EXPECT_EQ(gens.at(6), std::lround(r.vibrato.depth * std::sqrt(1.5)));
  EXPECT_EQ(gens.at(13), std::lround(r.tremolo.depth * 10 * std::sqrt(1.5)));
  // The envelope holds below full by the tremolo's rise (sustainVolEnv 37, in FluidSynth's
  // 0.096 dB), reached at once (decayVolEnv 36: 20 ms for the rise).
  const double rise = r.tremolo.depth * std::sqrt(1.5);
  EXPECT_EQ(gens.at(37), std::lround(rise / 0.096));
  EXPECT_NEAR(std::exp2(gens.at(36) / 1200.0) * rise / 96, 0.02, 0.001);
  // The SFZ's vibrato depth is whole cents, which Polyphone reads (a fraction reads as 0).
  EXPECT_NE(inst::BuildSfz(in, {"s.wav"}, "").find(" pitchlfo_depth=63 "), std::string::npos);

  if (!Have("fluidsynth")) GTEST_SKIP() << "no fluidsynth";
  // amp=50 against no amp= in FluidSynth: TiMidity++'s 6 dB.
  tree.File("p.pat", patchgen::Build(OneWave(w)));
  const std::string cfgText = "dir " + tree.root().string() + "\nbank 0\n0 p\n1 p amp=50\n";
  const fs::path cfg = tree.File("b.cfg", std::vector<uint8_t>(cfgText.begin(), cfgText.end()));
  inst::BankConfig c;
  ASSERT_EQ(inst::ReadBankConfig(cfg.string(), c), "");
  const inst::BankResult bank =
      inst::BuildBank(c, inst::InstrumentKind::Sf2, (tree.root() / "b.sf2").string());
  ASSERT_EQ(inst::WriteOutputs(tree.root().string(), bank.files, false), "");
  double level[2] = {0, 0};
  for (int program : {0, 1}) {
    const std::string mid = (tree.root() / "n.mid").string(),
                      wav = (tree.root() / "n.wav").string();
    players::WriteNoteMidi(mid, program, 60, 1.0, 0.1);
    fs::remove(wav);
    ASSERT_TRUE(players::RenderFluid((tree.root() / "b.sf2").string(), mid, wav));
    players::Audio a;
    ASSERT_TRUE(players::ReadWav(wav, a));
    level[program] = players::LevelDb(a, 0.2, 0.9);
  }
  EXPECT_NEAR(level[1] - level[0], -6.02, 0.3);
}

TEST_F(InstrumentFiles, PolyphoneConvertsTheSfzWithoutAnError) {
  if (!Have("polyphone")) GTEST_SKIP() << "no polyphone";
  Write(Mixed(), "mixed", inst::InstrumentKind::Sfz);
  for (int n = 1; n <= 4; ++n)
    EXPECT_TRUE(
        fs::is_regular_file(tree.root() / "mixed" / ("mixed-0" + std::to_string(n) + ".wav")));
  const fs::path out = tree.Dir("poly");
  const auto [st, log] =
      Sh("QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR='" + tree.root().string() +
         "' timeout 120 polyphone -1 -i '" + (tree.root() / "mixed.sfz").string() + "' -d '" +
         out.string() + "' -o back");
  EXPECT_EQ(st, 0) << log;
  EXPECT_NE(log.find("done"), std::string::npos) << log;
  EXPECT_EQ(log.find("rror"), std::string::npos) << log;
  EXPECT_TRUE(fs::is_regular_file(out / "back.sf2")) << log;
}

TEST_F(InstrumentFiles, NothingIsWrittenOverAnExistingFileOrThroughALink) {
  const fs::path target = tree.File("elsewhere.txt", {'k', 'e', 'e', 'p'});
  fs::create_symlink(target, tree.root() / "mixed.sf2");
  const inst::PatchImage img = Image(Mixed());
  const inst::Instrument in = inst::BuildInstrument(img);
  const auto files = inst::PlanInstrument(img, in, "mixed", inst::InstrumentKind::Sf2);
  EXPECT_NE(inst::WriteOutputs(tree.root().string(), files, false).find("exists"),
            std::string::npos);
  EXPECT_TRUE(fs::is_symlink(tree.root() / "mixed.sf2"));
  EXPECT_EQ(inst::WriteOutputs(tree.root().string(), files, true), "");
  EXPECT_FALSE(fs::is_symlink(tree.root() / "mixed.sf2"));
  EXPECT_EQ(fs::file_size(target), 4u);
  // No temporary file stays behind.
  for (const auto& e : fs::directory_iterator(tree.root()))
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
}

// --- Against TiMidity++ ----------------------------------------------------------------------

// A tone of a few harmonics around `centre` Hz with a vibrato of `depth` cents at `rate` Hz,
// sine or triangle, starting after `delay` s at phase `phase` (in cycles).
players::Audio VibratoTone(double centre, double depth, double rate, bool triangle, double delay,
                           double phase) {
  players::Audio a;
  a.rate = 44100;
  a.mono.resize(a.rate);
  double cycles = 0;
  for (size_t i = 0; i < a.mono.size(); ++i) {
    const double t = static_cast<double>(i) / a.rate;
    const double lfo = t < delay ? 0 : std::fmod((t - delay) * rate + phase, 1.0);
    const double shape = triangle ? 1 - 4 * std::abs(lfo - 0.5) : std::sin(2 * M_PI * lfo);
    cycles += centre * std::pow(2.0, (t < delay ? 0 : depth * shape) / 1200) / a.rate;
    a.mono[i] = 0.5 * std::sin(2 * M_PI * cycles) + 0.25 * std::sin(4 * M_PI * cycles) +
                0.12 * std::sin(6 * M_PI * cycles);
  }
  return a;
}

TEST(InstrumentPlayers, TheFundamentalOfAVibratoIsItsCentreWhateverPartOfACycleTheSpanHolds) {
  struct Case {
    double centre, depth;
    bool triangle;
    double delay, phase;
  } cases[] = {
      {440, 0, false, 0, 0},       {3950, 15, false, 0, 0.3},   {3950, 15, true, 0.4, 0},
      {1046.5, 15, true, 0.39, 0}, {1046.5, 20, false, 0, 0.8}, {2637, 15, false, 0.1, 0.6},
      {110, 25, true, 0.2, 0.25},
  };
  for (const Case& c : cases) {
    const players::Audio a = VibratoTone(c.centre, c.depth, 6.7, c.triangle, c.delay, c.phase);
    const double hz = players::Fundamental(a, c.centre, 0.3, 0.9);
    EXPECT_NEAR(1200 * std::log2(hz / c.centre), 0, 0.5)
        << c.centre << " Hz, " << c.depth << " cents, " << (c.triangle ? "triangle" : "sine")
        << " after " << c.delay << " s at phase " << c.phase;
  }
}

TEST(InstrumentPlayers, PitchLoopsAndEnvelopesMatchTiMidityOnAHandfulOfPatches) {
  if (!Have("timidity") || !Have("fluidsynth")) GTEST_SKIP() << "no timidity or fluidsynth";
  if (!fs::is_directory(kFreepats)) GTEST_SKIP() << "no free patch collection";
  harness::TempTree tree;
  // A piano, a plucked string, a woodwind with short fractional loops, a bidirectional square
  // wave, a bowed string, compared at once,
  // and a bell with a strong vibrato that the two players start differently.
  const std::vector<std::string> names = {
      "000_Acoustic_Grand_Piano", "024_Nylon_Guitar", "070_Bassoon",
      "080_Square_Wave",          "040_Violin",       "009_Glockenspiel"};
  std::vector<players::PatchCompare> results(names.size());
  std::vector<std::thread> runs;
  for (size_t i = 0; i < names.size(); ++i)
    runs.emplace_back([&, i] {
      results[i] = players::ComparePatch(std::string(kFreepats) + "/Tone_000/" + names[i] + ".pat",
                                         (tree.root() / names[i]).string());
    });
  for (auto& t : runs) t.join();
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    const players::PatchCompare& c = results[i];
    ASSERT_EQ(c.error, "") << name;
    EXPECT_GE(c.notes.size(), 1u) << name;
    for (const auto& n : c.notes)
      EXPECT_TRUE(n.periodic && std::abs(n.cents) <= 3.0)
          << name << " waveform " << n.wave << " key " << n.key << ": TiMidity++ " << n.timidityHz
          << " Hz, FluidSynth " << n.fluidHz << " Hz";
    EXPECT_GE(c.envelopeCorrelation, 0.9) << name;
    if (c.looped) {
      EXPECT_LT(c.fluidSilence, 0.05) << name << ": the held note falls silent";
      EXPECT_LT(c.timiditySilence, 0.05) << name;
    }
  }
}

TEST(InstrumentPlayers, ReleasesEndWhenTiMidityEndsThem) {
  if (!Have("timidity") || !Have("fluidsynth")) GTEST_SKIP() << "no timidity or fluidsynth";
  harness::TempTree tree;
  // From the generated set: a pluck let go at a low level, whose release TiMidity++ slows by
  // the level; loops without an envelope, which TiMidity++ ends within the loop pass under way
  // (a loop of its resampled copy: 2,023 frames here, 46 ms); and one under a vibrato, whose
  // rest of the data (0.23 s) plays out in both.
  enum class Want { Within25Percent, EndsInLoop, PlaysOut };
  const std::vector<std::pair<std::string, Want>> cases = {{"back16s.pat", Want::Within25Percent},
                                                           {"noenv.pat", Want::EndsInLoop},
                                                           {"maxenv.pat", Want::EndsInLoop},
                                                           {"noenvvib.pat", Want::PlaysOut}};
  std::map<std::string, patchgen::PatchSpec> specs;
  for (const auto& [name, spec] : patchgen::FeaturePatches()) specs[name] = spec;
  std::vector<players::PatchCompare> results(cases.size());
  std::vector<std::thread> runs;
  for (size_t i = 0; i < cases.size(); ++i) {
    const fs::path patch = tree.File(cases[i].first, patchgen::Build(specs.at(cases[i].first)));
    runs.emplace_back([&, i, patch] {
      results[i] =
          players::ComparePatch(patch.string(), (tree.root() / std::to_string(i)).string());
    });
  }
  for (auto& t : runs) t.join();
  for (size_t i = 0; i < cases.size(); ++i) {
    const players::PatchCompare& c = results[i];
    const std::string& name = cases[i].first;
    ASSERT_EQ(c.error, "") << name;
    const double t = c.timidityRelease40, f = c.fluidRelease40;
    ASSERT_GT(t, 0) << name;
    ASSERT_GT(f, 0) << name;
    const std::string what = name + ": to -40 dB TiMidity++ " + std::to_string(t) +
                             " s, FluidSynth " + std::to_string(f) + " s";
    switch (cases[i].second) {
      case Want::Within25Percent:
        EXPECT_NEAR(f / t, 1.0, 0.25) << what;
        break;
      case Want::EndsInLoop:
        EXPECT_LT(t, 0.05) << what;
        EXPECT_LT(f, 0.05) << what;
        break;
      case Want::PlaysOut:
        EXPECT_GT(t, 0.2) << what;
        EXPECT_GT(f, 0.2) << what;
        break;
    }
  }
}

// The modulation of a held note, measured along its render: the whole depth well after the
// sweep, and when the depth first reaches half of it.
struct HeldModulation {
  players::Modulation full;
  double half = 0;
};
HeldModulation MeasureHeld(const players::Audio& a, bool vibrato, double sweep) {
  const players::Track t = vibrato ? players::PitchTrack(a, 440, 0, 4.0, 0.08, 150)
                                   : players::LevelTrack(a, 440, 0, 4.0);
  HeldModulation m;
  m.full = players::MeasureModulation(t, std::max(0.5, sweep + 0.5), 3.95);
  m.half = players::DepthReached(t, m.full, 0.5, 0.05);
  return m;
}

TEST(InstrumentPlayers, TremoloAndVibratoHaveTiMiditysRateDepthAndSweepInFluidSynth) {
  if (!Have("timidity") || !Have("fluidsynth")) GTEST_SKIP() << "no timidity or fluidsynth";
  const bool polyphone = Have("polyphone");
  harness::TempTree tree;
  struct Case {
    const char* name;
    std::array<uint8_t, 3> tremolo, vibrato;  // sweep, rate, depth
  } cases[] = {
      {"slow shallow tremolo", {0, 60, 100}, {}}, {"fast full tremolo", {0, 150, 255}, {}},
      {"swept tremolo", {60, 80, 180}, {}},       {"slow vibrato", {}, {0, 60, 32}},
      {"fast deep vibrato", {}, {0, 150, 64}},    {"swept vibrato", {}, {50, 90, 40}},
  };
  constexpr size_t kCases = std::size(cases);
  struct Result {
    std::string error;
    HeldModulation timidity, fluid, sfz;
  };
  std::vector<Result> results(kCases);
  std::vector<std::thread> runs;
  for (size_t i = 0; i < kCases; ++i) {
    // An organ's envelope over 441 Hz at 44.1 kHz, played on key 69.
    patchgen::WaveSpec w = Wave8(patchgen::Sine(8000, 80, 0x65), 0x65);
    w.sampleRate = 44100;
    w.rootFrequency = 441000;
    w.loopStart = 2000;
    w.loopEnd = 2800;
    w.envelopeRates = std::array<uint8_t, 6>{63, 63, 63, 0x8d, 63, 63};
    w.envOffsets = {245, 245, 245, 0, 0, 0};
    w.tremolo = cases[i].tremolo;
    w.vibrato = cases[i].vibrato;
    runs.emplace_back([&, i, w] {
      Result& r = results[i];
      const fs::path dir = tree.root() / std::to_string(i);
      fs::create_directories(dir);
      const inst::PatchImage img = Image(OneWave(w));
      const inst::Instrument in = inst::BuildInstrument(img);
      const std::string patch = (dir / "p.pat").string(), mid = (dir / "n.mid").string();
      std::string why = patchgen::WriteFile(patch, patchgen::Build(OneWave(w))) ? "" : "patch";
      for (const auto kind : {inst::InstrumentKind::Sf2, inst::InstrumentKind::Sfz})
        if (why.empty())
          why = inst::WriteOutputs(dir.string(), inst::PlanInstrument(img, in, "p", kind), true);
      players::WriteNoteMidi(mid, 0, 69, 4.0, 0.2);
      players::Audio ta, fa, sa;
      if (!why.empty() || !players::RenderTimidity(patch, mid, (dir / "t.wav").string()) ||
          !players::RenderFluid((dir / "p.sf2").string(), mid, (dir / "f.wav").string()) ||
          !players::ReadWav((dir / "t.wav").string(), ta) ||
          !players::ReadWav((dir / "f.wav").string(), fa)) {
        r.error = "a player failed " + why;
        return;
      }
      const bool vibrato = cases[i].vibrato[1] != 0;
      const double sweep = (vibrato ? cases[i].vibrato[0] : cases[i].tremolo[0]) / 38.0;
      r.timidity = MeasureHeld(ta, vibrato, sweep);
      r.fluid = MeasureHeld(fa, vibrato, sweep);
      if (!polyphone || !vibrato) return;
      // Our SFZ through Polyphone's SoundFont of it.
      const auto [st, log] =
          Sh("cd '" + dir.string() + "' && QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR='" +
             dir.string() + "' timeout 120 polyphone -1 -i p.sfz -d . -o back");
      if (st != 0 ||
          !players::RenderFluid((dir / "back.sf2").string(), mid, (dir / "s.wav").string()) ||
          !players::ReadWav((dir / "s.wav").string(), sa)) {
        r.error = "polyphone or its render failed: " + log;
        return;
      }
      r.sfz = MeasureHeld(sa, vibrato, sweep);
    });
  }
  for (auto& t : runs) t.join();
  for (size_t i = 0; i < kCases; ++i) {
    const Result& r = results[i];
    const Case& c = cases[i];
    ASSERT_EQ(r.error, "") << c.name;
    const players::Modulation &t = r.timidity.full, &f = r.fluid.full;
    const bool vibrato = c.vibrato[1] != 0;
    const double sweep = (vibrato ? c.vibrato[0] : c.tremolo[0]) / 38.0;
    char what[256];
    std::snprintf(what, sizeof what,
                  "%s: TiMidity++ %.3f Hz, RMS %.3f, half depth at %.2f s; FluidSynth %.3f Hz, "
                  "RMS %.3f, half depth at %.2f s",
                  c.name, t.hz, t.rms, r.timidity.half, f.hz, f.rms, r.fluid.half);
    ASSERT_GT(t.rms, 0) << what;
    // TiMidity++ steps its tremolo's phase by whole units, up to 1.4 % slower at these rates.
    EXPECT_NEAR(f.hz / t.hz, 1, 0.02) << what;
    // The SoundFont's triangle keeps the sine's RMS depth. TiMidity++'s vibrato skips the peaks
    // of its sine (its 32 cached steps a half-cycle hold each quarter one step late: 3 % of
    // RMS), the SoundFont keeps its depths in whole cents and centibels, and the tracks' frames
    // smooth both alike: 8 % and half a unit.
    EXPECT_NEAR(f.rms, t.rms, 0.08 * t.rms + (vibrato ? 0.5 : 0.05) / std::sqrt(3.0)) << what;
    // A sweep ramps the depth in; the SoundFont's delay of half the sweep reaches half depth
    // as TiMidity++'s ramp does. Without a sweep both are whole from the first cycle.
    EXPECT_NEAR(r.fluid.half, r.timidity.half, 0.08 + 0.05 * sweep) << what;
    if (polyphone && vibrato) {
      // Polyphone lays the SFZ's sine depth onto the SoundFont's triangle as its peak (so
      // with the RMS of a sine of sqrt(2/3) of it), and has no fade: rate and depth carry.
      const players::Modulation& s = r.sfz.full;
      const double want = t.rms * std::sqrt(2.0 / 3.0);
      EXPECT_NEAR(s.hz / t.hz, 1, 0.02) << what << "; SFZ through Polyphone " << s.hz << " Hz";
      EXPECT_NEAR(s.rms, want, 0.08 * want + 0.5 / std::sqrt(3.0))
          << what << "; SFZ through Polyphone RMS " << s.rms;
    }
  }
}

TEST(InstrumentBank, TheFreeCollectionBecomesOneSoundFontThatPlaysMelodyAndDrums) {
  if (!Have("fluidsynth")) GTEST_SKIP() << "no fluidsynth";
  if (!fs::exists("/etc/timidity/freepats.cfg")) GTEST_SKIP() << "no freepats.cfg";
  harness::TempTree tree;
  inst::BankConfig cfg;
  ASSERT_EQ(inst::ReadBankConfig("/etc/timidity/freepats.cfg", cfg), "");
  EXPECT_GT(cfg.entries.size(), 100u);
  const fs::path sf2 = tree.root() / "freepats.sf2";
  const inst::BankResult r = inst::BuildBank(cfg, inst::InstrumentKind::Sf2, sf2.string());
  EXPECT_TRUE(r.failures.empty());
  ASSERT_EQ(inst::WriteOutputs(tree.root().string(), r.files, false), "");

  // Every program of the config, one note each, then every drum on its key: 0.3 s each with
  // 0.1 s between, all sound cut between notes.
  std::vector<players::TimedNote> notes;
  for (bool drum : {false, true})
    for (const inst::BankEntry& e : cfg.entries) {
      if (e.drum != drum || e.bank != 0) continue;
      const double at = 0.4 * static_cast<double>(notes.size());
      notes.push_back({drum ? 0 : e.program, drum ? e.program : 60, 110, drum, at, 0.3, at + 0.3});
    }
  ASSERT_GT(notes.size(), 120u);
  const fs::path mid = tree.root() / "gm.mid";
  players::WriteNotesMidi(mid.string(), notes);
  const std::string wav = (tree.root() / "gm.wav").string();
  const auto [st, out] =
      Sh("fluidsynth -ni -R 0 -C 0 -F '" + wav + "' '" + sf2.string() + "' '" + mid.string() + "'");
  EXPECT_EQ(st, 0);
  EXPECT_EQ(out.find("warning"), std::string::npos) << out;
  players::Audio a;
  ASSERT_TRUE(players::ReadWav(wav, a));
  for (size_t i = 0; i < notes.size(); ++i) {
    // The first quarter second of each note.
    const auto at = static_cast<size_t>(0.4 * static_cast<double>(i) * a.rate);
    const auto len = static_cast<size_t>(0.25 * a.rate);
    ASSERT_LT(at + len, a.mono.size());
    double sum = 0;
    for (size_t k = at; k < at + len; ++k) sum += a.mono[k] * a.mono[k];
    EXPECT_GT(std::sqrt(sum / static_cast<double>(len)), 0.001)
        << (notes[i].drum ? "drum key " : "program ")
        << (notes[i].drum ? notes[i].key : notes[i].program) << " is silent";
  }
}

TEST(InstrumentBank, ConfigOptionsAreHonouredOrReported) {
  harness::TempTree tree;
  tree.File("p.pat", patchgen::Build(OneWave(Wave8(patchgen::Sine(500, 5, 0)))));
  const std::string cfgText = "dir " + tree.root().string() +
                              "\nbank 0\n1 p amp=50 pan=left tune=1\n2 p.pat note=70 strip=env "
                              "keep=loop\n3 missing\n4 p.pat reverb=3\n"
                              "drumset 0\n38 p\nsoundfont x.sf2\n";
  const fs::path cfg = tree.File("t.cfg", std::vector<uint8_t>(cfgText.begin(), cfgText.end()));
  inst::BankConfig c;
  ASSERT_EQ(inst::ReadBankConfig(cfg.string(), c), "");
  ASSERT_EQ(c.entries.size(), 4u);
  EXPECT_EQ(c.entries[0].options.amp, 50);
  EXPECT_EQ(c.entries[0].options.pan, 0);
  EXPECT_EQ(c.entries[0].options.tune, 1.0);
  EXPECT_EQ(c.entries[1].options.note, 70);
  EXPECT_EQ(c.entries[1].options.stripEnvelope, 1);
  EXPECT_EQ(c.entries[1].options.stripLoop, 0);
  EXPECT_TRUE(c.entries[3].drum);
  EXPECT_EQ(c.entries[3].program, 38);
  std::string problems;
  for (const auto& p : c.problems) problems += p + "\n";
  for (const auto& m : c.missing) problems += m + "\n";
  EXPECT_NE(problems.find("missing not found"), std::string::npos) << problems;
  EXPECT_NE(problems.find("reverb=3 is not carried"), std::string::npos) << problems;
  EXPECT_NE(problems.find("t.cfg: 1 line names a SoundFont (%font, soundfont), not patches"),
            std::string::npos)
      << problems;

  const inst::BankResult r =
      inst::BuildBank(c, inst::InstrumentKind::Sf2, (tree.root() / "b.sf2").string());
  EXPECT_EQ(r.presets, 4);  // programs 1, 2, 4 and the drumset
  const inst::Instrument amp =
      inst::BuildInstrument(Image(OneWave(Wave8(patchgen::Sine(500, 5, 0)))), c.entries[0].options);
  EXPECT_NEAR(amp.regions.at(0).gainDb, -6.02, 0.01);
  // A semitone up: the root C4 now sounds on B3.
  EXPECT_EQ(amp.regions.at(0).rootKey, 59);
  EXPECT_NEAR(amp.regions.at(0).tune, 0, 0.5);
}

}  // namespace
