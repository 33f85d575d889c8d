/*
 * Checks the generator for test patches byte by byte, and the example files made with it. One test
 * builds a patch of two waves and reads its fields back at literal offsets; others cover
 * overridden fields, the sine and noise sources and writing to disk. The rest walk the demo set,
 * comparing it with the examples directory in both directions and making sure that it covers the
 * kinds of sample wanted. Small readers decode the bytes independently of the generator, so a
 * wrong offset there is not repeated here.
 */
#include "patchgen.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

namespace {

uint32_t Le(const std::vector<uint8_t>& b, size_t off, int width) {
  uint32_t v = 0;
  // Goes from the highest byte down, so the bytes 44 AC read as 0xAC44. Up to four bytes fit the
  // result, and at() throws when the offset lies past the end.
  for (int i = width - 1; i >= 0; --i) v = v << 8 | b.at(off + static_cast<size_t>(i));
  return v;
}

// Keeps zero bytes, so padding is compared too. The range must lie inside the data, as nothing
// checks it here.
std::string Str(const std::vector<uint8_t>& b, size_t off, size_t n) {
  return std::string(b.begin() + static_cast<std::ptrdiff_t>(off),
                     b.begin() + static_cast<std::ptrdiff_t>(off + n));
}

// A file that cannot be read gives an empty vector, which then shows up as a failed comparison.
std::vector<uint8_t> ReadHostFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(PatchGen, FieldsSitAtTheirOffsets) {
  patchgen::PatchSpec spec;
  spec.description = "A description";
  spec.instrumentName = "Instrument";
  spec.instruments = 1;
  patchgen::WaveSpec a;
  a.name = "wave-one-long";  // cut to 7 bytes
  a.data = {1, 2, 3, 4, 5};
  // Four different bytes in each loop value reveal a wrong byte order. Both points lie far beyond
  // the five data bytes and must still be written as given.
  a.loopStart = 0x01020304;
  a.loopEnd = 0x0A0B0C0D;
  a.sampleRate = 0xAC44;
  a.modes = 0x15;
  patchgen::WaveSpec b;
  b.name = "two";
  b.data = {9, 8, 7};
  // Replaces the size written in the wave header, while the real three bytes of data still follow
  // it.
  b.sizeField = 0x80000001;
  b.modes = 0x03;
  spec.waves = {a, b};
  const std::vector<uint8_t> f = patchgen::Build(spec);

  // File header 129, instrument header 63, layer header 47, then 96 for each wave header with its
  // data behind it. This puts the headers at 129, 192, 239 and 340. It is an ASSERT because the
  // reads below need this length.
  ASSERT_EQ(f.size(), 129u + 63 + 47 + 96 + 5 + 96 + 3);
  // The explicit length keeps the zero at the end of the literal; without it the string would stop
  // before that byte.
  EXPECT_EQ(Str(f, 0, 12), std::string("GF1PATCH110\0", 12));
  EXPECT_EQ(Str(f, 12, 10), std::string("ID#000002\0", 10));
  EXPECT_EQ(Str(f, 22, 60), "A description" + std::string(60 - 13, '\0'));
  EXPECT_EQ(f[82], 1);          // instruments
  EXPECT_EQ(Le(f, 85, 2), 2u);  // waveforms
  EXPECT_EQ(Le(f, 89, 4), 8u);  // data size: sample bytes of all waveforms
  EXPECT_EQ(Str(f, 93, 36), std::string(36, '\0'));
  // Instrument header at 129.
  EXPECT_EQ(Le(f, 129, 2), 0u);  // instrument id
  EXPECT_EQ(Str(f, 152, 40), std::string(40, '\0'));
  EXPECT_EQ(Str(f, 131, 16), "Instrument" + std::string(6, '\0'));
  // The size counts what follows the instrument header: the layer header and both waves with their
  // data, 247 bytes. The layer's own size below leaves out its 47-byte header and comes to 200.
  EXPECT_EQ(Le(f, 147, 4), 47u + 96 + 5 + 96 + 3);
  EXPECT_EQ(f[151], 1);  // layers
  // Layer header at 192.
  EXPECT_EQ(Le(f, 194, 4), 96u + 5 + 96 + 3);
  EXPECT_EQ(f[192], 0);  // previous
  EXPECT_EQ(f[193], 0);  // layer id
  EXPECT_EQ(f[198], 2);  // samples
  EXPECT_EQ(Str(f, 199, 40), std::string(40, '\0'));
  // Wave header 1 at 239, its data at 335.
  EXPECT_EQ(Str(f, 239, 7), "wave-on");
  EXPECT_EQ(Le(f, 239 + 8, 4), 5u);
  EXPECT_EQ(Le(f, 239 + 12, 4), 0x01020304u);
  EXPECT_EQ(Le(f, 239 + 16, 4), 0x0A0B0C0Du);
  EXPECT_EQ(Le(f, 239 + 20, 2), 0xAC44u);
  EXPECT_EQ(f[239 + 7], 0);                                // fractions
  EXPECT_EQ(Le(f, 239 + 22, 4), 8176u);                    // low frequency
  EXPECT_EQ(Le(f, 239 + 26, 4), 12543854u);                // high frequency
  EXPECT_EQ(Le(f, 239 + 30, 4), 261626u);                  // root frequency
  EXPECT_EQ(Le(f, 239 + 34, 2), 512u);                     // tune
  EXPECT_EQ(f[239 + 36], 7);                               // balance
  EXPECT_EQ(Str(f, 239 + 37, 6), std::string(6, '\x3F'));  // envelope rates
  EXPECT_EQ(Str(f, 239 + 43, 6), std::string("\xF5\xF5\xF5\xF0\xE6\0", 6));
  EXPECT_EQ(Str(f, 239 + 49, 6), std::string(6, '\0'));  // tremolo, vibrato
  EXPECT_EQ(f[239 + 55], 0x15);
  EXPECT_EQ(Le(f, 239 + 56, 2), 60u);
  EXPECT_EQ(Le(f, 239 + 58, 2), 1024u);
  EXPECT_EQ(Str(f, 239 + 60, 36), std::string(36, '\0'));
  EXPECT_EQ(Str(f, 335, 5), std::string("\1\2\3\4\5", 5));
  // Wave header 2 follows the data directly.
  const size_t w2 = 335 + 5;
  EXPECT_EQ(Str(f, w2, 7), std::string("two\0\0\0\0", 7));
  EXPECT_EQ(Le(f, w2 + 8, 4), 0x80000001u);  // the damaged size field, not the data size
  EXPECT_EQ(f[w2 + 55], 0x03);
  EXPECT_EQ(Str(f, w2 + 96, 3), std::string("\x09\x08\x07", 3));
}

TEST(PatchGen, OverriddenWaveCountAndMagic) {
  patchgen::PatchSpec spec;
  spec.magic[11] = ' ';
  // The count field says 0 although one wave follows, so a damaged count can be made without
  // losing the wave.
  spec.waveCountField = 0;
  spec.waves.push_back({});
  const std::vector<uint8_t> f = patchgen::Build(spec);
  EXPECT_EQ(f[11], ' ');
  EXPECT_EQ(Le(f, 85, 2), 0u);
  EXPECT_EQ(Str(f, 239, 7), std::string("noname\0", 7));
  // A default wave has a header but no data, so the file ends where that header does, at 239 + 96.
  EXPECT_EQ(f.size(), 335u);
}

TEST(PatchGen, SineWidthsAndSignedness) {
  struct Case {
    uint8_t modes;
    size_t bytes;
    uint32_t zero;  // the value of sample 0 (phase 0)
    uint32_t peak;  // the value at a quarter period, amplitude 1
  };
  // Bit 0 of the modes makes samples two bytes wide and bit 1 makes them unsigned. Unsigned
  // samples are shifted up by half the range: 0x00 and 0x7F become 0x80 and 0xFF.
  for (const Case c : {Case{0, 4, 0x00, 0x7F}, Case{2, 4, 0x80, 0xFF}, Case{1, 8, 0x0000, 0x7FFF},
                       Case{3, 8, 0x8000, 0xFFFF}}) {
    SCOPED_TRACE(static_cast<int>(c.modes));
    // Four samples over one cycle put sample 1 at a quarter period, where the sine has its peak.
    const std::vector<uint8_t> s = patchgen::Sine(4, 1, c.modes, 1.0);
    ASSERT_EQ(s.size(), c.bytes);
    const int w = (c.modes & 1) ? 2 : 1;
    EXPECT_EQ(Le(s, 0, w), c.zero);
    EXPECT_EQ(Le(s, static_cast<size_t>(w), w), c.peak);
  }
}

TEST(PatchGen, NoiseIsDeterministic) {
  EXPECT_EQ(patchgen::Noise(100, 7), patchgen::Noise(100, 7));
  // Another seed has to change the bytes; otherwise the check above would also pass for a
  // constant.
  EXPECT_NE(patchgen::Noise(100, 7), patchgen::Noise(100, 8));
  EXPECT_EQ(patchgen::Noise(0, 7).size(), 0u);
}

// examples/ holds exactly the demo set, as the generator writes it today.
TEST(PatchGen, ReproducesEveryExampleFile) {
  const std::filesystem::path dir = std::filesystem::path(TORVEK_SOURCE_DIR) / "examples";
  std::set<std::string> expected;
  uintmax_t total = 0;
  for (const auto& [name, spec] : patchgen::DemoPatches()) {
    SCOPED_TRACE(name);
    expected.insert(name);
    const std::vector<uint8_t> onDisk = ReadHostFile(dir / name);
    // The files on disk must match what the generator builds now, so a change to the generator
    // also needs the examples written again.
    EXPECT_EQ(onDisk, patchgen::Build(spec)) << "regenerate with: makepatch examples";
    total += onDisk.size();
  }
  // The reverse direction: a leftover file that is no longer in the demo set fails the test.
  // Markdown files are not counted.
  std::set<std::string> present;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (e.path().extension() == ".md") continue;
    present.insert(e.path().filename().string());
  }
  EXPECT_EQ(present, expected);
  EXPECT_LT(total, 1024u * 1024u);
}

TEST(PatchGen, DemoSetCoversTheKinds) {
  bool s8 = false, u8 = false, s16 = false, u16 = false, looped = false, oneShot = false,
       mixed = false, longName = false;
  for (const auto& [name, spec] : patchgen::DemoPatches()) {
    // Twelve characters are the most an 8.3 name can have, dot included, so a longer one needs a
    // long file name.
    if (name.size() > 12) longName = true;
    // Collects the sample widths within one patch. Both values present means that 8-bit and 16-bit
    // waves are mixed in the same file.
    std::set<bool> widths;
    for (const auto& w : spec.waves) {
      const bool wide = w.modes & 1, uns = w.modes & 2;
      (wide ? (uns ? u16 : s16) : (uns ? u8 : s8)) = true;
      ((w.modes & 4) ? looped : oneShot) = true;
      widths.insert(wide);
    }
    if (spec.waves.size() > 1 && widths.size() == 2) mixed = true;
  }
  EXPECT_TRUE(s8 && u8 && s16 && u16 && looped && oneShot && mixed && longName);
}

TEST(PatchGen, WriteFileReportsFailure) {
  EXPECT_FALSE(patchgen::WriteFile("/nonexistent-dir/x.pat", {1, 2, 3}));
  const auto p = std::filesystem::temp_directory_path() / "patchgen_writefile_test.pat";
  // Reading the file back shows that success means the bytes are on disk, and not just that the
  // file could be opened.
  ASSERT_TRUE(patchgen::WriteFile(p.string(), {1, 2, 3}));
  EXPECT_EQ(ReadHostFile(p), (std::vector<uint8_t>{1, 2, 3}));
  std::filesystem::remove(p);
}

}  // namespace
