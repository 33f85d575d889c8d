#include "instrument/instrument.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numeric>

namespace inst {
namespace {

// Equal-tempered key frequencies in milli-Hz, rounded as the synthesizer keeps them.
const std::array<int32_t, 128>& FreqTable() {
  static const std::array<int32_t, 128> table = [] {
    std::array<int32_t, 128> t{};
    for (int i = 0; i < 128; ++i)
      t[static_cast<size_t>(i)] =
          static_cast<int32_t>(440.0 * std::pow(2.0, (i - 69) / 12.0) * 1000 + 0.5);
    return t;
  }();
  return table;
}

}  // namespace

int32_t KeyFrequency(const WaveHeader& h, int note) {
  const int32_t f = FreqTable()[static_cast<size_t>(note)];
  const auto sf = static_cast<int16_t>(h.scaleFactor);
  if (sf == 1024) return f;
  const double ratio = std::pow(2.0, (note - h.scaleFrequency) * (sf - 1024) / 12288.0);
  // A damaged scale factor can ask for a pitch far past any int32: hold it at the largest.
  return static_cast<int32_t>(std::clamp(f * ratio + 0.5, 0.0, 2147483647.0));
}

namespace {

// A frequency in milli-Hz as the header's field holds it; a tuning far off either end stops at
// the end, and NaN reads as 0.
uint32_t MilliHz(double v) {
  return !(v > 0) ? 0 : v >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(v);
}

// Cents of a region's tuning: at most 128 keys' worth either way, 0 for NaN (a pitch of 0 Hz
// or one past every number).
constexpr double kMaxTuneCents = 12800;
double TuneCents(double cents) {
  return std::isnan(cents) ? 0 : std::clamp(cents, -kMaxTuneCents, kMaxTuneCents);
}

std::string Fmt(const char* format, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, v);
  return buf;
}

// Envelope levels and rates. A level L of the card's scale is (L << 22) in the synthesizer's
// envelope volume, whose top 10 bits index its tables; an increment i with range r moves
// i x 8^(3 - r) / 8192 levels per sample at 44,100 Hz.
double LevelsPerSecond(uint8_t rate) {
  const int range = rate >> 6;
  const int inc = rate & 0x3F;
  return inc * std::pow(8.0, 3 - range) / 8192.0 * 44100.0;
}

// Players fail on a sample of 2 frames (FluidSynth crashes on its note-on): a frame of silence
// after the data makes it 3.
constexpr size_t kMinSampleFrames = 3;
constexpr double kSilentDb = -144.0;       // the most attenuation SoundFont 2 and SFZ express
constexpr double kMinRamp = 0.02;          // no stage after the attack is shorter than 20 ms
constexpr double kHeldNote = 3.0;          // seconds a note is usually held
constexpr double kReleaseMatchDb = 40.0;   // the release's single slope meets TiMidity++'s here
constexpr double kNeverSeconds = 100.0;    // an increment of 0 never arrives
constexpr double kFullScaleDb = 96.0;      // the decay and release times are for this fall
constexpr double kPlayOutRelease = 100.0;  // a release that lets the data play to its end
constexpr double kCutRelease = 0.01;       // the voice ends at once
// TiMidity++'s copy of a looped note resampled to its pitch: a loop shorter than this many
// frames of the output (at 44.1 kHz) is repeated until it is longer.
constexpr double kCachedLoopMin = 1024;
constexpr double kOutputRate = 44100;
// The most a region's key tracking, in whole cents, may stray from the patch's pitch.
constexpr double kTrackError = 1.0;

double StageSeconds(double from, double to, double rate, bool attack) {
  if (rate <= 0) return kNeverSeconds;
  const double t = std::abs(from - to) / rate;
  return attack ? t : std::max(t, kMinRamp);
}

std::string Printable(const std::array<uint8_t, 7>& name) {
  std::string s;
  for (uint8_t c : name) {
    if (c == 0) break;
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' ||
        c == '-')
      s += static_cast<char>(c);
  }
  return s;
}

// The key every key sounds (note=, or a drum's own key), 0 when each key sounds its own.
int FixedNote(const ToneOptions& tone) {
  return tone.note >= 0 ? (tone.note & 0x7F) : (tone.drum ? tone.drumKey : 0);
}

bool AllZero(const std::array<uint8_t, 36>& bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](uint8_t c) { return c == 0; });
}

// Whether the synthesizer runs the envelope of a waveform with these (loop-stripped) modes.
bool EnvelopePlays(const WaveHeader& h, uint8_t modes, int stripEnv) {
  if (stripEnv == 1) return false;
  const bool envelope = (modes & kWaveEnvelope) != 0;
  if (stripEnv == 0) return envelope;
  const bool allMax = std::all_of(h.envelopeRates.begin(), h.envelopeRates.end(),
                                  [](uint8_t r) { return r == 0x3F; });
  if (!(modes & (kWaveLooped | kWaveBidirectional | kWaveBackward)))
    return false;                                           // nothing to sustain
  if (allMax || h.envelopeOffsets[5] >= 100) return false;  // an envelope that only clicks
  return envelope;
}

// Lays a loop out as whole frames read between the stored ones: forward, a loop of `length`
// frames from `start`; ping-pong, forward to the end and back, a period of twice the length, as
// TiMidity++ turns at each end. `turns` periods make `whole` frames.
void UnrollLoop(PlayedLoop& p, double start, double length, bool pingPong, int turns,
                uint32_t whole) {
  const uint32_t frames = p.layout.stored;
  const auto at = static_cast<uint32_t>(std::ceil(start));
  const uint32_t tail = static_cast<uint32_t>(std::min<double>(frames, std::ceil(start + length)));
  FramePiece loop;
  loop.kind = FramePiece::Kind::Unrolled;
  loop.count = whole;
  loop.start = start;
  loop.length = length;
  loop.pingPong = pingPong;
  loop.at = at;
  p.layout.pieces = {
      {FramePiece::Kind::Stored, at, 0}, loop, {FramePiece::Kind::Stored, frames - tail, tail}};
  p.loopStart = at;
  p.loopEnd = at + whole;
  p.fractions = "loop " + Fmt("%.4f", length) + " frames long, " + std::to_string(turns) +
                (pingPong ? " turns forward and back" : " turns") + " unrolled into " +
                std::to_string(whole) + " frames";
}

bool HeldAtZero(const WaveHeader& h) {
  return h.envelopeOffsets[0] == 0 && h.envelopeOffsets[1] == 0 && h.envelopeOffsets[2] == 0;
}

}  // namespace

double TremoloDb(int depth) {
  // The amplitude swings by 1 +- depth/1024: further down than up in dB. Half the whole swing
  // is the depth of the sine in dB that swings as widely, and within 0.3 % as deep in RMS.
  const double x = std::clamp(depth, 0, 1023) / 1024.0;
  return 10.0 * std::log10((1 + x) / (1 - x));
}

namespace {

// The region every run of keys shares: loop, pan, gain, envelope and LFOs.
Region Voice(const WaveHeader& h, const PlayedLoop& loop, const ToneOptions& tone) {
  Region r;
  r.loop = loop.mode;
  const int b7 = h.balance & 0x0F;
  int pan = ((b7 - (b7 < 8 ? 7 : 8)) * 63) / 7 + 64;
  if (tone.pan >= 0) pan = tone.pan & 0x7F;
  r.pan = SinePan(pan);
  if (tone.amp >= 0) r.gainDb = tone.amp == 0 ? kSilentDb : 20.0 * std::log10(tone.amp / 100.0);
  if (loop.envelope) {
    r.env = FitEnvelope(h);
    // Levels of 0 while the key is held keep the voice at zero amplitude: TiMidity++ plays
    // nothing until the release, which falls from 0 too.
    if (HeldAtZero(h)) r.gainDb = kSilentDb;
  } else
    r.env.release = kPlayOutRelease;
  if (h.tremoloRate != 0 && h.tremoloDepth != 0) {
    r.tremolo.hz = h.tremoloRate / 38.0;
    r.tremolo.depth = TremoloDb(h.tremoloDepth);
    r.tremolo.fade = h.tremoloSweep / 38.0;
  }
  if (h.vibratoRate != 0 && h.vibratoDepth != 0) {
    r.vibrato.hz = h.vibratoRate / 38.0;
    r.vibrato.depth = h.vibratoDepth * 100.0 / 64.0;
    r.vibrato.fade = h.vibratoSweep / 38.0;
  }
  return r;
}

}  // namespace

// The key nearest to the waveform's root.
// The sine-law pan (-100 left .. 100 right) whose left-right level difference is the one
// TiMidity++ gives its pan position 0-127 (64 centre; below 2 and 127 are hard left and right).
// TiMidity++ reads both channels' gains from its own table, which narrows the balances between
// the centre and the sides; this odd polynomial in the position is fitted to that table's level
// differences under the sine law of FluidSynth and the SFZ players, within 0.04 dB wherever they
// are under 30 dB.
double SinePan(int position) {
  if (position < 2) return -100;
  if (position >= 127) return 100;
  const double q = (position - 64) / 64.0, q2 = q * q;
  const double thousandths = q * (658.68 + q2 * (-244.94 + q2 * (131.28 - q2 * 41.01)));
  return std::clamp(thousandths / 5.0, -100.0, 100.0);
}

int RootKey(const WaveHeader& h) {
  return std::clamp(static_cast<int>(std::lround(KeyOfFrequency(h.rootFrequency))), 0, 127);
}

double KeyOfFrequency(double milliHz) {
  return 69.0 + 12.0 * std::log2(milliHz / 440000.0);
}

double EnvelopeLevelDb(int offset) {
  // 2^(6 (index / 1023 - 1)), index = 4 x level: 6 octaves of range, 36.12 dB.
  return 20.0 * std::log10(2.0) * 6.0 * (std::min(1023, offset * 4) / 1023.0 - 1.0);
}

// The six-stage envelope as the synthesizer runs it, fitted to attack-hold-decay-sustain-
// release: stages 0-2 while the key is held (then the level holds), 3-5 after the release.
Envelope FitEnvelope(const WaveHeader& h) {
  Envelope e;
  std::array<double, 6> rate{};
  for (size_t i = 0; i < 6; ++i) rate[i] = LevelsPerSecond(h.envelopeRates[i]);
  const std::array<double, 6> lvl = {double(h.envelopeOffsets[0]), double(h.envelopeOffsets[1]),
                                     double(h.envelopeOffsets[2]), double(h.envelopeOffsets[3]),
                                     double(h.envelopeOffsets[4]), double(h.envelopeOffsets[5])};
  // Key held: the level at the end of each stage, linear in time within it.
  std::vector<std::pair<double, double>> held;  // (seconds, level)
  double t = 0, v = 0, peakDb = -1e9, peakAt = 0;
  if (lvl[0] != 0) {
    t = StageSeconds(0, lvl[0], rate[0], true);
    v = lvl[0];
  }
  held.emplace_back(t, v);
  e.attack = t;
  peakDb = EnvelopeLevelDb(static_cast<int>(v));
  peakAt = t;
  for (size_t s = 1; s <= 2; ++s) {
    if (lvl[s] == v) continue;
    t += StageSeconds(v, lvl[s], rate[s], false);
    v = lvl[s];
    held.emplace_back(t, v);
    const double db = EnvelopeLevelDb(static_cast<int>(v));
    if (db > peakDb) {
      peakDb = db;
      peakAt = t;
    }
  }
  auto levelAt = [&held](double when) {
    for (size_t k = 1; k < held.size(); ++k)
      if (when <= held[k].first) {
        const auto [t0, l0] = held[k - 1];
        const auto [t1, l1] = held[k];
        return t1 > t0 ? l0 + (l1 - l0) * (when - t0) / (t1 - t0) : l1;
      }
    return held.back().second;
  };
  const double sustainDb = EnvelopeLevelDb(static_cast<int>(v));
  if (peakAt > e.attack) e.attack = peakAt;  // a rise after the first stage is part of the attack
  const double fall = peakDb - sustainDb;
  if (fall > 0.01 && t > peakAt) {
    // One decay slope for the stages' several: the one that has the level right when a note
    // held the usual while is let go (a piano's quick first fall and slow second one).
    const double ref = t > kHeldNote && kHeldNote > peakAt ? kHeldNote : t;
    const double fallRef = peakDb - EnvelopeLevelDb(static_cast<int>(levelAt(ref)));
    e.decay = (ref - peakAt) * kFullScaleDb / (fallRef > 0.01 ? fallRef : fall);
    e.sustainDb = fall;
  }
  // Released, from the level the held note has reached (a slow decay is still under way: Halo
  // Pad takes 44 s to reach its sustain). Each stage is first held to its 20 ms, then its rate
  // is scaled by the level it starts from over the first target (so a note let go at a low
  // level takes that much longer, however fast its rates), and the amplitude falls 36 dB (the
  // table's range) over the stage's whole way to level 0: a quick first stage and a slow one
  // after it drop fast and then leave a slow tail; the voice ends when the level reaches 0 or
  // the stages run out.
  if (t > kHeldNote) v = levelAt(kHeldNote);
  double rt = 0, dropDb = 0, to40 = 0;
  for (size_t s = 3; s <= 5; ++s) {
    if (v <= 0) break;
    if (lvl[s] >= v) continue;
    const double scale = lvl[0] > 0 ? v / lvl[0] : 1.0;
    const double seconds = std::max(StageSeconds(v, lvl[s], rate[s], false) / scale, kMinRamp);
    const double drop = 36.12 * (1.0 - lvl[s] / v);
    if (to40 == 0 && dropDb + drop >= kReleaseMatchDb)
      to40 = rt + seconds * (kReleaseMatchDb - dropDb) / drop;
    rt += seconds;
    dropDb += drop;
    v = lvl[s];
  }
  // The sampler's release is one slope: the one that reaches -40 dB when TiMidity++ does (or
  // when it ends the voice, short of that).
  if (rt <= 0 || dropDb < 1.0)
    e.release = kCutRelease;
  else
    e.release = (to40 > 0 ? to40 : rt) * kFullScaleDb / kReleaseMatchDb;
  return e;
}

std::string DescribeEnvelope(const Envelope& e) {
  return "attack " + Fmt("%.3f s", e.attack) + ", decay " + Fmt("%.3f s", e.decay) + " to " +
         Fmt("-%.1f dB", e.sustainDb) + ", release " + Fmt("%.3f s", e.release);
}

std::vector<WaveHeader> PlayedHeaders(const PatchImage& patch, const ToneOptions& tone) {
  const double tuneRatio = std::pow(2.0, tone.tune / 12.0);
  std::vector<WaveHeader> hs;
  for (const PatchWave& w : patch.waves) {
    WaveHeader h = w.h;
    if (tone.tune != 0) {
      h.lowFrequency = MilliHz(h.lowFrequency / tuneRatio);
      h.highFrequency = MilliHz(h.highFrequency / tuneRatio);
      h.rootFrequency = MilliHz(h.rootFrequency / tuneRatio);
    }
    hs.push_back(h);
  }
  return hs;
}

bool Playable(const PatchWave& wave, const WaveHeader& played) {
  return played.sampleRate != 0 && played.rootFrequency != 0 && wave.Frames() >= 2;
}

std::vector<std::vector<int>> MapKeys(const std::vector<WaveHeader>& hs,
                                      const std::vector<bool>& playable, const ToneOptions& tone) {
  const int noteToUse = FixedNote(tone);
  std::vector<std::vector<int>> keysOf(hs.size());
  const int firstKey = tone.drum ? tone.drumKey : 0;
  const int lastKey = tone.drum ? tone.drumKey : 127;
  for (int k = std::max(0, firstKey); k <= std::min(127, lastKey); ++k) {
    const int n = noteToUse > 0 ? noteToUse : k;
    bool any = false;
    for (size_t i = 0; i < hs.size(); ++i) {
      if (!playable[i]) continue;
      const int32_t f = KeyFrequency(hs[i], n);
      if (hs[i].lowFrequency <= static_cast<uint32_t>(f) &&
          static_cast<uint32_t>(f) <= hs[i].highFrequency) {
        keysOf[i].push_back(k);
        any = true;
      }
    }
    if (any) continue;
    int best = -1;
    int64_t bestDiff = INT64_MAX;
    for (size_t i = 0; i < hs.size(); ++i) {
      if (!playable[i]) continue;
      const int64_t d =
          std::llabs(static_cast<int64_t>(hs[i].rootFrequency) - KeyFrequency(hs[i], n));
      if (d < bestDiff) {
        bestDiff = d;
        best = static_cast<int>(i);
      }
    }
    if (best >= 0) keysOf[static_cast<size_t>(best)].push_back(k);
  }
  return keysOf;
}

namespace {

// The turns of a loop of `period` frames that make a whole number of frames (periods are in
// sixteenths of a frame), and those frames.
Unrolling WholeTurns(double period) {
  const auto sixteenths = static_cast<int64_t>(std::llround(period * 16));
  const int turns =
      16 / static_cast<int>(std::gcd<int64_t>(16, sixteenths % 16 == 0 ? 16 : sixteenths % 16));
  return {turns, static_cast<uint32_t>(sixteenths * turns / 16)};
}

}  // namespace

Unrolling UnrollingOf(double length, bool pingPong, bool fractional) {
  if (pingPong) {
    if (length < 2) return {};
    Unrolling u = WholeTurns(2 * length);
    if (length >= kFractionalLoopMax) {
      // A long period rounded to whole frames moves its pitch by less than a quarter cent (a
      // short one kept whole by its turns, however many frames they make: 599.375 frames
      // rounded would move it a whole cent).
      u.turns = 1;
      u.whole = static_cast<uint32_t>(std::lround(2 * length));
    }
    return u;
  }
  const Unrolling u = WholeTurns(length);
  if (!fractional || u.turns <= 1 || length >= kFractionalLoopMax) return {};
  return u;
}

PlayedLoop PlanLoop(const PatchWave& wave, const ToneOptions& tone) {
  const WaveHeader& h = wave.h;
  const int stripLoop = tone.stripLoop != -1 ? tone.stripLoop : (tone.drum ? 1 : -1);
  const int stripEnv = tone.stripEnvelope != -1 ? tone.stripEnvelope : (tone.drum ? 1 : -1);
  PlayedLoop p;
  const uint32_t frames = wave.Frames();
  p.layout.stored = frames;
  p.layout.pieces = {{FramePiece::Kind::Stored, frames, 0}};
  const uint32_t div = wave.SixteenBit() ? 2 : 1;
  uint32_t ls = h.loopStart / div, le = h.loopEnd / div;
  uint8_t modes = h.modes;
  // A looped waveform also holds at its sustain point.
  if (modes & kWaveLooped) modes |= kWaveSustain;
  if (stripLoop == 1)
    modes &=
        static_cast<uint8_t>(~(kWaveSustain | kWaveLooped | kWaveBidirectional | kWaveBackward));
  p.envelope = EnvelopePlays(h, modes, stripEnv);
  const bool loopValid = le <= frames && ls < le;
  bool looped = (modes & (kWaveLooped | kWaveBackward)) != 0;
  if (looped && !loopValid) {
    looped = false;
    p.mend = "loop " + std::to_string(ls) + "-" + std::to_string(le) + " lies outside its " +
             std::to_string(frames) + " frames; played unlooped";
  }
  if (modes & kWaveBackward) {
    p.layout.reversed = true;
    if (looped) {
      const uint32_t t0 = ls;
      ls = frames - le;
      le = frames - t0;
    }
  }
  if (!looped) return p;
  p.mode = p.envelope ? LoopMode::Continuous : LoopMode::UntilRelease;
  p.loopStart = ls;
  p.loopEnd = le;
  // Fractional loop points: keep the loop's length nearest to the fractional one, so a short
  // loop's period (and with it the pitch) stays right.
  const double fs = (h.fractions & 0x0F) / 16.0, fe = (h.fractions >> 4) / 16.0;
  const double start = ls + fs, end = le + fe, length = end - start;
  p.storedLoopFrames = length;
  // TiMidity++ plays a note from a copy resampled to its pitch, whose data after the loop is
  // more turns of it, unless the note has a vibrato, a ping-pong loop or the output's own rate
  // and pitch. Without the envelope the voice then ends at the end of the loop pass under way.
  const bool vibrato = h.vibratoRate != 0 && h.vibratoDepth != 0;
  const bool native = h.sampleRate == kOutputRate &&
                      static_cast<int32_t>(h.rootFrequency) == KeyFrequency(h, FixedNote(tone));
  p.endsInLoop = !p.envelope && !vibrato && !native && !(modes & kWaveBidirectional);
  const bool pingPong = (modes & kWaveBidirectional) != 0;
  if (const Unrolling u = UnrollingOf(length, pingPong, h.fractions != 0);
      u.turns > 0 && (pingPong || end <= frames)) {
    UnrollLoop(p, start, length, pingPong, u.turns, u.whole);
    if (pingPong && h.fractions == 0) p.fractions = "none";
    // A period rounded to whole frames reads the same frames whatever the start's fraction.
    if (pingPong && u.whole != 2 * length && !p.layout.reversed) {
      p.roundedStart = start;
      p.roundedEnd = end;
    }
  } else {
    uint32_t nls = static_cast<uint32_t>(std::lround(start));
    uint32_t nle = nls + static_cast<uint32_t>(std::lround(length));
    if (nle > frames) {
      nle = frames;
      nls = std::min(nls, nle - 1);
    }
    if (nle > nls) {
      p.loopStart = nls;
      p.loopEnd = nle;
    }
    if (h.fractions != 0 && !p.layout.reversed) {
      p.roundedStart = start;
      p.roundedEnd = end;
    }
    p.fractions = h.fractions != 0 ? "loop " + Fmt("%.4f", length) + " frames long kept as " +
                                         std::to_string(p.loopEnd - p.loopStart)
                                   : "none";
  }
  if (tone.stripTail == 1) p.layout.Resize(p.loopEnd);
  return p;
}

namespace {

// The release of a loop that ends with its pass at the release (PlayedLoop::endsInLoop): the
// one slope reaches -40 dB when TiMidity++ ends the voice on average, half a loop of its
// resampled copy after the release, at the pitch of `note`.
double LoopEndRelease(const WaveHeader& h, const PlayedLoop& loop, int note) {
  const double step =
      double(h.sampleRate) * KeyFrequency(h, note) / (double(h.rootFrequency) * kOutputRate);
  if (!(step > 0) || loop.storedLoopFrames <= 0) return kCutRelease;
  const double out = loop.storedLoopFrames / step;
  // A short loop is repeated past the copy's minimum: turns beyond it, and one more.
  const double copied = out < kCachedLoopMin ? (std::floor(kCachedLoopMin / out) + 2) * out : out;
  return std::max(copied / 2 / kOutputRate * kFullScaleDb / kReleaseMatchDb, kCutRelease);
}

}  // namespace

std::vector<Region> FitRegions(const WaveHeader& h, const std::vector<int>& keys,
                               const PlayedLoop& loop, const ToneOptions& tone, int sample) {
  // Pitch: the semitones a key moves the waveform from its recorded root, fitted to a root
  // key, a tune and a key tracking in whole cents.
  const int noteToUse = FixedNote(tone);
  const bool fixed = noteToUse > 0;
  const auto sf = static_cast<int16_t>(h.scaleFactor);
  const int keytrack =
      fixed ? 0 : std::clamp(static_cast<int>(std::lround(sf * 100.0 / 1024.0)), 0, 1200);
  const int rootKey = RootKey(h);
  Region voice = Voice(h, loop, tone);
  voice.sample = sample;
  voice.keytrack = keytrack;
  // Runs of consecutive keys become regions; a run is split where one tune no longer holds
  // every key within a cent, as a scale factor that is not a whole number of cents a key needs.
  std::vector<Region> regions;
  auto residual = [&](int key, int regionRoot) {
    const int n = fixed ? noteToUse : key;
    const double cents = 1200.0 * std::log2(double(KeyFrequency(h, n)) / h.rootFrequency);
    return cents - keytrack * (key - regionRoot);
  };
  size_t a = 0;
  while (a < keys.size()) {
    Region r = voice;
    r.lokey = keys[a];
    r.rootKey = fixed ? std::clamp(keys[a], 0, 127) : rootKey;
    double lo = residual(keys[a], r.rootKey), hi = lo;
    size_t b = a;
    while (b + 1 < keys.size() && keys[b + 1] == keys[b] + 1) {
      const double e = residual(keys[b + 1], r.rootKey);
      const double nlo = std::min(lo, e), nhi = std::max(hi, e);
      // The writers keep the tune in whole cents: some whole cent must lie within a cent of
      // every key's pitch.
      if (std::ceil(nhi - kTrackError) > std::floor(nlo + kTrackError)) break;
      lo = nlo, hi = nhi, ++b;
    }
    r.hikey = keys[b];
    r.endsInLoop = loop.endsInLoop;
    if (loop.endsInLoop)
      r.env.release =
          LoopEndRelease(h, loop, fixed ? noteToUse : std::clamp(rootKey, r.lokey, r.hikey));
    // The root key's own pitch where it holds every key of the run within the error: the root
    // frequency exactly, so that a patch made again from the region comes back with it. The
    // keys' pitches differ from it only by the rounding of the key frequencies, which is
    // TiMidity++'s own.
    const double atRoot = fixed ? 0 : residual(r.rootKey, r.rootKey);
    const double mid =
        !fixed && atRoot >= hi - kTrackError && atRoot <= lo + kTrackError ? atRoot : (lo + hi) / 2;
    const double whole = std::round(mid);
    r.tune = TuneCents(
        whole >= hi - kTrackError && whole <= lo + kTrackError
            ? mid
            : std::clamp(whole, std::ceil(hi - kTrackError), std::floor(lo + kTrackError)));
    regions.push_back(r);
    a = b + 1;
  }
  return regions;
}

WaveReport ReportWave(int wave, const PatchWave& pw, const WaveHeader& h, const PlayedLoop* loop,
                      const std::vector<Region>& regions, const std::string& why) {
  WaveReport rep;
  rep.wave = wave;
  auto carried = [&rep](WaveField f, const std::string& how) {
    rep.fields.push_back({f, true, how});
  };
  auto lost = [&rep](WaveField f, const std::string& reason) {
    rep.fields.push_back({f, false, reason});
  };
  if (!Printable(pw.h.name).empty())
    carried(WaveField::Name, "sample name");
  else
    lost(WaveField::Name, "empty or not printable");
  if (loop == nullptr || regions.empty()) {
    for (const patchfile::WaveFieldInfo& f : patchfile::kWaveFields)
      if (f.field != WaveField::Name) lost(f.field, why);
    return rep;
  }
  const bool looped = loop->Looped();
  if (looped)
    carried(WaveField::Fractions, loop->fractions);
  else
    lost(WaveField::Fractions, "the waveform plays unlooped");
  carried(WaveField::Size, std::to_string(pw.Frames()) + " frames" +
                               (pw.Frames() < kMinSampleFrames
                                    ? ", padded with silence to " + std::to_string(kMinSampleFrames)
                                    : std::string()));
  if (looped) {
    carried(WaveField::LoopStart, "frame " + std::to_string(loop->loopStart));
    carried(WaveField::LoopEnd, "frame " + std::to_string(loop->loopEnd) + " (exclusive)");
  } else {
    const char* reason = (h.modes & kWaveLooped) ? "loop stripped or invalid" : "not looped";
    lost(WaveField::LoopStart, reason);
    lost(WaveField::LoopEnd, reason);
  }
  carried(WaveField::SampleRate, std::to_string(h.sampleRate) + " Hz exactly");

  // The report speaks of the first region; the others differ only in key range and tune.
  const Region& r = regions.front();
  const std::string range =
      "key range " + std::to_string(r.lokey) + "-" + std::to_string(regions.back().hikey);
  carried(WaveField::LowFrequency, range);
  carried(WaveField::HighFrequency, range);
  carried(WaveField::RootFrequency,
          "root key " + std::to_string(r.rootKey) + ", tune " + Fmt("%+.1f cents", r.tune));
  lost(WaveField::Tune, "the synthesizers ignore it");
  carried(WaveField::Balance, "pan " + Fmt("%+.0f", r.pan));
  if (loop->envelope) {
    carried(WaveField::EnvelopeRates,
            (HeldAtZero(h) ? "every level 0 while the key is held: silent; " : "") +
                DescribeEnvelope(r.env));
    carried(WaveField::EnvelopeOffsets, "fitted to attack, decay, sustain and release");
  } else {
    const char* reason =
        (h.modes & kWaveEnvelope) ? "the player takes the envelope out" : "envelope off";
    lost(WaveField::EnvelopeRates, reason);
    lost(WaveField::EnvelopeOffsets, reason);
  }
  if (r.tremolo.On())
    carried(WaveField::Tremolo, Fmt("%.2f Hz", r.tremolo.hz) + Fmt(", %.2f dB", r.tremolo.depth) +
                                    (h.tremoloSweep ? Fmt(", sweep %.2f s", r.tremolo.fade) : ""));
  else
    carried(WaveField::Tremolo, "none: its rate or depth is 0");
  if (r.vibrato.On())
    carried(WaveField::Vibrato, Fmt("%.2f Hz", r.vibrato.hz) +
                                    Fmt(", %.1f cents", r.vibrato.depth) +
                                    (h.vibratoSweep ? Fmt(", sweep %.2f s", r.vibrato.fade) : ""));
  else
    carried(WaveField::Vibrato, "none: its rate or depth is 0");
  std::string m = pw.SixteenBit() ? "16-bit" : "8-bit";
  m += (h.modes & kWaveUnsigned) ? " unsigned" : " signed";
  if (h.modes & kWaveBidirectional) m += looped ? ", bidirectional unrolled" : "";
  if (h.modes & kWaveBackward) m += ", backward reversed";
  m += r.loop == LoopMode::Continuous ? ", loop continuous"
       : r.loop == LoopMode::UntilRelease
           ? (loop->endsInLoop ? ", loop until release, then ended within the pass"
                               : ", loop until release")
           : ", one shot";
  if (h.modes & kWaveClampedRelease) m += "; clamped release lost";
  carried(WaveField::Modes, m);
  if (static_cast<int16_t>(h.scaleFactor) == 1024)
    carried(WaveField::ScaleFrequency, "not used at factor 1024");
  else
    carried(WaveField::ScaleFrequency, "key centre " + std::to_string(h.scaleFrequency));
  carried(WaveField::ScaleFactor, "key tracking " + std::to_string(r.keytrack) + " cents per key");
  if (AllZero(h.reserved))
    carried(WaveField::Reserved, "all zero");
  else
    lost(WaveField::Reserved, "holds bytes no target keeps");
  return rep;
}

Instrument BuildInstrument(const PatchImage& patch, const ToneOptions& tone) {
  Instrument in;
  in.name = !patch.instrumentName.empty() ? patch.instrumentName : patch.description;
  const std::vector<WaveHeader> hs = PlayedHeaders(patch, tone);
  std::vector<bool> playable(hs.size());
  for (size_t i = 0; i < hs.size(); ++i) {
    playable[i] = Playable(patch.waves[i], hs[i]);
    if (!playable[i])
      in.notes.push_back("waveform " + std::to_string(i + 1) +
                         ": no sample rate, root frequency or data; not converted");
  }
  const std::vector<std::vector<int>> keysOf = MapKeys(hs, playable, tone);

  for (size_t i = 0; i < hs.size(); ++i) {
    const PatchWave& pw = patch.waves[i];
    const int wave = static_cast<int>(i + 1);
    if (!playable[i] || keysOf[i].empty()) {
      in.report.push_back(
          ReportWave(wave, pw, hs[i], nullptr, {},
                     playable[i] ? "no key plays this waveform" : "waveform cannot play"));
      continue;
    }
    PlayedLoop loop = PlanLoop(pw, tone);
    if (loop.layout.Frames() < kMinSampleFrames) loop.layout.Resize(kMinSampleFrames);
    if (!loop.mend.empty())
      in.notes.push_back("waveform " + std::to_string(wave) + ": " + loop.mend);
    const int sample = static_cast<int>(in.samples.size());
    const std::vector<Region> regions = FitRegions(hs[i], keysOf[i], loop, tone, sample);
    in.report.push_back(ReportWave(wave, pw, hs[i], &loop, regions, ""));
    in.regions.insert(in.regions.end(), regions.begin(), regions.end());

    Sample s;
    s.wave = wave;
    const std::string nm = Printable(pw.h.name);
    s.name = std::to_string(wave) + (nm.empty() ? "" : "_" + nm);
    s.rate = hs[i].sampleRate;
    s.looped = loop.Looped();
    s.loopStart = loop.loopStart;
    s.loopEnd = loop.loopEnd;
    s.roundedStart = loop.roundedStart;
    s.roundedEnd = loop.roundedEnd;
    s.rootMilliHz = hs[i].rootFrequency;
    s.frames = LaidOutFrames(pw, loop.layout);
    s.rootKey = RootKey(hs[i]);
    in.samples.push_back(std::move(s));
  }
  if (tone.amp >= 0) in.notes.push_back("amp=" + std::to_string(tone.amp));
  if (tone.note >= 0)
    in.notes.push_back("note=" + std::to_string(tone.note) + ": every key at that pitch");
  if (tone.pan >= 0) in.notes.push_back("pan=" + std::to_string(tone.pan));
  if (tone.tune != 0) in.notes.push_back("tune=" + Fmt("%g", tone.tune));
  for (const std::string& n : patch.notes) in.notes.push_back(n);
  return in;
}

std::vector<WaveReport> SampleReport(const PatchImage& patch, const Instrument& in) {
  std::vector<WaveReport> out;
  for (size_t i = 0; i < patch.waves.size(); ++i) {
    const PatchWave& w = patch.waves[i];
    const WaveHeader& h = w.h;
    WaveReport rep;
    rep.wave = static_cast<int>(i + 1);
    auto carried = [&rep](WaveField f, const std::string& how) {
      rep.fields.push_back({f, true, how});
    };
    auto lost = [&rep](WaveField f, const std::string& why) {
      rep.fields.push_back({f, false, why});
    };
    const uint32_t div = w.SixteenBit() ? 2 : 1;
    const bool looped = (h.modes & kWaveLooped) && h.loopStart / div < h.loopEnd / div &&
                        h.loopEnd / div <= w.Frames();
    lost(WaveField::Name, "a WAV sample has no name field");
    if (!looped)
      carried(WaveField::Fractions, "no loop");
    else if ((h.fractions & 0x0F) != 0)
      lost(WaveField::Fractions, "the start fraction (the smpl loop keeps only the end's)");
    else
      carried(WaveField::Fractions, "end fraction in the smpl loop");
    carried(WaveField::Size, std::to_string(w.Frames()) + " frames");
    if (looped) {
      carried(WaveField::LoopStart, "smpl loop");
      carried(WaveField::LoopEnd, "smpl loop, inclusive");
    } else {
      carried(WaveField::LoopStart, "no loop");
      carried(WaveField::LoopEnd, "no loop");
    }
    carried(WaveField::SampleRate, std::to_string(h.sampleRate) + " Hz exactly");
    bool ranged = false;
    for (const Region& r : in.regions)
      ranged |= in.samples[static_cast<size_t>(r.sample)].wave == rep.wave;
    if (ranged) {
      carried(WaveField::LowFrequency, "inst low note");
      carried(WaveField::HighFrequency, "inst high note");
    } else {
      lost(WaveField::LowFrequency, "no key plays this waveform");
      lost(WaveField::HighFrequency, "no key plays this waveform");
    }
    if (h.rootFrequency != 0)
      carried(WaveField::RootFrequency, "smpl unity note and pitch fraction, inst fine tune");
    else
      lost(WaveField::RootFrequency, "0 Hz");
    lost(WaveField::Tune, "the synthesizers ignore it");
    if (h.balance == 7 || h.balance == 8)
      carried(WaveField::Balance, "centre");
    else
      lost(WaveField::Balance, "a mono WAV sample has no pan");
    lost(WaveField::EnvelopeRates, "a WAV sample has no envelope");
    lost(WaveField::EnvelopeOffsets, "a WAV sample has no envelope");
    if (h.tremoloRate == 0 || h.tremoloDepth == 0)
      carried(WaveField::Tremolo, "none: its rate or depth is 0");
    else
      lost(WaveField::Tremolo, "a WAV sample has no LFO");
    if (h.vibratoRate == 0 || h.vibratoDepth == 0)
      carried(WaveField::Vibrato, "none: its rate or depth is 0");
    else
      lost(WaveField::Vibrato, "a WAV sample has no LFO");
    if (h.modes & (kWaveSustain | kWaveEnvelope | kWaveClampedRelease))
      lost(WaveField::Modes,
           "width, sign and loop type carried; the sustain, envelope and release bits lost");
    else
      carried(WaveField::Modes, "width, sign and loop type");
    if (static_cast<int16_t>(h.scaleFactor) == 1024) {
      carried(WaveField::ScaleFrequency, "not used at factor 1024");
      carried(WaveField::ScaleFactor, "one semitone per key, as every sampler plays a WAV");
    } else {
      lost(WaveField::ScaleFrequency, "a WAV sample has no key tracking");
      lost(WaveField::ScaleFactor, "a WAV sample has no key tracking");
    }
    if (std::all_of(h.reserved.begin(), h.reserved.end(), [](uint8_t c) { return c == 0; }))
      carried(WaveField::Reserved, "all zero");
    else
      lost(WaveField::Reserved, "holds bytes no target keeps");
    out.push_back(std::move(rep));
  }
  return out;
}

}  // namespace inst
