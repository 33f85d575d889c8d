// The GF1 writer: the mapping's pieces against TiMidity++'s arithmetic, the free collection
// through patch -> sampler instrument -> patch -> sampler instrument, and written patches in
// the real players.
#include "authoring/gf1_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "instrument/instrument.h"
#include "instrument/patch_image.h"
#include "instrument/players.h"
#include "patch/layout.h"

namespace {

namespace fs = std::filesystem;
constexpr const char* kFreepats = "/usr/share/midi/freepats";

uint32_t U32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// Every size field of a written patch, and no error from the validation `check` runs.
void ExpectSound(const std::vector<uint8_t>& bytes, const std::string& what) {
  const patchfile::Layout l = patchfile::ReadLayout(bytes);
  for (const patchfile::Finding& f : patchfile::Validate(l))
    EXPECT_NE(f.severity, patchfile::Severity::Error) << what << ": " << f.message;
  ASSERT_EQ(l.waves.size(), l.header.waveforms) << what;
  EXPECT_EQ(l.layer.waveforms, l.header.waveforms) << what;
  uint64_t data = 0;
  for (const patchfile::Wave& w : l.waves) data += w.header.size;
  EXPECT_EQ(l.header.dataSize, data) << what;
  EXPECT_EQ(U32(bytes, 129 + 18), bytes.size() - 129) << what;  // instrument size
  EXPECT_EQ(U32(bytes, 192 + 2), bytes.size() - 239) << what;   // layer size
  EXPECT_EQ(l.chainEnd, bytes.size()) << what;
}

inst::Instrument SineInstrument(double hz, uint32_t rate, inst::LoopMode mode) {
  inst::Instrument in;
  in.name = "sine";
  inst::Sample s;
  s.name = "sine";
  s.rate = rate;
  // Whole periods in the loop: 100 of them.
  const double period = rate / hz;
  const auto loopLen = static_cast<uint32_t>(std::lround(period * 100));
  const uint32_t frames = rate / 2 + loopLen;
  for (uint32_t i = 0; i < frames; ++i)
    s.pcm.push_back(static_cast<int16_t>(std::lround(20000 * std::sin(2 * M_PI * i / period))));
  s.looped = mode != inst::LoopMode::None;
  s.loopStart = rate / 2;
  s.loopEnd = rate / 2 + loopLen;
  in.samples.push_back(s);
  inst::Region r;
  r.rootKey = 69;
  r.tune = 1200 * std::log2(440.0 / hz);  // so key 69 plays 440 Hz
  r.loop = mode;
  r.env = {0.01, 0, 2.0, 12, 0.3};
  in.regions.push_back(r);
  return in;
}

TEST(Gf1Mapping, EnvelopeRatesAreTheNearestTheCardSteps) {
  for (double v : {3.0, 5.4, 40.0, 100.0, 333.0, 1000.0, 5000.0, 20000.0, 150000.0}) {
    const uint8_t r = authoring::EnvelopeRate(v);
    const double got = authoring::RateLevelsPerSecond(r);
    // Between 5.38 and 173,644 levels a second every value lies within 1/16 of a step.
    if (v >= 5.4 && v <= 173000) {
      EXPECT_LT(std::abs(std::log(got / v)), 0.065) << v;
    }
    EXPECT_NE(r & 0x3F, 0) << v;  // an increment of 0 never moves
  }
}

TEST(Gf1Mapping, PanBecomesTheBalanceTiMidityPlaysNearest) {
  EXPECT_EQ(authoring::BalanceOf(0), 7);
  EXPECT_EQ(authoring::BalanceOf(-100), 0);
  EXPECT_EQ(authoring::BalanceOf(100), 15);
  EXPECT_EQ(authoring::BalanceOf(60), 12);  // (12 - 8) x 63 / 7 + 64 = 100, nearest to 101.8
}

TEST(Gf1Mapping, EnvelopeStagesHoldTheSamplerEnvelope) {
  // The stages read back by the export's own fit of the six stages.
  struct Case {
    inst::Envelope env;
  } cases[] = {
      {{0.0, 0, 0, 0, 0.5}},
      {{0.2, 0, 1.5, 10, 1.0}},
      {{0.05, 0.3, 4.0, 20, 0.2}},
      {{0.001, 0, 8.0, 30, 3.0}},
  };
  for (const Case& c : cases) {
    const authoring::Gf1Envelope g = authoring::EnvelopeOf(c.env);
    EXPECT_TRUE(g.lost.empty());
    EXPECT_EQ(g.offsets[0], 255);
    EXPECT_LT(g.offsets[5], 100);  // TiMidity++ takes out an envelope that ends higher
    inst::WaveHeader h;
    h.envelopeRates = g.rates;
    h.envelopeOffsets = g.offsets;
    h.modes = inst::kWave16Bit | inst::kWaveLooped | inst::kWaveSustain | inst::kWaveEnvelope;
    // Through a one-waveform patch image, as a reader sees it.
    inst::PatchImage img;
    inst::PatchWave w;
    w.h = h;
    w.h.sampleRate = 44100;
    w.h.rootFrequency = 440000;
    w.h.lowFrequency = 8176;
    w.h.highFrequency = 12543854;
    w.h.scaleFactor = 1024;
    w.h.loopStart = 200;
    w.h.loopEnd = 1800;
    w.data.assign(2000, 1);
    w.h.size = 2000;
    img.waves.push_back(w);
    const inst::Instrument back = inst::BuildInstrument(img);
    ASSERT_EQ(back.regions.size(), 1u);
    const inst::Envelope& e = back.regions[0].env;
    EXPECT_NEAR(e.attack, c.env.attack, 0.07 * c.env.attack + 0.002);
    EXPECT_NEAR(e.sustainDb, c.env.sustainDb, 0.15 + 0.01 * c.env.sustainDb);
    // The fit knows no hold: its decay runs from the peak, through the hold.
    const double fall = c.env.hold + c.env.decay * c.env.sustainDb / 96;
    EXPECT_NEAR(e.decay * e.sustainDb / 96, fall, 0.07 * fall + 0.02);
    EXPECT_NEAR(e.release, c.env.release, 0.07 * c.env.release + 0.01);
  }
}

// The free collection: every patch through the export's model and back through a written
// patch keeps its key ranges, pitch, loops, data, pan and LFOs, and every size field is right.
TEST(Gf1Writer, TheFreeCollectionRoundTripsThroughWrittenPatches) {
  if (!fs::is_directory(kFreepats)) GTEST_SKIP() << "no free collection";
  int patches = 0;
  for (const auto& e : fs::recursive_directory_iterator(kFreepats)) {
    if (e.path().extension() != ".pat") continue;
    inst::PatchImage img;
    if (!inst::LoadPatchImage(e.path().string(), img).empty()) continue;
    const inst::Instrument a = inst::BuildInstrument(img);
    const authoring::Gf1Patch p = authoring::BuildGf1(a);
    const std::string what = e.path().filename().string();
    ASSERT_EQ(p.error, "") << what;
    ExpectSound(p.bytes, what);
    inst::PatchImage img2;
    ASSERT_EQ(inst::ReadPatchImage(p.bytes, img2), "") << what;
    const inst::Instrument b = inst::BuildInstrument(img2);
    ASSERT_EQ(a.regions.size(), b.regions.size()) << what;
    auto byKey = [](inst::Instrument in) {
      std::stable_sort(in.regions.begin(), in.regions.end(),
                       [](const auto& x, const auto& y) { return x.lokey < y.lokey; });
      return in;
    };
    const inst::Instrument sa = byKey(a), sb = byKey(b);
    for (size_t i = 0; i < sa.regions.size(); ++i) {
      const inst::Region &ra = sa.regions[i], &rb = sb.regions[i];
      const std::string at = what + " region " + std::to_string(i + 1);
      EXPECT_EQ(ra.lokey, rb.lokey) << at;
      EXPECT_EQ(ra.hikey, rb.hikey) << at;
      EXPECT_EQ(ra.keytrack, rb.keytrack) << at;
      EXPECT_NEAR(ra.tune + 100 * ra.rootKey, rb.tune + 100 * rb.rootKey, 0.25) << at;
      EXPECT_EQ(ra.loop, rb.loop) << at;
      EXPECT_NEAR(ra.pan, rb.pan, 7.5) << at;
      EXPECT_NEAR(ra.vibrato.hz, rb.vibrato.hz, 0.02) << at;
      EXPECT_NEAR(ra.vibrato.depth, rb.vibrato.depth, 1.0) << at;
      EXPECT_NEAR(ra.tremolo.hz, rb.tremolo.hz, 0.02) << at;
      EXPECT_NEAR(ra.tremolo.depth, rb.tremolo.depth, 0.05) << at;
      const inst::Sample &sa1 = sa.samples[static_cast<size_t>(ra.sample)],
                         &sb1 = sb.samples[static_cast<size_t>(rb.sample)];
      EXPECT_EQ(sa1.rate, sb1.rate) << at;
      EXPECT_EQ(sa1.looped, sb1.looped) << at;
      EXPECT_EQ(sa1.loopStart, sb1.loopStart) << at;
      EXPECT_EQ(sa1.loopEnd, sb1.loopEnd) << at;
      EXPECT_TRUE(std::equal(sa1.pcm.begin(), sa1.pcm.end(), sb1.pcm.begin(),
                             sb1.pcm.begin() + std::min(sa1.pcm.size(), sb1.pcm.size())))
          << at;
      if (ra.loop == inst::LoopMode::Continuous) {
        EXPECT_NEAR(ra.env.attack, rb.env.attack, 0.07 * ra.env.attack + 0.002) << at;
        // No stage after the attack is shorter than 20 ms, 40 dB of a 96 dB fall: 48 ms; a
        // voice that ends at once (the model's 10 ms) still does.
        const double release =
            ra.env.release < 0.02 ? ra.env.release : std::max(ra.env.release, 0.02 * 96 / 40);
        EXPECT_NEAR(release, rb.env.release, 0.07 * release + 0.002) << at;
      }
    }
    ++patches;
  }
  EXPECT_GE(patches, 128);
}

TEST(Gf1Writer, WhatCannotBeWrittenIsSaid) {
  inst::Instrument in = SineInstrument(440, 96000, inst::LoopMode::Continuous);
  in.regions[0].gainDb = 3;
  in.regions[0].vibrato = {5, 600, 0};
  const authoring::Gf1Patch p = authoring::BuildGf1(in);
  ASSERT_EQ(p.error, "");
  ExpectSound(p.bytes, "96 kHz");
  inst::PatchImage img;
  ASSERT_EQ(inst::ReadPatchImage(p.bytes, img), "");
  EXPECT_EQ(img.waves[0].h.sampleRate, 48000);
  ASSERT_EQ(p.notes.size(), 1u);
  EXPECT_NE(p.notes[0].find("written at 48000 Hz"), std::string::npos);
  std::vector<std::string> lost;
  for (const authoring::TermFate& f : p.report[0].terms)
    if (!f.carried) lost.push_back(f.term);
  EXPECT_EQ(lost, (std::vector<std::string>{"gain", "vibrato"}));

  inst::Instrument none;
  EXPECT_EQ(authoring::BuildGf1(none).error, "no region can be written");
}

// Written patches in the players: TiMidity++ at the pitch asked, through the loop and the
// envelope; WildMidi renders the note.
TEST(Gf1Writer, TiMidityAndWildMidiPlayAWrittenPatch) {
  if (!players::Have("timidity") || !players::Have("wildmidi")) GTEST_SKIP() << "no players";
  const fs::path dir = fs::temp_directory_path() / ("torvek-gf1-" + std::to_string(getpid()));
  fs::create_directories(dir);
  struct Case {
    inst::LoopMode mode;
    int key;
    double hz;
  } cases[] = {{inst::LoopMode::Continuous, 69, 440.0},
               {inst::LoopMode::Continuous, 57, 220.0},
               {inst::LoopMode::None, 81, 880.0}};
  for (const Case& c : cases) {
    const inst::Instrument in = SineInstrument(437.0, 44100, c.mode);
    const authoring::Gf1Patch p = authoring::BuildGf1(in);
    const std::string pat = (dir / "sine.pat").string();
    std::ofstream(pat, std::ios::binary)
        .write(reinterpret_cast<const char*>(p.bytes.data()),
               static_cast<std::streamsize>(p.bytes.size()));
    const std::string mid = (dir / "n.mid").string(), wav = (dir / "t.wav").string();
    players::WriteNoteMidi(mid, 0, c.key, 1.0, 0.5);
    ASSERT_TRUE(players::RenderTimidity(pat, mid, wav));
    players::Audio a;
    ASSERT_TRUE(players::ReadWav(wav, a));
    const double f = players::Fundamental(a, c.hz, 0.2, 0.45);
    EXPECT_NEAR(1200 * std::log2(f / c.hz), 0, 1.0) << c.key;
    // A loop still sounds late in the held note and goes quiet after its release; the
    // one-shot (0.36 s at this key) has ended by then.
    const std::vector<double> env = players::RmsEnvelope(a, 0.01);
    ASSERT_GT(env.size(), 140u);
    EXPECT_GT(env[20], 0.01) << c.key;
    if (c.mode == inst::LoopMode::None) {
      EXPECT_LT(env[60], env[20] * 0.01) << c.key;
    } else {
      EXPECT_GT(env[90], 0.01) << c.key;
      EXPECT_LT(env[140], env[90] * 0.1) << c.key;
    }

    const std::string cfg = (dir / "w.cfg").string(), wwav = (dir / "w.wav").string();
    std::ofstream(cfg) << "bank 0\n0 " << pat << "\n";
    ASSERT_TRUE(players::RenderWildMidi(cfg, mid, wwav));
    players::Audio w;
    ASSERT_TRUE(players::ReadWav(wwav, w));
    const std::vector<double> wenv = players::RmsEnvelope(w, 0.01);
    EXPECT_GT(*std::max_element(wenv.begin(), wenv.end()), 0.01) << c.key;
  }
  fs::remove_all(dir);
}

}  // namespace
