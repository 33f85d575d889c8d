// FastTracker 2 extended instrument, version 1.02: a 298-byte header, a 40-byte header per
// sample, then each sample's data as differences of successive frames.
#include <algorithm>
#include <cmath>

#include "common/record_layout.h"
#include "tracker/tracker.h"

namespace tracker {
namespace {

using layout::Field;
using layout::Write;

// XiField indexes this table by position, so a row added or moved here needs the same change in
// the enum. Rows follow on without gaps, as in 66 + 96 = 162, and the Tiles assertion checks the
// layout against the header size.
constexpr std::array<Field, 25> kXiHeader = {{
    {0, 21, Write::Whole, "signature"},
    {21, 22, Write::Whole, "instrument name"},
    {43, 1, Write::Whole, "end of text (0x1A)"},
    {44, 20, Write::Whole, "tracker name"},
    {64, 2, Write::Whole, "version"},
    {66, 96, Write::Whole, "sample of each note"},
    {162, 48, Write::Whole, "volume envelope: 12 points of tick and level"},
    {210, 48, Write::Whole, "panning envelope"},
    {258, 1, Write::Whole, "volume points"},
    {259, 1, Write::Whole, "panning points"},
    {260, 1, Write::Whole, "volume sustain point"},
    {261, 1, Write::Whole, "volume loop start"},
    {262, 1, Write::Whole, "volume loop end"},
    {263, 1, Write::Whole, "panning sustain point"},
    {264, 1, Write::Whole, "panning loop start"},
    {265, 1, Write::Whole, "panning loop end"},
    {266, 1, Write::Whole, "volume type: 1 on, 2 sustain, 4 loop"},
    {267, 1, Write::Whole, "panning type"},
    {268, 1, Write::Whole, "vibrato type"},
    {269, 1, Write::Whole, "vibrato sweep"},
    {270, 1, Write::Whole, "vibrato depth"},
    {271, 1, Write::Whole, "vibrato rate"},
    {272, 2, Write::Whole, "volume fadeout"},
    {274, 22, Write::Whole, "reserved"},
    {296, 2, Write::Whole, "samples"},
}};
constexpr size_t kXiHeaderSize = 298;
static_assert(layout::Tiles(kXiHeader, kXiHeaderSize));

// Indexed by XiSampleField in the same way, so the two orders must match.
constexpr std::array<Field, 10> kXiSample = {{
    {0, 4, Write::Whole, "length in bytes"},
    {4, 4, Write::Whole, "loop start in bytes"},
    {8, 4, Write::Whole, "loop length in bytes"},
    {12, 1, Write::Whole, "volume 0-64"},
    {13, 1, Write::Whole, "finetune, 1/128 semitone"},
    {14, 1, Write::Whole, "type: loop in bits 0-1 (1 forward, 2 ping-pong), bit 4 16-bit"},
    {15, 1, Write::Whole, "pan 0-255"},
    {16, 1, Write::Whole, "relative note"},
    {17, 1, Write::Whole, "reserved"},
    {18, 22, Write::Whole, "sample name"},
}};
constexpr size_t kXiSampleSize = 40;
static_assert(layout::Tiles(kXiSample, kXiSampleSize));

// The assertion on the table doesn't cover these names: a swapped pair would compile and write
// values into the wrong fields.
enum XiField : size_t {
  kSignature,
  kName,
  kEof,
  kTracker,
  kVersion,
  kMap,
  kVolEnv,
  kPanEnv,
  kVolPoints,
  kPanPoints,
  kVolSustain,
  kVolLoopStart,
  kVolLoopEnd,
  kPanSustain,
  kPanLoopStart,
  kPanLoopEnd,
  kVolType,
  kPanType,
  kVibType,
  kVibSweep,
  kVibDepth,
  kVibRate,
  kFadeout,
  kReserved,
  kSamples,
};
enum XiSampleField : size_t {
  kLength,
  kLoopStart,
  kLoopLength,
  kVolume,
  kFinetune,
  kType,
  kPan,
  kRelNote,
  kSReserved,
  kSName,
};

// Stores the low 16 bits, low byte first: 300 becomes 0x2C, 0x01. The vector must already reach at
// + 1.
void PutWord(std::vector<uint8_t>& r, size_t at, uint32_t v) {
  r[at] = static_cast<uint8_t>(v);
  r[at + 1] = static_cast<uint8_t>(v >> 8);
}

}  // namespace

// Rounds rather than truncates, so the clamp is needed: 32767 / 256 rounds to 128, which an int8_t
// can't hold. Multiples of 256 come back exactly.
int8_t EightBit(int16_t v) {
  return static_cast<int8_t>(std::clamp<long>(std::lround(v / 256.0), -128, 127));
}

// A vibrato of 5 Hz, depth 20 and a fade of 0.5 s gives rate 25.6, stored as 26, depth 12.8,
// stored as 13, and sweep 25. One that is off gives zeros throughout.
VibratoBytes XiVibrato(const inst::Lfo& v) {
  VibratoBytes b;
  if (!v.On()) return b;
  const double rate = v.hz * 256 * kTickSeconds, depth = v.depth * 64 / 100.0,
               sweep = v.fade / kTickSeconds;
  // The minimum of 1 for rate and depth keeps a slow or shallow vibrato from rounding to 0 and
  // vanishing.
  b.rate = std::clamp(static_cast<int>(std::lround(rate)), 1, 63);
  b.depth = std::clamp(static_cast<int>(std::lround(depth)), 1, 15);
  b.sweep = std::clamp(static_cast<int>(std::lround(sweep)), 0, 255);
  // Tests the unrounded values against the maximum plus a half, so 63.4, which rounds to 63
  // anyway, isn't reported as held back. Values raised to the minimum aren't reported either.
  b.clamped = rate > 63.5 || depth > 15.5 || sweep > 255.5;
  return b;
}

// Builds the header and the sample headers in memory, then adds one stream per sample that makes
// its data when the file is written. The key map, the sample headers and the streams refer to
// samples by position, so they must all follow the order of p.samples.
inst::FileBody WriteXi(const Plan& p) {
  std::vector<uint8_t> out(kXiHeaderSize, 0);
  const auto& H = kXiHeader;
  layout::PutText(out, H[kSignature], "Extended Instrument: ", ' ');
  layout::PutText(out, H[kName], p.name, ' ');
  layout::Put(out, H[kEof], 0x1A);
  layout::PutText(out, H[kTracker], "TORVEK 1.1", ' ');
  layout::Put(out, H[kVersion], 0x0102);
  for (int n = 0; n < NoteCount(Format::Xi); ++n) {
    // Note n is MIDI key n + 12. A key without a sample is written as 0, the first sample's
    // number.
    const int s = p.keySample[static_cast<size_t>(n + FirstKey(Format::Xi))];
    out[H[kMap].at + static_cast<size_t>(n)] = static_cast<uint8_t>(std::max(0, s));
  }
  const auto& env = p.envelope;
  const size_t points = std::min<size_t>(env.points.size(), 12);
  for (size_t i = 0; i < points; ++i) {
    PutWord(out, H[kVolEnv].at + 4 * i, static_cast<uint32_t>(env.points[i].tick));
    PutWord(out, H[kVolEnv].at + 4 * i + 2, static_cast<uint32_t>(env.points[i].level));
  }
  layout::Put(out, H[kVolPoints], static_cast<uint32_t>(points));
  layout::Put(out, H[kVolSustain], static_cast<uint32_t>(env.sustain));
  // Turns the envelope and its sustain point on, without a loop; an empty envelope is switched
  // off.
  layout::Put(out, H[kVolType], points > 0 ? 1 | 2 : 0);
  const VibratoBytes vib = XiVibrato(p.vibrato);
  layout::Put(out, H[kVibType], 0);
  layout::Put(out, H[kVibSweep], static_cast<uint32_t>(vib.sweep));
  layout::Put(out, H[kVibDepth], static_cast<uint32_t>(vib.depth));
  layout::Put(out, H[kVibRate], static_cast<uint32_t>(vib.rate));
  // A fade of 32768 a tick less `fadeout`.
  const uint32_t fade =
      env.fadeoutTicks > 0
          ? static_cast<uint32_t>(std::clamp(std::lround(32768.0 / env.fadeoutTicks), 1L, 4095L))
          : 0;
  // A fade over 50 ticks is stored as 655. Fades shorter than about 8 ticks are held at 4095, and
  // 0 means no fade.
  layout::Put(out, H[kFadeout], fade);
  layout::Put(out, H[kSamples], static_cast<uint32_t>(p.samples.size()));

  for (const TrackerSample& s : p.samples) {
    std::vector<uint8_t> h(kXiSampleSize, 0);
    const auto& S = kXiSample;
    const uint32_t width = s.sixteenBit ? 2 : 1;
    layout::Put(h, S[kLength], static_cast<uint32_t>(s.Frames()) * width);
    // The format wants the loop's length, not its end, and both in bytes: frames 1000 to 2000 of
    // 16-bit data give 2000 and 2000. Unlooped samples leave both at 0.
    if (s.loop != Loop::None) {
      layout::Put(h, S[kLoopStart], s.loopStart * width);
      layout::Put(h, S[kLoopLength], (s.loopEnd - s.loopStart) * width);
    }
    layout::Put(h, S[kVolume], static_cast<uint32_t>(std::lround(s.volume * 64)));
    const int pitch = XiPitch(s.c5);
    const int rel = static_cast<int>(std::floor(pitch / 128.0));
    // Floor leaves 0-127 here, which fits the signed byte: a pitch of 3684 is relative note 28,
    // finetune 100, and -100 is relative note -1, finetune 28.
    layout::Put(h, S[kFinetune], static_cast<uint8_t>(static_cast<int8_t>(pitch - rel * 128)));
    layout::Put(h, S[kType],
                (s.loop == Loop::Forward    ? 1u
                 : s.loop == Loop::PingPong ? 2u
                                            : 0u) |
                    (s.sixteenBit ? 0x10u : 0u));
    layout::Put(h, S[kPan], static_cast<uint32_t>(std::min(255, s.pan * 2)));
    layout::Put(h, S[kRelNote], static_cast<uint8_t>(static_cast<int8_t>(rel)));
    layout::PutText(h, S[kSName], s.name, 0);
    out.insert(out.end(), h.begin(), h.end());
  }
  inst::FileBody body(std::move(out));
  // A second loop, because the sample headers have to stand together before the first sample's
  // data.
  for (const TrackerSample& s : p.samples) {
    const bool sixteen = s.sixteenBit;
    // Each frame less the one before it, the first less 0: the difference runs on across blocks.
    body.streams.push_back({body.bytes.size(), uint64_t{s.Frames()} * (sixteen ? 2 : 1),
                            [frames = s.frames, sixteen](const inst::Sink& sink) {
                              // Declared inside the stream, so each run starts from 0 again, yet
                              // outside the block callback, so the difference carries over from
                              // block to block.
                              int prev = 0;
                              std::vector<uint8_t> bytes;
                              ForEachBlock(*frames, [&](const int16_t* pcm, size_t n) {
                                bytes.resize(sixteen ? 2 * n : n);
                                for (size_t i = 0; i < n; ++i) {
                                  if (sixteen) {
                                    // The difference may not fit in 16 bits and wraps: from -30000
                                    // to 30000 is 60000, which reads as -5536, and a player's
                                    // 16-bit addition wraps back to 30000.
                                    const auto d = static_cast<uint16_t>(pcm[i] - prev);
                                    bytes[2 * i] = static_cast<uint8_t>(d);
                                    bytes[2 * i + 1] = static_cast<uint8_t>(d >> 8);
                                    prev = pcm[i];
                                  } else {
                                    // Differences are taken between the rounded 8-bit values, so
                                    // rounding errors don't add up along the sample.
                                    const int8_t v = EightBit(pcm[i]);
                                    bytes[i] = static_cast<uint8_t>(v - prev);
                                    prev = v;
                                  }
                                }
                                sink(bytes.data(), bytes.size());
                              });
                            }});
  }
  return body;
}

}  // namespace tracker
