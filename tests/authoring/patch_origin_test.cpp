// A patch made a SoundFont and read back: the loops the export unrolled come back as the patch's
// own, and the fields the font notes in its comment come back where the font still agrees.
#include "authoring/patch_origin.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

#include "authoring/sf2_hydra.h"
#include "authoring/source.h"
#include "instrument/sf2_format.h"
#include "instrument/writers.h"

namespace {

using inst::LoopShape;

// A waveform of `frames` frames of a sound that repeats nowhere exactly, looped from `ls` to
// `le` (frames) with the fractions in sixteenths.
inst::PatchImage Patch(uint32_t frames, uint32_t ls, uint32_t le, uint8_t fractions, bool pingPong,
                       uint32_t rate = 31571, uint32_t root = 277156) {
  inst::PatchImage img;
  inst::PatchWave w;
  w.h.modes = inst::kWave16Bit | inst::kWaveLooped | inst::kWaveSustain | inst::kWaveEnvelope |
              (pingPong ? inst::kWaveBidirectional : 0);
  w.h.sampleRate = static_cast<uint16_t>(rate);
  w.h.rootFrequency = root;
  w.h.lowFrequency = 8176;
  w.h.highFrequency = 12543854;
  w.h.scaleFactor = 1024;
  w.h.loopStart = 2 * ls;
  w.h.loopEnd = 2 * le;
  w.h.fractions = fractions;
  w.h.envelopeRates = {63, 63, 63, 0x8d, 63, 63};
  w.h.envelopeOffsets = {246, 246, 246, 0, 0, 0};
  for (uint32_t i = 0; i < frames; ++i) {
    const double x = 9000 * std::sin(i * 0.031) + 4000 * std::sin(i * 0.1173 + 1) + (i * 7919) % 97;
    const auto v = static_cast<uint16_t>(static_cast<int16_t>(std::lround(x)));
    w.data.push_back(static_cast<uint8_t>(v & 0xFF));
    w.data.push_back(static_cast<uint8_t>(v >> 8));
  }
  w.h.size = static_cast<uint32_t>(w.data.size());
  img.waves.push_back(w);
  return img;
}

// The patch through --to sf2's model and writer, and the SoundFont reader.
authoring::Preset ThroughSoundFont(const inst::PatchImage& img,
                                   const std::function<void(std::vector<uint8_t>&)>& edit = {}) {
  const inst::Instrument in = inst::BuildInstrument(img);
  std::vector<uint8_t> font = inst::BuildSf2("t", {inst::Sf2Preset{"t", 0, 0, {&in}}});
  if (edit) edit(font);
  const auto src = authoring::ReadSoundFont("t.sf2", std::move(font));
  EXPECT_TRUE(src->errors.empty());
  EXPECT_EQ(src->presets.size(), 1u);
  return src->Build(0);
}

TEST(PatchOrigin, EveryUnrolledOrRoundedLoopComesBackAsThePatchHeldIt) {
  struct Case {
    const char* what;
    uint32_t frames, ls, le;
    uint8_t fractions;  // start in bits 0-3, end in bits 4-7
    bool pingPong;
  };
  const Case cases[] = {
      {"bidirectional, whole frames", 6000, 1000, 1500, 0x00, true},
      {"bidirectional, both points fractional", 6000, 1000, 1777, 0x73, true},
      {"bidirectional, start fractional only: eight turns", 6000, 1000, 1300, 0x05, true},
      {"bidirectional, a long period rounded to whole frames: noted", 20000, 3000, 6000, 0x05,
       true},
      {"bidirectional, a long period of whole frames", 20000, 3000, 9000, 0x3B, true},
      {"forward, half a frame over: two turns", 6000, 1000, 1400, 0x80, false},
      {"forward, sixteenths: sixteen turns", 6000, 1000, 1100, 0x10, false},
      {"forward, a start fraction on a whole length: rounded, noted", 6000, 1000, 1451, 0xBB,
       false},
      {"forward, longer than unrolling: rounded, noted", 9000, 1000, 4100, 0x34, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const inst::PatchImage img = Patch(c.frames, c.ls, c.le, c.fractions, c.pingPong);
    const authoring::Preset p = ThroughSoundFont(img);
    ASSERT_EQ(p.instrument.samples.size(), 1u);
    const inst::Sample& s = p.instrument.samples[0];
    EXPECT_EQ(s.pcm, img.waves[0].Pcm());
    EXPECT_EQ(s.shape, c.pingPong ? LoopShape::Alternating : LoopShape::Forward);
    EXPECT_EQ(s.loopStart, c.ls);
    EXPECT_EQ(s.loopEnd, c.le);
    EXPECT_EQ(s.loopStartFraction, (c.fractions & 0x0F) / 16.0);
    EXPECT_EQ(s.loopEndFraction, (c.fractions >> 4) / 16.0);
    // The rate and root as the patch had them.
    EXPECT_EQ(s.rate, 31571u);
    ASSERT_EQ(p.instrument.regions.size(), 1u);
    const inst::Region& r = p.instrument.regions[0];
    EXPECT_NEAR(261626 * std::pow(2.0, (r.rootKey - 60) / 12.0) * std::exp2(-r.tune / 1200), 277156,
                1);
  }
}

TEST(PatchOrigin, AFontEditedSinceOrALoopNotUnrolledIsReadAsItIs) {
  // The rate changed (a whole 200 Hz) after the export: the note no longer agrees.
  const inst::PatchImage img = Patch(6000, 1000, 1451, 0xBB, false);
  const authoring::Preset edited = ThroughSoundFont(img, [](std::vector<uint8_t>& font) {
    // The one sample header's rate, 20 + 5 x 4 bytes into its record, after "shdr" and size.
    const std::string shdr = "shdr";
    const auto at =
        std::search(font.begin(), font.end(), shdr.begin(), shdr.end()) - font.begin() + 8 + 36;
    const uint32_t rate = font[at] | font[at + 1] << 8;
    font[at] = static_cast<uint8_t>((rate + 200) & 0xFF);
    font[at + 1] = static_cast<uint8_t>((rate + 200) >> 8);
  });
  ASSERT_EQ(edited.instrument.samples.size(), 1u);
  EXPECT_NE(edited.instrument.samples[0].rate, 31571u);
  // The loop's note still agrees with the loop.
  EXPECT_EQ(edited.instrument.samples[0].loopStartFraction, 11 / 16.0);

  // Without the note (another tool rewrote the comment): the loop still comes back from the
  // data, but of a long period rounded to whole frames only the frames' own (2 x 2999.5 for
  // 5999.375 stored as 5999), and the rate as the font has it.
  const authoring::Preset unnoted =
      ThroughSoundFont(Patch(20000, 3000, 6000, 0x05, true), [](std::vector<uint8_t>& font) {
        const std::string note(sf2fmt::kPatchNote);
        const auto at = std::search(font.begin(), font.end(), note.begin(), note.end());
        ASSERT_NE(at, font.end());
        *at = 'm';
      });
  ASSERT_EQ(unnoted.instrument.samples.size(), 1u);
  const inst::Sample& u = unnoted.instrument.samples[0];
  EXPECT_EQ(u.shape, LoopShape::Alternating);
  EXPECT_EQ(u.loopStart + u.loopStartFraction, 3000.5);
  EXPECT_EQ(u.loopEnd + u.loopEndFraction, 6000);
  EXPECT_EQ(u.pcm.size(), 20000u);
  EXPECT_EQ(u.rate, 31574u);

  // A forward loop of whole frames with nothing unrolled in it stays as it is.
  const authoring::Preset plain = ThroughSoundFont(Patch(6000, 1000, 1500, 0x00, false));
  ASSERT_EQ(plain.instrument.samples.size(), 1u);
  const inst::Sample& s = plain.instrument.samples[0];
  EXPECT_EQ(s.shape, LoopShape::Forward);
  EXPECT_EQ(s.loopStart, 1000u);
  EXPECT_EQ(s.loopEnd, 1500u);
  EXPECT_EQ(s.pcm.size(), 6000u);

  // Frames that mirror themselves but for one: not an unrolling, left whole.
  inst::Sample near;
  near.looped = true;
  near.loopStart = 100;
  near.loopEnd = 300;
  // Frames 0-200 forward, back to 101, then on from 200: the unrolled turn and the frames after.
  for (int i = 0; i < 400; ++i)
    near.pcm.push_back(static_cast<int16_t>(i < 200 ? i : i < 300 ? 400 - i : i - 100));
  near.pcm[250] += 1;
  EXPECT_FALSE(authoring::FoldUnrolledLoop(near));
  EXPECT_EQ(near.pcm.size(), 400u);
  near.pcm[250] -= 1;
  // Exactly mirrored: a bidirectional loop of 100 frames from frame 100.
  EXPECT_TRUE(authoring::FoldUnrolledLoop(near));
  EXPECT_EQ(near.shape, LoopShape::Alternating);
  EXPECT_EQ(near.loopStart, 100u);
  EXPECT_EQ(near.loopEnd, 200u);
  EXPECT_EQ(near.pcm.size(), 300u);
}

// FluidSynth refuses a font whose comment passes 65,536 bytes: a bank of more samples than the
// note can name notes those it can, in order, and the rest play as the font says.
TEST(PatchOrigin, TheNoteStaysWithinTheCommentsBytes) {
  inst::Instrument in;
  constexpr int kSamples = 5000;
  for (int i = 0; i < kSamples; ++i) {
    inst::Sample s;
    s.name = "s" + std::to_string(i);
    s.rate = 31571;
    s.rootMilliHz = 277156;
    s.rootKey = 61;
    s.pcm = {0, 100, 0};
    in.samples.push_back(s);
    inst::Region r;
    r.sample = i;
    r.lokey = r.hikey = 61;
    r.rootKey = 61;
    r.tune = 1200 * std::log2(277183.0 / 277156);
    in.regions.push_back(r);
  }
  const std::vector<uint8_t> font = inst::BuildSf2("big", {inst::Sf2Preset{"big", 0, 0, {&in}}});
  const authoring::sf2::Hydra h = authoring::sf2::ReadHydra(font);
  ASSERT_TRUE(h.errors.empty());
  EXPECT_LE(h.comment.size() + 2, sf2fmt::kMaxComment);
  const auto noted = authoring::ReadPatchNote(h.software, h.comment);
  ASSERT_GT(noted.size(), 1000u);
  EXPECT_LT(noted.size(), static_cast<size_t>(kSamples));
  // The first ones, each as the sample had it.
  EXPECT_EQ(noted.begin()->first, 0u);
  EXPECT_EQ(noted.rbegin()->first, noted.size() - 1);
  EXPECT_EQ(noted.at(0).rate, 31571u);
  EXPECT_EQ(noted.at(0).rootMilliHz, 277156u);
}

TEST(PatchOrigin, OnlyAWholeWellFormedNoteOfOursIsRead) {
  const std::string note(sf2fmt::kPatchNote);
  const auto ok = authoring::ReadPatchNote("TORVEK 1.0", note +
                                                             "0 31571 277156; 4 22050 261626 "
                                                             "11446.6875-11897.6875");
  ASSERT_EQ(ok.size(), 2u);
  EXPECT_EQ(ok.at(0).rate, 31571u);
  EXPECT_EQ(ok.at(0).loopStart, -1);
  EXPECT_EQ(ok.at(4).loopStart, 11446.6875);
  EXPECT_EQ(ok.at(4).loopEnd, 11897.6875);
  for (const auto& [software, text] : std::vector<std::pair<std::string, std::string>>{
           {"Polyphone", note + "0 31571 277156"},                   // not ours
           {"TORVEK 1.0", "0 31571 277156"},                         // no note
           {"TORVEK 1.0", note + "0 31571"},                         // cut
           {"TORVEK 1.0", note + "0 31571 277156;"},                 // cut
           {"TORVEK 1.0", note + "0 0 277156"},                      // no rate
           {"TORVEK 1.0", note + "0 70000 277156"},                  // past the field
           {"TORVEK 1.0", note + "0 31571 277156 10.1-20.0000"},     // not four decimals
           {"TORVEK 1.0", note + "0 31571 277156 10.1000-20.0000"},  // not sixteenths
           {"TORVEK 1.0", note + "0 31571 277156 20.0000-10.0000"},  // backward
           {"TORVEK 1.0", note + "0 31571 277156; 0 31571 277156"},  // twice
       })
    EXPECT_TRUE(authoring::ReadPatchNote(software, text).empty()) << software << ": " << text;
}

}  // namespace
