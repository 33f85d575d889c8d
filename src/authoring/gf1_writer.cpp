#include "authoring/gf1_writer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <stdexcept>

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
// TiMidity++ stretches every stage after the attack to at least 20 ms.
constexpr double kMinStage = 0.02;
// An envelope with a release this long lets a one-shot play to its end.
constexpr double kPlayOut = 20.0;
// A one-shot with an envelope ends in a loop of silence, so that the players keep the
// envelope (they take it out of an unlooped waveform) and the note still ends at its release.
constexpr uint32_t kSilentTail = 16, kSilentLoop = 8;
constexpr size_t kMaxWaves = 255;  // the layer header counts them in a byte

constexpr std::array<uint8_t, 12> kMagic{'G', 'F', '1', 'P', 'A', 'T', 'C', 'H', '1', '1', '0', 0};
constexpr std::array<uint8_t, 10> kId{'I', 'D', '#', '0', '0', '0', '0', '0', '2', 0};

class Bytes {
 public:
  void U8(uint32_t v) { b_.push_back(static_cast<uint8_t>(v)); }
  void U16(uint32_t v) {
    U8(v & 0xFF);
    U8(v >> 8);
  }
  void U32(uint32_t v) {
    U16(v & 0xFFFF);
    U16(v >> 16);
  }
  void Text(const std::string& s, size_t width) {
    for (size_t i = 0; i < width; ++i) U8(i < s.size() ? static_cast<uint8_t>(s[i]) : 0);
  }
  template <size_t N>
  void Raw(const std::array<uint8_t, N>& a) {
    b_.insert(b_.end(), a.begin(), a.end());
  }
  void Zeros(size_t n) { b_.insert(b_.end(), n, 0); }
  size_t Size() const { return b_.size(); }
  void Expect(size_t from, size_t n) const {
    if (b_.size() - from != n) throw std::logic_error("GF1 record size");
  }
  std::vector<uint8_t>& Take() { return b_; }

 private:
  std::vector<uint8_t> b_;
};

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

struct Wave {
  WaveHeader h;
  std::vector<int16_t> pcm;
  inst::WaveReport report;
  int lokey = 0;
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
    for (int inc : {static_cast<int>(std::floor(v / step)), static_cast<int>(std::ceil(v / step))}) {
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

uint8_t BalanceOf(double pan) {
  const double target = 64 + std::clamp(pan, -100.0, 100.0) * 0.63;
  uint8_t best = 7;
  for (int b = 0; b < 16; ++b)
    if (std::abs(TimidityPan(b) - target) < std::abs(TimidityPan(best) - target))
      best = static_cast<uint8_t>(b);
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
    const int drop = std::clamp(
        static_cast<int>(std::ceil(env.hold * RateLevelsPerSecond(0xC1) - 1e-9)), 1, 8);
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
  // attack's, and falls 36 dB over the stage's way to level 0, where the voice ends; so the
  // slope is the sampler's 96 dB per release time from any level.
  const double release = std::max(env.release, kMinStage);
  g.offsets[3] = 0;
  g.rates[3] = EnvelopeRate(kPeak * kFullScaleDb / (kTableDb * release));
  if (release * kTableDb / kFullScaleDb > kPeak / RateLevelsPerSecond(0xC1))
    g.lost.push_back("release " + Fmt("%.1f s", env.release) + " longer than the slowest stage");
  // Stages 4 and 5 find the level already at 0.
  g.offsets[4] = g.offsets[5] = 0;
  g.rates[4] = g.rates[5] = 0x3F;
  return g;
}

Gf1Patch BuildGf1(const inst::Instrument& in, const Gf1Options& o) {
  Gf1Patch out;
  std::vector<size_t> order(in.regions.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&in](size_t a, size_t b) {
    return in.regions[a].lokey < in.regions[b].lokey;
  });
  std::vector<Wave> waves;
  for (size_t ri : order) {
    const inst::Region& r = in.regions[ri];
    if (r.sample < 0 || static_cast<size_t>(r.sample) >= in.samples.size()) continue;
    const inst::Sample& s = in.samples[static_cast<size_t>(r.sample)];
    const std::string which = "region " + std::to_string(ri + 1) + " (keys " +
                              std::to_string(r.lokey) + "-" + std::to_string(r.hikey) + ")";
    if (s.pcm.size() < 2 || s.rate == 0) {
      out.notes.push_back(which + ": its sample has no data or no rate; not written");
      continue;
    }
    if (waves.size() == kMaxWaves) {
      out.notes.push_back(which + " and the regions after it: a patch holds 255 waveforms");
      break;
    }
    Wave w;
    w.lokey = r.lokey;
    w.report.wave = static_cast<int>(waves.size() + 1);
    auto carried = [&w](const std::string& f, const std::string& how) {
      w.report.fields.push_back({f, true, how});
    };
    auto lost = [&w](const std::string& f, const std::string& why) {
      w.report.fields.push_back({f, false, why});
    };
    WaveHeader& h = w.h;
    const std::string nm = Printable(s.name, 7);
    std::copy(nm.begin(), nm.end(), h.name.begin());

    // Data: 16-bit signed at the sample's own rate; the region's gain scales it.
    w.pcm = s.pcm;
    uint32_t rate = s.rate;
    uint32_t ls = s.loopStart, le = s.loopEnd;
    while (rate > 65535) {
      // The rate field is 16 bits wide: halve the rate and the data with it.
      std::vector<int16_t> half(w.pcm.size() / 2);
      for (size_t i = 0; i < half.size(); ++i)
        half[i] = static_cast<int16_t>((w.pcm[2 * i] + w.pcm[2 * i + 1]) / 2);
      w.pcm = std::move(half);
      rate /= 2;
      ls /= 2;
      le /= 2;
      out.notes.push_back(which + ": " + std::to_string(s.rate) + " Hz above the 65,535 Hz " +
                          "the rate field holds; written at " + std::to_string(rate) + " Hz");
    }
    h.sampleRate = static_cast<uint16_t>(rate);
    carried("sample rate", std::to_string(rate) + " Hz");
    if (r.gainDb < 0) {
      const double g = std::pow(10.0, r.gainDb / 20.0);
      for (int16_t& v : w.pcm) v = static_cast<int16_t>(std::lround(v * g));
      carried("gain", Fmt("%.1f dB in the sample data", r.gainDb));
    } else if (r.gainDb > 0) {
      lost("gain", Fmt("+%.1f dB: the data is not amplified", r.gainDb));
    } else {
      carried("gain", "0 dB");
    }

    // Pitch: key tracking as the scale factor centred on the root key, the tune in the root
    // frequency, so that every key plays at root + tune + keytrack x (key - root) cents.
    const int rootKey = std::clamp(r.rootKey, 0, 127);
    h.scaleFactor = static_cast<uint16_t>(std::clamp(
        static_cast<int>(std::lround(r.keytrack * 1024.0 / 100.0)), 0, 2048 * 8));
    h.scaleFrequency = static_cast<int16_t>(rootKey);
    const double root = TableFrequency(rootKey) * std::pow(2.0, -r.tune / 1200.0);
    h.rootFrequency = static_cast<uint32_t>(std::clamp(std::lround(root), 1L, 2147483647L));
    carried("root key", std::to_string(rootKey) + Fmt(", tune %+.2f cents", r.tune) +
                            " in the root frequency");
    if (r.keytrack == 100)
      carried("key tracking", "100 cents per key");
    else
      carried("key tracking", std::to_string(r.keytrack) + " cents per key: scale factor " +
                                  std::to_string(h.scaleFactor) + " at key " +
                                  std::to_string(rootKey));
    // Key range: the frequencies TiMidity++ asks of this waveform for its keys.
    uint32_t lo = UINT32_MAX, hi = 0;
    for (int k = std::clamp(r.lokey, 0, 127); k <= std::clamp(r.hikey, 0, 127); ++k) {
      const auto f = static_cast<uint32_t>(inst::KeyFrequency(h, k));
      lo = std::min(lo, f);
      hi = std::max(hi, f);
    }
    if (lo > hi) lo = hi = h.rootFrequency;
    h.lowFrequency = lo;
    h.highFrequency = hi;
    carried("key range", std::to_string(r.lokey) + "-" + std::to_string(r.hikey));

    // Loop and envelope. The players keep an envelope only on a looped waveform, and loop a
    // waveform with an envelope through its release; one without loops until the release.
    const bool trivialEnv = r.env.attack <= 0.002 && r.env.hold < kMinStage &&
                            (r.env.sustainDb <= 0.07 || r.env.decay <= 0) &&
                            r.env.release >= kPlayOut;
    bool envelope = !trivialEnv;
    const auto frames = static_cast<uint32_t>(w.pcm.size());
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
        carried("loop mode", envelope ? "loop continuous" : "loop continuous, no envelope");
      if (r.loop == LoopMode::Continuous && !envelope) {
        envelope = true;  // without an envelope the loop would end at the release
      }
      carried("loop", std::to_string(ls) + "-" + std::to_string(le) + " frames");
    } else {
      if (r.loop != LoopMode::None)
        lost("loop", "the loop " + std::to_string(ls) + "-" + std::to_string(le) +
                         " lies outside the sample's " + std::to_string(frames) + " frames");
      else
        carried("loop", "none");
      if (envelope) {
        w.pcm.insert(w.pcm.end(), kSilentTail, 0);
        ls = frames + kSilentTail - kSilentLoop;
        le = frames + kSilentTail;
        h.modes = inst::kWaveLooped | inst::kWaveSustain;
        carried("loop mode", "one shot, ending in a loop of silence that keeps the envelope");
      } else {
        carried("loop mode", "one shot");
      }
    }
    if (h.modes & inst::kWaveLooped) {
      h.loopStart = ls * 2;
      h.loopEnd = le * 2;
    }
    h.modes |= inst::kWave16Bit;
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
    if (r.tremolo.On()) {
      h.tremoloRate = static_cast<uint8_t>(std::clamp(std::lround(r.tremolo.hz * 38), 1L, 255L));
      h.tremoloDepth = static_cast<uint8_t>(std::clamp(
          std::lround((std::pow(10.0, std::abs(r.tremolo.depth) / 20.0) - 1) * 1024), 1L, 255L));
      h.tremoloSweep =
          static_cast<uint8_t>(std::clamp(std::lround(r.tremolo.fade * 38), 0L, 255L));
      carried("tremolo", Fmt("%.2f Hz", r.tremolo.hz) + Fmt(", %.2f dB", r.tremolo.depth));
    }
    if (r.vibrato.On()) {
      h.vibratoRate = static_cast<uint8_t>(std::clamp(std::lround(r.vibrato.hz * 38), 1L, 255L));
      const long depth = std::lround(std::abs(r.vibrato.depth) * 64 / 100);
      h.vibratoDepth = static_cast<uint8_t>(std::clamp(depth, 1L, 255L));
      h.vibratoSweep =
          static_cast<uint8_t>(std::clamp(std::lround(r.vibrato.fade * 38), 0L, 255L));
      if (depth > 255)
        lost("vibrato", Fmt("%.0f cents deeper than the 398 the depth holds", r.vibrato.depth));
      else
        carried("vibrato", Fmt("%.2f Hz", r.vibrato.hz) + Fmt(", %.1f cents", r.vibrato.depth));
    }
    h.size = static_cast<uint32_t>(w.pcm.size() * 2);
    waves.push_back(std::move(w));
  }
  if (waves.empty()) {
    out.error = "no region can be written";
    return out;
  }

  uint32_t dataBytes = 0;
  for (const Wave& w : waves) dataBytes += w.h.size;
  const auto layerSize = static_cast<uint32_t>(dataBytes + waves.size() * 96);
  Bytes b;
  // Patch header, 129 bytes.
  b.Raw(kMagic);
  b.Raw(kId);
  b.Text(Printable(o.description.empty() ? in.name : o.description, 60), 60);
  b.U8(1);   // instruments
  b.U8(14);  // voices
  b.U8(0);   // channels
  b.U16(static_cast<uint32_t>(waves.size()));
  b.U16(127);  // master volume
  b.U32(dataBytes);
  b.Zeros(36);
  b.Expect(0, 129);
  // Instrument header, 63 bytes: its size counts its own header, the layer's and the waveforms.
  b.U16(0);
  b.Text(Printable(in.name, 16), 16);
  b.U32(layerSize + 63 + 47);
  b.U8(1);
  b.Zeros(40);
  b.Expect(129, 63);
  // Layer header, 47 bytes: its size counts the waveforms with their headers.
  b.U8(0);
  b.U8(0);
  b.U32(layerSize);
  b.U8(static_cast<uint32_t>(waves.size()));
  b.Zeros(40);
  b.Expect(192, 47);
  for (const Wave& w : waves) {
    const WaveHeader& h = w.h;
    const size_t at = b.Size();
    b.Raw(h.name);
    b.U8(h.fractions);
    b.U32(h.size);
    b.U32(h.loopStart);
    b.U32(h.loopEnd);
    b.U16(h.sampleRate);
    b.U32(h.lowFrequency);
    b.U32(h.highFrequency);
    b.U32(h.rootFrequency);
    b.U16(static_cast<uint16_t>(h.tune));
    b.U8(h.balance);
    b.Raw(h.envelopeRates);
    b.Raw(h.envelopeOffsets);
    b.U8(h.tremoloSweep);
    b.U8(h.tremoloRate);
    b.U8(h.tremoloDepth);
    b.U8(h.vibratoSweep);
    b.U8(h.vibratoRate);
    b.U8(h.vibratoDepth);
    b.U8(h.modes);
    b.U16(static_cast<uint16_t>(h.scaleFrequency));
    b.U16(h.scaleFactor);
    b.Zeros(36);
    b.Expect(at, 96);
    for (int16_t v : w.pcm) b.U16(static_cast<uint16_t>(v));
    out.report.push_back(w.report);
  }
  out.bytes = std::move(b.Take());
  return out;
}

}  // namespace authoring
