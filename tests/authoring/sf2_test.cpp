// The SoundFont reader: every feature class on small fonts of our own, the structure of the
// real fonts against sf2text's view of them, SoundFont 3's Ogg Vorbis samples, and damaged
// fonts refused preset by preset with the file, the preset and the zone named.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>

#include "authoring/sf2_hydra.h"
#include "authoring/source.h"
#include "sf2_builder.h"

namespace {

namespace fs = std::filesystem;
using namespace authoring::sf2;

// A source read from a host file by ranges (as the command line reads it) holds what the same
// bytes read from memory hold: the same presets, reasons and samples.
void ExpectSameByRanges(const authoring::Source& memory, const std::string& path) {
  // Declared before the source it serves and so destroyed after it: Build goes back to the file
  // for sample data.
  authoring::HostLoader loader;
  const auto file = authoring::ReadSource(path, loader);
  // Messages open with the path, so the source in memory must have been read under this same path
  // for the lists to match. A failed ASSERT leaves only this helper; the calling test goes on.
  ASSERT_EQ(file->errors, memory.errors);
  ASSERT_EQ(file->notes, memory.notes);
  ASSERT_EQ(file->presets.size(), memory.presets.size());
  for (size_t i = 0; i < memory.presets.size(); ++i) {
    const authoring::Preset a = memory.Build(i), b = file->Build(i);
    EXPECT_EQ(b.errors, a.errors) << i;
    ASSERT_EQ(b.instrument.samples.size(), a.instrument.samples.size()) << i;
    // Compared as one truth value, so a mismatch prints the preset and sample numbers and not
    // thousands of frames.
    for (size_t k = 0; k < a.instrument.samples.size(); ++k)
      EXPECT_TRUE(b.instrument.samples[k].pcm == a.instrument.samples[k].pcm) << i << " " << k;
    EXPECT_EQ(b.instrument.regions.size(), a.instrument.regions.size()) << i;
  }
}

// The stream is a temporary, so it is flushed and closed when the statement ends, and a reader
// opened next sees the whole file. An older file of that name is replaced.
void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}
using sf2test::G;
using sf2test::Range;

// Places where system packages install these fonts. The tests look for each before using it.
const char* const kFluid = "/usr/share/sounds/sf2/FluidR3_GM.sf2";
const char* const kTimGM = "/usr/share/sounds/sf2/TimGM6mb.sf2";
const char* const kMuseScore = "/usr/share/sounds/sf3/MuseScore_General_Lite.sf3";

// Climbs by 7 from -3000, so 1000 frames end at 3993 without wrapping and no two are equal. A
// sample cut even one frame off therefore compares unequal.
std::vector<int16_t> Ramp(size_t n) {
  std::vector<int16_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<int16_t>(i * 7 - 3000);
  return v;
}

// Returns what the command prints on standard output, read to its end. A command that cannot be
// started gives an empty string, and the exit status is not looked at.
std::string Output(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}
// The shell itself looks the tool up, so anything it could run by that name counts, and the result
// is its exit status.
bool Have(const std::string& tool) {
  return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// One font of every feature class: global zones at both levels, preset values added to the
// instrument's, key and velocity ranges intersected, sample offsets, root override, pitch
// correction, loop modes, a stereo pair, the defaults, and fields the model cannot hold.
sf2test::Font Features() {
  sf2test::Font f;
  sf2test::Sample a = sf2test::MakeSample("ramp", Ramp(1000), 100, 900);
  a.rate = 32000;
  a.correction = -7;
  sf2test::Sample l = sf2test::MakeSample("left", Ramp(300), 0, 0);
  l.type = kLeftSample;
  l.link = 2;
  // Copied while the left sample still has the default pitch, which is why 67 is set on both
  // afterwards.
  sf2test::Sample r = l;
  r.name = "right";
  r.type = kRightSample;
  r.link = 1;
  r.pitch = 67;
  l.pitch = 67;
  // The order gives the numbers used elsewhere: 0 is the ramp, 1 the left and 2 the right side, as
  // in the two links above and the sample generators below.
  f.samples = {a, l, r};
  // The first zone of "Inst" names no sample and is its global zone: attack, pan and loop mode 1
  // hold for the two zones after it unless they set their own, as the last does with mode 3. That
  // last zone also carries two modulators.
  f.instruments = {
      {"Inst",
       {{{G(kAttackVolEnv, 1200), G(kPan, -100), G(kSampleModes, 1)}},
        {{Range(kKeyRange, 0, 63), G(kOverridingRootKey, 62), G(kCoarseTune, 1), G(kFineTune, 10),
          G(kInitialFilterFc, 8000), G(kSampleId, 0)}},
        {{Range(kKeyRange, 64, 127), Range(kVelRange, 0, 80), G(kSampleModes, 3),
          G(kStartAddrsOffset, 10), G(kStartloopAddrsOffset, 5), G(kEndAddrsOffset, -20),
          G(kExclusiveClass, 3), G(kSampleId, 0)},
         2}}},
      {"Stereo", {{{G(kPan, -500), G(kSampleId, 1)}}, {{G(kPan, 500), G(kSampleId, 2)}}}},
  };
  // The first zone of "Piano" names no instrument, so its key range, attenuation and attack apply
  // to the second. Its sample offset of 50 is there to be ignored.
  f.presets = {
      sf2test::MakePreset("Piano", 3, 0,
                          {{{Range(kKeyRange, 10, 100), G(kInitialAttenuation, 100),
                             G(kAttackVolEnv, 1200), G(kStartAddrsOffset, 50)}},
                           {{G(kCoarseTune, 2), G(kInstrument, 0)}}}),
      sf2test::MakePreset("Kit", 0, 128, {{{G(kInstrument, 1)}}}),
  };
  return f;
}

// Builds both presets of Features and follows each number from the generators to the regions.
// Zones that make a sound become regions in order, so region 0 is instrument zone 2 and region 1
// is zone 3; the global zones leave no region of their own.
TEST(SoundFontReader, EveryFeatureClassAsTheSpecificationAndFluidSynthReadIt) {
  const auto src = authoring::ReadSoundFont("f.sf2", sf2test::Build(Features()));
  ASSERT_TRUE(src->errors.empty()) << src->errors.front();
  ASSERT_EQ(src->presets.size(), 2u);
  EXPECT_EQ(src->format, authoring::Format::Sf2);
  EXPECT_EQ(src->presets[1].bank, 128);

  const authoring::Preset p = src->Build(0);
  EXPECT_TRUE(p.errors.empty());
  EXPECT_EQ(p.name, "Piano");
  EXPECT_EQ(p.program, 3);
  const inst::Instrument& in = p.instrument;
  ASSERT_EQ(in.regions.size(), 2u);
  ASSERT_EQ(in.samples.size(), 2u);  // the two zones cut the sample differently
  const inst::Region &z1 = in.regions[0], &z2 = in.regions[1];
  // Key ranges intersect the preset's; velocity ranges likewise.
  EXPECT_EQ(z1.lokey, 10);
  // The instrument zone covers 0 to 63 and the preset 10 to 100, which leaves 10 to 63; the other
  // zone's 64 to 127 becomes 64 to 100.
  EXPECT_EQ(z1.hikey, 63);
  EXPECT_EQ(z2.lokey, 64);
  EXPECT_EQ(z2.hikey, 100);
  EXPECT_EQ(z1.lovel, 0);
  EXPECT_EQ(z1.hivel, 127);
  EXPECT_EQ(z2.hivel, 80);
  // Root: the override, else the sample's; tune: coarse and fine of both levels plus the
  // sample's pitch correction.
  EXPECT_EQ(z1.rootKey, 62);
  EXPECT_EQ(z2.rootKey, 60);
  // Coarse tuning of 1 and 2 semitones makes 300 cents, fine tuning adds 10 and the sample takes
  // off 7: 303. The other zone has the preset's 2 semitones alone, so 193.
  EXPECT_DOUBLE_EQ(z1.tune, 300 + 10 - 7);
  EXPECT_DOUBLE_EQ(z2.tune, 200 - 7);
  EXPECT_EQ(z1.keytrack, 100);
  // The instrument's global zone, plus the preset's global zone's attack: 2400 timecents.
  EXPECT_DOUBLE_EQ(z1.env.attack, 4.0);
  // 1200 timecents at each level add up to 2400, and 2 to the power 2400 / 1200 is 4 seconds.
  EXPECT_DOUBLE_EQ(z2.env.attack, 4.0);
  // 2 to the power -10 is 0.000977, hence the tolerance.
  EXPECT_NEAR(z1.env.hold, 0.001, 0.0001);  // the default, -12000 timecents
  EXPECT_NEAR(z1.env.delay, 0.001, 0.0001);
  EXPECT_EQ(z1.env.sustainDb, 0);
  // The font counts pan from -500 to 500 and the model from -100 to 100, so -100 becomes -20.
  EXPECT_DOUBLE_EQ(z1.pan, -20);
  // 100 centibels are 10 dB, of which 0.4 is taken, as a cut.
  EXPECT_DOUBLE_EQ(z1.gainDb, -4);  // 100 cB at FluidSynth's 0.4
  // Mode 1 comes from the global zone; the region after it has its own mode 3, which replaces the
  // inherited value and is not added to it.
  EXPECT_EQ(z1.loop, inst::LoopMode::Continuous);
  EXPECT_EQ(z2.loop, inst::LoopMode::UntilRelease);
  EXPECT_FALSE(z1.vibrato.On());
  EXPECT_FALSE(z1.tremolo.On());
  // Sample data: the whole sample for zone 1 (the preset's start offset is not valid at preset
  // level), frames 10 to 980 for zone 2 with its loop moved with it.
  const inst::Sample &s1 = in.samples[static_cast<size_t>(z1.sample)],
                     &s2 = in.samples[static_cast<size_t>(z2.sample)];
  EXPECT_EQ(s1.pcm, Ramp(1000));
  EXPECT_EQ(s1.rate, 32000u);
  EXPECT_TRUE(s1.looped);
  EXPECT_EQ(s1.loopStart, 100u);
  EXPECT_EQ(s1.loopEnd, 900u);
  const std::vector<int16_t> ramp = Ramp(1000);
  // The start moves by 10 and the end by -20, from 1000 to 980.
  EXPECT_EQ(s2.pcm, std::vector<int16_t>(ramp.begin() + 10, ramp.begin() + 980));
  // The loop start moves by its own offset of 5 and both points are then counted from the new
  // first frame: 100 + 5 - 10 = 95 and 900 - 10 = 890.
  EXPECT_EQ(s2.loopStart, 95u);
  EXPECT_EQ(s2.loopEnd, 890u);
  // Both samples come from one header, so they need names that tell them apart.
  EXPECT_NE(s1.name, s2.name);
  // What the model cannot hold, named with its zone.
  std::map<std::string, std::string> lost;
  // Keyed by field, so a later loss of the same field would replace an earlier one. In the joined
  // text the zone counts from 1 with the global zone included, and the region counts from 0: "zone
  // 2 0" is the first region.
  for (const authoring::Loss& l : p.lost) lost[l.field] = l.zone + " " + std::to_string(l.region);
  EXPECT_EQ(lost["initialFilterFc"], "instrument \"Inst\" zone 2 0");
  EXPECT_EQ(lost["exclusiveClass"], "instrument \"Inst\" zone 3 1");
  EXPECT_EQ(lost["modulators"], "instrument \"Inst\" zone 3 1");

  // The stereo pair: each side knows the other.
  const authoring::Preset k = src->Build(1);
  ASSERT_EQ(k.instrument.samples.size(), 2u);
  const inst::Sample &l = k.instrument.samples[0], &r = k.instrument.samples[1];
  EXPECT_EQ(l.side, inst::Side::Left);
  EXPECT_EQ(r.side, inst::Side::Right);
  // The font's links, 2 and 1, are numbers of its sample headers. In the built instrument they
  // become places in its own sample list, 1 and 0.
  EXPECT_EQ(l.link, 1);
  EXPECT_EQ(r.link, 0);
  EXPECT_EQ(k.instrument.regions[0].pan, -100);
  EXPECT_EQ(k.instrument.regions[1].pan, 100);
  EXPECT_EQ(k.instrument.regions[0].rootKey, 67);
  // No zone of this instrument sets a loop mode, and the default is to play without a loop.
  EXPECT_EQ(k.instrument.regions[0].loop, inst::LoopMode::None);
  EXPECT_FALSE(l.looped);
}

// Two zones on one sample put different LFO and envelope generators through the conversion to
// hertz, seconds and decibels. The first uses both LFOs, the second the modulation LFO alone.
TEST(SoundFontReader, LfosEnvelopeAndScaleTuningInSamplerTerms) {
  sf2test::Font f;
  f.samples = {sf2test::MakeSample("s", Ramp(500), 0, 0)};
  f.instruments = {{"I",
                    {{{G(kVibLfoToPitch, 50), G(kFreqVibLfo, 1200), G(kDelayVibLfo, -1200),
                       G(kModLfoToVolume, 60), G(kFreqModLfo, 0), G(kDecayVolEnv, 0),
                       G(kSustainVolEnv, 500), G(kReleaseVolEnv, -1200), G(kHoldVolEnv, 0),
                       G(kDelayVolEnv, -2400), G(kScaleTuning, 50), G(kSampleId, 0)}},
                     {{G(kModLfoToPitch, -30), G(kFreqModLfo, -1200), G(kSustainVolEnv, 1440),
                       G(kSampleId, 0)}}}}};
  // Both presets claim bank 0, program 0, which brings out the note checked below without making
  // the font an error. Build still takes them by position.
  f.presets = {sf2test::MakePreset("P", 0, 0, {{{G(kInstrument, 0)}}}),
               sf2test::MakePreset("Q", 0, 0, {{{G(kInstrument, 0)}}})};
  const auto src = authoring::ReadSoundFont("f.sf2", sf2test::Build(f));
  EXPECT_EQ(src->notes, std::vector<std::string>{"f.sf2: presets \"P\" and \"Q\" are both bank 0 "
                                                 "program 0; FluidSynth plays the first"});
  const authoring::Preset p = src->Build(0);
  ASSERT_EQ(p.instrument.regions.size(), 2u);
  const inst::Region &a = p.instrument.regions[0], &b = p.instrument.regions[1];
  // LFO rates are cents above 8.176 Hz, so 1200 doubles it to 16.352 and 0 leaves it for the
  // tremolo.
  EXPECT_NEAR(a.vibrato.hz, 16.352, 1e-9);
  EXPECT_EQ(a.vibrato.depth, 50);
  // -1200 timecents is half a second; 0 is one second and -2400 a quarter, as the envelope times
  // below show.
  EXPECT_DOUBLE_EQ(a.vibrato.delay, 0.5);
  EXPECT_NEAR(a.tremolo.hz, 8.176, 1e-9);
  EXPECT_DOUBLE_EQ(a.tremolo.depth, 6);
  EXPECT_DOUBLE_EQ(a.env.decay, 1);
  EXPECT_DOUBLE_EQ(a.env.hold, 1);
  EXPECT_DOUBLE_EQ(a.env.release, 0.5);
  EXPECT_DOUBLE_EQ(a.env.delay, 0.25);
  // A sustain of 500 is half of 1000 and gives half of the 96 dB range, not the 50 dB its
  // centibels would suggest.
  EXPECT_DOUBLE_EQ(a.env.sustainDb, 48);
  EXPECT_EQ(a.keytrack, 50);
  // The modulation LFO plays the vibrato when the vibrato LFO does not; the sustain stops at
  // FluidSynth's floor.
  EXPECT_NEAR(b.vibrato.hz, 4.088, 1e-9);
  // The depth keeps its sign. The rate of -1200 cents halves 8.176 Hz to 4.088.
  EXPECT_EQ(b.vibrato.depth, -30);
  // This zone sends the modulation LFO to pitch only, with nothing to volume, so no tremolo is
  // left.
  EXPECT_FALSE(b.tremolo.On());
  EXPECT_DOUBLE_EQ(b.env.sustainDb, 96);
}

// sf2text's text of a font: per preset and instrument its zones' generators (name and stored
// value), per sample its header, in file order.
struct Structure {
  // One string for each record, holding everything compared about it. Both sides must therefore
  // write the same text, down to the spaces and the " |" that opens a zone.
  std::vector<std::string> presets, instruments, samples;
};

// The awesfx names of the generators, by operator.
const std::vector<std::string>& AwesfxNames() {
  // The position in the list is the operator's number: keyRange stands at 43 and rootKey at 58. An
  // entry added or dropped in the middle would misname the generators after it.
  static const std::vector<std::string> n = {"startAddrs",
                                             "endAddrs",
                                             "startloopAddrs",
                                             "endloopAddrs",
                                             "startAddrsHi",
                                             "lfo1ToPitch",
                                             "lfo2ToPitch",
                                             "env1ToPitch",
                                             "initialFilterFc",
                                             "initialFilterQ",
                                             "lfo1ToFilterFc",
                                             "env1ToFilterFc",
                                             "endAddrsHi",
                                             "lfo1ToVolume",
                                             "env2ToVolume",
                                             "chorusEffectsSend",
                                             "reverbEffectsSend",
                                             "panEffectsSend",
                                             "auxEffectsSend",
                                             "sampleVolume",
                                             "unused3",
                                             "delayLfo1",
                                             "freqLfo1",
                                             "delayLfo2",
                                             "freqLfo2",
                                             "delayEnv1",
                                             "attackEnv1",
                                             "holdEnv1",
                                             "decayEnv1",
                                             "sustainEnv1",
                                             "releaseEnv1",
                                             "autoHoldEnv1",
                                             "autoDecayEnv1",
                                             "delayEnv2",
                                             "attackEnv2",
                                             "holdEnv2",
                                             "decayEnv2",
                                             "sustainEnv2",
                                             "releaseEnv2",
                                             "autoHoldEnv2",
                                             "autoDecayEnv2",
                                             "instrument",
                                             "nop",
                                             "keyRange",
                                             "velRange",
                                             "startloopAddrsHi",
                                             "keynum",
                                             "velocity",
                                             "initAtten",
                                             "keyTuning",
                                             "endloopAddrsHi",
                                             "coarseTune",
                                             "fineTune",
                                             "sampleId",
                                             "sampleFlags",
                                             "samplePitch",
                                             "scaleTuning",
                                             "keyExclusiveClass",
                                             "rootKey"};
  return n;
}

// Reads the listing line by line. A section heading picks the list to fill, a record's heading
// adds a string to it, and the layer and generator lines that follow are appended to the string
// added last.
Structure FromSf2text(const std::string& text) {
  Structure s;
  std::istringstream in(text);
  // A version 2 sample takes two lines of the listing; the name and places from the first wait in
  // pending for the second.
  std::string line, section, pending;
  std::vector<std::string>* list = nullptr;
  // The raw strings need the re delimiter because the patterns contain a parenthesis followed by a
  // quote, which would end a plain raw string early.
  const std::regex preset(R"re(^ \((\d+) "(.*)" \(preset (\d+)\) \(bank (\d+)\) \($)re");
  const std::regex instrument(R"re(^  \((\d+) "(.*)" \($)re");
  // Open at the end, since more may follow the first value on the line. It is therefore searched
  // for, while the other patterns must match the whole line.
  const std::regex gen(R"re(^   \((\w+) (-?\d+))re");
  // A version 3 font's samples end after their place: sf2text leaves out the rest.
  const std::regex sample(
      R"re(^ \((\d+) "(.*)" \((0x[0-9a-f]+) (0x[0-9a-f]+)\) \((0x[0-9a-f]+) (0x[0-9a-f]+)\)(\)?)$)re");
  const std::regex sample2(R"re(^ +\((\d+) (\d+) (-?\d+) (\d+) (\d+)\)\)$)re");
  std::smatch m;
  while (std::getline(in, line)) {
    if (line.rfind("(Presets", 0) == 0) list = &s.presets;
    if (line.rfind("(Instruments", 0) == 0) list = &s.instruments;
    if (line.rfind("(SampleInfo", 0) == 0) list = &s.samples;
    // Lines ahead of the first section belong to no list.
    if (list == nullptr) continue;
    if (list == &s.presets && std::regex_match(line, m, preset)) {
      list->push_back(m[2].str() + " " + m[3].str() + ":" + m[4].str());
    } else if (list == &s.instruments && std::regex_match(line, m, instrument)) {
      list->push_back(m[2].str());
    } else if (list != &s.samples && line == "  (layer") {
      list->back() += " |";
    } else if (list != &s.samples && std::regex_search(line, m, gen)) {
      list->back() += " " + m[1].str() + "=" + m[2].str();
    } else if (list == &s.samples && std::regex_match(line, m, sample)) {
      // The listing gives places in hexadecimal; they are turned to decimal here so that 0x1be
      // reads 446, as FromHydra writes it.
      pending = m[2].str() + " " + std::to_string(std::stoul(m[3].str(), nullptr, 16)) + " " +
                std::to_string(std::stoul(m[4].str(), nullptr, 16)) + " " +
                std::to_string(std::stoul(m[5].str(), nullptr, 16)) + " " +
                std::to_string(std::stoul(m[6].str(), nullptr, 16));
      // The seventh group is the parenthesis that closes the record. When it is on this line, no
      // second line follows and the sample is complete.
      if (m[7].length() > 0) s.samples.push_back(pending);
    } else if (list == &s.samples && std::regex_match(line, m, sample2)) {
      s.samples.push_back(pending + " " + m[1].str() + " " + m[2].str() + " " + m[3].str() + " " +
                          m[4].str() + " " + m[5].str());
    }
  }
  // sf2text lists the terminal records too.
  for (auto* l : {&s.presets, &s.instruments, &s.samples})
    if (!l->empty()) l->pop_back();
  return s;
}

// Writes zones in the very form FromSf2text collects them: " |" for the zone, then " name=value"
// for each generator in stored order.
std::string Zones(const std::vector<Zone>& zones) {
  std::string t;
  for (const Zone& z : zones) {
    if (z.gens.empty()) continue;  // sf2text leaves out a zone without generators
    t += " |";
    for (const Gen& g : z.gens) {
      // Ranges and indexes are unsigned and other amounts signed. Sample 40000 read as signed
      // would come out as -25536 and differ from the listing.
      const bool unsignedAmount =
          g.op == kKeyRange || g.op == kVelRange || g.op == kInstrument || g.op == kSampleId;
      // An operator beyond the 59 names is written as its number, so a font with unknown
      // generators still gives text and no read past the table.
      t += " " + (g.op < AwesfxNames().size() ? AwesfxNames()[g.op] : std::to_string(g.op)) + "=" +
           std::to_string(unsignedAmount ? int{g.amount} : int{static_cast<int16_t>(g.amount)});
    }
  }
  return t;
}

// The reader's side of the comparison, in the same wording as FromSf2text. For version 3 fonts the
// sample text stops after the loop points, because the listing does too.
Structure FromHydra(const Hydra& h) {
  Structure s;
  for (const Preset& p : h.presets)
    s.presets.push_back(p.name + " " + std::to_string(p.program) + ":" + std::to_string(p.bank) +
                        Zones(p.zones));
  for (const Instrument& in : h.instruments) s.instruments.push_back(in.name + Zones(in.zones));
  for (const Sample& x : h.samples)
    s.samples.push_back(x.name + " " + std::to_string(x.start) + " " + std::to_string(x.end) + " " +
                        std::to_string(x.loopStart) + " " + std::to_string(x.loopEnd) +
                        (h.major == 3 ? ""
                                      : " " + std::to_string(x.rate) + " " +
                                            std::to_string(x.originalPitch) + " " +
                                            std::to_string(x.pitchCorrection) + " " +
                                            std::to_string(x.link) + " " + std::to_string(x.type)));
  return s;
}

std::vector<uint8_t> Slurp(const std::string& path) {
  std::vector<uint8_t> b;
  // Load answers with a reason, and an empty one means success. On failure the test is marked
  // failed but goes on with whatever was read.
  EXPECT_EQ(authoring::HostLoader().Load(path, b), "") << path;
  return b;
}

void ExpectSameLists(const std::vector<std::string>& ours, const std::vector<std::string>& theirs,
                     const char* what) {
  // Lists of different length end the comparison here, since from the first record lost or added
  // nearly all pairs would differ and the indexing below needs equal sizes.
  ASSERT_EQ(ours.size(), theirs.size()) << what;
  // Five differences are enough to see a pattern; a large font could otherwise print thousands.
  int shown = 0;
  for (size_t i = 0; i < ours.size() && shown < 5; ++i)
    if (ours[i] != theirs[i]) {
      ADD_FAILURE() << what << " " << i << "\n ours:    " << ours[i] << "\n sf2text: " << theirs[i];
      ++shown;
    }
}

// Every preset, instrument and zone with its generators, and every sample header, as sf2text
// reads them from the real fonts.
TEST(SoundFontReader, TheRealFontsStructureIsSf2textsView) {
  if (!Have("sf2text")) GTEST_SKIP() << "no sf2text";
  for (const char* font : {kFluid, kTimGM, kMuseScore}) {
    SCOPED_TRACE(font);
    // A font that is not installed is passed over, so that the others are still compared.
    if (!fs::exists(font)) continue;
    const Hydra h = ReadHydra(Slurp(font));
    ASSERT_TRUE(h.errors.empty()) << h.errors.front();
    const Structure ours = FromHydra(h),
                    theirs = FromSf2text(Output("sf2text '" + std::string(font) + "'"));
    ExpectSameLists(ours.presets, theirs.presets, "preset");
    ExpectSameLists(ours.instruments, theirs.instruments, "instrument");
    ExpectSameLists(ours.samples, theirs.samples, "sample");
  }
}

// The real fonts build whole: every preset without an error, each region on a sample of its
// instrument, loops inside their samples, stereo links both ways.
TEST(SoundFontReader, TheRealFontsBuildEveryPreset) {
  for (const char* font : {kFluid, kMuseScore}) {
    SCOPED_TRACE(font);
    // Unlike a continue, GTEST_SKIP returns from the test, so the fonts listed after this one are
    // not built either.
    if (!fs::exists(font)) GTEST_SKIP() << font << " not installed";
    const auto src = authoring::ReadSoundFont(font, Slurp(font));
    ASSERT_TRUE(src->errors.empty()) << src->errors.front();
    // Builds the font's presets a second time from the file on disk, under the same name, as the
    // messages must agree.
    ExpectSameByRanges(*src, font);
    EXPECT_EQ(src->format,
              std::string(font) == kFluid ? authoring::Format::Sf2 : authoring::Format::Sf3);
    // Totals over the font's presets. The lower bounds at the end show that the checks inside the
    // loops ran on real material and not on empty instruments.
    size_t regions = 0, linked = 0;
    for (size_t i = 0; i < src->presets.size(); ++i) {
      const authoring::Preset p = src->Build(i);
      EXPECT_TRUE(p.errors.empty()) << p.errors.front();
      const inst::Instrument& in = p.instrument;
      regions += in.regions.size();
      for (const inst::Region& r : in.regions) {
        // The cast turns a negative index into a huge one, so this single comparison refuses both
        // ends.
        ASSERT_LT(static_cast<size_t>(r.sample), in.samples.size());
        EXPECT_LE(r.lokey, r.hikey);
      }
      for (size_t s = 0; s < in.samples.size(); ++s) {
        const inst::Sample& m = in.samples[s];
        EXPECT_FALSE(m.pcm.empty());
        if (m.looped) {
          // The loop end is one past the last looped frame, so it may equal the number of frames
          // but not exceed it, and an empty loop is refused.
          EXPECT_TRUE(m.loopStart < m.loopEnd && m.loopEnd <= m.pcm.size()) << m.name;
        }
        // A sample without a partner has a negative link. Both sides of a pair are visited, so
        // each pair adds two to the count.
        if (m.link >= 0) {
          EXPECT_EQ(in.samples[static_cast<size_t>(m.link)].link, static_cast<int>(s));
          ++linked;
        }
      }
    }
    EXPECT_GT(regions, 2000u);
    EXPECT_GT(linked, 100u);
  }
}

// A SoundFont 3 of our own: sox's Ogg Vorbis streams at byte offsets, loops relative to each
// decoded sample.
TEST(SoundFontReader, SoundFont3SamplesDecodeToTheirFramesWithLoopsRelativeToThem) {
  if (!Have("sox")) GTEST_SKIP() << "no sox";
  // The process number keeps test runs at the same time out of each other's files.
  const fs::path dir = fs::temp_directory_path() / ("torvek_sf3_" + std::to_string(getpid()));
  fs::create_directories(dir);
  sf2test::Font f;
  f.major = 3;
  std::vector<size_t> frames;  // as sox reads each stream
  for (int i = 0; i < 2; ++i) {
    const fs::path ogg = dir / ("s" + std::to_string(i) + ".ogg");
    // Half a second at 22050 Hz is 11025 frames. A quarter is 5512.5, which is why the expected
    // counts are asked of soxi and not computed.
    ASSERT_EQ(std::system(("sox -n -r 22050 -c 1 '" + ogg.string() + "' synth " +
                           (i == 0 ? "0.5" : "0.25") + " sine 440")
                              .c_str()),
              0);
    // The loop of 1000 to 2000 fits both lengths. As the second stream starts further into the
    // data, loop points wrongly counted from the start of the data would show there.
    sf2test::Sample s = sf2test::MakeSample("s" + std::to_string(i), {}, 1000, 2000);
    s.ogg = Slurp(ogg);
    frames.push_back(std::stoul(Output("soxi -s '" + ogg.string() + "'")));
    // The type carries the Ogg Vorbis flag beside the channel kind, which marks the data as a
    // compressed stream.
    s.type = kMonoSample | kOggVorbis;
    f.samples.push_back(s);
  }
  // A third sample whose stream is damaged, played by a second preset.
  sf2test::Sample broken = f.samples[1];
  broken.name = "broken";
  // The first 40 bytes stay, so the data still opens as an Ogg stream; after them one byte in
  // seven is overwritten.
  for (size_t i = 40; i < broken.ogg.size(); i += 7) broken.ogg[i] = 0x55;
  f.samples.push_back(broken);
  // The two good samples split the keyboard at 60 in one instrument and the damaged one has an
  // instrument to itself, so that preset 0 never needs it.
  f.instruments = {{"I",
                    {{{Range(kKeyRange, 0, 59), G(kSampleModes, 1), G(kSampleId, 0)}},
                     {{Range(kKeyRange, 60, 127), G(kSampleModes, 1), G(kSampleId, 1)}}}},
                   {"B", {{{G(kSampleId, 2)}}}}};
  f.presets = {sf2test::MakePreset("P", 0, 0, {{{G(kInstrument, 0)}}}),
               sf2test::MakePreset("Broken", 1, 0, {{{G(kInstrument, 1)}}})};
  const auto src = authoring::ReadSoundFont("f.sf3", sf2test::Build(f));
  // The damaged stream raises nothing yet: samples are decoded by Build, so its error belongs to
  // the one preset that plays it.
  ASSERT_TRUE(src->errors.empty()) << src->errors.front();
  EXPECT_EQ(src->format, authoring::Format::Sf3);
  const authoring::Preset p = src->Build(0);
  ASSERT_TRUE(p.errors.empty()) << p.errors.front();
  ASSERT_EQ(p.instrument.samples.size(), 2u);
  EXPECT_EQ(frames[0], 11025u);
  EXPECT_EQ(p.instrument.samples[0].pcm.size(), frames[0]);
  EXPECT_EQ(p.instrument.samples[1].pcm.size(), frames[1]);
  for (const inst::Sample& s : p.instrument.samples) {
    EXPECT_EQ(s.loopStart, 1000u);
    EXPECT_EQ(s.loopEnd, 2000u);
    EXPECT_EQ(s.rate, 22050u);
    // A sine of 0.8 full scale: the decoded peak is near it.
    int peak = 0;
    for (int16_t v : s.pcm) peak = std::max(peak, std::abs(int{v}));
    // Coding is lossy, so the peak is only bounded from below: 0.8 of full scale is about 26200,
    // and a sine decoded at half its level would reach about 13100 and fail.
    EXPECT_GT(peak, 20000);
  }
  const authoring::Preset b = src->Build(1);
  // One broken sample gives one error, with the decoder's own words left open after the colon.
  ASSERT_EQ(b.errors.size(), 1u);
  EXPECT_NE(b.errors[0].find("instrument \"B\" zone 1: its sample \"broken\": "), std::string::npos)
      << b.errors[0];
  fs::remove_all(dir);
}

// Works in three steps: damage that one preset must answer for, damage that refuses the whole
// file, and a file shortened between reading its structure and building a preset. Wherever bytes
// are at hand they are also read back from disk, to hold the two ways of reading to the same
// answers.
TEST(SoundFontReader, DamagedFontsNameTheFilePresetAndZoneAndKeepTheGoodPresets) {
  // Preset 1 ("Good") always builds; each case damages preset 2 ("Bad") or the whole file.
  auto base = [] {
    // A fresh font on each call, so one case's damage cannot reach the next.
    sf2test::Font f;
    // The numbers in the expected messages come from here: "ok" takes frames 0 to 400, 46 zero
    // frames follow, "bad" takes 446 to 846, and the data ends at 892.
    f.samples = {sf2test::MakeSample("ok", Ramp(400), 10, 300),
                 sf2test::MakeSample("bad", Ramp(400), 10, 300)};
    // The sample number is the last generator of each zone, and the instrument number the last in
    // each preset zone; the index cases replace it through gens.back().
    f.instruments = {{"GoodI", {{{G(kSampleModes, 1), G(kSampleId, 0)}}}},
                     {"BadI", {{{G(kSampleModes, 1), G(kSampleId, 1)}}}}};
    f.presets = {sf2test::MakePreset("Good", 0, 0, {{{G(kInstrument, 0)}}}),
                 sf2test::MakePreset("Bad", 1, 0, {{{G(kInstrument, 1)}}})};
    return f;
  };
  struct Case {
    const char* what;
    std::function<void(sf2test::Font&)> damage;
    const char* reason;  // in preset "Bad"'s error
  };
  // Messages give loops relative to their sample, as MakeSample takes them, though the file holds
  // them moved by 446. Cases with an empty damage function are damaged in the finished bytes,
  // picked out by their text in the loop below.
  const Case cases[] = {
      {"sample past the sample data", [](sf2test::Font& f) { f.samples[1].endField = 100000; },
       "preset \"Bad\" (bank 0, program 1), preset zone 1, instrument \"BadI\" zone 1: its "
       "sample \"bad\" (frames 446 to 100000) lies outside the 892 frames of sample data"},
      {"zero-length sample", [](sf2test::Font& f) { f.samples[1].endField = 446; },
       "\"bad\" (frames 446 to 446)"},
      {"loop past its sample", [](sf2test::Font& f) { f.samples[1].loopEnd = 401; },
       "instrument \"BadI\" zone 1: its sample \"bad\": its loop 10 to 401 lies outside its 400 "
       "frames"},
      {"loop start after its end", [](sf2test::Font& f) { f.samples[1].loopStart = 350; },
       "its loop 350 to 300"},
      {"ROM sample", [](sf2test::Font& f) { f.samples[1].type = kRomSample | kMonoSample; },
       "sound ROM"},
      {"sample index past the headers",
       [](sf2test::Font& f) { f.instruments[1].zones[0].gens.back() = G(kSampleId, 7); },
       "its sample 7 is past the 2 sample headers"},
      {"instrument index past the instruments",
       [](sf2test::Font& f) { f.presets[1].zones[0].gens.back() = G(kInstrument, 9); },
       "preset zone 1: its instrument 9 is past the 2 instruments"},
      {"absurd bag index in the terminal record", [](sf2test::Font& f) { f.eopBagField = 60000; },
       "preset \"Bad\" (bank 0, program 1): its zones reach bag 60000 of 3 records"},
      {"address offsets outside the sample",
       [](sf2test::Font& f) {
         // One coarse step is 32768 frames, so the end moves from 400 to 33168. The generator goes
         // in at the front because the sample number has to stay last in its zone.
         f.instruments[1].zones[0].gens.insert(f.instruments[1].zones[0].gens.begin(),
                                               G(kEndAddrsCoarseOffset, 1));
       },
       "its address offsets make frames 0 to 33168 of its 400"},
      {"cut in its sample headers", [](sf2test::Font&) {},
       "instrument \"BadI\" zone 1: its sample 1 is past the 1 sample headers"},
      {"sample data list shorter than it is", [](sf2test::Font&) {},
       "its sample \"bad\" (frames 446 to 846) lies outside the 842 frames"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sf2test::Font f = base();
    // Changes the description before it is laid out, so list and chunk sizes still agree with the
    // contents and only the chosen field is wrong.
    c.damage(f);
    std::vector<uint8_t> bytes = sf2test::Build(f);
    const std::string what = c.what;
    // The sample headers close the file: two records and the terminal one, 46 bytes each, 138 in
    // all. Without the last 60 bytes 78 remain, which is one whole record, so header 1 is gone and
    // header 0 still serves "Good".
    if (what == "cut in its sample headers") bytes.resize(bytes.size() - 60);
    if (what == "sample data list shorter than it is") {
      // The sdta list's size loses 100: the hydra is found anyway.
      const std::string all(bytes.begin(), bytes.end());
      // The size of a LIST stands in the four bytes just before its type, lowest byte first.
      const size_t at = all.find("sdta") - 4;
      uint32_t n = 0;
      for (int i = 0; i < 4; ++i) n |= uint32_t{bytes[at + static_cast<size_t>(i)]} << (8 * i);
      // 100 bytes are 50 frames, so 842 of the 892 remain inside the list. "bad" ends at 846 and
      // falls outside, while "ok" ends at 400 and is untouched.
      n -= 100;
      for (int i = 0; i < 4; ++i)
        bytes[at + static_cast<size_t>(i)] = static_cast<uint8_t>(n >> (8 * i));
    }
    const std::string path =
        (fs::temp_directory_path() / ("torvek-damaged-" + std::to_string(getpid()) + ".sf2"))
            .string();
    WriteFile(path, bytes);
    // Read under the real path here, because the range reader names that path in its messages. The
    // checks below use a made-up path to show that the name given is the name reported.
    ExpectSameByRanges(*authoring::ReadSoundFont(path, bytes), path);
    const auto src = authoring::ReadSoundFont("dir/bad.sf2", bytes);
    // The file as a whole is accepted and both presets stay listed; the damage shows only when
    // "Bad" is built.
    ASSERT_TRUE(src->errors.empty()) << src->errors.front();
    ASSERT_EQ(src->presets.size(), 2u);
    const authoring::Preset good = src->Build(0), bad = src->Build(1);
    EXPECT_TRUE(good.errors.empty());
    EXPECT_EQ(good.instrument.regions.size(), 1u);
    ASSERT_FALSE(bad.errors.empty());
    // A search from the back limited to position 0 is a test for a prefix: the message must open
    // with file and preset, while the reason may stand anywhere after.
    EXPECT_EQ(bad.errors[0].rfind("dir/bad.sf2: preset \"Bad\" (bank 0, program 1)", 0), 0u)
        << bad.errors[0];
    EXPECT_NE(bad.errors[0].find(c.reason), std::string::npos) << bad.errors[0];
  }

  // Damage to the file itself: no preset, one reason naming the file.
  struct FileCase {
    const char* what;
    // Called anew wherever the bytes are needed, so it must give the same bytes each time.
    std::function<std::vector<uint8_t>()> make;
    const char* reason;
  };
  // The cases below capture this by reference and copy from it, so it is left unchanged and can be
  // written out whole in the last step.
  const std::vector<uint8_t> good = sf2test::Build(base());
  const FileCase files[] = {
      {"not a SoundFont",
       [] {
         return std::vector<uint8_t>{'R', 'I', 'F', 'F'};
       },
       "not a SoundFont"},
      {"cut in its sample data",
       [&] { return std::vector<uint8_t>(good.begin(), good.begin() + 200); },
       "no preset data (pdta)"},
      {"pgen size not whole records",
       [&] {
         sf2test::Font f = base();
         // The records are 4 bytes, so 7 is a whole one and a part. The structure cannot be
         // trusted beyond that, and the file is refused rather than one preset.
         f.pgenSizeField = 7;
         return sf2test::Build(f);
       },
       "its pgen chunk of 7 bytes is not a whole number of 4-byte records"},
      {"version 1",
       [&] {
         std::vector<uint8_t> b = good;
         // Offset 32 is 12 bytes of RIFF header, 12 of the INFO list's and 8 of the ifil chunk's.
         // The minor version after it stays 4, hence the 1.4 in the message.
         b[32] = 1;  // ifil's major version
         return b;
       },
       "version 1.4, not 2 or 3"},
  };
  // One path serves the remaining steps; each write replaces the file before it, and the last step
  // removes it.
  const std::string path =
      (fs::temp_directory_path() / ("torvek-damaged-" + std::to_string(getpid()) + ".sf2"))
          .string();
  for (const FileCase& c : files) {
    SCOPED_TRACE(c.what);
    WriteFile(path, c.make());
    // What is not a SoundFont at all the command line reads as no known format.
    if (c.make().size() >= 12) ExpectSameByRanges(*authoring::ReadSoundFont(path, c.make()), path);
    const auto src = authoring::ReadSoundFont("dir/bad.sf2", c.make());
    // With damage at this level no preset is offered at all, so there is nothing to build and the
    // reason sits on the source itself.
    EXPECT_TRUE(src->presets.empty());
    ASSERT_FALSE(src->errors.empty());
    EXPECT_EQ(src->errors[0].rfind("dir/bad.sf2: ", 0), 0u) << src->errors[0];
    EXPECT_NE(src->errors[0].find(c.reason), std::string::npos) << src->errors[0];
  }

  // A file cut after its structure was read: the presets whose samples are gone say so.
  WriteFile(path, good);
  // Reads through the loader and not from bytes in memory, because only such a source goes back to
  // the file later.
  authoring::HostLoader loader;
  const auto src = authoring::ReadSource(path, loader);
  ASSERT_TRUE(src->errors.empty());
  // The sample data starts at byte 70 and "bad" 446 frames later, at byte 962, so a file of 300
  // bytes no longer holds any of it. The presets and headers were read before the cut, which is
  // why Build can still name the instrument, zone and sample.
  fs::resize_file(path, 300);
  const authoring::Preset cut = src->Build(1);
  ASSERT_FALSE(cut.errors.empty());
  EXPECT_NE(cut.errors[0].find("instrument \"BadI\" zone 1: its sample \"bad\": the file ends "
                               "before its sample data does"),
            std::string::npos)
      << cut.errors[0];
  fs::remove(path);
}

}  // namespace
