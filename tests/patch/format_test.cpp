/*
 * Checks the encoders and decoders of the four patch headers from two sides. Patterned bytes go
 * through decode and encode again to show that no byte is lost, and chosen decoded fields are
 * compared with bytes picked from the same buffer at fixed offsets. The round trip alone would
 * miss two fields swapped in both directions. The last tests start from field values instead and
 * look at the encoded bytes.
 */
#include "patch/format.h"

#include <gtest/gtest.h>

namespace {

using namespace patchfile;

// Bytes that differ from their neighbours, so a field read at the wrong offset or width shows.
template <size_t N>
std::array<uint8_t, N> Pattern() {
  std::array<uint8_t, N> a{};
  // 7 is odd, so the values repeat only after 256 bytes; byte 0 is 0x11, byte 1 is 0x18.
  for (size_t i = 0; i < N; ++i) a[i] = static_cast<uint8_t>(0x11 + 7 * i);
  return a;
}

// Little-endian read that doesn't use the decoder under test: bytes 34 12 with width 2 give
// 0x1234. The width may be at most 4.
uint32_t Le(std::span<const uint8_t> b, size_t at, size_t width) {
  uint32_t v = 0;
  for (size_t i = width; i-- > 0;) v = v << 8 | b[at + i];
  return v;
}

TEST(PatchFormat, EveryHeaderComesBackByteForByte) {
  const auto patch = Pattern<kPatchHeaderSize>();
  const auto instrument = Pattern<kInstrumentHeaderSize>();
  const auto layer = Pattern<kLayerHeaderSize>();
  const auto wave = Pattern<kWaveHeaderSize>();
  EXPECT_EQ(EncodePatchHeader(DecodePatchHeader(patch)), patch);
  EXPECT_EQ(EncodeInstrumentHeader(DecodeInstrumentHeader(instrument)), instrument);
  EXPECT_EQ(EncodeLayerHeader(DecodeLayerHeader(layer)), layer);
  EXPECT_EQ(EncodeWaveHeader(DecodeWaveHeader(wave)), wave);
}

TEST(PatchFormat, FieldsAreReadWhereTheFileHasThem) {
  const auto p = Pattern<kPatchHeaderSize>();
  const PatchHeader ph = DecodePatchHeader(p);
  EXPECT_EQ(ph.description[0], p[22]);
  EXPECT_EQ(ph.instruments, p[82]);
  EXPECT_EQ(ph.waveforms, Le(p, 85, 2));
  EXPECT_EQ(ph.dataSize, Le(p, 89, 4));
  EXPECT_EQ(ph.reserved[35], p[128]);

  const auto i = Pattern<kInstrumentHeaderSize>();
  const InstrumentHeader ih = DecodeInstrumentHeader(i);
  EXPECT_EQ(ih.name[0], i[2]);
  EXPECT_EQ(ih.size, Le(i, 18, 4));
  EXPECT_EQ(ih.layers, i[22]);

  const auto l = Pattern<kLayerHeaderSize>();
  const LayerHeader lh = DecodeLayerHeader(l);
  EXPECT_EQ(lh.size, Le(l, 2, 4));
  EXPECT_EQ(lh.waveforms, l[6]);

  const auto w = Pattern<kWaveHeaderSize>();
  const WaveHeader wh = DecodeWaveHeader(w);
  EXPECT_EQ(wh.fractions, w[7]);
  EXPECT_EQ(wh.size, Le(w, 8, 4));
  EXPECT_EQ(wh.loopEnd, Le(w, 16, 4));
  EXPECT_EQ(wh.sampleRate, Le(w, 20, 2));
  EXPECT_EQ(wh.rootFrequency, Le(w, 30, 4));
  EXPECT_EQ(wh.balance, w[36]);
  EXPECT_EQ(wh.envelopeOffsets[0], w[43]);
  EXPECT_EQ(wh.vibratoDepth, w[54]);
  EXPECT_EQ(wh.modes, w[55]);
  EXPECT_EQ(wh.scaleFactor, Le(w, 58, 2));
  EXPECT_EQ(wh.reserved[0], w[60]);
}

TEST(PatchFormat, SignedFieldsKeepTheirSign) {
  WaveHeader h;
  h.tune = -2;
  h.scaleFrequency = -32768;
  const auto bytes = EncodeWaveHeader(h);
  // -2 is stored in two's complement, so its 16 bits read back unsigned as 0xFFFE.
  EXPECT_EQ(Le(bytes, 34, 2), 0xFFFEu);
  EXPECT_EQ(Le(bytes, 56, 2), 0x8000u);
  const WaveHeader back = DecodeWaveHeader(bytes);
  EXPECT_EQ(back.tune, -2);
  EXPECT_EQ(back.scaleFrequency, -32768);
  EXPECT_EQ(back, h);
}

TEST(PatchFormat, TextFieldsAreCutAndNulPadded) {
  EXPECT_EQ(TextField<7>("sine8s-too-long"),
            (std::array<uint8_t, 7>{'s', 'i', 'n', 'e', '8', 's', '-'}));
  EXPECT_EQ(TextField<4>("ab"), (std::array<uint8_t, 4>{'a', 'b', 0, 0}));
  PatchHeader h;
  h.magic = kMagic110;
  h.id = TextField<10>(kPatchId);
  const auto bytes = EncodePatchHeader(h);
  // 12 bytes of magic and 10 of id make 22. The length is given to std::string because the literal
  // would otherwise end at its first NUL.
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 22),
            std::string("GF1PATCH110\0ID#000002\0", 22));
}

}  // namespace
