/*
 * Pins down the conv helpers, from output names and block counts to sign conversion, loop stamps
 * and file headers. Most tests walk a table of inputs with expected results and name the failing
 * input in the message. The byte conversions get a second check against a one-byte-at-a-time rule
 * written out in the test. The header tests place the expected bytes at fixed offsets and compare
 * whole headers, so a stray byte between the fields fails too. No test keeps state for another.
 */
#include "export/convert.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Waveforms 1 to 10 take the digits 0 to 9 and 11 to 36 the letters A to Z, so waveform 12 gives
// 'B'. Numbers outside 1 to 36, negative ones included, give a zero char.
TEST(Convert, WaveSuffixes) {
  struct Case {
    int wave;
    char suffix;
  };
  for (const Case c :
       {Case{1, '0'}, Case{10, '9'}, Case{11, 'A'}, Case{12, 'B'}, Case{16, 'F'}, Case{17, 'G'},
        Case{35, 'Y'}, Case{36, 'Z'}, Case{37, 0}, Case{0, 0}, Case{-1, 0}, Case{32767, 0}}) {
    EXPECT_EQ(conv::WaveSuffix(c.wave), c.suffix) << "waveform " << c.wave;
  }
}

// The base is the name up to its first dot, cut to seven characters so that it still fits in eight
// with the suffix. STEELGTR loses its R and becomes STEELGT0, while TWO.DOT.PAT keeps just TWO.
TEST(Convert, OutputBases) {
  struct Case {
    const char* name;
    char suffix;
    const char* base;
  };
  for (const Case c :
       {Case{"PIANO.PAT", 'B', "PIANOB"}, Case{"STEELGTR.PAT", '0', "STEELGT0"},
        Case{"ABCDE.PAT", '9', "ABCDE9"}, Case{"ACOUS~1.PAT", 'A', "ACOUS~1A"},
        Case{"A.PAT", 'F', "AF"}, Case{"NOEXT", 'G', "NOEXTG"}, Case{"TWO.DOT.PAT", '0', "TWO0"}}) {
    EXPECT_EQ(conv::OutputBaseFor(c.name, c.suffix), c.base) << c.name;
  }
}

TEST(Convert, OutputPaths) {
  struct Case {
    const char* dir;
    const char* path;
  };
  for (const Case c :
       {Case{"C:\\", "C:\\PIANOB.WAV"}, Case{"D:\\SAMPLES", "D:\\SAMPLES\\PIANOB.WAV"},
        Case{"C:\\X", "C:\\X\\PIANOB.WAV"}, Case{"D:X", "D:XPIANOB.WAV"},
        Case{"ABC", "ABCPIANOB.WAV"}, Case{"C:\\OUT\\", "C:\\OUT\\\\PIANOB.WAV"},
        Case{"C:", "C:\\PIANOB.WAV"}}) {
    EXPECT_EQ(conv::JoinOutputPath(c.dir, "PIANOB.WAV"), c.path) << c.dir;
  }
  // 250 characters, a backslash and the 10 of the name would make 261; the result is cut to 255.
  EXPECT_EQ(conv::JoinOutputPath(std::string(250, 'D'), "PIANOB.WAV").size(), 255u);
}

// SplitBlocks is a division with remainder: 48001 is three blocks of 16000 with 1 left over. The
// large sizes show that the count may pass 32767 and that the full 32-bit range works, as 268435 *
// 16000 + 7295 is 0xFFFFFFFF.
TEST(Convert, BlockArithmetic) {
  struct Case {
    uint32_t size, whole, rest;
  };
  for (const Case c :
       {Case{0, 0, 0}, Case{1, 0, 1}, Case{15999, 0, 15999}, Case{16000, 1, 0}, Case{48000, 3, 0},
        Case{48001, 3, 1}, Case{16000u * 32768u, 32768, 0}, Case{0xFFFFFFFFu, 268435, 7295}}) {
    const conv::Blocks b = conv::SplitBlocks(c.size, 16000);
    EXPECT_EQ(b.whole, c.whole) << c.size;
    EXPECT_EQ(b.rest, c.rest) << c.size;
  }
  EXPECT_EQ(conv::HalfUp(0), 0u);
  EXPECT_EQ(conv::HalfUp(1), 1u);
  EXPECT_EQ(conv::HalfUp(1001), 501u);
  // Adding 1 before halving would wrap to 0 in 32 bits here, so the rounding has to avoid that
  // sum.
  EXPECT_EQ(conv::HalfUp(0xFFFFFFFFu), 0x80000000u);
  EXPECT_EQ(conv::EvenUp(1001), 1002u);
  EXPECT_EQ(conv::EvenUp(10), 10u);
}

// Each little-endian 16-bit sample shrinks to its second byte, XORed with flip. In the last row
// the first sample is 0x2211, whose high byte 0x22 turns into 0xA2 under 0x80.
TEST(Convert, HighBytes) {
  struct Case {
    Bytes src;
    uint8_t flip;
    Bytes out;
  };
  const std::vector<Case> cases = {
      // Raw from a signed source: the high byte as it is.
      {{0x34, 0x12, 0xFF, 0xFF}, 0x00, {0x12, 0xFF}},
      // Raw from an unsigned source: 0x0000, 0x8000, 0xFFFF give 0x80, 0x00, 0x7F.
      {{0x00, 0x00, 0x00, 0x80, 0xFF, 0xFF}, 0x80, {0x80, 0x00, 0x7F}},
      // St3 from a signed source: 0x8000, 0x0000, 0x7FFF give 0x00, 0x80, 0xFF.
      {{0x00, 0x80, 0x00, 0x00, 0xFF, 0x7F}, 0x80, {0x00, 0x80, 0xFF}},
      // A half sample at the end takes the byte after it as its high byte (zero when cleared).
      {{0x11, 0x22, 0x33, 0x00}, 0x80, {0xA2, 0x80}},
  };
  for (const Case& c : cases) {
    // No expected byte is 0xEE, so an element the call leaves unwritten shows up as a mismatch.
    Bytes out(c.out.size(), 0xEE);
    conv::HighBytes(c.src.data(), out.data(), out.size(), c.flip);
    EXPECT_EQ(out, c.out);
  }
}

// XOR with 0x80 equals adding 0x80 modulo 256 to each byte. The pair 0x90, 0x90 must become 0x10,
// 0x10; one addition over several bytes would carry out of the first and spoil the second.
TEST(Convert, FlipBytesAndWords) {
  Bytes b{0x00, 0x7F, 0x80, 0xFF, 0x90, 0x90};
  conv::FlipBytes(b.data(), b.size(), 0x80);
  EXPECT_EQ(b, (Bytes{0x80, 0xFF, 0x00, 0x7F, 0x10, 0x10})) << "no carry between samples";
  Bytes same{0x00, 0x7F};
  conv::FlipBytes(same.data(), same.size(), 0);
  EXPECT_EQ(same, (Bytes{0x00, 0x7F}));

  // Just the upper byte of a word changes: 0x1234 becomes 0x9234, stored as 34 92. The count
  // passed is in words, not bytes.
  Bytes w{0x00, 0x00, 0xFF, 0xFF, 0x34, 0x12};
  conv::FlipWords(w.data(), 3, 0x80);
  EXPECT_EQ(w, (Bytes{0x00, 0x80, 0xFF, 0x7F, 0x34, 0x92})) << "+0x8000 per word";
}

// The 8-byte steps against the plain per-byte rule, at every length and alignment around them.
TEST(Convert, BlockLoopsMatchThePerByteRule) {
  // 37 is odd, so the 64 values all differ and a byte taken from the wrong position cannot pass
  // for the right one.
  const Bytes src = [] {
    Bytes b(64);
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 37 + 11);
    return b;
  }();
  for (uint8_t flip : {uint8_t{0}, conv::kFlip}) {
    for (size_t offset = 0; offset < 3; ++offset) {
      // Lengths up to 40 cover five 8-byte steps and every remainder. With the largest offset the
      // range ends at 42, which leaves bytes behind it that must stay unchanged.
      for (size_t n = 0; n <= 40; ++n) {
        SCOPED_TRACE("flip " + std::to_string(flip) + " offset " + std::to_string(offset) + " n " +
                     std::to_string(n));
        // The extra element in high makes index n / 2 a valid guard even when n is 0.
        Bytes bytes = src, words = src, high(n + 1, 0xEE);
        conv::FlipBytes(bytes.data() + offset, n, flip);
        conv::FlipWords(words.data() + offset, n / 2, flip);
        conv::HighBytes(src.data() + offset, high.data(), n / 2, flip);
        for (size_t i = 0; i < src.size(); ++i) {
          const bool inside = i >= offset && i < offset + n;
          ASSERT_EQ(bytes[i], inside ? (src[i] ^ flip) : src[i]) << i;
          // n / 2 * 2 drops an odd last byte: at n = 5 the bytes at offset + 1 and offset + 3
          // flip, and the fifth belongs to no word and must stay.
          const bool high_byte = i >= offset && i < offset + n / 2 * 2 && (i - offset) % 2 == 1;
          ASSERT_EQ(words[i], high_byte ? (src[i] ^ flip) : src[i]) << i;
        }
        for (size_t i = 0; i < n / 2; ++i) ASSERT_EQ(high[i], src[offset + 2 * i + 1] ^ flip);
        ASSERT_EQ(high[n / 2], 0xEE) << "nothing written past the samples";
      }
    }
  }
}

// The expected words read as one 32-bit value with date on top: start + (length << 16) from 8
// bits, start / 2 + (length << 15) from 16. For 70000..80000 the start is 65536 + 4464, so time is
// 4464 and date 10000 + 1. For 1000..1001 from 16 bits, 1 << 15 sets the top bit of time above
// 500.
TEST(Convert, RawLoopStamps) {
  struct Case {
    bool from16;
    uint32_t start, end;
    uint16_t time, date;
  };
  for (const Case c : {
           Case{false, 1000, 5000, 1000, 4000}, Case{true, 2000, 10000, 1000, 4000},
           Case{false, 70000, 80000, 4464, 10001},   // the loop start spills into the date word
           Case{true, 1001, 2001, 500, 500},         // odd start: div 2 truncates
           Case{true, 1000, 1001, 0x8000 + 500, 0},  // odd length: its half lands in bit 15
           Case{true, 1000, 1002, 500, 1}, Case{false, 0, 0, 0, 0},
           Case{false, 5000, 1000, 5000, 0xF060},  // end before start: modulo 2^32
       }) {
    const conv::LoopStamp s =
        c.from16 ? conv::RawLoopStamp16(c.start, c.end) : conv::RawLoopStamp8(c.start, c.end);
    EXPECT_EQ(s.time, c.time) << c.start << ".." << c.end;
    EXPECT_EQ(s.date, c.date) << c.start << ".." << c.end;
  }
}

TEST(Convert, St3TextBlockBytes) {
  const Bytes expected = {0x20, 0x20, 0xFA, 0xF9, 0xC4, 0xCD, 0xB9, 0x20, 'M',  'a', 'd',
                          'e',  ' ',  'w',  'i',  't',  'h',  ' ',  'T',  'O',  'R', 'V',
                          'E',  'K',  0x20, 0xCC, 0xCD, 0xC4, 0xF9, 0xFA, 0x20, 0x20};
  // Comparing whole vectors also fixes the length at 32 bytes, which is what the 112-byte header
  // has left from offset 80.
  const auto& block = conv::St3TextBlock();
  EXPECT_EQ(Bytes(block.begin(), block.end()), expected);
}

TEST(Convert, St3HeaderFields) {
  conv::St3Fields f;
  f.fileName = "PIANOB.SMP";
  f.nameText = "PIANOB.SMP a TORVEK-file";
  f.length = 0x00012345;
  f.loopBegin = 501;
  // The four bytes all differ, so a wrong byte order cannot go unseen.
  f.loopEnd = 0x01020304;
  f.looped = true;
  f.sampleRate = 44100;
  const auto h = conv::St3Header(f);
  Bytes expected(112, 0);
  expected[0] = 1;
  const std::string name = "PIANOB.SMP";
  std::copy(name.begin(), name.end(), expected.begin() + 1);  // then two zero bytes
  expected[14] = 7;
  // Length, loop begin and loop end come first as little-endian 32-bit values; the 1 at offset 31
  // is the loop flag, and 0x5622 is half of the 44100 rate.
  const Bytes fields = {0x45, 0x23, 0x01, 0x00, 0xF5, 0x01, 0x00, 0x00, 0x04, 0x03,
                        0x02, 0x01, 64,   0,    0,    1,    0x22, 0x56, 0x00, 0x00};
  std::copy(fields.begin(), fields.end(), expected.begin() + 16);  // C2 speed 22,050
  // The text is padded to 27 characters with spaces, not zeros, and the zero at offset 75 ends it.
  const std::string text = "PIANOB.SMP a TORVEK-file   ";          // 24 + 3 spaces
  std::copy(text.begin(), text.end(), expected.begin() + 48);
  expected[75] = 0;
  std::copy_n("SCRS", 4, expected.begin() + 76);
  std::copy(conv::St3TextBlock().begin(), conv::St3TextBlock().end(), expected.begin() + 80);
  EXPECT_EQ(Bytes(h.begin(), h.end()), expected);

  f.looped = false;
  f.sampleRate = 11025;
  f.fileName = "STEELGT0.SMP";  // fills the 12-byte field
  f.nameText = "STEELGT0 a TORVEK-file";
  const auto g = conv::St3Header(f);
  EXPECT_EQ(g[31], 0);
  // 11025 / 2 truncates to 5512.
  EXPECT_EQ(g[32] | g[33] << 8, 5512);
  EXPECT_EQ(std::string(g.begin() + 1, g.begin() + 13), "STEELGT0.SMP");
  EXPECT_EQ(g[13], 0);
  EXPECT_EQ(std::string(g.begin() + 48, g.begin() + 75), "STEELGT0 a TORVEK-file     ");
  EXPECT_EQ(g[20], 0xF5) << "loop points stay when unlooped";
}

// Rates above 44100 are lowered to it. A 16-bit file rounds its data size up to even, so size 1
// gives 2 and a RIFF size of 38. An 8-bit file keeps an odd data size and counts the pad byte in
// the RIFF size alone: 1001 gives 36 + 1002 = 1038.
TEST(Convert, WavHeaders) {
  struct Case {
    uint16_t rate;
    bool wide;
    uint32_t size;
    Bytes expected;
  };
  auto hdr = [](uint32_t riff, uint32_t rate, uint32_t bps, uint16_t align, uint16_t bits,
                uint32_t data) {
    Bytes h(44, 0);
    std::copy_n("RIFF", 4, h.begin());
    conv::PutU32(&h[4], riff);
    std::copy_n("WAVEfmt ", 8, h.begin() + 8);
    conv::PutU32(&h[16], 16);
    conv::PutU16(&h[20], 1);
    conv::PutU16(&h[22], 1);
    conv::PutU32(&h[24], rate);
    conv::PutU32(&h[28], bps);
    conv::PutU16(&h[32], align);
    conv::PutU16(&h[34], bits);
    std::copy_n("data", 4, h.begin() + 36);
    conv::PutU32(&h[40], data);
    return h;
  };
  const std::vector<Case> cases = {
      {48000, true, 100, hdr(136, 44100, 88200, 2, 16, 100)},
      {44100, true, 32000, hdr(32036, 44100, 88200, 2, 16, 32000)},
      {22050, false, 1001, hdr(1038, 22050, 22050, 1, 8, 1001)},  // the pad byte after the data
      {65535, false, 0, hdr(36, 44100, 44100, 1, 8, 0)},
      {44101, true, 1, hdr(38, 44100, 88200, 2, 16, 2)},
      {0, false, 10, hdr(46, 0, 0, 1, 8, 10)},
  };
  for (const Case& c : cases) {
    const auto h = conv::WavHeader(c.rate, c.wide, c.size);
    EXPECT_EQ(Bytes(h.begin(), h.end()), c.expected) << c.rate << " " << c.size;
  }
  // The literal bytes of one header, as a reader sees them.
  const auto h = conv::WavHeader(22050, false, 1001);
  // The hdr lambda uses conv::PutU16 and conv::PutU32 itself, so a byte-order mistake there could
  // sit on both sides of the comparison above. These bytes are written by hand: 0x040E is 1038 and
  // 0x03E9 is 1001.
  const Bytes literal = {'R',  'I',  'F',  'F',  0x0E, 0x04, 0x00, 0x00, 'W',  'A',  'V',
                         'E',  'f',  'm',  't',  ' ',  0x10, 0x00, 0x00, 0x00, 0x01, 0x00,
                         0x01, 0x00, 0x22, 0x56, 0x00, 0x00, 0x22, 0x56, 0x00, 0x00, 0x01,
                         0x00, 0x08, 0x00, 'd',  'a',  't',  'a',  0xE9, 0x03, 0x00, 0x00};
  EXPECT_EQ(Bytes(h.begin(), h.end()), literal);
}

}  // namespace
