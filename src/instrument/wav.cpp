#include <algorithm>
#include <cmath>
#include <memory>

#include "instrument/pcm_bytes.h"
#include "instrument/riff.h"
#include "instrument/writers.h"

namespace inst {
namespace {

constexpr size_t kFmtBody = 16;
constexpr size_t kSmplHead = 36, kSmplLoop = 24;
constexpr size_t kInstBody = 7;

// The key range of the regions that play a waveform.
void KeyRange(const Instrument& in, int wave, uint8_t& lo, uint8_t& hi) {
  int l = 127, h = 0;
  for (const Region& r : in.regions) {
    if (in.samples[static_cast<size_t>(r.sample)].wave != wave) continue;
    l = std::min(l, r.lokey);
    h = std::max(h, r.hikey);
  }
  if (l > h) l = 0, h = 127;
  lo = static_cast<uint8_t>(l);
  hi = static_cast<uint8_t>(h);
}

// The smpl chunk's unity note is the key at or below the pitch, the pitch fraction the rest
// (it can only lie above the note), so that chunk alone is exact, as most readers take only it.
// The inst chunk has the nearest key and a fine tune of at most 50 cents either way.
void Pitch(double key, WavSpec& s) {
  key = std::clamp(key, 0.0, 127.0);
  const double below = std::floor(key), nearest = std::round(key);
  s.unityNote = static_cast<uint8_t>(below);
  s.pitchFraction =
      static_cast<uint32_t>(std::clamp((key - below) * 4294967296.0, 0.0, 4294967295.0));
  s.instNote = static_cast<uint8_t>(nearest);
  s.fineTune = static_cast<int8_t>(std::lround((nearest - key) * 100.0));
}

}  // namespace

FileBody WavBody(const WavSpec& s) {
  RiffBuilder b;
  const size_t riff = b.Begin("RIFF");
  b.Id("WAVE");
  const size_t bytesPerFrame = s.sixteenBit ? 2 : 1;

  const size_t fmt = b.Begin("fmt ");
  b.U16(1);  // PCM
  b.U16(1);  // mono
  b.U32(s.rate);
  b.U32(static_cast<uint32_t>(s.rate * bytesPerFrame));
  b.U16(static_cast<uint16_t>(bytesPerFrame));
  b.U16(s.sixteenBit ? 16 : 8);
  b.Expect(fmt + 4, kFmtBody);
  b.End(fmt);

  const size_t smpl = b.Begin("smpl");
  b.U32(0);                                                                   // manufacturer
  b.U32(0);                                                                   // product
  b.U32(s.rate == 0 ? 0 : static_cast<uint32_t>(std::lround(1e9 / s.rate)));  // period, ns
  b.U32(s.unityNote);
  b.U32(s.pitchFraction);
  b.U32(0);  // SMPTE format
  b.U32(0);  // SMPTE offset
  b.U32(static_cast<uint32_t>(s.loops.size()));
  b.U32(0);  // sampler data bytes
  uint32_t cue = 0;
  for (const WavLoop& l : s.loops) {
    b.U32(cue++);
    b.U32(l.type);
    b.U32(l.start);
    b.U32(l.end);
    b.U32(l.fraction);
    b.U32(0);  // play for ever
  }
  b.Expect(smpl + 4, kSmplHead + kSmplLoop * s.loops.size());
  b.End(smpl);

  const size_t data = b.Begin("data");
  if (s.stream)
    b.Streamed(s.streamedBytes, s.stream);
  else
    b.Bytes(s.data.data(), s.data.size());
  b.End(data);
  // inst after the data: a reader that stops at the data never meets its pad byte.
  const size_t inst = b.Begin("inst");
  b.U8(s.instNote);
  b.I8(s.fineTune);
  b.I8(s.gainDb);
  b.U8(s.lowKey);
  b.U8(s.highKey);
  b.U8(1);
  b.U8(127);
  b.Expect(inst + 4, kInstBody);
  b.End(inst);

  b.End(riff);
  return b.TakeBody();
}

std::vector<uint8_t> BuildWav(const WavSpec& s) {
  return WavBody(s).Whole();
}

WavSpec SampleWav(const PatchWave& w, const Instrument& in, int waveNumber) {
  WavSpec s;
  s.rate = w.h.sampleRate;
  s.sixteenBit = w.SixteenBit();
  const bool isUnsigned = (w.h.modes & kWaveUnsigned) != 0;
  // WAV keeps 16-bit data signed and 8-bit data unsigned: the sign bit of each sample flipped
  // where the patch has the other.
  const bool flip = s.sixteenBit ? isUnsigned : !isUnsigned;
  s.streamedBytes = w.Bytes();
  s.stream = [w, flip, step = s.sixteenBit ? size_t{2} : size_t{1}](const Sink& sink) {
    std::vector<uint8_t> block(std::min<size_t>(2 * kBlockFrames, w.Bytes()));
    for (uint64_t at = 0; at < w.Bytes(); at += block.size()) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(block.size(), w.Bytes() - at));
      w.ReadBytes(at, block.data(), n);
      if (flip)
        for (size_t i = step - 1; i < n; i += step) block[i] ^= 0x80;
      sink(block.data(), n);
    }
  };
  if (w.h.rootFrequency != 0) Pitch(KeyOfFrequency(w.h.rootFrequency), s);
  KeyRange(in, waveNumber, s.lowKey, s.highKey);
  const uint32_t div = s.sixteenBit ? 2 : 1;
  const uint32_t ls = w.h.loopStart / div, le = w.h.loopEnd / div;
  if ((w.h.modes & kWaveLooped) && ls < le && le <= w.Frames()) {
    WavLoop l;
    l.type = (w.h.modes & kWaveBidirectional) ? 1 : (w.h.modes & kWaveBackward) ? 2 : 0;
    l.start = ls;
    l.end = le - 1;
    l.fraction = static_cast<uint32_t>(w.h.fractions >> 4) << 28;
    s.loops.push_back(l);
  }
  return s;
}

WavSpec ProcessedWav(const Sample& sm, bool eightBit, const Instrument& in, int sampleIndex) {
  WavSpec s;
  s.rate = sm.rate;
  s.sixteenBit = !eightBit;
  s.streamedBytes = uint64_t{FrameCount(sm)} * (eightBit ? 1 : 2);
  s.stream = [src = SourceOf(sm), eightBit](const Sink& sink) {
    const size_t total = src->Frames();
    // Scratch space, not zeroed: every frame is read into it.
    const size_t room = std::min(kBlockFrames, total);
    const auto pcm = std::make_unique_for_overwrite<int16_t[]>(eightBit ? room : 0);
    const auto bytes = std::make_unique_for_overwrite<uint8_t[]>(2 * room);
    for (size_t at = 0; at < total; at += kBlockFrames) {
      const size_t n = std::min(kBlockFrames, total - at);
      if (eightBit) {
        src->Read(at, pcm.get(), n);
        Unsigned8FromPcm16(pcm.get(), bytes.get(), n);
      } else {
        src->ReadLe16(at, bytes.get(), n);
      }
      sink(bytes.get(), eightBit ? n : 2 * n);
    }
  };
  // The pitch the regions give the sample at its root key.
  double key = sm.rootKey;
  for (const Region& r : in.regions)
    if (r.sample == sampleIndex) {
      key = r.rootKey - r.tune / 100.0;
      break;
    }
  Pitch(key, s);
  KeyRange(in, sm.wave, s.lowKey, s.highKey);
  if (sm.looped) s.loops.push_back({0, sm.loopStart, sm.loopEnd - 1, 0});
  return s;
}

}  // namespace inst
