/*
 * Turns the bytes of a patch file into a Layout, and turns a Layout into findings and readable
 * text. ReadLayout decodes the leading headers and then follows the chain of wave headers,
 * recording in flags how far the file reached. Validate takes that result without touching the
 * file again, tests those flags before the fields that depend on them, and uses SizesOf,
 * KeysPlayedOn and NoteOf for its comparisons. The remaining functions format keys, modes,
 * envelope times and text fields. The one piece of state kept between calls is the constant table
 * in KeyFrequency.
 */
#include "patch/layout.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace patchfile {

bool HasMagic110(const PatchHeader& h) {
  return h.magic == kMagic110;
}
bool HasMagic100(const PatchHeader& h) {
  return h.magic == kMagic100;
}

// Failure is reported through the flags, never by a return code: each early return leaves the
// parts not reached at their defaults, and chainEnd at the end of the last part decoded. The magic
// is not checked here, so a file of another kind still yields a layout, and Validate has to judge
// it.
Layout ReadLayout(uint64_t fileSize, const ReadAt& read) {
  Layout l;
  l.fileSize = fileSize;
  std::array<uint8_t, kFirstWaveHeaderAt> head{};
  const std::span<uint8_t> all(head);
  // The size test comes first, so the reader is not asked for bytes beyond the stated file size.
  if (fileSize < kPatchHeaderSize || !read(0, head.data(), kPatchHeaderSize)) return l;
  l.hasHeader = true;
  l.header = DecodePatchHeader(all.first<kPatchHeaderSize>());
  l.chainEnd = kPatchHeaderSize;
  if (fileSize < kFirstWaveHeaderAt || !read(kInstrumentHeaderAt, head.data() + kInstrumentHeaderAt,
                                             kFirstWaveHeaderAt - kInstrumentHeaderAt))
    return l;
  l.hasFirstHeaders = true;
  l.instrument = DecodeInstrumentHeader(all.subspan<kInstrumentHeaderAt, kInstrumentHeaderSize>());
  l.layer = DecodeLayerHeader(all.subspan<kLayerHeaderAt, kLayerHeaderSize>());
  l.chainEnd = kFirstWaveHeaderAt;

  // The chain alone finds the waveforms, as the full screen steps through them.
  uint64_t at = kFirstWaveHeaderAt;
  // The count comes from the patch header, not from the layer header's own count; Validate warns
  // when the two differ.
  for (uint32_t i = 0; i < l.header.waveforms; ++i) {
    std::array<uint8_t, kWaveHeaderSize> w{};
    // The position is compared before the subtraction because both values are unsigned: with the
    // position past the end, the difference would wrap to a huge number and pass the size test.
    if (at > fileSize || fileSize - at < kWaveHeaderSize || !read(at, w.data(), kWaveHeaderSize)) {
      l.chainCut = true;
      break;
    }
    Wave wave;
    wave.header = DecodeWaveHeader(w);
    wave.headerAt = at;
    wave.dataAt = at + kWaveHeaderSize;
    wave.dataInside = WaveDataInside(wave.dataAt, wave.header.size, fileSize);
    // The sum is 64-bit, so a damaged size near 4 GB gives a large offset instead of wrapping back
    // into the file.
    at = wave.dataAt + wave.header.size;
    // A waveform whose header is whole is kept even when its data is cut short, so that Validate
    // can name it. In that case chainEnd lies beyond fileSize.
    l.waves.push_back(wave);
    l.chainEnd = at;
    // With a count of 3, data cut in the second waveform (i = 1) gives 2 < 3 and the chain is cut;
    // in the third, 3 < 3 is false, since no further header is expected.
    if (!wave.dataInside) {
      // The next header would lie past the end too.
      l.chainCut = i + 1 < l.header.waveforms;
      break;
    }
  }
  return l;
}

Layout ReadLayout(const std::vector<uint8_t>& bytes) {
  return ReadLayout(bytes.size(), [&](uint64_t off, uint8_t* buf, uint32_t n) {
    // Same order as in the chain loop: the offset is checked first, so the unsigned difference
    // cannot wrap.
    if (off > bytes.size() || bytes.size() - off < n) return false;
    std::memcpy(buf, bytes.data() + off, n);
    return true;
  });
}

namespace {

struct Collector {
  std::vector<Finding> out;
  void Add(Severity s, const char* code, int wave, std::string msg) {
    out.push_back({s, code, wave, std::move(msg)});
  }
};

std::string Num(uint64_t v) {
  return std::to_string(v);
}

// Semitones between a root and the nearest key its waveform plays that still count as the
// neighbouring key.
constexpr double kRootSlack = 1.5;

std::string Fixed1(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", v);
  return buf;
}

}  // namespace

// Data running past the end of the file is still counted at its stated size, which is why Validate
// compares these sums only when all the data is inside.
SizeFields SizesOf(const Layout& l) {
  SizeFields s;
  for (const Wave& w : l.waves) {
    s.data += w.header.size;
    s.layer += kWaveHeaderSize + w.header.size;
  }
  s.instrument = s.layer + kInstrumentHeaderSize + kLayerHeaderSize;
  return s;
}

uint32_t KeyFrequency(int key) {
  // Tabulated once: the checker asks for every key of every waveform.
  static const std::array<uint32_t, 128> table = [] {
    std::array<uint32_t, 128> t{};
    for (int k = 0; k < 128; ++k)
      t[static_cast<size_t>(k)] =
          static_cast<uint32_t>(440000.0 * std::pow(2.0, (k - 69) / 12.0) + 0.5);
    return t;
  }();
  if (key >= 0 && key < 128) return table[static_cast<size_t>(key)];
  return static_cast<uint32_t>(440000.0 * std::pow(2.0, (key - 69) / 12.0) + 0.5);
}

KeysPlayed KeysPlayedOn(const WaveHeader& w) {
  KeysPlayed k;
  // TiMidity++ plays a key on every waveform whose range holds the key's frequency, scaled
  // as the scale fields say when the factor is not 1024.
  double lowF = 0, highF = 0;
  for (int key = 0; key < 128; ++key) {
    double f = KeyFrequency(key);
    // 12288 is 12 * 1024, so the factor stretches the distance from the scale key. With factor 512
    // and scale key 60, key 72 is multiplied by 2^(12 * -512 / 12288) = 2^-0.5 and sounds half an
    // octave above key 60 instead of a whole one. A factor of 1024 would make the exponent 0, so
    // the step is skipped.
    if (w.scaleFactor != 1024)
      f = std::floor(
          f * std::pow(2.0, (key - w.scaleFrequency) * (w.scaleFactor - 1024) / 12288.0) + 0.5);
    if (f < w.lowFrequency || f > w.highFrequency) continue;
    // The defaults first = 0 and last = -1 double as the mark that no key has matched yet.
    // Changing them would break this test as well as the callers' test for an empty result.
    if (k.first > k.last) {
      k.first = key;
      lowF = highF = f;
    }
    k.last = key;
    lowF = std::min(lowF, f);
    highF = std::max(highF, f);
  }
  // The distance from the root grows with the frequency: the extremes are those of the
  // lowest and highest frequency played.
  if (k.first <= k.last && w.rootFrequency) {
    k.lowest = 12.0 * std::log2(lowF / w.rootFrequency);
    k.highest = 12.0 * std::log2(highF / w.rootFrequency);
  }
  return k;
}

// Findings come in a fixed order: the patch as a whole, then each waveform, then the end of the
// chain, then the key ranges. The early returns matter, as the later checks read fields that are
// only filled once the headers were read.
std::vector<Finding> Validate(const Layout& l) {
  Collector c;
  const Severity E = Severity::Error, W = Severity::Warning;
  if (!l.hasHeader) {
    c.Add(E, "too-short", 0,
          "the file has " + Num(l.fileSize) + " bytes, fewer than the " + Num(kPatchHeaderSize) +
              " of a patch header");
    return c.out;
  }
  // The older magic only earns a warning and the checks go on; any other mismatch ends them, since
  // the remaining fields would be meaningless.
  if (HasMagic100(l.header)) {
    c.Add(W, "old-version", 0, kOldVersionText);
  } else if (!HasMagic110(l.header)) {
    c.Add(E, "bad-magic", 0, "not a patch: the file does not begin with GF1PATCH110");
    return c.out;
  }
  if (!l.hasFirstHeaders) {
    c.Add(E, "too-short", 0,
          "the file ends inside the instrument and layer headers (" + Num(l.fileSize) +
              " bytes, fewer than " + Num(kFirstWaveHeaderAt) + ")");
    return c.out;
  }

  const PatchHeader& h = l.header;
  if (h.id != TextField<10>(kPatchId))
    c.Add(W, "bad-id", 0,
          "the id field is not \"ID#000002\": TiMidity++ and WildMidi refuse the patch");
  if (h.waveforms == 0) c.Add(E, "no-waveforms", 0, "the header counts 0 waveforms");
  if (h.instruments == 0)
    c.Add(W, "instrument-count", 0, "the header counts 0 instruments; players take it as 1");
  else if (h.instruments != 1)
    c.Add(W, "instrument-count", 0,
          "the header counts " + Num(h.instruments) + " instruments; only the first is read");
  if (l.instrument.layers == 0)
    c.Add(W, "layer-count", 0, "the instrument counts 0 layers; players take it as 1");
  else if (l.instrument.layers != 1)
    c.Add(W, "layer-count", 0,
          "the instrument counts " + Num(l.instrument.layers) + " layers; only the first is read");
  // The size fields, once every waveform of the count is whole in the file: the header's data
  // size counts the sample bytes, the layer's the waveforms with their headers, the
  // instrument's those and its own and the layer's header (some patch makers leave out its
  // own 63 bytes; both are taken).
  const bool whole =
      !l.chainCut && !l.waves.empty() &&
      std::all_of(l.waves.begin(), l.waves.end(), [](const Wave& w) { return w.dataInside; });
  // A cut chain would make the sums too small and blame size fields that may be right.
  if (whole) {
    const SizeFields want = SizesOf(l);
    if (h.dataSize != want.data)
      c.Add(W, "data-size", 0,
            "the header's data size is " + Num(h.dataSize) + ", the waveforms hold " +
                Num(want.data) + " bytes");
    if (l.instrument.size != want.instrument &&
        l.instrument.size != want.instrument - kInstrumentHeaderSize)
      c.Add(W, "instrument-size", 0,
            "the instrument's size is " + Num(l.instrument.size) + ", its headers and waveforms " +
                Num(want.instrument) + " bytes");
    if (l.layer.size != want.layer)
      c.Add(W, "layer-size", 0,
            "the layer's size is " + Num(l.layer.size) + ", its waveforms " + Num(want.layer) +
                " bytes");
  }
  if (l.layer.waveforms != h.waveforms)
    c.Add(W, "wave-count", 0,
          "the header counts " + Num(h.waveforms) + " waveforms, the layer " +
              Num(l.layer.waveforms) + ": other programs go by the layer's count");

  // Counts waveforms, not reasons: one with both a zero rate and a zero root adds 1, so the count
  // can be compared with the number of waveforms afterwards.
  size_t unplayable = 0;
  for (size_t i = 0; i < l.waves.size(); ++i) {
    const int n = static_cast<int>(i + 1);
    const Wave& wave = l.waves[i];
    const WaveHeader& w = wave.header;
    if (!wave.dataInside) {
      c.Add(E, "data-past-end", n,
            "its " + Num(w.size) + " data bytes from offset " + Num(wave.dataAt) +
                " run past the end of the file (" + Num(l.fileSize) + " bytes)");
    }
    const bool looped = (w.modes & kWaveLooped) != 0;
    // Bad loop points are an error only where the mode byte turns looping on; otherwise they are a
    // warning.
    const Severity loopSeverity = looped ? E : W;
    // The points are byte offsets into the data, and a loop end equal to the size is accepted.
    if (w.loopStart > w.size || w.loopEnd > w.size)
      c.Add(loopSeverity, "loop-past-end", n,
            "loop " + Num(w.loopStart) + ".." + Num(w.loopEnd) + " lies past its " + Num(w.size) +
                " bytes");
    if (w.loopStart > w.loopEnd)
      c.Add(loopSeverity, "loop-order", n,
            "loop start " + Num(w.loopStart) + " lies after loop end " + Num(w.loopEnd));
    // A 16-bit sample takes two bytes, so an odd offset falls in the middle of one. Combining the
    // points with a bitwise or catches either being odd.
    if ((w.modes & kWave16Bit) && ((w.loopStart | w.loopEnd) & 1))
      c.Add(W, "odd-loop", n,
            "odd loop points (" + Num(w.loopStart) + ", " + Num(w.loopEnd) +
                ") in a 16-bit waveform");
    if ((w.modes & kWave16Bit) && (w.size & 1))
      c.Add(W, "odd-size", n,
            "an odd number of data bytes (" + Num(w.size) + ") in a 16-bit waveform");
    if (w.sampleRate == 0) c.Add(E, "rate-zero", n, "a sample rate of 0");
    // An odd last byte is no whole frame: 5 bytes of 16-bit data count as 2 frames.
    const uint64_t frames = (w.modes & kWave16Bit) ? w.size / 2 : w.size;
    if (frames < 2)
      c.Add(W, "too-few-frames", n,
            Num(frames) + (frames == 1 ? " frame" : " frames") +
                " of data: no player sounds fewer than 2");
    if (w.rootFrequency == 0) c.Add(W, "root-zero", n, "a root frequency of 0: no key plays it");
    if (w.sampleRate == 0 || w.rootFrequency == 0 || frames < 2) ++unplayable;
    if (w.lowFrequency > w.highFrequency) {
      c.Add(W, "key-range-order", n, "its key range ends below where it begins");
    } else if (const KeysPlayed k = KeysPlayedOn(w);
               k.first <= k.last && w.rootFrequency > 0 &&
               (k.lowest > kRootSlack || k.highest < -kRootSlack)) {
      // Judged by the keys played, as players choose a waveform, not by the range's borders:
      // a root a hair past its range's top (9 freepats roots lie 0.01 cent above it) is the
      // key next to the ones the waveform plays, where the patch maker drew the border.
      c.Add(W, "root-outside-range", n,
            "root " + NoteOf(w.rootFrequency).name + " lies " +
                (k.lowest > kRootSlack ? Fixed1(k.lowest) + " semitones below"
                                       : Fixed1(-k.highest) + " semitones above") +
                " every key the waveform plays (" + KeyName(k.first) + ".." + KeyName(k.last) +
                ")");
    }
    if (w.scaleFrequency == 0 && w.scaleFactor == 0)
      c.Add(W, "scale-zero", n,
            "scale frequency and factor both 0: TiMidity++ plays every key at one pitch, "
            "WildMidi takes them as 60 and 1024");
    for (size_t s = 0; s < w.envelopeRates.size(); ++s) {
      // The low six bits are the increment that EnvelopeStageMs divides by; the top two select the
      // range and cannot make a stage move by themselves. Only the first such stage is reported,
      // numbered from 0.
      if ((w.envelopeRates[s] & 0x3F) == 0) {
        c.Add(W, "envelope-rate-zero", n,
              "envelope stage " + Num(s) + " has a rate of 0 and never moves");
        break;
      }
    }
  }
  if (!l.waves.empty() && unplayable == l.waves.size())
    c.Add(W, "nothing-plays", 0, "no waveform can play: an instrument made of it would be silent");
  if (l.chainCut) {
    // The finding names the waveform after the last one found. The explanation is dropped when
    // that last one's data already runs past the end, as its own finding says so.
    c.Add(E, "header-past-end", static_cast<int>(l.waves.size() + 1),
          "the header counts " + Num(h.waveforms) + " waveforms, the file holds " +
              Num(l.waves.size()) +
              (l.waves.empty() || l.waves.back().dataInside
                   ? ": the next wave header lies past its end"
                   : ""));
  } else if (l.chainEnd < l.fileSize && !l.waves.empty()) {
    c.Add(W, "trailing-bytes", 0, Num(l.fileSize - l.chainEnd) + " bytes after the last waveform");
  }

  // Key ranges, in whole keys: a waveform serves the keys from its low to its high frequency.
  struct Range {
    int lo, hi, wave;
  };
  std::vector<Range> ranges;
  for (size_t i = 0; i < l.waves.size(); ++i) {
    const WaveHeader& w = l.waves[i].header;
    // A low frequency of 0 has no note: NoteOf answers key 0 for it, which would pass for a real
    // key here.
    if (w.lowFrequency <= w.highFrequency && w.lowFrequency > 0)
      ranges.push_back(
          {NoteOf(w.lowFrequency).key, NoteOf(w.highFrequency).key, static_cast<int>(i + 1)});
  }
  // Waveforms may stand in the file in any key order, and the loop below compares neighbours, so
  // they must be sorted first.
  std::sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) {
    return a.lo < b.lo || (a.lo == b.lo && a.hi < b.hi);
  });
  for (size_t i = 1; i < ranges.size(); ++i) {
    const Range& a = ranges[i - 1];
    const Range& b = ranges[i];
    // Sharing one border key is allowed. After a range 48..60, one starting at 60 or 61 passes,
    // one starting at 59 overlaps, and one starting at 62 leaves key 61 unserved.
    if (b.lo < a.hi)
      c.Add(W, "key-overlap", b.wave,
            "its key range " + KeyName(b.lo) + ".." + KeyName(b.hi) + " overlaps waveform " +
                Num(static_cast<uint64_t>(a.wave)) + "'s " + KeyName(a.lo) + ".." + KeyName(a.hi));
    else if (b.lo > a.hi + 1)
      c.Add(W, "key-gap", b.wave,
            "no waveform serves the keys " + KeyName(a.hi + 1) + ".." + KeyName(b.lo - 1));
  }
  return c.out;
}

bool HasError(const std::vector<Finding>& findings) {
  return std::any_of(findings.begin(), findings.end(),
                     [](const Finding& f) { return f.severity == Severity::Error; });
}

std::string KeyName(int key) {
  static constexpr const char* kNames[12] = {"C",  "C#", "D",  "D#", "E",  "F",
                                             "F#", "G",  "G#", "A",  "A#", "B"};
  // Integer division truncates toward zero, so negative keys are shifted by 11 to round down: key
  // 60 gives 60 / 12 - 1 = 4, key -1 gives -12 / 12 - 1 = -2.
  const int octave = (key >= 0 ? key / 12 : (key - 11) / 12) - 1;
  // The remainder of a negative key is negative or zero; adding 12 and reducing again keeps the
  // index in 0-11, so key -1 becomes 11, a B.
  const int pitch = ((key % 12) + 12) % 12;
  return std::string(kNames[pitch]) + std::to_string(octave);
}

Note NoteOf(uint32_t milliHz) {
  // The logarithm of 0 is minus infinity, which cannot be converted to a key.
  if (milliHz == 0) return {0, 0.0, "-"};
  const double exact = 69.0 + 12.0 * std::log2(milliHz / 440000.0);
  // Half a semitone rounds down, so cents stay in (-50, 50].
  const int key = static_cast<int>(std::ceil(exact - 0.5));
  return {key, (exact - key) * 100.0, KeyName(key)};
}

std::string ModeWords(uint8_t m) {
  std::string s = m & kWave16Bit ? "16-bit " : "8-bit ";
  s += m & kWaveUnsigned ? "Unsigned " : "Signed ";
  if (!(m & kWaveLooped)) {
    s += "Unlooped ";
  } else {
    static constexpr const char* kLoops[4] = {"UNI-FORWARD Looped ", "BI-FORWARD Looped ",
                                              "UNI-BACKWARD Looped ", "BI-BACKWARD Looped "};
    // The two bits form an index in the order of the table: bidirectional adds 1, backward adds 2.
    // Both are ignored for an unlooped waveform.
    s += kLoops[(m & kWaveBidirectional ? 1 : 0) + (m & kWaveBackward ? 2 : 0)];
  }
  return s + "Sample";
}

// Each step of the range makes the stage 8 times longer, and a larger increment shortens it. Rate
// 0x42 is range 1 and increment 2, so a change of 441 takes 441 * 16 * 8 / (44.1 * 2) = 640 ms,
// rising or falling alike.
double EnvelopeStageMs(uint8_t rate, int levelChange) {
  const int range = rate >> 6;
  const int increment = rate & 0x3F;
  if (increment == 0) return -1.0;
  return std::abs(levelChange) * 16.0 * std::pow(8.0, range) / (44.1 * increment);
}

std::string FieldText(const uint8_t* p, size_t n) {
  std::string s;
  // The length is tested before the byte is read, so a field filled to its last byte needs no
  // terminator. Byte 26 ends any field passed in, not just a description.
  for (size_t i = 0; i < n && p[i] != 0 && p[i] != 26; ++i)
    s.push_back(p[i] >= 0x20 && p[i] < 0x7F ? static_cast<char>(p[i]) : '?');
  return s;
}

}  // namespace patchfile
