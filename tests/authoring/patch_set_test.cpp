// Presets made ready for patches: the velocity layer kept, stereo pairs mixed, drum keys cut
// out; the names of the files and the config of a set.
#include "authoring/patch_set.h"

#include <gtest/gtest.h>

#include "instrument/patch_image.h"
#include "patch/layout.h"

namespace {

inst::Sample Tone(const std::string& name, int16_t level, inst::Side side = inst::Side::Mono,
                  int link = -1) {
  inst::Sample s;
  s.name = name;
  s.rate = 22050;
  s.pcm.assign(1000, level);
  s.looped = true;
  s.loopStart = 100;
  s.loopEnd = 900;
  s.side = side;
  s.link = link;
  return s;
}

inst::Region Zone(int sample, int lokey, int hikey, int lovel = 0, int hivel = 127,
                  double pan = 0) {
  inst::Region r;
  r.sample = sample;
  r.lokey = lokey;
  r.hikey = hikey;
  r.lovel = lovel;
  r.hivel = hivel;
  r.pan = pan;
  r.loop = inst::LoopMode::Continuous;
  r.env = {0.01, 0, 1, 6, 0.3};
  return r;
}

TEST(PatchSet, OneVelocityLayerIsKeptPerKeyRange) {
  authoring::Preset p;
  p.name = "layers";
  p.instrument.samples = {Tone("soft", 1000), Tone("loud", 2000), Tone("high", 3000),
                          Tone("split", 4000)};
  // The loud layer splits its keys elsewhere: its region 56-59 must not stand in for the soft
  // layer's keys, which the soft region covers at a soft velocity.
  p.instrument.regions = {Zone(0, 0, 59, 0, 63), Zone(1, 0, 55, 64, 127), Zone(3, 56, 59, 64, 127),
                          Zone(2, 60, 127, 0, 40)};
  struct Case {
    int velocity;
    std::vector<std::string> samples;  // of the regions kept, in order
  } cases[] = {
      {100, {"loud", "split", "high"}}, {30, {"soft", "high"}}, {64, {"loud", "split", "high"}}};
  for (const Case& c : cases) {
    const authoring::ReadyInstrument r = authoring::ForPatch(p, {c.velocity});
    std::vector<std::string> got;
    for (const inst::Region& z : r.instrument.regions)
      got.push_back(r.instrument.samples[static_cast<size_t>(z.sample)].name);
    EXPECT_EQ(got, c.samples) << c.velocity;
    // The layers left out are named, and so is a layer standing in for a velocity it lacks.
    EXPECT_FALSE(r.notes.empty()) << c.velocity;
  }
}

TEST(PatchSet, AStereoPairBecomesOneChannelBetweenItsPans) {
  authoring::Preset p;
  p.name = "stereo";
  p.instrument.samples = {Tone("L", 1000, inst::Side::Left, 1),
                          Tone("R", 3000, inst::Side::Right, 0)};
  p.instrument.regions = {Zone(0, 0, 127, 0, 127, -100), Zone(1, 0, 127, 0, 127, 100)};
  authoring::ReadyInstrument r = authoring::ForPatch(p, {});
  ASSERT_EQ(r.instrument.regions.size(), 1u);
  EXPECT_EQ(r.instrument.regions[0].pan, 0);
  EXPECT_EQ(r.instrument.samples[0].pcm[10], 2000);
  EXPECT_EQ(r.instrument.samples[0].side, inst::Side::Mono);

  // Channels of different lengths cannot be one: two waveforms.
  p.instrument.samples[1].pcm.resize(990);
  r = authoring::ForPatch(p, {});
  EXPECT_EQ(r.instrument.regions.size(), 2u);
  ASSERT_FALSE(r.notes.empty());
  EXPECT_NE(r.notes.back().find("WildMidi plays only the first"), std::string::npos);
}

TEST(PatchSet, ASamplePlayedAlikeByTwoRegionsIsOneWaveform) {
  authoring::Preset p;
  p.name = "alike";
  p.instrument.samples = {Tone("a", 1000), Tone("b", 2000)};
  struct Case {
    std::vector<inst::Region> regions;
    size_t waveforms;
  } cases[] = {
      {{Zone(0, 0, 59, 0, 127, -50), Zone(0, 0, 59, 0, 127, 50)}, 1},    // both sides of one sound
      {{Zone(0, 0, 59), Zone(0, 60, 127)}, 1},                           // neighbouring keys
      {{Zone(0, 0, 59, 0, 127, -50), Zone(0, 60, 127, 0, 127, 50)}, 2},  // each keeps its pan
      {{Zone(0, 0, 50), Zone(0, 60, 127)}, 2},                           // keys apart
      {{Zone(0, 0, 59), Zone(1, 0, 59)}, 2},                             // two samples
  };
  cases[1].regions[1].tune = 0.001;  // a difference no one hears
  for (size_t i = 0; i < std::size(cases); ++i) {
    p.instrument.regions = cases[i].regions;
    const authoring::ReadyInstrument r = authoring::ForPatch(p, {});
    EXPECT_EQ(r.instrument.regions.size(), cases[i].waveforms) << i;
  }
  p.instrument.regions = cases[0].regions;
  p.instrument.regions[1].tune = 10;  // a chorus of two: both stay
  EXPECT_EQ(authoring::ForPatch(p, {}).instrument.regions.size(), 2u);
}

TEST(PatchSet, ADrumKeysPatchHoldsTheRegionsOfThatKeyOnly) {
  authoring::Preset p;
  p.name = "kit";
  p.bank = 128;
  p.instrument.samples = {Tone("kick", 1000), Tone("snare", 2000)};
  p.instrument.regions = {Zone(0, 35, 36), Zone(1, 38, 38)};
  const std::vector<authoring::KeySpan> spans = authoring::DrumSpans(p);
  ASSERT_EQ(spans.size(), 2u);
  EXPECT_EQ(spans[0].lo, 35);
  EXPECT_EQ(spans[0].hi, 36);
  EXPECT_EQ(spans[1].lo, 38);
  EXPECT_EQ(spans[1].hi, 38);
  const authoring::AuthoredPatch a = authoring::AuthorPatch(p, {}, {36, 36, true});
  EXPECT_EQ(a.name, "kick");  // named after what it plays, not the kit
  ASSERT_TRUE(a.errors.empty());
  EXPECT_TRUE(a.usesLoop);
  EXPECT_TRUE(a.usesEnvelope);
  inst::PatchImage img;
  ASSERT_EQ(inst::ReadPatchImage(a.bytes, img), "");
  ASSERT_EQ(img.waves.size(), 1u);
  EXPECT_EQ(patchfile::NoteOf(img.waves[0].h.lowFrequency).key, 36);
  EXPECT_EQ(patchfile::NoteOf(img.waves[0].h.highFrequency).key, 36);
}

TEST(PatchSet, WhatTheSourceHeldAndNoPatchCanIsReportedWithItsWaveform) {
  authoring::Preset p;
  p.name = "lossy";
  p.instrument.samples = {Tone("a", 1000)};
  p.instrument.regions = {Zone(0, 0, 127)};
  p.lost = {{0, "instrument \"a\" zone 1", "initialFilterFc", "2000 Hz"},
            {-1, "preset", "chorusEffectsSend", "20%"}};
  const authoring::AuthoredPatch a = authoring::AuthorPatch(p, {});
  ASSERT_EQ(a.report.waves.size(), 1u);
  bool filter = false;
  for (const authoring::TermFate& f : a.report.waves[0].terms)
    filter |= !f.carried && f.term == "initialFilterFc" && f.how.find("2000 Hz") == 0;
  EXPECT_TRUE(filter);
  ASSERT_FALSE(a.report.notes.empty());
  EXPECT_NE(a.report.notes[0].find("chorusEffectsSend"), std::string::npos);

  // A preset the reader found errors in is not written.
  p.errors = {"x.sf2: preset \"lossy\" zone 1: its sample lies outside the sample data"};
  EXPECT_TRUE(authoring::AuthorPatch(p, {}).bytes.empty());
}

TEST(PatchSet, NamesAndTheConfig) {
  EXPECT_EQ(authoring::PresetPatchName(0, 5, "Rhodes EP"), "000-005-Rhodes_EP.pat");
  EXPECT_EQ(authoring::PresetPatchName(128, 0, "Standard / Kit*"), "128-000-Standard_Kit.pat");
  EXPECT_EQ(authoring::FileWord("../../etc"), "etc");
  EXPECT_EQ(authoring::FileWord("\x01\x02"), "unnamed");
  authoring::SetEntry piano{false, 0, 0, "", "", "Grand Piano"};
  authoring::SetEntry kick{true, 0, 36, "", "keep=loop keep=env", "Standard"};
  authoring::SetEntry var{false, 8, 4, "", "", "Detuned EP 1"};
  EXPECT_EQ(authoring::SetPatchName(piano), "Tone_000/000_Grand_Piano.pat");
  EXPECT_EQ(authoring::SetPatchName(kick), "Drum_000/036_Standard.pat");
  piano.file = authoring::SetPatchName(piano);
  kick.file = authoring::SetPatchName(kick);
  var.file = authoring::SetPatchName(var);
  const std::string cfg = authoring::TimidityConfig({kick, var, piano}, "x.sf2");
  // TiMidity++ finds the patches through the config's own directory; both players take every
  // waveform at its data's level.
  EXPECT_NE(cfg.find("\n#extension dir ${basedir}\n"), std::string::npos);
  const size_t b0 = cfg.find("\nbank 0\n0 Tone_000/000_Grand_Piano.pat amp=100\n"),
               b8 = cfg.find("\nbank 8\n4 Tone_008/004_Detuned_EP_1.pat amp=100\n"),
               d0 = cfg.find(
                   "\ndrumset 0\n36 Drum_000/036_Standard.pat amp=100 keep=loop keep=env\n");
  ASSERT_NE(b0, std::string::npos) << cfg;
  ASSERT_NE(b8, std::string::npos) << cfg;
  ASSERT_NE(d0, std::string::npos) << cfg;
  EXPECT_LT(b0, b8);
  EXPECT_LT(b8, d0);
}

}  // namespace
