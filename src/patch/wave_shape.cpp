/*
 * Reduces sample data and header fields to values that can be drawn or printed. Feed decodes raw
 * bytes into floats and folds each into the column that ColumnOf picks, keeping its place between
 * calls, so the pieces must arrive in order. EnvelopeCourse turns rates and offsets into timed
 * points, which LevelAt interpolates. KeysOf and FieldLines work from the header alone, the latter
 * through the small text helpers in the unnamed namespace.
 */
#include "patch/wave_shape.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "patch/layout.h"

namespace shape {

// At least one column is allocated even for a zero or negative count, so Feed has an element to
// index.
ColumnBuilder::ColumnBuilder(uint64_t frames, int columns, uint8_t modes)
    : frames_(frames),
      sixteen_((modes & patchfile::kWave16Bit) != 0),
      unsignedData_((modes & patchfile::kWaveUnsigned) != 0),
      columns_(static_cast<size_t>(std::max(columns, 1))) {}

// Scales before dividing: frame 500 of 1000 over 80 columns gives 40. Frame 1000, one past the
// end, gives 80 and is clamped to 79, so a loop end can be placed too.
int ColumnOf(double frame, uint64_t frames, int columns) {
  if (frames == 0 || columns <= 0) return 0;
  const auto c = static_cast<int>(frame * columns / static_cast<double>(frames));
  return std::clamp(c, 0, columns - 1);
}

void ColumnBuilder::Feed(std::span<const uint8_t> bytes) {
  const int columns = static_cast<int>(columns_.size());
  for (uint8_t b : bytes) {
    // Bytes beyond the announced frame count are ignored.
    if (frame_ >= frames_) return;
    float v = 0;
    if (sixteen_) {
      if (pendingLow_ < 0) {
        // The low byte waits in a member, not a local, so a sample split between two calls is
        // still joined.
        pendingLow_ = b;
        continue;
      }
      auto raw = static_cast<uint16_t>(pendingLow_ | b << 8);
      pendingLow_ = -1;
      // Flipping the top bit turns unsigned into signed: 0x8000, the unsigned middle, becomes 0,
      // and 0x0000 becomes -32768, or -1.0.
      if (unsignedData_) raw ^= 0x8000;
      v = static_cast<float>(static_cast<int16_t>(raw)) / 32768.0f;
    } else {
      const auto raw = static_cast<uint8_t>(unsignedData_ ? b ^ 0x80 : b);
      v = static_cast<float>(static_cast<int8_t>(raw)) / 128.0f;
    }
    Column& c =
        columns_[static_cast<size_t>(ColumnOf(static_cast<double>(frame_), frames_, columns))];
    // The first value sets both ends; starting from 0 would stretch a column whose values all lie
    // on one side of zero.
    if (!c.any) {
      c.lo = c.hi = v;
      c.any = true;
    } else {
      c.lo = std::min(c.lo, v);
      c.hi = std::max(c.hi, v);
    }
    ++frame_;
  }
}

std::vector<Point> EnvelopeCourse(const patchfile::WaveHeader& w, double holdMs) {
  std::vector<Point> course{{0, 0}};
  double ms = 0;
  int level = 0;
  // Each stage is timed from the level actually reached, so the stages must run in order.
  auto stage = [&](int i) {
    const int target = w.envelopeOffsets[static_cast<size_t>(i)];
    const double t =
        patchfile::EnvelopeStageMs(w.envelopeRates[static_cast<size_t>(i)], target - level);
    if (t < 0) return;  // a stage that does not move keeps the level
    ms += t;
    level = target;
    course.push_back({ms, level / 255.0});
  };
  for (int i = 0; i < 3; ++i) stage(i);
  if ((w.modes & patchfile::kWaveSustain) != 0) {
    ms += holdMs;
    course.push_back({ms, level / 255.0});
  }
  for (int i = 3; i < 6; ++i) stage(i);
  return course;
}

double LevelAt(const std::vector<Point>& course, double ms) {
  if (course.empty()) return 0;
  for (size_t i = 1; i < course.size(); ++i) {
    if (ms <= course[i].ms) {
      const Point& a = course[i - 1];
      const Point& b = course[i];
      // Avoids dividing by zero when the first stage takes no time; later pairs of equal times are
      // already answered by the pair before them.
      if (b.ms <= a.ms) return b.level;
      return a.level + (b.level - a.level) * (ms - a.ms) / (b.ms - a.ms);
    }
  }
  return course.back().level;
}

Keys KeysOf(const patchfile::WaveHeader& w) {
  // The keys whose frequency, as TiMidity++ tabulates it, lies in the waveform's range.
  Keys k;
  // Starting beyond both ends leaves lo > hi when no key matches, which is how Keys says none.
  k.lo = 128;
  k.hi = -1;
  for (int key = 0; key < 128; ++key) {
    const uint32_t f = patchfile::KeyFrequency(key);
    if (f >= w.lowFrequency && f <= w.highFrequency) {
      k.lo = std::min(k.lo, key);
      k.hi = std::max(k.hi, key);
    }
  }
  // Frequencies are in thousandths of a hertz: 440000 gives key 69 and 880000 gives 81. Zero is
  // caught first because its logarithm is not finite.
  k.root = w.rootFrequency == 0 ? -1 : 69 + 12 * std::log2(w.rootFrequency / 440000.0);
  return k;
}

namespace {

// Text longer than 159 characters is cut off.
std::string Format(const char* format, auto... args) {
  char buf[160];
  std::snprintf(buf, sizeof buf, format, args...);
  return buf;
}

std::string NoteText(uint32_t milliHz) {
  if (milliHz == 0) return "none";
  const patchfile::Note n = patchfile::NoteOf(milliHz);
  return Format("%s %+.1f cents (%.3f Hz)", n.name.c_str(), n.cents, milliHz / 1000.0);
}

// A loop point in frames with its sixteenths, as short as it can be written.
std::string Frames(uint32_t whole, int sixteenths) {
  std::string s = std::to_string(whole);
  if (sixteenths == 0) return s;
  // Eight sixteenths print as "0.5000", lose the leading 0 and then the trailing zeros, leaving
  // ".5". The trimming stops because a nonzero fraction keeps a nonzero digit.
  std::string f = Format("%.4f", sixteenths / 16.0).substr(1);  // ".0625"
  while (f.back() == '0') f.pop_back();
  return s + f;
}

const char* LoopMode(uint8_t modes) {
  if ((modes & patchfile::kWaveLooped) == 0) return "no loop";
  // Tested before backward, so a loop with both bits set is reported as bidirectional.
  if ((modes & patchfile::kWaveBidirectional) != 0) return "bidirectional";
  if ((modes & patchfile::kWaveBackward) != 0) return "backward";
  return "forward";
}

std::string Lfo(const char* name, uint8_t sweep, uint8_t rate, uint8_t depth) {
  if (rate == 0 || depth == 0) return std::string(name) + " off";
  return Format("%s rate %u, depth %u, sweep %u", name, rate, depth, sweep);
}

}  // namespace

std::vector<std::string> FieldLines(const patchfile::WaveHeader& w) {
  std::vector<std::string> lines;
  lines.push_back("Root note  : " + NoteText(w.rootFrequency));
  const patchfile::Note lo = patchfile::NoteOf(w.lowFrequency);
  const patchfile::Note hi = patchfile::NoteOf(w.highFrequency);
  lines.push_back(Format("Key range  : %s %+.1f to %s %+.1f cents (%.3f to %.3f Hz)",
                         lo.name.c_str(), lo.cents, hi.name.c_str(), hi.cents,
                         w.lowFrequency / 1000.0, w.highFrequency / 1000.0));
  // Loop points and size are byte counts in the header; dividing by the sample width gives frames.
  const unsigned bytesPerFrame = (w.modes & patchfile::kWave16Bit) != 0 ? 2 : 1;
  lines.push_back("Loop       : " + std::string(LoopMode(w.modes)) + ", frames " +
                  Frames(w.loopStart / bytesPerFrame, w.fractions & 0x0F) + " to " +
                  Frames(w.loopEnd / bytesPerFrame, w.fractions >> 4) + " of " +
                  std::to_string(w.size / bytesPerFrame));
  std::string env = "Envelope   :";
  for (size_t i = 0; i < 6; ++i)
    env += Format(" %02X/%u", w.envelopeRates[i], w.envelopeOffsets[i]);
  env += (w.modes & patchfile::kWaveSustain) != 0 ? ", sustain" : ", no sustain";
  env += (w.modes & patchfile::kWaveEnvelope) != 0 ? ", on" : ", off";
  lines.push_back(env);
  lines.push_back("Modulation : " + Lfo("tremolo", w.tremoloSweep, w.tremoloRate, w.tremoloDepth) +
                  "; " + Lfo("vibrato", w.vibratoSweep, w.vibratoRate, w.vibratoDepth));
  // Sixteen positions have no single middle, so 7 and 8 both count as centre.
  const char* side = w.balance < 7 ? "left" : w.balance > 8 ? "right" : "centre";
  // A scale factor of 1024 prints as 1.00 semitone per key.
  lines.push_back(Format("Pan, keys  : %u of 0-15 (%s); %.2f semitones per key from key %d",
                         w.balance, side, w.scaleFactor / 1024.0, w.scaleFrequency));
  return lines;
}

}  // namespace shape
