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

// The frequency a key asks of a waveform, scale factor applied (milli-Hz).
int32_t KeyFrequency(const WaveHeader& h, int note) {
  const int32_t f = FreqTable()[static_cast<size_t>(note)];
  const auto sf = static_cast<int16_t>(h.scaleFactor);
  if (sf == 1024) return f;
  const double ratio = std::pow(2.0, (note - h.scaleFrequency) * (sf - 1024) / 12288.0);
  // A damaged scale factor can ask for a pitch far past any int32: hold it at the largest.
  return static_cast<int32_t>(std::clamp(f * ratio + 0.5, 0.0, 2147483647.0));
}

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
// The attack stage ramps the amplitude linearly; later stages read an exponential table.
double AttackAmplitude(double level) {
  return std::min(1.0, level * 4.0 / 1023.0);
}

constexpr size_t kMinSampleFrames = 3;
constexpr double kSilentDb = -144.0;  // the most attenuation SoundFont 2 and SFZ express
constexpr double kMinRamp = 0.02;
constexpr double kSlowDecay = 2.0;  // seconds: a decay that a held note rarely finishes          //
                                    // no stage after the attack is shorter than 20 ms
constexpr double kNeverSeconds = 100.0;    // an increment of 0 never arrives
constexpr double kFullScaleDb = 96.0;      // the decay and release times are for this fall
constexpr double kPlayOutRelease = 100.0;  // a release that lets the data play to its end
constexpr double kCutRelease = 0.01;       // the voice ends at once
// Loops shorter than this keep a fractional length by unrolling: rounding a longer one moves
// its pitch by less than half a cent.
constexpr double kFractionalLoopMax = 2000;

double StageSeconds(double from, double to, double rate, bool attack) {
  if (rate <= 0) return kNeverSeconds;
  const double t = std::abs(from - to) / rate;
  return attack ? t : std::max(t, kMinRamp);
}

// The six-stage envelope as the synthesizer runs it, fitted to attack-hold-decay-sustain-
// release: stages 0-2 while the key is held (then the level holds), 3-5 after the release.
Envelope FitEnvelope(const WaveHeader& h, std::vector<std::string>& how) {
  Envelope e;
  std::array<double, 6> rate{};
  for (size_t i = 0; i < 6; ++i) rate[i] = LevelsPerSecond(h.envelopeRates[i]);
  const std::array<double, 6> lvl = {double(h.envelopeOffsets[0]), double(h.envelopeOffsets[1]),
                                     double(h.envelopeOffsets[2]), double(h.envelopeOffsets[3]),
                                     double(h.envelopeOffsets[4]), double(h.envelopeOffsets[5])};
  // Key held.
  double t = 0, v = 0, peakDb = -1e9, peakAt = 0;
  double sustainDb = 0;
  std::vector<std::pair<double, double>> held;  // (end time, level dB) after the attack
  if (lvl[0] != 0) {
    t = StageSeconds(0, lvl[0], rate[0], true);
    v = lvl[0];
  }
  e.attack = t;
  peakDb = EnvelopeLevelDb(static_cast<int>(v));
  peakAt = t;
  for (size_t s = 1; s <= 2; ++s) {
    if (lvl[s] == v) continue;
    t += StageSeconds(v, lvl[s], rate[s], false);
    v = lvl[s];
    const double db = EnvelopeLevelDb(static_cast<int>(v));
    if (db > peakDb) {
      peakDb = db;
      peakAt = t;
    }
    held.emplace_back(t, db);
  }
  sustainDb = EnvelopeLevelDb(static_cast<int>(v));
  if (peakAt > e.attack) e.attack = peakAt;  // a rise after the first stage is part of the attack
  const double fall = peakDb - sustainDb;
  const double fallTime = t - peakAt;
  if (fall > 0.01 && fallTime > 0) {
    e.decay = fallTime * kFullScaleDb / fall;
    e.sustainDb = fall;
  }
  // Released: each stage's rate is scaled by the level it starts from over the first target,
  // and the amplitude falls 36 dB (the table's range) over the stage's whole way to level 0.
  // A slow decay is still under way when a note is let go (Halo Pad takes 44 s to reach its
  // sustain), so its release starts from the peak rather than from the sustain level.
  if (t - peakAt > kSlowDecay) v = std::max({lvl[0], lvl[1]});
  double rt = 0, dropDb = 0;
  for (size_t s = 3; s <= 5; ++s) {
    if (v <= 0) break;
    if (lvl[s] >= v) continue;
    const double scaled = lvl[0] > 0 ? rate[s] * v / lvl[0] : rate[s];
    rt += StageSeconds(v, lvl[s], scaled, false);
    dropDb += 36.12 * (1.0 - lvl[s] / v);
    v = lvl[s];
  }
  // The voice ends when its level reaches 0 or the stages run out.
  if (rt <= 0 || dropDb < 1.0)
    e.release = kCutRelease;
  else
    e.release = rt * kFullScaleDb / dropDb;
  how.push_back("attack " + Fmt("%.3f s", e.attack) + ", decay " + Fmt("%.3f s", e.decay) + " to " +
                Fmt("-%.1f dB", e.sustainDb) + ", release " + Fmt("%.3f s", e.release));
  (void)AttackAmplitude;
  return e;
}

struct LoopPlan {
  bool looped = false;
  bool envelope = false;
  bool reversed = false;
  bool unrolled = false;
};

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

}  // namespace

double KeyOfFrequency(double milliHz) {
  return 69.0 + 12.0 * std::log2(milliHz / 440000.0);
}

double EnvelopeLevelDb(int offset) {
  // 2^(6 (index / 1023 - 1)), index = 4 x level: 6 octaves of range, 36.12 dB.
  return 20.0 * std::log10(2.0) * 6.0 * (std::min(1023, offset * 4) / 1023.0 - 1.0);
}

Instrument BuildInstrument(const PatchImage& patch, const ToneOptions& tone) {
  Instrument in;
  in.name = !patch.instrumentName.empty() ? patch.instrumentName : patch.description;
  const int noteToUse = tone.note >= 0 ? (tone.note & 0x7F) : (tone.drum ? tone.drumKey : 0);
  const int stripLoop = tone.stripLoop != -1 ? tone.stripLoop : (tone.drum ? 1 : -1);
  const int stripEnv = tone.stripEnvelope != -1 ? tone.stripEnvelope : (tone.drum ? 1 : -1);
  const double tuneRatio = std::pow(2.0, tone.tune / 12.0);

  // The waveform headers as played: the bank's tune= moves the frequencies.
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

  // Which waveforms each key plays: every one whose range holds the key's frequency, else
  // the one whose root is nearest to it. A waveform with no rate or root cannot play.
  std::vector<bool> playable(hs.size());
  for (size_t i = 0; i < hs.size(); ++i) {
    playable[i] = hs[i].sampleRate != 0 && hs[i].rootFrequency != 0 && patch.waves[i].Frames() >= 2;
    if (!playable[i])
      in.notes.push_back("waveform " + std::to_string(i + 1) +
                         ": no sample rate, root frequency or data; not converted");
  }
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

  for (size_t i = 0; i < hs.size(); ++i) {
    const WaveHeader& h = hs[i];
    const PatchWave& pw = patch.waves[i];
    WaveReport rep;
    rep.wave = static_cast<int>(i + 1);
    auto carried = [&rep](const std::string& f, const std::string& how) {
      rep.fields.push_back({f, true, how});
    };
    auto lost = [&rep](const std::string& f, const std::string& why) {
      rep.fields.push_back({f, false, why});
    };
    const std::string nm = Printable(pw.h.name);
    if (!nm.empty())
      carried("name", "sample name");
    else
      lost("name", "empty or not printable");
    if (!playable[i] || keysOf[i].empty()) {
      for (const char* f : {"fractions", "size", "loop start", "loop end", "sample rate",
                            "low frequency", "high frequency", "root frequency", "tune", "balance",
                            "envelope rates", "envelope offsets", "tremolo", "vibrato", "modes",
                            "scale frequency", "scale factor", "reserved"})
        lost(f, playable[i] ? "no key plays this waveform" : "waveform cannot play");
      in.report.push_back(std::move(rep));
      continue;
    }

    // Loop and envelope, as the synthesizer decides them.
    Sample s;
    s.wave = rep.wave;
    s.name = std::to_string(i + 1) + (nm.empty() ? "" : "_" + nm);
    s.rate = h.sampleRate;
    s.pcm = pw.Pcm();
    const uint32_t frames = static_cast<uint32_t>(s.pcm.size());
    const uint32_t div = pw.SixteenBit() ? 2 : 1;
    uint32_t ls = h.loopStart / div, le = h.loopEnd / div;
    uint8_t modes = h.modes;
    // A looped waveform also holds at its sustain point.
    if (modes & kWaveLooped) modes |= kWaveSustain;
    if (stripLoop == 1)
      modes &=
          static_cast<uint8_t>(~(kWaveSustain | kWaveLooped | kWaveBidirectional | kWaveBackward));
    bool envelope = (modes & kWaveEnvelope) != 0;
    if (stripEnv == 1) {
      envelope = false;
    } else if (stripEnv != 0) {
      const bool allMax = std::all_of(h.envelopeRates.begin(), h.envelopeRates.end(),
                                      [](uint8_t r) { return r == 0x3F; });
      if (!(modes & (kWaveLooped | kWaveBidirectional | kWaveBackward)))
        envelope = false;  // nothing to sustain
      else if (allMax || h.envelopeOffsets[5] >= 100)
        envelope = false;  // an envelope that only clicks
    }
    const bool loopValid = le <= frames && ls < le;
    bool looped = (modes & (kWaveLooped | kWaveBackward)) != 0;
    if (looped && !loopValid) {
      looped = false;
      in.notes.push_back("waveform " + std::to_string(i + 1) + ": loop " + std::to_string(ls) +
                         "-" + std::to_string(le) + " lies outside its " + std::to_string(frames) +
                         " frames; played unlooped");
    }
    // Fractional loop points: keep the loop's length nearest to the fractional one, so a short
    // loop's period (and with it the pitch) stays right.
    const double fs = (h.fractions & 0x0F) / 16.0, fe = (h.fractions >> 4) / 16.0;
    if (looped && (modes & kWaveBackward)) {
      std::reverse(s.pcm.begin(), s.pcm.end());
      const uint32_t t0 = ls;
      ls = frames - le;
      le = frames - t0;
    } else if (modes & kWaveBackward) {
      std::reverse(s.pcm.begin(), s.pcm.end());
    }
    bool fractionalUnrolled = false;
    if (looped) {
      const double start = ls + fs, end = le + fe, length = end - start;
      const auto sixteenths = static_cast<int>(std::lround(length * 16));
      const int k = 16 / std::gcd(16, sixteenths % 16 == 0 ? 16 : sixteenths % 16);
      if (h.fractions != 0 && !(modes & kWaveBidirectional) && k > 1 &&
          length < kFractionalLoopMax && end <= frames) {
        // A short loop keeps its fractional length (and with it the pitch of the sustain): k
        // turns of it make a whole number of frames, read between the stored frames.
        const auto whole = static_cast<uint32_t>(sixteenths * k / 16);
        const auto at = static_cast<uint32_t>(std::ceil(start));
        std::vector<int16_t> out(s.pcm.begin(), s.pcm.begin() + at);
        for (uint32_t t = 0; t < whole; ++t) {
          double x = at + t;
          x = start + std::fmod(x - start, length);
          const auto i0 = static_cast<size_t>(x);
          const double frac = x - static_cast<double>(i0);
          const double a0 = s.pcm[i0], a1 = i0 + 1 < s.pcm.size() ? s.pcm[i0 + 1] : a0;
          out.push_back(static_cast<int16_t>(std::lround(a0 + (a1 - a0) * frac)));
        }
        const uint32_t tail = static_cast<uint32_t>(std::min<double>(frames, std::ceil(end)));
        out.insert(out.end(), s.pcm.begin() + tail, s.pcm.end());
        s.pcm = std::move(out);
        ls = at;
        le = at + whole;
        fractionalUnrolled = true;
        carried("fractions", "loop " + Fmt("%.4f", length) + " frames long, " + std::to_string(k) +
                                 " turns unrolled into " + std::to_string(whole) + " frames");
      } else {
        uint32_t nls = static_cast<uint32_t>(std::lround(start));
        uint32_t nle = nls + static_cast<uint32_t>(std::lround(length));
        if (nle > frames) {
          nle = frames;
          nls = std::min(nls, nle - 1);
        }
        if (nle > nls) {
          ls = nls;
          le = nle;
        }
        if (h.fractions != 0)
          carried("fractions", "loop " + Fmt("%.4f", length) + " frames long kept as " +
                                   std::to_string(le - ls));
        else
          carried("fractions", "none");
      }
    } else {
      lost("fractions", "the waveform plays unlooped");
    }
    (void)fractionalUnrolled;
    if (looped && (modes & kWaveBidirectional) && le - ls >= 3) {
      // Forward then back, without repeating the turning frames.
      std::vector<int16_t> out(s.pcm.begin(), s.pcm.begin() + le);
      for (uint32_t k = le - 2; k > ls; --k) out.push_back(s.pcm[k]);
      const uint32_t newEnd = static_cast<uint32_t>(out.size());
      out.insert(out.end(), s.pcm.begin() + le, s.pcm.end());
      s.pcm = std::move(out);
      le = newEnd;
    }
    if (tone.stripTail == 1 && looped) s.pcm.resize(le);
    s.looped = looped;
    s.loopStart = looped ? ls : 0;
    s.loopEnd = looped ? le : 0;
    // Players fail on a sample of 2 frames (FluidSynth crashes on its note-on): a frame of
    // silence after the data makes it 3.
    const bool padded = s.pcm.size() < kMinSampleFrames;
    if (padded) s.pcm.resize(kMinSampleFrames, 0);

    carried("size", std::to_string(frames) + " frames" +
                        (padded ? ", padded with silence to " + std::to_string(s.pcm.size())
                                : std::string()));
    if (looped) {
      carried("loop start", "frame " + std::to_string(s.loopStart));
      carried("loop end", "frame " + std::to_string(s.loopEnd) + " (exclusive)");
    } else {
      lost("loop start", (h.modes & kWaveLooped) ? "loop stripped or invalid" : "not looped");
      lost("loop end", (h.modes & kWaveLooped) ? "loop stripped or invalid" : "not looped");
    }
    carried("sample rate", std::to_string(h.sampleRate) + " Hz exactly");

    // Pitch: the semitones a key moves the waveform from its recorded root, fitted to a root
    // key, a tune and a key tracking in whole cents.
    const double rootKeyExact = KeyOfFrequency(h.rootFrequency);
    const auto sf = static_cast<int16_t>(h.scaleFactor);
    const bool fixed = noteToUse > 0;
    const int keytrack =
        fixed ? 0 : std::clamp(static_cast<int>(std::lround(sf * 100.0 / 1024.0)), 0, 1200);
    const int rootKey = std::clamp(static_cast<int>(std::lround(rootKeyExact)), 0, 127);
    s.rootKey = rootKey;

    // Runs of consecutive keys become regions.
    const std::vector<int>& keys = keysOf[i];
    size_t a = 0;
    while (a < keys.size()) {
      size_t b = a;
      while (b + 1 < keys.size() && keys[b + 1] == keys[b] + 1) ++b;
      Region r;
      r.sample = static_cast<int>(in.samples.size());
      r.lokey = keys[a];
      r.hikey = keys[b];
      r.keytrack = keytrack;
      r.rootKey = fixed ? std::clamp(keys[a], 0, 127) : rootKey;
      double sum = 0;
      for (size_t k = a; k <= b; ++k) {
        const int n = fixed ? noteToUse : keys[k];
        const double cents = 1200.0 * std::log2(double(KeyFrequency(h, n)) / h.rootFrequency);
        sum += cents - keytrack * (keys[k] - r.rootKey);
      }
      r.tune = TuneCents(sum / double(b - a + 1));
      r.loop = !looped ? LoopMode::None : envelope ? LoopMode::Continuous : LoopMode::UntilRelease;
      const int b7 = h.balance & 0x0F;
      int pan = ((b7 - (b7 < 8 ? 7 : 8)) * 63) / 7 + 64;
      if (tone.pan >= 0) pan = tone.pan & 0x7F;
      r.pan = (pan - 64) / 64.0 * 100.0;
      if (tone.amp >= 0) r.gainDb = tone.amp == 0 ? kSilentDb : 20.0 * std::log10(tone.amp / 100.0);
      std::vector<std::string> envHow;
      if (envelope) {
        r.env = FitEnvelope(h, envHow);
        // Levels of 0 while the key is held keep the voice at zero amplitude: TiMidity++
        // plays nothing until the release, which falls from 0 too.
        if (h.envelopeOffsets[0] == 0 && h.envelopeOffsets[1] == 0 && h.envelopeOffsets[2] == 0) {
          r.gainDb = kSilentDb;
          envHow.insert(envHow.begin(), "every level 0 while the key is held: silent");
        }
      } else {
        r.env.release = kPlayOutRelease;
      }
      if (h.tremoloRate != 0 && h.tremoloDepth != 0) {
        r.tremolo.hz = h.tremoloRate / 38.0;
        r.tremolo.depth = 20.0 * std::log10(1.0 + h.tremoloDepth / 1024.0);
        r.tremolo.fade = h.tremoloSweep / 38.0;
      }
      if (h.vibratoRate != 0 && h.vibratoDepth != 0) {
        r.vibrato.hz = h.vibratoRate / 38.0;
        r.vibrato.depth = h.vibratoDepth * 100.0 / 64.0;
        r.vibrato.fade = h.vibratoSweep / 38.0;
      }
      if (a == 0) {
        // The report speaks of the first region; the others differ only in key range.
        carried("low frequency",
                "key range " + std::to_string(r.lokey) + "-" + std::to_string(keys.back()));
        carried("high frequency",
                "key range " + std::to_string(r.lokey) + "-" + std::to_string(keys.back()));
        carried("root frequency",
                "root key " + std::to_string(r.rootKey) + ", tune " + Fmt("%+.1f cents", r.tune));
        lost("tune", "the synthesizers ignore it");
        carried("balance", "pan " + Fmt("%+.0f", r.pan));
        if (envelope) {
          carried("envelope rates", envHow.empty() ? "" : envHow.front());
          carried("envelope offsets", "fitted to attack, decay, sustain and release");
        } else {
          lost("envelope rates",
               (h.modes & kWaveEnvelope) ? "the player takes the envelope out" : "envelope off");
          lost("envelope offsets",
               (h.modes & kWaveEnvelope) ? "the player takes the envelope out" : "envelope off");
        }
        if (r.tremolo.On())
          carried("tremolo", Fmt("%.2f Hz", r.tremolo.hz) + Fmt(", %.2f dB", r.tremolo.depth) +
                                 (h.tremoloSweep ? Fmt(", sweep %.2f s", r.tremolo.fade) : ""));
        else
          carried("tremolo", "none: its rate or depth is 0");
        if (r.vibrato.On())
          carried("vibrato", Fmt("%.2f Hz", r.vibrato.hz) + Fmt(", %.1f cents", r.vibrato.depth) +
                                 (h.vibratoSweep ? Fmt(", sweep %.2f s", r.vibrato.fade) : ""));
        else
          carried("vibrato", "none: its rate or depth is 0");
        std::string m = pw.SixteenBit() ? "16-bit" : "8-bit";
        m += (h.modes & kWaveUnsigned) ? " unsigned" : " signed";
        if (h.modes & kWaveBidirectional) m += looped ? ", bidirectional unrolled" : "";
        if (h.modes & kWaveBackward) m += ", backward reversed";
        m += r.loop == LoopMode::Continuous     ? ", loop continuous"
             : r.loop == LoopMode::UntilRelease ? ", loop until release"
                                                : ", one shot";
        if (h.modes & kWaveClampedRelease) m += "; clamped release lost";
        carried("modes", m);
        if (sf == 1024) {
          carried("scale frequency", "not used at factor 1024");
        } else {
          carried("scale frequency", "key centre " + std::to_string(h.scaleFrequency));
        }
        carried("scale factor", "key tracking " + std::to_string(keytrack) + " cents per key");
        if (std::all_of(pw.reserved.begin(), pw.reserved.end(), [](uint8_t c) { return c == 0; }))
          carried("reserved", "all zero");
        else
          lost("reserved", "holds bytes no target keeps");
      }
      in.regions.push_back(r);
      a = b + 1;
    }
    in.samples.push_back(std::move(s));
    in.report.push_back(std::move(rep));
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
    auto carried = [&rep](const char* f, const std::string& how) {
      rep.fields.push_back({f, true, how});
    };
    auto lost = [&rep](const char* f, const std::string& why) {
      rep.fields.push_back({f, false, why});
    };
    const uint32_t div = w.SixteenBit() ? 2 : 1;
    const bool looped = (h.modes & kWaveLooped) && h.loopStart / div < h.loopEnd / div &&
                        h.loopEnd / div <= w.Frames();
    lost("name", "a WAV sample has no name field");
    if (!looped)
      carried("fractions", "no loop");
    else if ((h.fractions & 0x0F) != 0)
      lost("fractions", "the start fraction (the smpl loop keeps only the end's)");
    else
      carried("fractions", "end fraction in the smpl loop");
    carried("size", std::to_string(w.Frames()) + " frames");
    if (looped) {
      carried("loop start", "smpl loop");
      carried("loop end", "smpl loop, inclusive");
    } else {
      carried("loop start", "no loop");
      carried("loop end", "no loop");
    }
    carried("sample rate", std::to_string(h.sampleRate) + " Hz exactly");
    bool ranged = false;
    for (const Region& r : in.regions)
      ranged |= in.samples[static_cast<size_t>(r.sample)].wave == rep.wave;
    if (ranged) {
      carried("low frequency", "inst low note");
      carried("high frequency", "inst high note");
    } else {
      lost("low frequency", "no key plays this waveform");
      lost("high frequency", "no key plays this waveform");
    }
    if (h.rootFrequency != 0)
      carried("root frequency", "smpl unity note and pitch fraction, inst fine tune");
    else
      lost("root frequency", "0 Hz");
    lost("tune", "the synthesizers ignore it");
    if (h.balance == 7 || h.balance == 8)
      carried("balance", "centre");
    else
      lost("balance", "a mono WAV sample has no pan");
    lost("envelope rates", "a WAV sample has no envelope");
    lost("envelope offsets", "a WAV sample has no envelope");
    if (h.tremoloRate == 0 || h.tremoloDepth == 0)
      carried("tremolo", "none: its rate or depth is 0");
    else
      lost("tremolo", "a WAV sample has no LFO");
    if (h.vibratoRate == 0 || h.vibratoDepth == 0)
      carried("vibrato", "none: its rate or depth is 0");
    else
      lost("vibrato", "a WAV sample has no LFO");
    if (h.modes & (kWaveSustain | kWaveEnvelope | kWaveClampedRelease))
      lost("modes",
           "width, sign and loop type carried; the sustain, envelope and release bits lost");
    else
      carried("modes", "width, sign and loop type");
    if (static_cast<int16_t>(h.scaleFactor) == 1024) {
      carried("scale frequency", "not used at factor 1024");
      carried("scale factor", "one semitone per key, as every sampler plays a WAV");
    } else {
      lost("scale frequency", "a WAV sample has no key tracking");
      lost("scale factor", "a WAV sample has no key tracking");
    }
    if (std::all_of(w.reserved.begin(), w.reserved.end(), [](uint8_t c) { return c == 0; }))
      carried("reserved", "all zero");
    else
      lost("reserved", "holds bytes no target keeps");
    out.push_back(std::move(rep));
  }
  return out;
}

}  // namespace inst
