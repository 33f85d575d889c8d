// Impulse Tracker 2.14 instrument: the 554-byte instrument, an 80-byte header per sample, then
// the samples' signed data, each where its header points.
#include <algorithm>
#include <cmath>
#include <span>

#include "common/record_layout.h"
#include "tracker/tracker.h"

namespace tracker {
namespace {

using layout::Field;
using layout::Write;

// The rows are picked by position through InsField, so a row added, removed or moved here needs
// the same change there. Offsets count from the start of the file.
constexpr std::array<Field, 26> kItiInstrument = {{
    {0, 4, Write::Whole, "signature IMPI"},
    {4, 12, Write::Whole, "DOS file name"},
    {16, 1, Write::Whole, "zero"},
    {17, 1, Write::Whole, "new note action"},
    {18, 1, Write::Whole, "duplicate check type"},
    {19, 1, Write::Whole, "duplicate check action"},
    {20, 2, Write::Whole, "fadeout"},
    {22, 1, Write::Whole, "pitch-pan separation"},
    {23, 1, Write::Whole, "pitch-pan centre"},
    {24, 1, Write::Whole, "global volume 0-128"},
    {25, 1, Write::Whole, "default pan, bit 7 off"},
    {26, 1, Write::Whole, "random volume"},
    {27, 1, Write::Whole, "random pan"},
    {28, 2, Write::Whole, "tracker version"},
    {30, 1, Write::Whole, "samples"},
    {31, 1, Write::Whole, "reserved"},
    {32, 26, Write::Whole, "instrument name"},
    {58, 1, Write::Whole, "filter cutoff"},
    {59, 1, Write::Whole, "filter resonance"},
    {60, 1, Write::Whole, "MIDI channel"},
    {61, 1, Write::Whole, "MIDI program"},
    {62, 2, Write::Whole, "MIDI bank"},
    {64, 240, Write::Whole, "note and sample of each of 120 keys"},
    {304, 82, Write::Whole, "volume envelope"},
    {386, 82, Write::Whole, "panning envelope"},
    {468, 82, Write::Whole, "pitch envelope, and the reserved bytes after it"},
}};
constexpr size_t kItiInstrumentSize = 550;
static_assert(layout::Tiles(kItiInstrument, kItiInstrumentSize));
// Sample headers start after the reserved bytes, at 554 and not at 550; WriteIti leaves those four
// bytes zero.
constexpr size_t kItiFileHeader = 554;  // the instrument and 4 reserved bytes

// Offsets count from the start of one envelope block, not of the file, and EnvField names the rows
// in this order. The 25 points take 3 bytes each, which fills bytes 6 to 80.
constexpr std::array<Field, 8> kItiEnvelope = {{
    {0, 1, Write::Whole, "flags: 1 on, 2 loop, 4 sustain loop"},
    {1, 1, Write::Whole, "points"},
    {2, 1, Write::Whole, "loop start"},
    {3, 1, Write::Whole, "loop end"},
    {4, 1, Write::Whole, "sustain loop start"},
    {5, 1, Write::Whole, "sustain loop end"},
    {6, 75, Write::Whole, "25 points of level and tick"},
    {81, 1, Write::Whole, "reserved"},
}};
static_assert(layout::Tiles(kItiEnvelope, 82));

// Offsets count from the start of each sample's own header. The ordinary loop and the sustain loop
// have separate bounds and separate flag bits, and SmpField follows this order.
constexpr std::array<Field, 20> kItiSample = {{
    {0, 4, Write::Whole, "signature IMPS"},
    {4, 12, Write::Whole, "DOS file name"},
    {16, 1, Write::Whole, "zero"},
    {17, 1, Write::Whole, "global volume 0-64"},
    {18, 1, Write::Whole, "flags: 1 data, 2 16-bit, 16 loop, 32 sustain loop, 64/128 ping-pong"},
    {19, 1, Write::Whole, "default volume 0-64"},
    {20, 26, Write::Whole, "sample name"},
    {46, 1, Write::Whole, "convert: 1 signed"},
    {47, 1, Write::Whole, "default pan 0-64, bit 7 on"},
    {48, 4, Write::Whole, "length in frames"},
    {52, 4, Write::Whole, "loop start"},
    {56, 4, Write::Whole, "loop end"},
    {60, 4, Write::Whole, "C5 speed"},
    {64, 4, Write::Whole, "sustain loop start"},
    {68, 4, Write::Whole, "sustain loop end"},
    {72, 4, Write::Whole, "file offset of the data"},
    {76, 1, Write::Whole, "vibrato speed"},
    {77, 1, Write::Whole, "vibrato depth"},
    {78, 1, Write::Whole, "vibrato sweep rate"},
    {79, 1, Write::Whole, "vibrato type"},
}};
constexpr size_t kItiSampleSize = 80;
static_assert(layout::Tiles(kItiSample, kItiSampleSize));

// Each enumerator is the index of its row in kItiInstrument, so the order is what ties a name to
// its bytes.
enum InsField : size_t {
  kSig,
  kFile,
  kZero,
  kNna,
  kDct,
  kDca,
  kFadeout,
  kPps,
  kPpc,
  kGbv,
  kDfp,
  kRv,
  kRp,
  kTrkVers,
  kNos,
  kRes1,
  kName,
  kIfc,
  kIfr,
  kMch,
  kMpr,
  kMbank,
  kKeyboard,
  kVolEnv,
  kPanEnv,
  kPitchEnv,
};
enum EnvField : size_t { kFlags, kPoints, kLpb, kLpe, kSlb, kSle, kNodes, kEnvRes };
enum SmpField : size_t {
  kSSig,
  kSFile,
  kSZero,
  kGvl,
  kSFlags,
  kVol,
  kSName,
  kCvt,
  kSDfp,
  kLength,
  kLoopBegin,
  kLoopEnd,
  kC5,
  kSusBegin,
  kSusEnd,
  kPointer,
  kVis,
  kVid,
  kVir,
  kVit,
};

}  // namespace

// Converts a vibrato to the sample header's bytes. One that is off returns the default
// VibratoBytes; otherwise rate and depth are at least 1, so a faint vibrato does not round away to
// nothing.
VibratoBytes ItiVibrato(const inst::Lfo& v) {
  VibratoBytes b;
  if (!v.On()) return b;
  // One vibrato cycle is 256 steps, so the rate is the steps advanced per tick. A depth of 25
  // becomes 16, while 60 becomes 38.4 and is held at 32 below.
  const double rate = v.hz * 256 * kTickSeconds, depth = v.depth * 64 / 100.0;
  b.rate = std::clamp(static_cast<int>(std::lround(rate)), 1, 64);
  b.depth = std::clamp(static_cast<int>(std::lround(depth)), 1, 32);
  // The depth grows by `sweep` / 256 a tick; without a sweep at once.
  const double ticks = v.fade / kTickSeconds;
  // Uses the rounded and limited depth, since that is the value the sweep has to reach: depth 16
  // over 32 ticks gives 16 * 256 / 32 = 128. Fades shorter than a tick take the fastest sweep,
  // which also keeps a zero out of the division.
  b.sweep =
      ticks < 1 ? 255 : std::clamp(static_cast<int>(std::lround(b.depth * 256 / ticks)), 1, 255);
  // Compares the values before rounding, so 64.4, which merely rounds to 64, does not count as
  // clamped. Raising a value to 1 or limiting the sweep is not reported.
  b.clamped = rate > 64.5 || depth > 32.5;
  return b;
}

// Builds the instrument block and the sample headers in memory, and leaves the sample data to
// streams that convert it when they are called. The data offsets in the headers are worked out
// from the sample sizes alone, so header, size and stream of a sample have to agree.
inst::FileBody WriteIti(const Plan& p) {
  // Starts as all zeros, so fields not written below stay zero; that leaves the panning and pitch
  // envelopes switched off.
  std::vector<uint8_t> ins(kItiFileHeader, 0);
  const auto& I = kItiInstrument;
  layout::PutText(ins, I[kSig], "IMPI", 0);
  layout::Put(ins, I[kNna], 0);
  const auto& env = p.envelope;
  // A fade of 1024 a tick less `fadeout`.
  const uint32_t fade =
      env.fadeoutTicks > 0
          ? static_cast<uint32_t>(std::clamp(std::lround(1024.0 / env.fadeoutTicks), 1L, 256L))
          : 0;
  // A fadeout of 100 ticks gives 10. The limit of 256 makes 4 ticks the shortest fade, and the
  // floor of 1 keeps a very long one, such as 4096 ticks, from rounding to 0, which would mean no
  // fade at all.
  layout::Put(ins, I[kFadeout], fade);
  layout::Put(ins, I[kPpc], 60);
  layout::Put(ins, I[kGbv], 128);
  // Bit 7 set turns the instrument's pan off, so each sample's own pan applies. In the sample
  // header the same bit has the opposite sense.
  layout::Put(ins, I[kDfp], 0x80 | 32);
  layout::Put(ins, I[kTrkVers], 0x0214);
  layout::Put(ins, I[kNos], static_cast<uint32_t>(p.samples.size()));
  layout::PutText(ins, I[kName], p.name, 0);
  layout::Put(ins, I[kMpr], 0xFF);
  layout::Put(ins, I[kMbank], 0xFFFF);
  for (int k = 0; k < NoteCount(Format::Iti); ++k) {
    const int s = p.keySample[static_cast<size_t>(k)];
    // Two bytes a key, the note and then the sample: key 60 is at bytes 184 and 185. A key without
    // a sample keeps its own number as the note.
    ins[I[kKeyboard].at + 2 * static_cast<size_t>(k)] =
        static_cast<uint8_t>(s >= 0 ? p.keyNote[static_cast<size_t>(k)] : k);
    // Sample numbers count from 1 in the file, so index 0 is written as 1 and -1, a key without a
    // sample, as 0.
    ins[I[kKeyboard].at + 2 * static_cast<size_t>(k) + 1] = static_cast<uint8_t>(s + 1);
  }
  {
    std::span<uint8_t> e(ins.data() + I[kVolEnv].at, I[kVolEnv].width);
    // The block has room for 25 points; writing more would run into the bytes after it.
    const size_t points = std::min<size_t>(env.points.size(), 25);
    // Impulse Tracker fades a released note out only when its envelope loops: a release left
    // to the fadeout loops on the last point.
    const bool fades = env.fadeoutTicks > 0 && points > 0;
    // An envelope with points gets 5 (on, sustain loop), or 7 when the release is a fadeout; an
    // empty one stays off.
    layout::Put(e, kItiEnvelope[kFlags], points > 0 ? 1u | 4u | (fades ? 2u : 0u) : 0u);
    layout::Put(e, kItiEnvelope[kPoints], static_cast<uint32_t>(points));
    if (fades) {
      layout::Put(e, kItiEnvelope[kLpb], static_cast<uint32_t>(points - 1));
      layout::Put(e, kItiEnvelope[kLpe], static_cast<uint32_t>(points - 1));
    }
    // Start and end on the same point make the sustain loop hold that level until the key is let
    // go.
    layout::Put(e, kItiEnvelope[kSlb], static_cast<uint32_t>(env.sustain));
    layout::Put(e, kItiEnvelope[kSle], static_cast<uint32_t>(env.sustain));
    for (size_t i = 0; i < points; ++i) {
      // Each point is a level byte and a 16-bit tick, low byte first: tick 300 is written as 44,
      // 1.
      const size_t at = kItiEnvelope[kNodes].at + 3 * i;
      e[at] = static_cast<uint8_t>(env.points[i].level);
      e[at + 1] = static_cast<uint8_t>(env.points[i].tick);
      e[at + 2] = static_cast<uint8_t>(env.points[i].tick >> 8);
    }
  }

  std::vector<uint8_t> headers;
  // Every header comes before the first data byte, so the start of the data depends on the number
  // of samples: with three it is 554 + 240 = 794.
  const size_t dataAt = kItiFileHeader + kItiSampleSize * p.samples.size();
  uint64_t data = 0;  // bytes of sample data ahead of this sample's
  std::vector<inst::FileBody::Stream> streams;
  for (const TrackerSample& s : p.samples) {
    std::vector<uint8_t> h(kItiSampleSize, 0);
    const auto& S = kItiSample;
    layout::PutText(h, S[kSSig], "IMPS", 0);
    layout::Put(h, S[kGvl], 64);
    // The bits add up: a 16-bit sample with a ping-pong sustain loop has 1 + 2 + 32 + 128 = 163,
    // and with an ordinary ping-pong loop 1 + 2 + 16 + 64 = 83.
    uint32_t flags = 0x01 | (s.sixteenBit ? 0x02u : 0u);
    if (s.loop != Loop::None) {
      const bool pp = s.loop == Loop::PingPong;
      if (s.sustainLoop) {
        flags |= 0x20 | (pp ? 0x80u : 0u);
        layout::Put(h, S[kSusBegin], s.loopStart);
        layout::Put(h, S[kSusEnd], s.loopEnd);
      } else {
        flags |= 0x10 | (pp ? 0x40u : 0u);
        layout::Put(h, S[kLoopBegin], s.loopStart);
        layout::Put(h, S[kLoopEnd], s.loopEnd);
      }
    }
    layout::Put(h, S[kSFlags], flags);
    layout::Put(h, S[kVol], static_cast<uint32_t>(std::lround(s.volume * 64)));
    layout::PutText(h, S[kSName], s.name, 0);
    layout::Put(h, S[kCvt], 0x01);
    // Scales a pan of 0-127 to 0-64, so 64 becomes 32 and 127 becomes 64; bit 7 makes the player
    // use it.
    layout::Put(h, S[kSDfp], 0x80u | static_cast<uint32_t>(s.pan * 64 / 127));
    layout::Put(h, S[kLength], static_cast<uint32_t>(s.Frames()));
    // The speed is limited to 9999999, the highest Impulse Tracker accepts.
    layout::Put(h, S[kC5], static_cast<uint32_t>(std::min(9999999.0, std::round(s.c5))));
    // An absolute file offset. If the data starts at 794 and the first sample has 1000 16-bit
    // frames, the second points to 2794.
    layout::Put(h, S[kPointer], static_cast<uint32_t>(dataAt + data));
    const VibratoBytes vib = ItiVibrato(s.vibrato);
    layout::Put(h, S[kVis], static_cast<uint32_t>(vib.rate));
    layout::Put(h, S[kVid], static_cast<uint32_t>(vib.depth));
    layout::Put(h, S[kVir], static_cast<uint32_t>(vib.sweep));
    layout::Put(h, S[kVit], 0);
    headers.insert(headers.end(), h.begin(), h.end());
    const bool sixteen = s.sixteenBit;
    // Widened before doubling, so the byte count is worked out in 64 bits. It must equal what the
    // stream below hands to its sink: two bytes a frame, or one.
    const uint64_t size = uint64_t{s.Frames()} * (sixteen ? 2 : 1);
    // Each stream carries dataAt, the length of the finished header bytes, and not its own running
    // offset; the order of the streams is the order of the samples. The lambda copies the frames
    // pointer and the width because it outlives this loop's `s`.
    streams.push_back({dataAt, size, [frames = s.frames, sixteen](const inst::Sink& sink) {
                         std::vector<uint8_t> bytes;
                         ForEachBlock(*frames, [&](const int16_t* pcm, size_t n) {
                           // The buffer is reused for every block, so the sink must be done with
                           // the bytes when it returns.
                           bytes.resize(sixteen ? 2 * n : n);
                           for (size_t i = 0; i < n; ++i) {
                             if (sixteen) {
                               bytes[2 * i] = static_cast<uint8_t>(pcm[i]);
                               // Going through uint16_t makes the high byte come from the plain
                               // bit pattern: -2 is written as FE FF.
                               bytes[2 * i + 1] =
                                   static_cast<uint8_t>(static_cast<uint16_t>(pcm[i]) >> 8);
                             } else {
                               bytes[i] = static_cast<uint8_t>(EightBit(pcm[i]));
                             }
                           }
                           sink(bytes.data(), bytes.size());
                         });
                       }});
    // Advanced only after the header has taken its offset, so it is ready for the next sample.
    data += size;
  }
  // With the headers appended, `ins` is exactly dataAt bytes long, which the stored offsets rely
  // on.
  ins.insert(ins.end(), headers.begin(), headers.end());
  inst::FileBody body(std::move(ins));
  body.streams = std::move(streams);
  return body;
}

}  // namespace tracker
