// The XI and ITI writers against the formats' own bytes (read here at their fixed offsets, not
// through the writers' tables), over generated patches: the samples and their data, loops,
// pitch, key map, envelope and report. libsndfile reads the XI header.
#include "tracker/tracker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>

#include "harness/commands.h"
#include "harness/harness.h"
#include "instrument/outputs.h"
#include "patchgen.h"
#include "tracker/envelope.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

uint32_t U16(const Bytes& b, size_t at) {
  return static_cast<uint32_t>(b.at(at) | b.at(at + 1) << 8);
}
uint32_t U32(const Bytes& b, size_t at) {
  return U16(b, at) | U16(b, at + 2) << 16;
}

inst::PatchImage Image(const patchgen::PatchSpec& spec) {
  inst::PatchImage img;
  EXPECT_EQ(inst::ReadPatchImage(patchgen::Build(spec), img), "");
  return img;
}

Bytes Build(const patchgen::PatchSpec& spec, inst::InstrumentKind kind) {
  const inst::PatchImage img = Image(spec);
  return inst::PlanInstrument(img, inst::BuildInstrument(img), "t", kind).at(0).body.Whole();
}

tracker::Plan PlanOf(const patchgen::PatchSpec& spec, tracker::Format f) {
  const inst::PatchImage img = Image(spec);
  return tracker::MakePlan(img, inst::BuildInstrument(img), f);
}

// An envelope the synthesizer keeps (one of all-maximum rates it takes out).
constexpr std::array<uint8_t, 6> kRates = {60, 60, 60, 60, 60, 60};

patchgen::WaveSpec Wave(uint8_t modes, uint32_t frames, double cycles) {
  patchgen::WaveSpec w;
  w.envelopeRates = kRates;
  w.modes = modes;
  w.data = patchgen::Sine(frames, cycles, modes);
  w.sampleRate = 44100;
  const uint32_t width = (modes & 1) ? 2 : 1;
  w.loopStart = frames / 2 * width;
  w.loopEnd = (frames / 2 + 400) * width;
  return w;
}

patchgen::PatchSpec Patch(std::vector<patchgen::WaveSpec> waves) {
  patchgen::PatchSpec p;
  p.description = "test";
  p.instrumentName = "tracker test";
  p.waves = std::move(waves);
  return p;
}

// The frames of sample `n` of an XI: 16-bit or 8-bit differences summed up.
std::vector<int> XiFrames(const Bytes& xi, size_t n) {
  const size_t count = U16(xi, 296);
  size_t at = 298 + 40 * count;
  for (size_t i = 0; i < n; ++i) at += U32(xi, 298 + 40 * i);
  const size_t h = 298 + 40 * n;
  const bool sixteen = (xi.at(h + 14) & 0x10) != 0;
  std::vector<int> out;
  int v = 0;
  for (size_t i = 0; i < U32(xi, h); i += sixteen ? 2 : 1) {
    if (sixteen) {
      v = static_cast<int16_t>(static_cast<uint16_t>(v + U16(xi, at + i)));
    } else {
      v = static_cast<int8_t>(static_cast<uint8_t>(v + xi.at(at + i)));
    }
    out.push_back(v);
  }
  return out;
}

std::vector<int> PatchFrames(const patchgen::WaveSpec& w) {
  std::vector<int> out;
  const bool sixteen = (w.modes & 1) != 0, isUnsigned = (w.modes & 2) != 0;
  for (size_t i = 0; i < w.data.size(); i += sixteen ? 2 : 1) {
    int v = sixteen ? static_cast<int16_t>(w.data[i] | w.data[i + 1] << 8)
                    : static_cast<int8_t>(w.data[i]);
    if (isUnsigned) v = sixteen ? static_cast<int16_t>(v ^ 0x8000) : static_cast<int8_t>(v ^ 0x80);
    out.push_back(v);
  }
  return out;
}

TEST(TrackerFiles, XiHoldsEachWaveformsDataDeltaEncodedSignedAndItsKeys) {
  // A 16-bit signed looped waveform for the low keys, an 8-bit unsigned one-shot for the high.
  patchgen::WaveSpec lo = Wave(0x65, 4000, 40), hi = Wave(0x02, 3000, 30);
  lo.lowFrequency = 8176;
  lo.highFrequency = 261626;  // up to key 60
  hi.lowFrequency = 261627;
  hi.highFrequency = 12543854;
  const patchgen::PatchSpec spec = Patch({lo, hi});
  const Bytes xi = Build(spec, inst::InstrumentKind::Xi);
  ASSERT_GE(xi.size(), 298u + 80);
  EXPECT_EQ(std::string(xi.begin(), xi.begin() + 21), "Extended Instrument: ");
  EXPECT_EQ(std::string(xi.begin() + 21, xi.begin() + 33), "tracker test");
  EXPECT_EQ(xi[43], 0x1A);
  EXPECT_EQ(U16(xi, 64), 0x0102u);
  ASSERT_EQ(U16(xi, 296), 2u);
  // Note n of the map is MIDI key n + 12: keys up to 60 play sample 0.
  EXPECT_EQ(xi[66 + 0], 0);
  EXPECT_EQ(xi[66 + 48], 0);
  EXPECT_EQ(xi[66 + 49], 1);
  EXPECT_EQ(xi[66 + 95], 1);
  // Sample headers: lengths and loops in bytes, type bits, the data as the patch stores it.
  EXPECT_EQ(U32(xi, 298), 8000u);
  EXPECT_EQ(U32(xi, 298 + 4), 4000u);
  EXPECT_EQ(U32(xi, 298 + 8), 800u);
  EXPECT_EQ(xi[298 + 14], 0x11);
  EXPECT_EQ(U32(xi, 338), 3000u);
  EXPECT_EQ(xi[338 + 14], 0x00);
  EXPECT_EQ(XiFrames(xi, 0), PatchFrames(lo));
  EXPECT_EQ(XiFrames(xi, 1), PatchFrames(hi));
  EXPECT_EQ(xi.size(), 298u + 80 + 8000 + 3000);
}

TEST(TrackerFiles, SndfileInfoReadsTheXiHeaderAndItsSample) {
  if (!harness::Have("sndfile-info")) GTEST_SKIP() << "no sndfile-info";
  harness::TempTree tree;
  patchgen::WaveSpec w = Wave(0x65, 4000, 40);
  w.rootFrequency = 440000;
  tree.File("one.xi", Build(Patch({w}), inst::InstrumentKind::Xi));
  const auto [st, out] = harness::Sh("sndfile-info " + (tree.root() / "one.xi").string());
  EXPECT_EQ(st, 0) << out;
  for (const char* want : {"Extended Instrument : tracker test", "Version  : 1.02", "volume  : 0x3",
                           "flags   : 0x11  ( Loop 16bit )", "Frames      : 4000"})
    EXPECT_NE(out.find(want), std::string::npos) << want << "\n" << out;
  // 44100 Hz recorded at A4: relative note and finetune 12 log2(44100 / 8363) + 60 - 69
  // semitones, 19.784 semitones = 19 and 100.4/128.
  EXPECT_NE(out.find("note    : 19"), std::string::npos) << out;
  EXPECT_NE(out.find("f. tune : 100"), std::string::npos) << out;
}

TEST(TrackerFiles, ItiSamplesPointAtTheirDataWithTheirC5SpeedAndLoops) {
  // Looped without the envelope bit, the second loops while the key is held, then plays out.
  patchgen::WaveSpec looped = Wave(0x65, 4000, 40), sustained = Wave(0x25, 3000, 30),
                     pingPong = Wave(0x6C, 2000, 20);
  looped.lowFrequency = 8176;
  looped.highFrequency = 261626;
  looped.rootFrequency = 440000;
  sustained.lowFrequency = 261627;
  sustained.highFrequency = 523251;
  pingPong.lowFrequency = 523252;
  pingPong.highFrequency = 12543854;
  pingPong.fractions = 0x80;  // the loop end half a frame on: rounded to the frame
  const Bytes iti = Build(Patch({looped, sustained, pingPong}), inst::InstrumentKind::Iti);
  ASSERT_GE(iti.size(), 554u + 240);
  EXPECT_EQ(std::string(iti.begin(), iti.begin() + 4), "IMPI");
  EXPECT_EQ(U16(iti, 28), 0x0214u);
  ASSERT_EQ(iti[30], 3);
  // The key map: a note and a 1-based sample a key, the note the key itself.
  EXPECT_EQ(iti[64 + 2 * 60], 60);
  EXPECT_EQ(iti[64 + 2 * 60 + 1], 1);
  EXPECT_EQ(iti[64 + 2 * 61 + 1], 2);
  EXPECT_EQ(iti[64 + 2 * 119 + 1], 3);
  struct Want {
    uint8_t flags;
    uint32_t frames, loopBegin, loopEnd, susBegin, susEnd;
  } want[] = {
      {0x13, 4000, 2000, 2400, 0, 0},
      {0x23, 3000, 0, 0, 1500, 1900},
      {0x51, 2000, 1000, 1401, 0, 0},  // 8-bit
  };
  size_t data = 554 + 3 * 80;
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE("sample " + std::to_string(i + 1));
    const size_t h = 554 + 80 * i;
    EXPECT_EQ(std::string(iti.begin() + static_cast<std::ptrdiff_t>(h),
                          iti.begin() + static_cast<std::ptrdiff_t>(h + 4)),
              "IMPS");
    EXPECT_EQ(iti[h + 18], want[i].flags);
    EXPECT_EQ(iti[h + 46], 1);  // signed
    EXPECT_EQ(U32(iti, h + 48), want[i].frames);
    EXPECT_EQ(U32(iti, h + 52), want[i].loopBegin);
    EXPECT_EQ(U32(iti, h + 56), want[i].loopEnd);
    EXPECT_EQ(U32(iti, h + 64), want[i].susBegin);
    EXPECT_EQ(U32(iti, h + 68), want[i].susEnd);
    EXPECT_EQ(U32(iti, h + 72), data);
    data += want[i].frames * (want[i].flags & 2 ? 2 : 1);
  }
  // Recorded at 440 Hz: middle C plays 44100 x 2^(-9/12) Hz.
  EXPECT_EQ(U32(iti, 554 + 60), static_cast<uint32_t>(std::lround(44100 * std::exp2(-9 / 12.0))));
  // The default root is middle C itself.
  EXPECT_EQ(U32(iti, 634 + 60), 44100u);
  EXPECT_EQ(iti.size(), data);
}

TEST(TrackerFiles, BackwardWaveformsPlayReversedWithTheLoopMirrored) {
  patchgen::WaveSpec w = Wave(0x75, 4000, 40);  // 16-bit, looped, backward, envelope
  w.loopStart = 2 * 1000;
  w.loopEnd = 2 * 1500;
  const patchgen::PatchSpec spec = Patch({w});
  const Bytes xi = Build(spec, inst::InstrumentKind::Xi);
  std::vector<int> want = PatchFrames(w);
  std::reverse(want.begin(), want.end());
  EXPECT_EQ(XiFrames(xi, 0), want);
  EXPECT_EQ(U32(xi, 298 + 4), 2u * 2500);
  EXPECT_EQ(U32(xi, 298 + 8), 2u * 500);
  EXPECT_EQ(xi[298 + 14], 0x11);
}

// The data is made a block at a time as the file is written: over several blocks, noise whose
// differences wrap in 16 and 8 bits comes out as the whole waveform would, in both formats.
TEST(TrackerFiles, SampleDataLongerThanABlockIsTheWholeWaveform) {
  const auto frames = static_cast<uint32_t>(2 * inst::kBlockFrames + 1001);
  struct Case {
    const char* what;
    uint8_t modes;
  };
  const Case cases[] = {
      {"16-bit forward loop", 0x65},  {"8-bit unsigned one-shot", 0x02},
      {"16-bit ping-pong", 0x6D},     {"8-bit ping-pong, backward", 0x7C},
      {"16-bit backward loop", 0x75},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    patchgen::WaveSpec w = Wave(c.modes, frames, 1);
    const uint32_t width = (c.modes & 1) ? 2 : 1;
    w.data = patchgen::Noise(frames * width, c.modes);
    std::vector<int> want = PatchFrames(w);
    if (c.modes & 0x10) std::reverse(want.begin(), want.end());
    const patchgen::PatchSpec spec = Patch({w});
    EXPECT_EQ(XiFrames(Build(spec, inst::InstrumentKind::Xi), 0), want);
    const Bytes iti = Build(spec, inst::InstrumentKind::Iti);
    const size_t h = 554;
    ASSERT_EQ(U32(iti, h + 48), frames);
    ASSERT_EQ(iti.size(), U32(iti, h + 72) + size_t{frames} * width);
    std::vector<int> got;
    for (size_t at = U32(iti, h + 72); at < iti.size(); at += width)
      got.push_back(width == 2 ? static_cast<int16_t>(U16(iti, at)) : static_cast<int8_t>(iti[at]));
    EXPECT_EQ(got, want);
  }
}

TEST(TrackerPitch, FinetuneTakesTheValueTheCoarsePlayersKeepWhenItCostsUnderACent) {
  struct Case {
    double units;  // exact pitch in 1/128 semitone above 8363 Hz
    int chosen;
  } cases[] = {
      {800.0, 800},  // already a multiple of 8
      {800.6, 801},  // the nearest: the coarse players keep 800 of it anyway
      {799.4, 800},  // rounding up lands on the multiple of 8
      {798.0, 798},  // 2 units away: no cheaper choice, the nearest is kept
      {803.5, 804},  // no multiple of 8 within a cent: the nearest value
      {-8.7, -8},    // below 8363 Hz as well
  };
  for (const Case& c : cases) {
    const double c5 = 8363.0 * std::exp2(c.units / 128.0 / 12.0);
    double off = 0, coarse = 0;
    EXPECT_EQ(tracker::XiPitch(c5, &off, &coarse), c.chosen) << c.units;
    EXPECT_NEAR(off, (c.chosen - c.units) * 100 / 128, 1e-6) << c.units;
    EXPECT_LT(std::abs(off), 1.0) << c.units;
    EXPECT_NEAR(coarse, (std::floor(c.chosen / 8.0) * 8 - c.units) * 100 / 128, 1e-6) << c.units;
  }
}

TEST(TrackerKeys, XiKeepsTheSixteenWaveformsThatCoverTheMostKeys) {
  // 18 waveforms side by side, two of them a single key wide.
  std::vector<patchgen::WaveSpec> waves;
  int key = 12;
  auto hz = [](int k) { return static_cast<uint32_t>(440000 * std::exp2((k - 69) / 12.0)); };
  for (int i = 0; i < 18; ++i) {
    const int width = (i == 5 || i == 11) ? 1 : 5;
    patchgen::WaveSpec w = Wave(0x65, 2000, 20);
    w.lowFrequency = hz(key) - 10;
    w.highFrequency = hz(key + width - 1) + 10;
    w.rootFrequency = hz(key + width / 2);
    key += width;
    waves.push_back(w);
  }
  const tracker::Plan xi = PlanOf(Patch(waves), tracker::Format::Xi);
  ASSERT_EQ(xi.samples.size(), 16u);
  for (const tracker::TrackerSample& s : xi.samples) {
    EXPECT_NE(s.wave, 6);
    EXPECT_NE(s.wave, 12);
  }
  // The keys of a left-out waveform play the kept sample whose root is nearest.
  const int k6 = 12 + 5 * 5;  // the sixth waveform's key
  const int s = xi.keySample[static_cast<size_t>(k6)];
  ASSERT_GE(s, 0);
  EXPECT_TRUE(xi.samples[static_cast<size_t>(s)].wave == 5 ||
              xi.samples[static_cast<size_t>(s)].wave == 7);
  for (const inst::WaveReport& r : xi.report)
    if (r.wave == 6 || r.wave == 12)
      for (const inst::FieldFate& f : r.fields) {
        EXPECT_FALSE(f.carried) << patchfile::WaveFieldName(f.field);
        EXPECT_NE(f.how.find("XI holds 16 samples"), std::string::npos) << f.how;
      }
  EXPECT_EQ(PlanOf(Patch(waves), tracker::Format::Iti).samples.size(), 18u);
}

TEST(TrackerKeys, ItiKeyMapCarriesAScaleFactorXiReportsIt) {
  patchgen::WaveSpec fixed = Wave(0x65, 2000, 20);
  fixed.scaleFactor = 0;  // every key at the root's pitch
  const tracker::Plan iti = PlanOf(Patch({fixed}), tracker::Format::Iti);
  for (int k = 0; k < 120; ++k) EXPECT_EQ(iti.keyNote[static_cast<size_t>(k)], 60) << k;
  const tracker::Plan xi = PlanOf(Patch({fixed}), tracker::Format::Xi);
  bool reported = false;
  for (const inst::FieldFate& f : xi.report.at(0).fields)
    if (f.field == patchfile::WaveField::ScaleFactor)
      reported = !f.carried && f.how.find("XI plays each key") == 0;
  EXPECT_TRUE(reported);
}

// The tracker envelope read between its points, a tick at a time.
double EnvelopeAt(const tracker::TrackerEnvelope& e, double tick) {
  for (size_t i = 0; i + 1 < e.points.size(); ++i) {
    const auto& a = e.points[i];
    const auto& b = e.points[i + 1];
    if (tick <= b.tick)
      return (a.level + (b.level - a.level) * (tick - a.tick) / (b.tick - a.tick)) / 64.0;
  }
  return e.points.back().level / 64.0;
}

TEST(TrackerEnvelope, PointsFollowTheStagesHoldAtTheSustainAndReleaseToSilence) {
  struct Case {
    const char* what;
    std::array<uint8_t, 6> rates, offsets;
    bool fadeout;
  } cases[] = {
      {"attack, decay to a sustain, three release stages",
       {60, 40, 30, 30, 20, 20},
       {250, 200, 180, 100, 50, 0},
       false},
      {"a quick attack and a long release",
       {63, 63, 63, 8, 63, 63},
       {245, 245, 245, 0, 0, 0},
       false},
      {"a decay that takes far longer than a held note",
       {63, 0xC8, 63, 30, 63, 63},
       {250, 20, 20, 0, 0, 0},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    inst::WaveHeader h{};
    h.envelopeRates = c.rates;
    h.envelopeOffsets = c.offsets;
    const tracker::PlayedEnvelope played = tracker::PlayEnvelope(h);
    std::string how;
    const tracker::TrackerEnvelope e = tracker::FitEnvelope(played, 12, how);
    ASSERT_LE(e.points.size(), 12u);
    EXPECT_EQ(e.fadeoutTicks > 0, c.fadeout) << how;
    const int sustainTick = e.points.at(static_cast<size_t>(e.sustain)).tick;
    for (size_t t = 0; t < played.held.size() && !c.fadeout; ++t)
      EXPECT_NEAR(EnvelopeAt(e, static_cast<double>(t)), played.held[t], 0.03) << "tick " << t;
    if (!c.fadeout) {
      for (size_t t = 0; t < played.release.size(); ++t)
        EXPECT_NEAR(EnvelopeAt(e, static_cast<double>(sustainTick) + static_cast<double>(t)),
                    played.release[t], 0.03)
            << "release tick " << t;
      EXPECT_EQ(e.points.back().level, 0);
    } else {
      // The fadeout starts wherever the note is let go; the points after the sustain only hold.
      EXPECT_EQ(e.points.back().level, e.points[static_cast<size_t>(e.sustain)].level);
    }
  }
}

TEST(TrackerEnvelope, WithoutTheSynthesizersEnvelopeTheNotePlaysAtFullLevel) {
  // A one-shot: the envelope the synthesizer takes out, the data plays to its end.
  patchgen::WaveSpec oneShot = Wave(0x41, 2000, 20);
  const tracker::Plan p = PlanOf(Patch({oneShot}), tracker::Format::Xi);
  ASSERT_GE(p.envelope.points.size(), 1u);
  for (const tracker::EnvelopePoint& pt : p.envelope.points) EXPECT_EQ(pt.level, 64);
  EXPECT_EQ(p.envelope.fadeoutTicks, 0);
  // Looped without an envelope: the synthesizer ends the voice at the release, and so does the
  // envelope; ITI also loops only while the key is held.
  patchgen::WaveSpec held = Wave(0x05, 3000, 30);
  for (tracker::Format f : {tracker::Format::Xi, tracker::Format::Iti}) {
    const tracker::Plan x = PlanOf(Patch({held}), f);
    ASSERT_EQ(x.envelope.points.size(), 2u);
    EXPECT_EQ(x.envelope.sustain, 0);
    EXPECT_EQ(x.envelope.points[0].level, 64);
    EXPECT_EQ(x.envelope.points[1].tick, 1);
    EXPECT_EQ(x.envelope.points[1].level, 0);
    EXPECT_EQ(x.samples.at(0).sustainLoop, f == tracker::Format::Iti);
  }
}

TEST(TrackerReport, TremoloIsLostVibratoAndPanCarried) {
  patchgen::WaveSpec w = Wave(0x65, 2000, 20);
  w.tremolo = {10, 40, 60};
  w.vibrato = {10, 40, 20};
  w.balance = 0;
  for (tracker::Format f : {tracker::Format::Xi, tracker::Format::Iti}) {
    const tracker::Plan p = PlanOf(Patch({w}), f);
    std::map<std::string, inst::FieldFate> fate;
    for (const inst::FieldFate& x : p.report.at(0).fields)
      fate[std::string(patchfile::WaveFieldName(x.field))] = x;
    EXPECT_FALSE(fate["tremolo"].carried);
    EXPECT_TRUE(fate["vibrato"].carried) << fate["vibrato"].how;
    EXPECT_TRUE(fate["balance"].carried);
    EXPECT_LE(p.samples.at(0).pan, 1);  // balance 0: hard left
    EXPECT_EQ(fate.size(), 19u);
  }
}

}  // namespace
