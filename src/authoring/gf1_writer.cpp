#include "authoring/gf1_writer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <span>

#include "authoring/audio.h"
#include "instrument/body.h"
#include "instrument/pcm_bytes.h"
#include "patch/format.h"

namespace authoring {
namespace {

using inst::LoopMode;
using inst::WaveHeader;

// Levels of the card's envelope scale: TiMidity++ reads level L as index 4L of a table of
// 2^(6 (i / 1023 - 1)), so a level is 36.12 dB / 255.75 after the attack; the attack itself
// ramps the amplitude linearly.
constexpr double kTableDb = 36.123599;  // 20 log10(2^6)
constexpr double kLevelDb = kTableDb * 4.0 / 1023.0;
constexpr int kPeak = 255;
// The sampler's decay and release times are those of a 96 dB fall (FluidSynth's 960 cB).
constexpr double kFullScaleDb = 96.0;
// Where the sampler's release meets the end of TiMidity++'s (the instrument model's fit).
constexpr double kReleaseMatchDb = 40.0;
// TiMidity++ stretches every stage after the attack to at least 20 ms.
constexpr double kMinStage = 0.02;
// The players keep an envelope whose last level is below this, and the seconds a note is
// usually held.
constexpr int kEnvelopeKept = 100;
constexpr double kHeldNote = 3.0;
// An envelope with a release this long lets a one-shot play to its end.
constexpr double kPlayOut = 20.0;
// A one-shot with an envelope ends in a loop of silence, so that the players keep the
// envelope (they take it out of an unlooped waveform) and the note still ends at its release.
constexpr uint32_t kSilentTail = 16, kSilentLoop = 8;
constexpr size_t kMaxWaves = 255;  // the layer header counts them in a byte

// Silence before the data stands for an envelope's delay up to this long; a shorter delay than
// the other is not heard (a SoundFont's default is 1 ms).
constexpr double kMaxDelay = 10.0, kShortestDelay = 0.002;

void Append(std::vector<uint8_t>& out, std::span<const uint8_t> bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

std::string Printable(const std::string& s, size_t n) {
  std::string out;
  for (char c : s) {
    if (out.size() == n) break;
    if (c >= 0x20 && c < 0x7F) out += c;
  }
  return out;
}

std::string Fmt(const char* format, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, v);
  return buf;
}

int TimidityPan(int balance) {
  return ((balance - (balance < 8 ? 7 : 8)) * 63) / 7 + 64;
}

// The key frequencies TiMidity++ uses, before any scaling (milli-Hz, rounded as it keeps them).
uint32_t TableFrequency(int key) {
  return static_cast<uint32_t>(440.0 * std::pow(2.0, (key - 69) / 12.0) * 1000 + 0.5);
}

// A waveform's data as it is written: `lead` frames of silence, the frames (the sample's own
// unless they had to change), scaled by `gain`, then `tail` frames of silence.
struct Wave {
  WaveHeader h;
  std::vector<int16_t> own;       // the frames where they differ from the sample's
  const int16_t* data = nullptr;  // the frames: `own`, or the sample's
  size_t count = 0;
  uint32_t lead = 0, tail = 0;
  double gain = 1;
  bool eightBit = false;
  void Own() {
    if (data == own.data() && count == own.size()) return;
    own.assign(data, data + count);
    data = own.data();
  }
  WaveTerms report;
  int region = 0;
};

}  // namespace

double RateLevelsPerSecond(uint8_t rate) {
  const int range = rate >> 6;
  const int inc = rate & 0x3F;
  return inc * std::pow(8.0, 3 - range) / 8192.0 * 44100.0;
}

uint8_t EnvelopeRate(double v) {
  uint8_t best = 0xC1;  // the slowest rate that moves
  double bestErr = 1e300;
  if (!(v > 0)) return best;
  for (int range = 0; range < 4; ++range) {
    const double step = RateLevelsPerSecond(static_cast<uint8_t>(range << 6 | 1));
    for (int inc :
         {static_cast<int>(std::floor(v / step)), static_cast<int>(std::ceil(v / step))}) {
      inc = std::clamp(inc, 1, 63);
      const auto r = static_cast<uint8_t>(range << 6 | inc);
      const double err = std::abs(std::log(RateLevelsPerSecond(r) / v));
      if (err < bestErr) {
        bestErr = err;
        best = r;
      }
    }
  }
  return best;
}

// The balance whose position TiMidity++ plays at the region's sine-law pan.
uint8_t BalanceOf(double pan) {
  auto off = [pan](int b) { return std::abs(inst::SinePan(TimidityPan(b)) - pan); };
  uint8_t best = 7;
  for (int b = 0; b < 16; ++b)
    if (off(b) < off(best)) best = static_cast<uint8_t>(b);
  return best;
}

Gf1Envelope EnvelopeOf(const inst::Envelope& env) {
  Gf1Envelope g;
  // Stage 0, the attack: a linear ramp of the amplitude to the peak, as the sampler's.
  g.offsets[0] = kPeak;
  g.rates[0] = env.attack > 0 ? EnvelopeRate(kPeak / env.attack) : 0x3F;
  if (env.attack > kPeak / RateLevelsPerSecond(0xC1))
    g.lost.push_back("attack " + Fmt("%.1f s", env.attack) + " longer than the slowest stage");
  int level = kPeak;
  // Stage 1, the hold: a fall of a few levels (0.14 dB each) over the hold time.
  if (env.hold >= kMinStage) {
    const int drop =
        std::clamp(static_cast<int>(std::ceil(env.hold * RateLevelsPerSecond(0xC1) - 1e-9)), 1, 8);
    level -= drop;
    g.offsets[1] = static_cast<uint8_t>(level);
    g.rates[1] = EnvelopeRate(drop / env.hold);
  } else {
    if (env.hold > 0) g.lost.push_back("hold " + Fmt("%.3f s", env.hold) + " under 20 ms");
    g.offsets[1] = static_cast<uint8_t>(level);
    g.rates[1] = 0x3F;
  }
  // Stage 2, the decay: linear in dB to the sustain level, at the sampler's slope.
  const double sustainDb = std::max(0.0, env.sustainDb);
  int sustain = static_cast<int>(std::lround(kPeak - sustainDb / kLevelDb));
  if (sustain < 0) {
    g.lost.push_back("sustain " + Fmt("-%.1f dB", sustainDb) +
                     " held at -36 dB, the lowest level the envelope holds");
    sustain = 0;
  }
  if (sustain < level && env.decay > 0) {
    g.offsets[2] = static_cast<uint8_t>(sustain);
    g.rates[2] = EnvelopeRate(kFullScaleDb / env.decay / kLevelDb);
  } else {
    if (sustain < level) sustain = level;  // no decay time: the sustain is the level reached
    g.offsets[2] = static_cast<uint8_t>(level);
    g.rates[2] = 0x3F;
  }
  // Stage 3, the release: TiMidity++ scales its rate by the level it starts from over the
  // attack's, and falls 36 dB over the stage's way to level 0, where the voice ends; the
  // sampler's one slope of 96 dB per release time is 40 dB down when it does, from any level.
  // But the stage is held to 20 ms before that scaling: let go at a low level (as the note
  // held the usual 3 s has reached), no release is shorter than 20 ms x 255 over the level, and
  // one far shorter than that is nearer to the voice ending at once: release stages that stay
  // at that level (below 100, or the players take the envelope out).
  const double decayed = g.offsets[2] < level
                             ? level - RateLevelsPerSecond(g.rates[2]) *
                                           std::max(0.0, kHeldNote - env.attack - env.hold)
                             : level;
  const int held = static_cast<int>(std::lround(std::max<double>(g.offsets[2], decayed)));
  const double shortest = kMinStage * kPeak / std::max(1, held) * kFullScaleDb / kReleaseMatchDb;
  const double release = std::max(env.release, kMinStage);
  g.offsets[3] =
      env.release < shortest / 2 && held < kEnvelopeKept ? static_cast<uint8_t>(held) : 0;
  g.rates[3] = EnvelopeRate(kPeak * kFullScaleDb / (kReleaseMatchDb * release));
  if (release * kReleaseMatchDb / kFullScaleDb > kPeak / RateLevelsPerSecond(0xC1))
    g.lost.push_back("release " + Fmt("%.1f s", env.release) + " longer than the slowest stage");
  // Stages 4 and 5 find the level already where stage 3 left it.
  g.offsets[4] = g.offsets[5] = g.offsets[3];
  g.rates[4] = g.rates[5] = 0x3F;
  return g;
}

Gf1Patch BuildGf1(const inst::Instrument& in, const Gf1Options& o) {
  Gf1Patch out;
  std::vector<size_t> order(in.regions.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // By key; among regions of the same keys the one heard first leads, since WildMidi plays only
  // the first waveform that holds a key.
  std::stable_sort(order.begin(), order.end(), [&in](size_t a, size_t b) {
    const inst::Region &x = in.regions[a], &y = in.regions[b];
    if (x.lokey != y.lokey) return x.lokey < y.lokey;
    return x.env.delay + x.env.attack < y.env.delay + y.env.attack;
  });
  std::vector<Wave> waves;
  for (size_t ri : order) {
    const inst::Region& r = in.regions[ri];
    if (r.sample < 0 || static_cast<size_t>(r.sample) >= in.samples.size()) continue;
    const inst::Sample& s = in.samples[static_cast<size_t>(r.sample)];
    const std::string which = "region " + std::to_string(ri + 1) + " (keys " +
                              std::to_string(r.lokey) + "-" + std::to_string(r.hikey) + ")";
    if (inst::FrameCount(s) < 2 || s.rate == 0) {
      out.notes.push_back(which + ": its sample has no data or no rate; not written");
      continue;
    }
    if (waves.size() == kMaxWaves) {
      out.notes.push_back(which + " and the regions after it: a patch holds 255 waveforms");
      break;
    }
    Wave w;
    w.region = static_cast<int>(ri);
    w.report.wave = static_cast<int>(waves.size() + 1);
    auto carried = [&w](const std::string& f, const std::string& how) {
      w.report.terms.push_back({f, true, how});
    };
    auto lost = [&w](const std::string& f, const std::string& why) {
      w.report.terms.push_back({f, false, why});
    };
    WaveHeader& h = w.h;
    const std::string nm = Printable(s.name, 7);
    std::copy(nm.begin(), nm.end(), h.name.begin());

    // Data: signed, at the sample's own rate; the region's gain scales it.
    if (s.pcm.empty()) {
      w.own = inst::AllFrames(s);
      w.data = w.own.data();
      w.count = w.own.size();
    } else {
      w.data = s.pcm.data();
      w.count = s.pcm.size();
    }
    uint32_t rate = s.rate;
    uint32_t ls = s.loopStart, le = s.loopEnd;
    double fs = s.loopStartFraction, fe = s.loopEndFraction;
    while (rate > 65535) {
      // The rate field is 16 bits wide: halve the rate and the data with it.
      std::vector<int16_t> half(w.count / 2);
      for (size_t i = 0; i < half.size(); ++i)
        half[i] = static_cast<int16_t>((w.data[2 * i] + w.data[2 * i + 1]) / 2);
      w.own = std::move(half);
      w.data = w.own.data();
      w.count = w.own.size();
      rate /= 2;
      fs = (ls % 2 + fs) / 2;
      fe = (le % 2 + fe) / 2;
      ls /= 2;
      le /= 2;
      out.notes.push_back(which + ": " + std::to_string(s.rate) + " Hz above the 65,535 Hz " +
                          "the rate field holds; written at " + std::to_string(rate) + " Hz");
    }
    h.sampleRate = static_cast<uint16_t>(rate);
    carried("sample rate", std::to_string(rate) + " Hz");
    if (r.gainDb < 0) {
      w.gain = std::pow(10.0, r.gainDb / 20.0);
      carried("gain", Fmt("%.1f dB in the sample data", r.gainDb));
    } else if (r.gainDb > 0) {
      lost("gain", Fmt("+%.1f dB: the data is not amplified", r.gainDb));
    } else {
      carried("gain", "0 dB");
    }
    // Data stored with 8 bits stays 8-bit: the high bytes hold all of it.
    w.eightBit = s.sourceBits <= 8 && std::all_of(w.data, w.data + w.count, [&w](int16_t v) {
                   return (static_cast<uint16_t>(RoundEven(v * w.gain)) & 0xFF) == 0;
                 });
    // An envelope's delay: silence before the data.
    if (r.env.delay >= kShortestDelay) {
      const auto n = static_cast<uint32_t>(std::lround(std::min(r.env.delay, kMaxDelay) * rate));
      w.lead = n;
      ls += n;
      le += n;
      if (r.env.delay > kMaxDelay)
        lost("delay", Fmt("%.1f s, longer than the 10 s of silence written", r.env.delay));
      else
        carried("delay", std::to_string(n) + " frames of silence before the data");
    }

    // Pitch: key tracking as the scale factor centred on the root key, the tune in the root
    // frequency, so that every key plays at root + tune + keytrack x (key - root) cents.
    const int rootKey = std::clamp(r.rootKey, 0, 127);
    h.scaleFactor = static_cast<uint16_t>(
        std::clamp(static_cast<int>(std::lround(r.keytrack * 1024.0 / 100.0)), 0, 2048 * 8));
    h.scaleFrequency = static_cast<int16_t>(rootKey);
    const double root = TableFrequency(rootKey) * std::pow(2.0, -r.tune / 1200.0);
    h.rootFrequency = static_cast<uint32_t>(std::clamp(std::lround(root), 1L, 2147483647L));
    carried("root key",
            std::to_string(rootKey) + Fmt(", tune %+.2f cents", r.tune) + " in the root frequency");
    if (r.keytrack == 100)
      carried("key tracking", "100 cents per key");
    else
      carried("key tracking", std::to_string(r.keytrack) + " cents per key: scale factor " +
                                  std::to_string(h.scaleFactor) + " at key " +
                                  std::to_string(rootKey));
    // Key range: the frequencies TiMidity++ asks of this waveform for its keys, widened by half
    // a key each side (the neighbouring keys' frequencies stay outside), so that no rounding of
    // a player's own puts a key out of its waveform.
    const int lok = std::clamp(r.lokey, 0, 127), hik = std::clamp(r.hikey, lok, 127);
    uint32_t lo = UINT32_MAX, hi = 0;
    for (int k = lok; k <= hik; ++k) {
      const auto f = static_cast<uint32_t>(inst::KeyFrequency(h, k));
      lo = std::min(lo, f);
      hi = std::max(hi, f);
    }
    // The half-way points keep a margin of a few millionths, so that they also name the key
    // they belong to (the check's names of the range).
    auto between = [](uint32_t a, uint32_t b, double side) {
      return static_cast<uint32_t>(std::sqrt(static_cast<double>(a) * b) * (1 + side * 4e-6) +
                                   side);
    };
    if (r.keytrack > 0) {
      lo = lok > 0 ? between(lo, static_cast<uint32_t>(inst::KeyFrequency(h, lok - 1)), 1) : 0;
      hi = hik < 127 ? between(hi, static_cast<uint32_t>(inst::KeyFrequency(h, hik + 1)), -1)
                     : hi + hi / 32;
    }
    h.lowFrequency = lo;
    h.highFrequency = hi;
    carried("key range", std::to_string(r.lokey) + "-" + std::to_string(r.hikey));
    if (r.lovel > 1 || r.hivel < 127)
      lost("velocity range", std::to_string(r.lovel) + "-" + std::to_string(r.hivel) +
                                 ": a patch plays every velocity");

    // Loop and envelope. The players keep an envelope only on a looped waveform, and loop a
    // waveform with an envelope through its release; one without loops until the release.
    const bool trivialEnv = r.env.attack <= 0.002 && r.env.hold < kMinStage &&
                            (r.env.sustainDb <= 0.07 || r.env.decay <= 0) &&
                            (r.env.release >= kPlayOut || r.endsInLoop);
    bool envelope = !trivialEnv || r.loop == LoopMode::Continuous;
    const auto frames = static_cast<uint32_t>(w.lead + w.count);
    const bool loopOk = s.looped && ls < le && le <= frames;
    if (r.loop != LoopMode::None && loopOk) {
      h.modes = inst::kWaveLooped | inst::kWaveSustain;
      if (r.loop == LoopMode::UntilRelease && envelope)
        lost("loop mode",
             "loop until release: the loop goes on through the release envelope and the data "
             "after it is not played");
      else if (r.loop == LoopMode::UntilRelease)
        carried("loop mode", "loop until release, then the rest of the data");
      else
        carried("loop mode", "loop continuous");
      if (s.shape == inst::LoopShape::Alternating) {
        h.modes |= inst::kWaveBidirectional;
        carried("loop shape", "bidirectional");
      } else if (s.shape == inst::LoopShape::Backward) {
        w.Own();
        std::reverse(w.own.begin() + (ls - w.lead), w.own.begin() + (le - w.lead));
        lost("loop shape", "backward: written forward over the loop's data reversed");
      }
      // Loop fractions in sixteenths; a fraction that rounds to a whole frame moves the point.
      auto sixteenths = [](uint32_t& at, double f) {
        auto n = static_cast<uint32_t>(std::lround(std::clamp(f, 0.0, 1.0) * 16));
        if (n == 16) {
          ++at;
          n = 0;
        }
        return n;
      };
      uint32_t fsn = sixteenths(ls, fs), fen = sixteenths(le, fe);
      if (le > frames) {
        le = frames;
        fen = 0;
      }
      h.fractions = static_cast<uint8_t>(fsn | fen << 4);
      carried("loop",
              std::to_string(ls) + "-" + std::to_string(le) + " frames" +
                  (h.fractions ? Fmt(", fractions %.4f", fsn / 16.0) + Fmt(" and %.4f", fen / 16.0)
                               : ""));
    } else {
      if (r.loop != LoopMode::None)
        lost("loop", "the loop " + std::to_string(ls) + "-" + std::to_string(le) +
                         " lies outside the sample's " + std::to_string(frames) + " frames");
      else
        carried("loop", "none");
      if (envelope) {
        w.tail = kSilentTail;
        ls = frames + kSilentTail - kSilentLoop;
        le = frames + kSilentTail;
        h.modes = inst::kWaveLooped | inst::kWaveSustain;
        carried("loop mode", "one shot, ending in a loop of silence that keeps the envelope");
      } else {
        carried("loop mode", "one shot");
      }
    }
    const uint32_t width = w.eightBit ? 1 : 2;
    if (h.modes & inst::kWaveLooped) {
      h.loopStart = ls * width;
      h.loopEnd = le * width;
    }
    if (!w.eightBit) h.modes |= inst::kWave16Bit;
    if (envelope) {
      h.modes |= inst::kWaveEnvelope;
      const Gf1Envelope e = EnvelopeOf(r.env);
      h.envelopeRates = e.rates;
      h.envelopeOffsets = e.offsets;
      carried("attack", Fmt("%.3f s", r.env.attack));
      carried("hold", Fmt("%.3f s", r.env.hold));
      carried("decay", Fmt("%.3f s", r.env.decay) + Fmt(" to -%.1f dB", r.env.sustainDb));
      carried("release", Fmt("%.3f s", r.env.release));
      for (const std::string& l : e.lost) lost("envelope", l);
    } else {
      // The stages a player without the envelope bit ignores: a plain hold and end.
      h.envelopeRates = {0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F};
      h.envelopeOffsets = {kPeak, kPeak, kPeak, 0, 0, 0};
      carried("release", "the data plays out");
    }

    h.balance = BalanceOf(r.pan);
    carried("pan", Fmt("%+.0f", r.pan) + " as balance " + std::to_string(h.balance));
    // An LFO's delay has no field: the sweep, which ramps the depth up from 0, stands for it
    // as a ramp twice as long (the same mean depth over the delay).
    auto sweep = [&](const inst::Lfo& l, const char* what) {
      const double t = l.fade + 2 * l.delay;
      if (t > 255 / 38.0) lost(what, Fmt("its delay and fade (%.1f s) past the 6.7 s sweep", t));
      return static_cast<uint8_t>(std::clamp(std::lround(t * 38), 0L, 255L));
    };
    if (r.tremolo.On()) {
      h.tremoloRate = static_cast<uint8_t>(std::clamp(std::lround(r.tremolo.hz * 38), 1L, 255L));
      // The inverse of inst::TremoloDb: the amplitude swings by 1 +- x for a swing of twice
      // the depth in dB.
      const double ratio = std::pow(10.0, std::abs(r.tremolo.depth) / 10.0);
      h.tremoloDepth =
          static_cast<uint8_t>(std::clamp(std::lround((ratio - 1) / (ratio + 1) * 1024), 1L, 255L));
      h.tremoloSweep = sweep(r.tremolo, "tremolo");
      carried("tremolo", Fmt("%.2f Hz", r.tremolo.hz) + Fmt(", %.2f dB", r.tremolo.depth));
    }
    if (r.vibrato.On()) {
      h.vibratoRate = static_cast<uint8_t>(std::clamp(std::lround(r.vibrato.hz * 38), 1L, 255L));
      const long depth = std::lround(std::abs(r.vibrato.depth) * 64 / 100);
      h.vibratoDepth = static_cast<uint8_t>(std::clamp(depth, 1L, 255L));
      h.vibratoSweep = sweep(r.vibrato, "vibrato");
      if (depth > 255)
        lost("vibrato", Fmt("%.0f cents deeper than the 398 the depth holds", r.vibrato.depth));
      else
        carried("vibrato", Fmt("%.2f Hz", r.vibrato.hz) + Fmt(", %.1f cents", r.vibrato.depth));
    }
    h.size = static_cast<uint32_t>((w.lead + w.count + w.tail) * width);
    waves.push_back(std::move(w));
  }
  if (waves.empty()) {
    out.error = "no region can be written";
    return out;
  }

  uint32_t dataBytes = 0;
  for (const Wave& w : waves) dataBytes += w.h.size;
  const auto layerSize =
      static_cast<uint32_t>(dataBytes + waves.size() * patchfile::kWaveHeaderSize);
  patchfile::PatchHeader ph;
  ph.magic = patchfile::kMagic110;
  ph.id = patchfile::TextField<10>(patchfile::kPatchId);
  ph.description =
      patchfile::TextField<60>(Printable(o.description.empty() ? in.name : o.description, 60));
  ph.instruments = 1;
  ph.voices = 14;
  ph.waveforms = static_cast<uint16_t>(waves.size());
  ph.masterVolume = 127;
  ph.dataSize = dataBytes;
  patchfile::InstrumentHeader ih;
  ih.name = patchfile::TextField<16>(Printable(in.name, 16));
  // The instrument's size counts its own header, the layer's and the waveforms; the layer's
  // the waveforms with their headers.
  ih.size = layerSize + patchfile::kInstrumentHeaderSize + patchfile::kLayerHeaderSize;
  ih.layers = 1;
  patchfile::LayerHeader lh;
  lh.size = layerSize;
  lh.waveforms = static_cast<uint8_t>(waves.size());
  std::vector<uint8_t> bytes;
  bytes.reserve(patchfile::kFirstWaveHeaderAt + layerSize);
  Append(bytes, patchfile::EncodePatchHeader(ph));
  Append(bytes, patchfile::EncodeInstrumentHeader(ih));
  Append(bytes, patchfile::EncodeLayerHeader(lh));
  std::vector<int16_t> block;
  for (const Wave& w : waves) {
    Append(bytes, patchfile::EncodeWaveHeader(w.h));
    const size_t width = w.eightBit ? 1 : 2;
    size_t at = bytes.size() + w.lead * width;  // the silence before: the zeros of the resize
    bytes.resize(bytes.size() + w.h.size);
    // In blocks, scaled where the region's gain asks it.
    for (size_t i = 0; i < w.count; i += inst::kBlockFrames) {
      const size_t n = std::min(inst::kBlockFrames, w.count - i);
      const int16_t* frames = w.data + i;
      if (w.gain != 1) {
        block.resize(n);
        ScaleFrames(frames, block.data(), n, w.gain);
        frames = block.data();
      }
      if (w.eightBit) {
        for (size_t k = 0; k < n; ++k)
          bytes[at + k] = static_cast<uint8_t>(static_cast<uint16_t>(frames[k]) >> 8);
      } else {
        inst::BytesFromPcm16(frames, bytes.data() + at, n);
      }
      at += n * width;
    }
    out.report.push_back(w.report);
    out.regionOfWave.push_back(w.region);
  }
  out.bytes = std::move(bytes);
  return out;
}

}  // namespace authoring
