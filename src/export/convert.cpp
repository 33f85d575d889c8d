/*
 * Computes what the sample writers put on disk: output names, converted sample bytes, loop stamps
 * and file headers. The functions work on their arguments and the caller's buffers alone; the one
 * thing kept between calls is a constant text block, built on first use. Headers start as zeroed
 * arrays and are filled through the layout tables, so a field that is not set stays 0 and offsets
 * live only in the tables.
 */
#include "export/convert.h"

#include <algorithm>
#include <cstring>

namespace conv {

char WaveSuffix(int waveNumber) {
  if (waveNumber < 1 || waveNumber > 36) return 0;
  // The suffix is a base-36 digit: waveform 10 gives '9', 11 gives 'A' and 36 gives 'Z'.
  const int digit = waveNumber - 1;
  return static_cast<char>(digit < 10 ? '0' + digit : 'A' + (digit - 10));
}

std::string OutputBaseFor(std::string_view patchName, char suffix) {
  // Without a dot, find returns npos and substr takes the whole name.
  std::string base(patchName.substr(0, patchName.find('.')));
  // Makes room for the suffix within 8 characters: "STRINGS1.PAT" with suffix '0' becomes
  // "STRINGS0", while "PIANO.PAT" becomes "PIANO0".
  if (base.size() >= 8) base.resize(7);
  base.push_back(suffix);
  return base;
}

std::string JoinOutputPath(std::string_view dir, std::string_view name) {
  std::string path(dir);
  if (dir.size() != 3) path.push_back('\\');
  path.append(name);
  if (path.size() > 255) path.resize(255);
  return path;
}

// The loops below run over tens of megabytes per conversion; they work on 8 bytes per step.
// XOR with a mask laid out as the bytes it applies to is the same on any byte order.

void HighBytes(const uint8_t* src, uint8_t* dst, size_t samples, uint8_t flip) {
  size_t i = 0;
  for (; i + 8 <= samples; i += 8) {
    const uint8_t* s = src + 2 * i;
    uint8_t* d = dst + i;
    d[0] = static_cast<uint8_t>(s[1] ^ flip);
    d[1] = static_cast<uint8_t>(s[3] ^ flip);
    d[2] = static_cast<uint8_t>(s[5] ^ flip);
    d[3] = static_cast<uint8_t>(s[7] ^ flip);
    d[4] = static_cast<uint8_t>(s[9] ^ flip);
    d[5] = static_cast<uint8_t>(s[11] ^ flip);
    d[6] = static_cast<uint8_t>(s[13] ^ flip);
    d[7] = static_cast<uint8_t>(s[15] ^ flip);
  }
  for (; i < samples; ++i) dst[i] = static_cast<uint8_t>(src[2 * i + 1] ^ flip);
}

namespace {
void XorPattern(uint8_t* p, size_t n, const uint8_t (&pattern)[8]) {
  uint64_t mask;
  // Copying through memcpy lets p have any alignment.
  std::memcpy(&mask, pattern, 8);
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t v;
    std::memcpy(&v, p + i, 8);
    v ^= mask;
    std::memcpy(p + i, &v, 8);
  }
  // The tail starts at a multiple of 8, so the pattern restarts at its first byte and stays in
  // phase: of 10 bytes, the last two take pattern[0] and pattern[1].
  for (; i < n; ++i) p[i] = static_cast<uint8_t>(p[i] ^ pattern[i % 8]);
}
}  // namespace

void FlipBytes(uint8_t* p, size_t n, uint8_t flip) {
  if (flip == 0) return;
  const uint8_t pattern[8] = {flip, flip, flip, flip, flip, flip, flip, flip};
  XorPattern(p, n, pattern);
}

void FlipWords(uint8_t* p, size_t words, uint8_t flip) {
  if (flip == 0) return;
  // The zeros leave the low bytes alone; the high byte is the second of each little-endian word.
  const uint8_t pattern[8] = {0, flip, 0, flip, 0, flip, 0, flip};
  XorPattern(p, 2 * words, pattern);
}

namespace {
LoopStamp Split(uint32_t v) {
  return {static_cast<uint16_t>(v & 0xFFFF), static_cast<uint16_t>(v >> 16)};
}
}  // namespace

// The byte length times 32,768 is the sample length times 65,536, which puts the length in the
// date word and the start in the time word. Bytes 1,000 to 3,000 give time 500 and date 1,000.
LoopStamp RawLoopStamp16(uint32_t loopStart, uint32_t loopEnd) {
  return Split((loopEnd - loopStart) * 32768u + loopStart / 2);
}

// One byte is one sample here, so nothing is halved: 1,000 to 3,000 gives time 1,000 and date
// 2,000.
LoopStamp RawLoopStamp8(uint32_t loopStart, uint32_t loopEnd) {
  return Split((loopEnd - loopStart) * 65536u + loopStart);
}

const std::array<uint8_t, 32>& St3TextBlock() {
  static const std::array<uint8_t, 32> block = [] {
    std::array<uint8_t, 32> b{};
    const uint8_t left[] = {0x20, 0x20, 0xFA, 0xF9, 0xC4, 0xCD, 0xB9, 0x20};
    // The three parts must add up to exactly 32 bytes (8 + 16 + 8), as the copies below do not
    // check the array's end.
    const std::string_view middle = "Made with TORVEK";
    const uint8_t right[] = {0x20, 0xCC, 0xCD, 0xC4, 0xF9, 0xFA, 0x20, 0x20};
    uint8_t* p = std::copy(std::begin(left), std::end(left), b.begin());
    p = std::copy(middle.begin(), middle.end(), p);
    std::copy(std::begin(right), std::end(right), p);
    return b;
  }();
  return block;
}

std::array<uint8_t, kSt3HeaderSize> St3Header(const St3Fields& f) {
  std::array<uint8_t, kSt3HeaderSize> h{};
  const auto& L = kSt3Layout;
  layout::Put(h, L[st3::kType], 1);
  layout::PutText(h, L[st3::kFileName], f.fileName, 0);
  // Counted in 16-byte paragraphs: 112 / 16 = 7, so the samples begin right after this head.
  layout::Put(h, L[st3::kParagraph], kSt3HeaderSize / 16);
  layout::Put(h, L[st3::kLength], f.length);
  layout::Put(h, L[st3::kLoopBegin], f.loopBegin);
  layout::Put(h, L[st3::kLoopEnd], f.loopEnd);
  layout::Put(h, L[st3::kVolume], 64);
  layout::Put(h, L[st3::kFlags], f.looped ? 1 : 0);
  layout::Put(h, L[st3::kC2Speed], static_cast<uint32_t>(f.sampleRate >> 1));
  // This name is padded with spaces, unlike the file name above, which is padded with zeros.
  layout::PutText(h, L[st3::kSampleName], f.nameText, ' ');
  layout::PutText(h, L[st3::kMagic], "SCRS", 0);
  const auto& text = St3TextBlock();
  std::copy(text.begin(), text.end(), h.begin() + L[st3::kText].at);
  return h;
}

std::array<uint8_t, kWavHeaderSize> WavHeader(uint16_t sampleRate, bool sixteenBit,
                                              uint32_t waveSize) {
  std::array<uint8_t, kWavHeaderSize> h{};
  const auto& L = kWavLayout;
  // An odd 8-bit waveform's data is followed by a pad byte, which RIFF counts in the file but
  // not in the chunk: counted, it would play as one more sample. A 16-bit frame is whole.
  const uint32_t dataSize = sixteenBit ? EvenUp(waveSize) : waveSize;
  const uint16_t align = sixteenBit ? 2 : 1;
  const uint32_t rate = WavRate(sampleRate);
  layout::PutText(h, L[wav::kRiff], "RIFF", 0);
  // RIFF leaves its first 8 bytes out of the size. For 1,001 bytes of 8-bit data this is 36 +
  // 1,002 = 1,038, while the data chunk says 1,001.
  layout::Put(h, L[wav::kRiffSize], static_cast<uint32_t>(kWavHeaderSize - 8) + EvenUp(waveSize));
  layout::PutText(h, L[wav::kWave], "WAVE", 0);
  layout::PutText(h, L[wav::kFmt], "fmt ", 0);
  layout::Put(h, L[wav::kFmtSizeLow], 16);
  layout::Put(h, L[wav::kFmtSizeHigh], 0);
  layout::Put(h, L[wav::kTag], 1);
  layout::Put(h, L[wav::kChannels], 1);
  layout::Put(h, L[wav::kRate], rate);
  // Follows from the capped rate, so that the two fields agree: 44,100 Hz at 16 bits gives 88,200.
  layout::Put(h, L[wav::kBytesPerSecond], rate * align);
  layout::Put(h, L[wav::kAlign], align);
  layout::Put(h, L[wav::kBits], align == 2 ? 16 : 8);
  layout::PutText(h, L[wav::kData], "data", 0);
  layout::Put(h, L[wav::kDataSize], dataSize);
  return h;
}

}  // namespace conv
