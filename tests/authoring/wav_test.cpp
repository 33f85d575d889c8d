// The WAV reader: the sample kind's own files read back exactly, plain WAV with the root it is
// given, and damaged files refused with the file and the reason.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "authoring/source.h"
#include "instrument/riff.h"
#include "instrument/writers.h"
#include "patchgen.h"

namespace {

// Goes through the built bytes instead of filling an image directly, so the tests start from what
// the patch reader makes of a file. An empty string from ReadPatchImage means success.
inst::PatchImage Image(const patchgen::PatchSpec& spec) {
  inst::PatchImage img;
  EXPECT_EQ(inst::ReadPatchImage(patchgen::Build(spec), img), "");
  return img;
}

// The error text is streamed only when the expectation fails, so front() is not reached on an
// empty list. With no preset an empty one is returned instead of building index 0, and the
// caller's own size checks then fail.
authoring::Preset ReadOne(const std::vector<uint8_t>& bytes, const authoring::ReadOptions& o = {}) {
  auto src = authoring::ReadWav("t.wav", bytes, o);
  EXPECT_TRUE(src->errors.empty()) << src->errors.front();
  EXPECT_EQ(src->presets.size(), 1u);
  return src->presets.empty() ? authoring::Preset{} : src->Build(0);
}

// A plain WAV of 16-bit frames, `channels` interleaved, with no other chunk.
std::vector<uint8_t> PlainWav(const std::vector<int16_t>& frames, uint16_t channels,
                              uint32_t rate) {
  inst::RiffBuilder b;
  // Begin returns the mark that End needs to close the same chunk. The chunks nest, so the RIFF
  // one is closed last, after fmt and data.
  const size_t riff = b.Begin("RIFF");
  b.Id("WAVE");
  const size_t fmt = b.Begin("fmt ");
  b.U16(1);
  b.U16(channels);
  b.U32(rate);
  // Bytes per second, then bytes per frame: 44100 Hz stereo gives 176400 and 4.
  b.U32(rate * 2u * channels);
  b.U16(static_cast<uint16_t>(2 * channels));
  b.U16(16);
  b.End(fmt);
  const size_t data = b.Begin("data");
  for (int16_t v : frames) b.I16(v);
  b.End(data);
  b.End(riff);
  return b.Take();
}

// The sample kind's file of each waveform reads back as the waveform: its data (8-bit in the
// high byte), rate, loop with its shape and end fraction, root pitch and key range.
TEST(WavReader, TheSampleKindsFilesReadBackExactly) {
  struct Case {
    const char* what;
    // Bits as the checks below read them: 0x01 is 16-bit, 0x04 looped, 0x08 alternating, 0x10
    // backward. So 0x0D is a 16-bit alternating loop, and 0x17 a 16-bit backward one with 0x02,
    // unsigned, added.
    uint8_t modes;
    // The loop end's fraction is the high four bits, in sixteenths: 0x50 is 5/16 = 0.3125 and 0xF0
    // is 0.9375.
    uint8_t fractions;
    uint32_t root;  // milli-Hz
  };
  const Case cases[] = {
      {"8-bit unsigned, no loop", 0x02, 0, 261626},
      {"8-bit signed, forward loop", 0x04, 0x50, 440000},
      {"16-bit, bidirectional loop, root between keys", 0x0D, 0xF0, 445123},
      {"16-bit unsigned, backward loop, root just below a key", 0x17, 0x10, 439990},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    patchgen::PatchSpec p;
    patchgen::WaveSpec w;
    const bool wide = (c.modes & 1) != 0;
    w.data = patchgen::Sine(3000, 30, c.modes);
    w.modes = c.modes;
    // Loop points in a patch are byte offsets. 1000 to 5000 in 16-bit data and 500 to 2500 in
    // 8-bit data are the same frames, which is why the checks divide by two when wide.
    w.loopStart = wide ? 1000 : 500;
    w.loopEnd = wide ? 5000 : 2500;
    w.fractions = c.fractions;
    w.sampleRate = 31025;
    w.rootFrequency = c.root;
    // The range encloses each root in the table, from 261626 to 445123.
    w.lowFrequency = 200000;
    w.highFrequency = 900000;
    p.waves = {w};
    const inst::PatchImage img = Image(p);
    const inst::Instrument in = inst::BuildInstrument(img);
    const std::vector<uint8_t> file = inst::BuildWav(inst::SampleWav(img.waves[0], in, 1));

    const authoring::Preset got = ReadOne(file);
    ASSERT_EQ(got.instrument.samples.size(), 1u);
    ASSERT_EQ(got.instrument.regions.size(), 1u);
    const inst::Sample& s = got.instrument.samples[0];
    const inst::Region& r = got.instrument.regions[0];
    EXPECT_EQ(s.rate, 31025u);
    EXPECT_EQ(s.sourceBits, wide ? 16 : 8);
    EXPECT_EQ(s.pcm, img.waves[0].Pcm());
    const bool looped = (c.modes & 0x04) != 0;
    EXPECT_EQ(s.looped, looped);
    if (looped) {
      EXPECT_EQ(s.loopStart, w.loopStart / (wide ? 2 : 1));
      EXPECT_EQ(s.loopEnd, w.loopEnd / (wide ? 2 : 1));
      EXPECT_DOUBLE_EQ(s.loopEndFraction, (c.fractions >> 4) / 16.0);
      // 0x08 is tested before 0x10, so alternating would win if both were set.
      EXPECT_EQ(s.shape, (c.modes & 0x08)   ? inst::LoopShape::Alternating
                         : (c.modes & 0x10) ? inst::LoopShape::Backward
                                            : inst::LoopShape::Forward);
      EXPECT_EQ(r.loop, inst::LoopMode::Continuous);
    } else {
      EXPECT_EQ(r.loop, inst::LoopMode::None);
    }
    // The pitch recorded: the key that sounds at its recorded pitch. Below a key the file has
    // only the inst chunk's whole cents.
    const double key = r.rootKey - r.tune / 100.0;
    // Keys here are fractional: 445.123 Hz is about 69.2004 and 439.990 Hz about 68.9996. Only the
    // second lies below its nearest key, so it alone gets the half cent of tolerance that whole
    // cents need; the others must match to 1e-6.
    const double want = inst::KeyOfFrequency(c.root);
    EXPECT_NEAR(key, want, want < std::round(want) ? 0.005 : 1e-6);
    EXPECT_EQ(r.lokey, in.regions[0].lokey);
    EXPECT_EQ(r.hikey, in.regions[0].hikey);
  }
}

TEST(WavReader, PlainMonoTakesTheGivenRootAndStereoBecomesALinkedPair) {
  const std::vector<int16_t> mono = {0, 1000, -1000, 32767, -32768};
  // The samples include both ends of the 16-bit range, so any scaling or clipping on the way in
  // would show.
  const authoring::Preset m = ReadOne(PlainWav(mono, 1, 48000), {.root = 72});
  ASSERT_EQ(m.instrument.samples.size(), 1u);
  EXPECT_EQ(m.instrument.samples[0].pcm, mono);
  EXPECT_EQ(m.instrument.samples[0].side, inst::Side::Mono);
  EXPECT_EQ(m.instrument.regions[0].rootKey, 72);
  EXPECT_EQ(m.instrument.regions[0].tune, 0);
  EXPECT_FALSE(m.instrument.samples[0].looped);
  EXPECT_EQ(m.name, "t");

  const authoring::Preset st = ReadOne(PlainWav({1, 2, 3, 4, 5, 6}, 2, 44100));
  ASSERT_EQ(st.instrument.samples.size(), 2u);
  ASSERT_EQ(st.instrument.regions.size(), 2u);
  const inst::Sample &l = st.instrument.samples[0], &r = st.instrument.samples[1];
  // The frames are interleaved, so 1 to 6 split into the odd values on the left and the even ones
  // on the right.
  EXPECT_EQ(l.pcm, (std::vector<int16_t>{1, 3, 5}));
  EXPECT_EQ(r.pcm, (std::vector<int16_t>{2, 4, 6}));
  EXPECT_EQ(l.side, inst::Side::Left);
  EXPECT_EQ(r.side, inst::Side::Right);
  // A link is the index of the partner sample: 0 points to 1 and 1 back to 0.
  EXPECT_EQ(l.link, 1);
  EXPECT_EQ(r.link, 0);
  // No root was given and the file has no smpl chunk, so the default of 60 applies.
  EXPECT_EQ(st.instrument.regions[0].rootKey, 60);
  EXPECT_LT(st.instrument.regions[0].pan, 0);
  EXPECT_GT(st.instrument.regions[1].pan, 0);
}

TEST(WavReader, DamagedFilesAreRefusedNamingTheFileAndTheReason) {
  // A valid base of 200 bytes, which is 100 frames, with a loop from 10 to 50. Most cases copy it
  // and spoil one thing, so the reason reported can only be that one.
  inst::WavSpec good;
  good.rate = 22050;
  good.data.assign(200, 0);
  good.loops.push_back({0, 10, 50, 0});
  struct Case {
    const char* what;
    std::function<std::vector<uint8_t>()> make;
    // A fragment to be found anywhere in the message, after the path.
    const char* reason;
  };
  const Case cases[] = {
      {"not RIFF",
       [] {
         return std::vector<uint8_t>{'R', 'I', 'F'};
       },
       "not a RIFF WAVE"},
      {"no frames",
       [&] {
         inst::WavSpec s = good;
         s.data.clear();
         // The loop goes too, or it would lie outside the empty data and be a second fault.
         s.loops.clear();
         return inst::BuildWav(s);
       },
       "no sample frames"},
      {"loop past the end",
       [&] {
         inst::WavSpec s = good;
         // A WAV loop's end is the last frame played. Frames run from 0 to 99, so 100 is the first
         // value out of range.
         s.loops[0].end = 100;
         return inst::BuildWav(s);
       },
       "outside its 100 frames"},
      {"loop start after its end",
       [&] {
         inst::WavSpec s = good;
         // Both points lie inside the file; only their order is wrong.
         s.loops[0].start = 60;
         return inst::BuildWav(s);
       },
       "outside"},
      {"unity note past 127",
       [&] {
         inst::WavSpec s = good;
         s.unityNote = 200;
         return inst::BuildWav(s);
       },
       "past 127"},
      {"truncated in its fmt chunk",
       [&] {
         std::vector<uint8_t> b = inst::BuildWav(good);
         // 12 bytes of RIFF header, 8 of chunk header and 4 of the format itself: the file stops
         // before the sample rate.
         b.resize(24);
         return b;
       },
       "cannot decode"},
      {"three channels",
       [] {
         // Three values are one whole frame, so the channel count is all there is to refuse.
         std::vector<uint8_t> b = PlainWav({1, 2, 3}, 3, 8000);
         return b;
       },
       "3 channels"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto src = authoring::ReadWav("dir/bad.wav", c.make());
    EXPECT_TRUE(src->presets.empty());
    ASSERT_EQ(src->errors.size(), 1u);
    // rfind from position 0 is a prefix test: the message must start with the path as given,
    // directory included.
    EXPECT_EQ(src->errors[0].rfind("dir/bad.wav: ", 0), 0u) << src->errors[0];
    EXPECT_NE(src->errors[0].find(c.reason), std::string::npos) << src->errors[0];
  }
}

}  // namespace
