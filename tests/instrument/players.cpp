#include "instrument/players.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <numeric>

namespace players {

namespace {

void Var(std::vector<uint8_t>& t, uint32_t v) {
  uint8_t buf[5];
  int n = 0;
  buf[n++] = v & 0x7F;
  while ((v >>= 7) != 0) buf[n++] = static_cast<uint8_t>(0x80 | (v & 0x7F));
  while (n > 0) t.push_back(buf[--n]);
}

std::string Q(const std::string& s) {
  return "'" + s + "'";
}

}  // namespace

void WriteNoteMidi(const std::string& path, int program, int key, double hold, double tail,
                   bool drum) {
  // 480 ticks per quarter at 120 bpm: 960 ticks a second.
  const uint8_t ch = drum ? 9 : 0;
  std::vector<uint8_t> t;
  Var(t, 0);
  t.insert(t.end(), {static_cast<uint8_t>(0xC0 | ch), static_cast<uint8_t>(program)});
  Var(t, 0);
  t.insert(t.end(), {static_cast<uint8_t>(0x90 | ch), static_cast<uint8_t>(key), 127});
  Var(t, static_cast<uint32_t>(hold * 960));
  t.insert(t.end(), {static_cast<uint8_t>(0x80 | ch), static_cast<uint8_t>(key), 0});
  // A harmless controller ends the tail: TiMidity++ stops a few seconds after the last note
  // event, whatever the end of the track says.
  Var(t, static_cast<uint32_t>(tail * 960));
  t.insert(t.end(), {static_cast<uint8_t>(0xB0 | ch), 121, 0});
  Var(t, 0);
  t.insert(t.end(), {0xFF, 0x2F, 0x00});
  std::vector<uint8_t> f = {'M', 'T', 'h', 'd',  0,    0,   0,   6,   0,
                            0,   0,   1,   0x01, 0xE0, 'M', 'T', 'r', 'k'};
  const auto n = static_cast<uint32_t>(t.size());
  f.insert(f.end(), {static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16),
                     static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
  f.insert(f.end(), t.begin(), t.end());
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(f.data()), static_cast<std::streamsize>(f.size()));
}

void WriteNotesMidi(const std::string& path, const std::vector<TimedNote>& notes) {
  // Events at absolute ticks (960 a second), then sorted into one track.
  struct Event {
    uint32_t tick;
    int order;
    std::vector<uint8_t> bytes;
  };
  std::vector<Event> ev;
  auto tick = [](double s) { return static_cast<uint32_t>(std::lround(s * 960)); };
  int n = 0;
  for (const TimedNote& x : notes) {
    const auto ch = static_cast<uint8_t>(x.drum ? 9 : 0);
    const auto key = static_cast<uint8_t>(x.key), vel = static_cast<uint8_t>(x.velocity);
    ev.push_back(
        {tick(x.start), n++, {static_cast<uint8_t>(0xC0 | ch), static_cast<uint8_t>(x.program)}});
    ev.push_back({tick(x.start), n++, {static_cast<uint8_t>(0x90 | ch), key, vel}});
    ev.push_back({tick(x.start + x.hold), n++, {static_cast<uint8_t>(0x80 | ch), key, 0}});
    ev.push_back({tick(x.end), n++, {static_cast<uint8_t>(0xB0 | ch), 120, 0}});
  }
  std::stable_sort(ev.begin(), ev.end(), [](const Event& a, const Event& b) {
    return a.tick != b.tick ? a.tick < b.tick : a.order < b.order;
  });
  std::vector<uint8_t> t;
  uint32_t at = 0;
  for (const Event& e : ev) {
    Var(t, e.tick - at);
    at = e.tick;
    t.insert(t.end(), e.bytes.begin(), e.bytes.end());
  }
  Var(t, 960);
  t.insert(t.end(), {0xFF, 0x2F, 0x00});
  std::vector<uint8_t> f = {'M', 'T', 'h', 'd',  0,    0,   0,   6,   0,
                            0,   0,   1,   0x01, 0xE0, 'M', 'T', 'r', 'k'};
  const auto len = static_cast<uint32_t>(t.size());
  f.insert(f.end(), {static_cast<uint8_t>(len >> 24), static_cast<uint8_t>(len >> 16),
                     static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len)});
  f.insert(f.end(), t.begin(), t.end());
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(f.data()), static_cast<std::streamsize>(f.size()));
}

bool ReadWav(const std::string& path, Audio& out) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (b.size() < 12) return false;
  auto u16 = [&b](size_t p) { return static_cast<uint32_t>(b[p] | b[p + 1] << 8); };
  auto u32 = [&](size_t p) { return u16(p) | u16(p + 2) << 16; };
  size_t p = 12;
  int channels = 0, bits = 0;
  out = Audio{};
  while (p + 8 <= b.size()) {
    const std::string id(b.begin() + static_cast<std::ptrdiff_t>(p),
                         b.begin() + static_cast<std::ptrdiff_t>(p + 4));
    size_t size = u32(p + 4);
    if (id == "data" && (size == 0 || size == 0xFFFFFFFF || p + 8 + size > b.size()))
      size = b.size() - p - 8;
    if (id == "fmt ") {
      channels = static_cast<int>(u16(p + 10));
      out.rate = static_cast<int>(u32(p + 12));
      bits = static_cast<int>(u16(p + 22));
    } else if (id == "data" && bits == 16 && channels > 0) {
      const size_t frames = size / (2 * static_cast<size_t>(channels));
      out.mono.resize(frames);
      if (channels == 2) {
        out.left.resize(frames);
        out.right.resize(frames);
      }
      for (size_t i = 0; i < frames; ++i) {
        double s = 0;
        for (int c = 0; c < channels; ++c) {
          const double v =
              static_cast<int16_t>(
                  u16(p + 8 + (i * static_cast<size_t>(channels) + static_cast<size_t>(c)) * 2)) /
              32768.0;
          s += v;
          if (channels == 2) (c == 0 ? out.left : out.right)[i] = v;
        }
        out.mono[i] = s / channels;
      }
      return true;
    }
    p += 8 + size + (size & 1);
  }
  return false;
}

bool RenderTimidity(const std::string& patch, const std::string& midi, const std::string& wav,
                    bool drum) {
  const std::string cfg = wav + ".cfg";
  std::ofstream(cfg) << (drum ? "drumset 0\n" : "bank 0\n") << (drum ? "60 " : "0 ") << patch
                     << "\n";
  // The drum file's own key is not known here; the callers map the drum as key 60.
  const bool ok = RenderTimidityConfig(cfg, midi, wav, true);
  std::remove(cfg.c_str());
  return ok;
}

bool RenderTimidityConfig(const std::string& cfg, const std::string& midi, const std::string& wav,
                          bool stereo, bool resampleCache) {
  const auto [st, out] =
      Sh("timidity -c " + Q(cfg) +
         " -A100 -EFreverb=0 -EFchorus=0 -EFdelay=0 --preserve-silence -s 44100 " +
         (resampleCache ? "" : "--cache-size=0 ") + (stereo ? "-OwS" : "-OwM") + " -o " + Q(wav) +
         " " + Q(midi));
  return st == 0;
}

bool RenderFluid(const std::string& sf2, const std::string& midi, const std::string& wav) {
  const auto [st, out] =
      Sh("fluidsynth -ni -R 0 -C 0 -g 1 -r 44100 -F " + Q(wav) + " " + Q(sf2) + " " + Q(midi));
  return st == 0;
}

bool RenderWildMidi(const std::string& cfg, const std::string& midi, const std::string& wav) {
  const auto [st, out] = Sh("wildmidi -c " + Q(cfg) + " -r 44100 -o " + Q(wav) + " " + Q(midi));
  return st == 0;
}

namespace {

// A pitch track swinging by more cents than this holds a vibrato.
constexpr double kVibratoSwing = 4;
// The most a vibrato moves the pitch between neighbouring frames, 5 ms apart, in cents (25
// cents at 7 Hz move it by 5.5).
constexpr double kSmoothStep = 10;
// How far a frame's period may stray from the typical one under a vibrato (about 26 cents).
constexpr double kVibratoSearch = 0.015;

// Normalised autocorrelation of the span at each lag of [minLag, maxLag]; the best lag refined
// by a parabola through its neighbours.
double BestLag(const Audio& a, size_t lo, size_t n, size_t minLag, size_t maxLag,
               double* peak = nullptr) {
  std::vector<double> r(maxLag + 2, -2.0);
  for (size_t lag = minLag - 1; lag <= maxLag + 1; ++lag) {
    double s = 0, e0 = 0, e1 = 0;
    for (size_t i = 0; i < n; ++i) {
      const double x = a.mono[lo + i], y = a.mono[lo + i + lag];
      s += x * y;
      e0 += x * x;
      e1 += y * y;
    }
    r[lag] = s / std::sqrt(e0 * e1 + 1e-30);
  }
  size_t best = minLag;
  for (size_t lag = minLag; lag <= maxLag; ++lag)
    if (r[lag] > r[best]) best = lag;
  const double y0 = r[best - 1], y1 = r[best], y2 = r[best + 1];
  const double den = y0 - 2 * y1 + y2;
  if (peak) *peak = y1;
  // The parabola's vertex lies within a lag of the best one, unless the three are (nearly) on
  // a line, as over a near-silent span.
  const double shift = den != 0 ? 0.5 * (y0 - y2) / den : 0;
  return static_cast<double>(best) + (std::abs(shift) <= 1 ? shift : 0);
}

// The period in samples over the span, found within `tolerance` of `period`, then refined by
// the lag of a whole number of periods near `lagSeconds`: the longer lag makes the estimate
// finer. 0 when the span is too short.
double PeriodOf(const Audio& a, size_t lo, size_t hi, double period, double tolerance,
                double lagSeconds, double* clarity) {
  const auto maxLag1 = static_cast<size_t>(std::ceil(period * (1 + tolerance)));
  const auto minLag1 =
      std::max<size_t>(2, static_cast<size_t>(std::floor(period * (1 - tolerance))));
  const double periods = std::max(1.0, std::round(lagSeconds * a.rate / period));
  const auto maxLagM = static_cast<size_t>(std::ceil(period * (1 + tolerance) * periods + period));
  if (lo + maxLagM + 64 >= hi) return 0;
  const size_t n = hi - lo - maxLagM - 2;
  const double p1 = BestLag(a, lo, n, minLag1, maxLag1, clarity);
  // A flat peak (silence) refines to nowhere: no period then.
  if (!(p1 >= static_cast<double>(minLag1) - 1 && p1 <= static_cast<double>(maxLag1) + 1)) return 0;
  const double target = p1 * periods;
  const auto minLag = static_cast<size_t>(std::max(2.0, std::floor(target - 0.4 * p1)));
  const auto maxLag = static_cast<size_t>(std::ceil(target + 0.4 * p1));
  return BestLag(a, lo, n, minLag, maxLag) / periods;
}

// The mean of `cents` over the whole cycles between its first and last upward crossing of its
// own mean, each crossing armed by a dip below the mean by a quarter of the swing; false when
// the track holds no whole cycle.
bool WholeCycleMean(const std::vector<double>& cents, double& mean) {
  if (cents.size() < 8) return false;
  const double m =
      std::accumulate(cents.begin(), cents.end(), 0.0) / static_cast<double>(cents.size());
  const auto [mn, mx] = std::minmax_element(cents.begin(), cents.end());
  const double dip = (*mx - *mn) / 4;
  size_t first = 0, last = 0;
  bool armed = false, seen = false;
  for (size_t i = 1; i < cents.size(); ++i) {
    if (cents[i] < m - dip) armed = true;
    if (armed && cents[i - 1] < m && cents[i] >= m) {
      armed = false;
      if (!seen) first = i;
      seen = true;
      last = i;
    }
  }
  if (!seen || last == first) return false;
  mean = std::accumulate(cents.begin() + static_cast<std::ptrdiff_t>(first),
                         cents.begin() + static_cast<std::ptrdiff_t>(last), 0.0) /
         static_cast<double>(last - first);
  return true;
}

}  // namespace

Track PitchTrack(const Audio& a, double expected, double from, double to, double tolerance,
                 double swing) {
  Track t;
  t.hop = 0.005;
  const auto lo = static_cast<size_t>(std::max(0.0, from) * a.rate);
  const size_t hi = std::min(static_cast<size_t>(std::max(0.0, to) * a.rate), a.mono.size());
  if (expected <= 0 || hi <= lo) return t;
  // The frames' single periods come first, searched near the expected one; their median then
  // narrows each frame's search, so that no frame locks onto another partial.
  const double period = a.rate / expected;
  const auto frame = static_cast<size_t>(std::max(0.05 * a.rate, 4 * period));
  const auto hop = static_cast<size_t>(t.hop * a.rate);
  t.start = (static_cast<double>(lo) + static_cast<double>(frame) / 2) / a.rate;
  const auto minLag1 =
      std::max<size_t>(2, static_cast<size_t>(std::floor(period * (1 - tolerance))));
  const auto maxLag1 = static_cast<size_t>(std::ceil(period * (1 + tolerance)));
  std::vector<double> singles;
  for (size_t f = lo; f + frame + maxLag1 + 2 <= hi; f += hop)
    singles.push_back(BestLag(a, f, frame, minLag1, maxLag1));
  if (singles.empty()) return t;
  std::nth_element(singles.begin(),
                   singles.begin() + static_cast<std::ptrdiff_t>(singles.size() / 2),
                   singles.end());
  const double typical = singles[singles.size() / 2];
  // A lag of so many periods that a vibrato (of up to `swing` cents) moves its peak by less
  // than half a period.
  const double search = std::max(kVibratoSearch, std::exp2(std::abs(swing) / 1200) - 1);
  const double periods = std::clamp(std::round(0.025 * a.rate / typical), 1.0,
                                    std::max(1.0, std::floor(0.3 / search)));
  const auto minLag = static_cast<size_t>(std::max(2.0, std::floor((periods - 0.4) * typical)));
  const auto maxLag = static_cast<size_t>(std::ceil((periods + 0.4) * typical));
  for (size_t f = lo; f + frame + maxLag + 2 <= hi; f += hop)
    t.v.push_back(1200.0 * std::log2(period * periods / BestLag(a, f, frame, minLag, maxLag)));
  return t;
}

double Fundamental(const Audio& a, double expected, double from, double to, double tolerance,
                   double* clarity, double swing) {
  if (clarity) *clarity = 0;
  const auto lo = static_cast<size_t>(from * a.rate);
  const size_t hi = std::min(static_cast<size_t>(to * a.rate), a.mono.size());
  if (expected <= 0 || hi <= lo) return 0;
  const double steady = PeriodOf(a, lo, hi, a.rate / expected, tolerance, 0.025, clarity);
  if (steady <= 0) return 0;
  // A long lag over a vibrato measures the pitch by where the swing happens to sit in the
  // span. So the pitch is also tracked over short frames; when the track swings by more than a
  // few cents, the centre is its mean over whole cycles of the swing.
  const std::vector<double> cents = PitchTrack(a, expected, from, to, tolerance, swing).v;
  // A track that jumps between frames follows no vibrato (a recorded one that the frames
  // cannot hold, or partials trading places): the long lag then.
  bool smooth = cents.size() >= 8;
  for (size_t i = 1; smooth && i < cents.size(); ++i)
    smooth = std::abs(cents[i] - cents[i - 1]) <= kSmoothStep;
  if (smooth) {
    const auto [mn, mx] = std::minmax_element(cents.begin(), cents.end());
    if (*mx - *mn > kVibratoSwing) {
      // Without a whole cycle in the span, the track's plain mean.
      double mean = 0;
      if (!WholeCycleMean(cents, mean))
        mean = std::accumulate(cents.begin(), cents.end(), 0.0) / static_cast<double>(cents.size());
      return expected * std::pow(2.0, mean / 1200.0);
    }
  }
  return a.rate / steady;
}

Track LevelTrack(const Audio& a, double pitch, double from, double to) {
  Track t;
  t.hop = 0.005;
  // Windows of whole periods of the tone, about 20 ms, so that no part of a period ripples
  // the level.
  const double periods = std::max(1.0, std::round(0.02 * pitch));
  const auto w = static_cast<size_t>(std::lround(periods / pitch * a.rate));
  const auto hop = static_cast<size_t>(t.hop * a.rate);
  const auto lo = static_cast<size_t>(std::max(0.0, from) * a.rate);
  const size_t hi = std::min(static_cast<size_t>(std::max(0.0, to) * a.rate), a.mono.size());
  t.start = (static_cast<double>(lo) + static_cast<double>(w) / 2) / a.rate;
  for (size_t i = lo; w > 0 && i + w <= hi; i += hop) {
    double s = 0;
    for (size_t k = i; k < i + w; ++k) s += a.mono[k] * a.mono[k];
    t.v.push_back(10 * std::log10(s / static_cast<double>(w) + 1e-30));
  }
  return t;
}

namespace {

// The upward crossings of `level` between `lo` and `hi` (indices of the track), each armed by
// a dip below `level - dip`, at the fraction of a hop where the track crosses.
std::vector<double> UpwardCrossings(const std::vector<double>& v, size_t lo, size_t hi,
                                    double level, double dip) {
  std::vector<double> at;
  bool armed = false;
  for (size_t i = lo + 1; i < hi; ++i) {
    if (v[i] < level - dip) armed = true;
    if (armed && v[i - 1] < level && v[i] >= level) {
      armed = false;
      at.push_back(static_cast<double>(i - 1) + (level - v[i - 1]) / (v[i] - v[i - 1]));
    }
  }
  return at;
}

}  // namespace

Modulation MeasureModulation(const Track& t, double from, double to) {
  Modulation m;
  const auto index = [&t](double when) {
    return static_cast<size_t>(
        std::clamp((when - t.start) / t.hop, 0.0, static_cast<double>(t.v.size())));
  };
  const size_t lo = index(from), hi = index(to);
  if (hi < lo + 8) return m;
  const double mean = std::accumulate(t.v.begin() + static_cast<std::ptrdiff_t>(lo),
                                      t.v.begin() + static_cast<std::ptrdiff_t>(hi), 0.0) /
                      static_cast<double>(hi - lo);
  const auto [mn, mx] = std::minmax_element(t.v.begin() + static_cast<std::ptrdiff_t>(lo),
                                            t.v.begin() + static_cast<std::ptrdiff_t>(hi));
  const std::vector<double> up = UpwardCrossings(t.v, lo, hi, mean, (*mx - *mn) / 4);
  if (up.size() < 2) return m;
  // Over the whole cycles from the first crossing to the last.
  const auto first = static_cast<size_t>(std::ceil(up.front()));
  const auto last = static_cast<size_t>(std::floor(up.back()));
  double sum = 0;
  for (size_t i = first; i < last; ++i) sum += t.v[i];
  m.centre = sum / static_cast<double>(last - first);
  double squares = 0, low = t.v[first], high = t.v[first];
  for (size_t i = first; i < last; ++i) {
    squares += (t.v[i] - m.centre) * (t.v[i] - m.centre);
    low = std::min(low, t.v[i]);
    high = std::max(high, t.v[i]);
  }
  m.rms = std::sqrt(squares / static_cast<double>(last - first));
  m.peak = (high - low) / 2;
  m.hz = static_cast<double>(up.size() - 1) / ((up.back() - up.front()) * t.hop);
  return m;
}

double DepthReached(const Track& t, const Modulation& full, double fraction, double from) {
  if (full.hz <= 0 || full.rms <= 0) return -1;
  // The swing's mean distance from the centre over one cycle centred on each point of the
  // track: linear in the depth, so that a depth that steps in and one that ramps in reach half
  // at the step and at the middle of the ramp.
  const auto half = static_cast<size_t>(std::lround(0.5 / full.hz / t.hop));
  std::vector<double> mad;
  for (size_t i = half; i + half < t.v.size(); ++i) {
    double sum = 0;
    for (size_t k = i - half; k < i + half; ++k) sum += std::abs(t.v[k] - full.centre);
    mad.push_back(sum / static_cast<double>(2 * half));
  }
  if (mad.empty()) return -1;
  // The full depth's: the last cycle's.
  const double target = fraction * mad.back();
  for (size_t j = 0; j < mad.size(); ++j) {
    const double when = t.start + static_cast<double>(j + half) * t.hop;
    if (when - 0.5 / full.hz >= from && mad[j] >= target) return when;
  }
  return -1;
}

double DominantPitch(const Audio& a, double from, double to) {
  const auto lo = static_cast<size_t>(from * a.rate);
  const size_t hi = std::min(static_cast<size_t>(to * a.rate), a.mono.size());
  const auto minLag = static_cast<size_t>(a.rate / 2000), maxLag = static_cast<size_t>(a.rate / 30);
  const size_t n = std::min<size_t>(4096, hi > lo + maxLag ? hi - lo - maxLag : 0);
  if (n < 1024 || minLag < 2) return 0;
  std::vector<double> r(maxLag + 1, 0);
  for (size_t lag = minLag; lag <= maxLag; ++lag) {
    double s = 0, e0 = 0, e1 = 0;
    for (size_t i = 0; i < n; i += 2) {
      const double x = a.mono[lo + i], y = a.mono[lo + i + lag];
      s += x * y;
      e0 += x * x;
      e1 += y * y;
    }
    r[lag] = s / std::sqrt(e0 * e1 + 1e-30);
  }
  const double best = *std::max_element(r.begin() + static_cast<std::ptrdiff_t>(minLag), r.end());
  if (best < 0.5) return 0;
  for (size_t lag = minLag + 1; lag < maxLag; ++lag)
    if (r[lag] >= best - 0.02 && r[lag] >= r[lag - 1] && r[lag] >= r[lag + 1])
      return a.rate / static_cast<double>(lag);
  return 0;
}

namespace {

// In place, radix 2; the size is a power of two.
void Fft(std::vector<std::complex<double>>& x) {
  const size_t n = x.size();
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(x[i], x[j]);
  }
  for (size_t len = 2; len <= n; len <<= 1) {
    const double ang = -2 * M_PI / static_cast<double>(len);
    const std::complex<double> w(std::cos(ang), std::sin(ang));
    for (size_t i = 0; i < n; i += len) {
      std::complex<double> wk(1);
      for (size_t k = 0; k < len / 2; ++k) {
        const std::complex<double> u = x[i + k], v = x[i + k + len / 2] * wk;
        x[i + k] = u + v;
        x[i + k + len / 2] = u - v;
        wk *= w;
      }
    }
  }
}

// The level in dB of each bin of a Hann-windowed span, zero-padded fourfold so that a peak's
// parabola finds its frequency to a small part of a bin.
std::vector<double> SpectrumDb(const Audio& a, size_t lo, size_t n, size_t size) {
  std::vector<std::complex<double>> x(size);
  for (size_t i = 0; i < n; ++i)
    x[i] = a.mono[lo + i] *
           (0.5 - 0.5 * std::cos(2 * M_PI * static_cast<double>(i) / static_cast<double>(n - 1)));
  Fft(x);
  // dB of a partial's amplitude: the window's sum is n / 2, and a sine puts half its amplitude
  // in each half of the spectrum.
  const double scale = 4.0 / static_cast<double>(n);
  std::vector<double> db(size / 2);
  for (size_t k = 0; k < db.size(); ++k)
    db[k] = 10 * std::log10(std::norm(x[k]) * scale * scale + 1e-30);
  return db;
}

// A peak's bin refined by the parabola through its neighbours' levels.
double PeakBin(const std::vector<double>& db, size_t k) {
  const double y0 = db[k - 1], y1 = db[k], y2 = db[k + 1];
  const double den = y0 - 2 * y1 + y2;
  const double d = den < 0 ? 0.5 * (y0 - y2) / den : 0;
  return static_cast<double>(k) + std::clamp(d, -0.5, 0.5);
}

}  // namespace

Shift SpectralShift(const Audio& a, const Audio& b, double from, double to, double search) {
  Shift out;
  const auto lo = static_cast<size_t>(from * a.rate);
  const size_t hi = std::min({static_cast<size_t>(to * a.rate), a.mono.size(), b.mono.size()});
  if (a.rate != b.rate || hi < lo + 4096) return out;
  const size_t n = hi - lo;
  size_t size = 1;
  while (size < 4 * n) size <<= 1;
  const std::vector<double> da = SpectrumDb(a, lo, n, size), dbb = SpectrumDb(b, lo, n, size);
  const double hz = static_cast<double>(a.rate) / static_cast<double>(size);  // per bin
  // Partials from 25 Hz to 12 kHz, no more than 50 dB below the loudest.
  const auto k0 = static_cast<size_t>(25 / hz) + 2;
  const size_t k1 = std::min(da.size() - 2, static_cast<size_t>(12000 / hz));
  if (k1 <= k0) return out;
  const double topA = *std::max_element(da.begin() + static_cast<std::ptrdiff_t>(k0),
                                        da.begin() + static_cast<std::ptrdiff_t>(k1));
  const double topB = *std::max_element(dbb.begin() + static_cast<std::ptrdiff_t>(k0),
                                        dbb.begin() + static_cast<std::ptrdiff_t>(k1));
  // Renders that have faded below -80 dB in the span have no partials to compare.
  if (topA < -80 || topB < -80) return out;

  // The coarse shift: both spectra on a log-frequency axis of 2-cent steps, their levels above
  // a floor 60 dB below the loudest, correlated over every shift within the search.
  constexpr double kStep = 2;
  const double f0 = static_cast<double>(k0) * hz, f1 = static_cast<double>(k1) * hz;
  const auto points = static_cast<size_t>(1200 * std::log2(f1 / f0) / kStep);
  auto onLog = [&](const std::vector<double>& d, double top) {
    std::vector<double> v(points);
    for (size_t i = 0; i < points; ++i) {
      const double k = f0 * std::exp2(static_cast<double>(i) * kStep / 1200) / hz;
      const auto k_ = static_cast<size_t>(k);
      const double t = k - static_cast<double>(k_);
      v[i] = std::max(0.0, d[k_] * (1 - t) + d[k_ + 1] * t - (top - 60));
    }
    return v;
  };
  const std::vector<double> la = onLog(da, topA), lb = onLog(dbb, topB);
  const auto lags = static_cast<long>(search / kStep);
  long bestLag = 0;
  double best = -1;
  for (long lag = -lags; lag <= lags; ++lag) {
    double s = 0;
    for (size_t i = 0; i < points; ++i) {
      const long j = static_cast<long>(i) + lag;
      if (j >= 0 && j < static_cast<long>(points)) s += la[i] * lb[static_cast<size_t>(j)];
    }
    if (s > best) {
      best = s;
      bestLag = lag;
    }
  }
  const double coarse = std::exp2(static_cast<double>(bestLag) * kStep / 1200);

  // The fine shift: each of a's strongest partials against b's peak nearest the coarse shift's
  // place for it; the median of their ratios, weighted by their level.
  std::vector<std::pair<double, size_t>> peaks;  // level, bin
  for (size_t k = k0; k < k1; ++k)
    if (da[k] > topA - 50 && da[k] >= da[k - 1] && da[k] > da[k + 1]) peaks.push_back({da[k], k});
  std::sort(peaks.rbegin(), peaks.rend());
  // A partial's main lobe spans 8 bins each side (a Hann window, padded fourfold): a peak
  // within it is the same partial's.
  std::vector<size_t> taken;
  std::vector<std::pair<double, double>> found;  // cents, weight
  for (const auto& [level, k] : peaks) {
    if (taken.size() == 40) break;
    if (std::any_of(taken.begin(), taken.end(),
                    [k = k](size_t t) { return (k > t ? k - t : t - k) < 8; }))
      continue;
    taken.push_back(k);
    const double fa = PeakBin(da, k);
    const double target = fa * coarse;
    const auto c = static_cast<long>(std::lround(target));
    // Within twice the coarse step: further off lies another partial or a side lobe.
    const long w = std::max(4L, static_cast<long>(target * (std::exp2(2 * kStep / 1200) - 1)));
    long kb = -1;
    for (long j = std::max(1L, c - w); j <= std::min(static_cast<long>(dbb.size()) - 2, c + w); ++j)
      if (kb < 0 || dbb[static_cast<size_t>(j)] > dbb[static_cast<size_t>(kb)]) kb = j;
    if (kb < 0 || dbb[static_cast<size_t>(kb)] < topB - 60) continue;
    const auto kbs = static_cast<size_t>(kb);
    if (!(dbb[kbs] >= dbb[kbs - 1] && dbb[kbs] >= dbb[kbs + 1])) continue;  // on a slope
    found.push_back({1200 * std::log2(PeakBin(dbb, kbs) / fa), std::pow(10, level / 20)});
  }
  if (found.size() < 3) return out;
  auto weightedMedian = [](std::vector<std::pair<double, double>> v) {
    std::sort(v.begin(), v.end());
    double total = 0, run = 0;
    for (const auto& e : v) total += e.second;
    for (const auto& e : v)
      if ((run += e.second) >= total / 2) return e.first;
    return v.back().first;
  };
  out.cents = weightedMedian(found);
  std::vector<std::pair<double, double>> dev;
  for (const auto& [c, w] : found) dev.push_back({std::abs(c - out.cents), w});
  out.spread = weightedMedian(dev);
  double agreeing = 0, total = 0;
  for (const auto& [c, w] : found) {
    total += w;
    if (std::abs(c - out.cents) > 1) continue;
    ++out.partials;
    agreeing += w;
  }
  // Noise has peaks too, which line up by chance: a shift is found where partials that hold a
  // good part of the level agree on it.
  out.found = out.partials >= 3 && agreeing >= total / 3;
  return out;
}

double Rms(const Audio& a) {
  double sum = 0;
  for (double v : a.mono) sum += v * v;
  return a.mono.empty() ? 0 : std::sqrt(sum / static_cast<double>(a.mono.size()));
}

std::vector<double> RmsEnvelope(const Audio& a, double window) {
  const auto w = static_cast<size_t>(window * a.rate);
  std::vector<double> e;
  for (size_t i = 0; w > 0 && i + w <= a.mono.size(); i += w) {
    double s = 0;
    for (size_t k = i; k < i + w; ++k) s += a.mono[k] * a.mono[k];
    e.push_back(std::sqrt(s / static_cast<double>(w)));
  }
  return e;
}

std::vector<double> DbEnvelope(const Audio& a, double from, double to, double window,
                               double floorDb) {
  const auto w = static_cast<size_t>(window * a.rate);
  std::vector<double> e;
  const auto end = std::min(a.mono.size(), static_cast<size_t>(to * a.rate));
  for (size_t i = static_cast<size_t>(from * a.rate); w > 0 && i + w <= end; i += w) {
    double s = 0;
    for (size_t k = i; k < i + w; ++k) s += a.mono[k] * a.mono[k];
    e.push_back(10 * std::log10(s / static_cast<double>(w) + 1e-30));
  }
  const double peak = e.empty() ? 0 : *std::max_element(e.begin(), e.end());
  for (double& v : e) v = std::max(v, peak + floorDb);
  return e;
}

double Correlation(std::vector<double> a, std::vector<double> b) {
  const size_t n = std::min(a.size(), b.size());
  a.resize(n);
  b.resize(n);
  if (n < 2) return 0;
  const double ma = std::accumulate(a.begin(), a.end(), 0.0) / static_cast<double>(n);
  const double mb = std::accumulate(b.begin(), b.end(), 0.0) / static_cast<double>(n);
  double sab = 0, saa = 0, sbb = 0;
  for (size_t i = 0; i < n; ++i) {
    sab += (a[i] - ma) * (b[i] - mb);
    saa += (a[i] - ma) * (a[i] - ma);
    sbb += (b[i] - mb) * (b[i] - mb);
  }
  return saa * sbb > 0 ? sab / std::sqrt(saa * sbb) : 0;
}

double LongestSilence(const Audio& a, double from, double to) {
  const std::vector<double> e = RmsEnvelope(a, 0.01);
  const double peak = e.empty() ? 0 : *std::max_element(e.begin(), e.end());
  double run = 0, longest = 0;
  for (size_t i = static_cast<size_t>(from / 0.01);
       i < e.size() && i < static_cast<size_t>(to / 0.01); ++i) {
    if (e[i] < peak * 0.001) {
      run += 0.01;
      longest = std::max(longest, run);
    } else {
      run = 0;
    }
  }
  return longest;
}

namespace {

double Power(const std::vector<double>& v, int rate, double from, double to) {
  const auto lo = static_cast<size_t>(std::max(0.0, from) * rate);
  const size_t hi = std::min(v.size(), static_cast<size_t>(to * rate));
  double s = 0;
  for (size_t i = lo; i < hi; ++i) s += v[i] * v[i];
  return hi > lo ? s / static_cast<double>(hi - lo) : 0;
}

}  // namespace

double LevelDifferenceDb(const Audio& a, double from, double to) {
  const double l = Power(a.left, a.rate, from, to), r = Power(a.right, a.rate, from, to);
  return 10.0 * std::log10((l + 1e-20) / (r + 1e-20));
}

double LevelDb(const Audio& a, double from, double to) {
  return 10.0 * std::log10(Power(a.mono, a.rate, from, to) + 1e-20);
}

double ReleaseTime(const Audio& a, double noteOff, double dropDb) {
  const double before = Power(a.mono, a.rate, noteOff - 0.05, noteOff);
  if (before <= 0) return -1;
  constexpr double kWindow = 0.005;
  // A note let go far below its peak reaches the render's noise first: 60 dB below the peak
  // counts as gone.
  double peak = 0;
  for (double t = 0; t + kWindow <= noteOff; t += kWindow)
    peak = std::max(peak, Power(a.mono, a.rate, t, t + kWindow));
  const double floor = std::max(before * std::pow(10.0, -dropDb / 10.0), peak * 1e-6);
  for (double t = noteOff; t + kWindow <= static_cast<double>(a.mono.size()) / a.rate; t += kWindow)
    if (Power(a.mono, a.rate, t, t + kWindow) < floor) return t + kWindow / 2 - noteOff;
  return -1;
}

}  // namespace players

#include <filesystem>

#include "instrument/bank.h"
#include "instrument/instrument.h"
#include "instrument/outputs.h"

namespace players {

std::vector<std::pair<int, double>> ComparedKeys(const inst::Region& r, const inst::WaveHeader& h) {
  std::vector<int> keys = {r.lokey, std::clamp(r.rootKey, r.lokey, r.hikey), r.hikey};
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  std::vector<std::pair<int, double>> out;
  for (int key : keys) {
    const double hz = 440.0 * std::pow(2.0, (key - 69) / 12.0) *
                      std::pow(2.0, (key - h.scaleFrequency) *
                                        (static_cast<int16_t>(h.scaleFactor) - 1024) / 12288.0);
    if (hz >= 20 && hz <= 5000) out.emplace_back(key, hz);
  }
  return out;
}

// Below this normalised autocorrelation a render has no pitch to compare (noise, a bell's
// partials, a one-shot already faded).
constexpr double kPeriodic = 0.6;

PatchCompare ComparePatch(const std::string& patch, const std::string& dir) {
  PatchCompare pc;
  namespace fs = std::filesystem;
  fs::create_directories(dir);
  inst::PatchImage img;
  const std::string why = inst::LoadPatchImage(patch, img);
  if (!why.empty()) {
    pc.error = why;
    return pc;
  }
  const inst::Instrument in = inst::BuildInstrument(img);
  const std::string stem = fs::path(patch).stem().string();
  const auto files = inst::PlanInstrument(img, in, stem, inst::InstrumentKind::Sf2);
  const std::string werr = inst::WriteOutputs(dir, files, true);
  if (!werr.empty()) {
    pc.error = werr;
    return pc;
  }
  const std::string sf2 = (fs::path(dir) / (stem + ".sf2")).string();
  auto render = [&](int key, double hold, double tail, Audio& t, Audio& f) {
    const std::string base = (fs::path(dir) / (stem + "-" + std::to_string(key))).string();
    WriteNoteMidi(base + ".mid", 0, key, hold, tail);
    const bool ok = RenderTimidity(fs::absolute(patch).string(), base + ".mid", base + "-t.wav") &&
                    RenderFluid(sf2, base + ".mid", base + "-f.wav") &&
                    ReadWav(base + "-t.wav", t) && ReadWav(base + "-f.wav", f);
    for (const char* s : {".mid", "-t.wav", "-f.wav"}) fs::remove(base + s);
    return ok;
  };
  for (const inst::Region& r : in.regions) {
    const inst::Sample& s = in.samples[static_cast<size_t>(r.sample)];
    const inst::WaveHeader& h = img.waves[static_cast<size_t>(s.wave - 1)].h;
    for (const auto& [key, expected] : ComparedKeys(r, h)) {
      // A vibrato that sweeps in (TiMidity++) or starts late (the SoundFont's delay) is measured
      // once it is whole, over a longer note.
      const double from = r.vibrato.On() ? std::max(0.3, r.vibrato.fade + 0.4) : 0.3;
      const double to = from + 0.6 * (r.vibrato.On() ? 2 : 1);
      Audio t, f;
      if (!render(key, to + 0.1, 0.3, t, f)) {
        pc.error = "a player failed on key " + std::to_string(key);
        return pc;
      }
      NoteCompare nc;
      nc.wave = s.wave;
      nc.key = key;
      double ct = 0, cf = 0;
      // The tracks follow the vibrato's swing: the SoundFont's triangle peaks higher.
      const double swing = r.vibrato.On() ? 1.5 * std::abs(r.vibrato.depth) : 0;
      nc.timidityHz = Fundamental(t, expected, from, to, 0.08, &ct, swing);
      // The second render is measured near the first's pitch, so both pick the same period.
      nc.fluidHz =
          Fundamental(f, nc.timidityHz > 0 ? nc.timidityHz : expected, from, to, 0.03, &cf, swing);
      nc.periodic = std::min(ct, cf) >= kPeriodic;
      // A one-shot that is over before the span ends has no pitch there to compare.
      if (r.loop == inst::LoopMode::None && static_cast<double>(inst::FrameCount(s)) / s.rate /
                                                    (expected * 1000.0 / h.rootFrequency) <
                                                to)
        nc.periodic = false;
      nc.timidityPanDb = LevelDifferenceDb(t, 0.1, 0.9);
      nc.fluidPanDb = LevelDifferenceDb(f, 0.1, 0.9);
      nc.cents = nc.timidityHz > 0 && nc.fluidHz > 0
                     ? 1200.0 * std::log2(nc.fluidHz / nc.timidityHz)
                     : 1e9;
      pc.notes.push_back(nc);
    }
  }
  // The envelope of a 2 s held note and its release, on middle C when the patch plays it.
  int key = 60;
  bool covered = false;
  for (const inst::Region& r : in.regions) covered |= r.lokey <= 60 && 60 <= r.hikey;
  if (!covered && !in.regions.empty()) key = in.regions.front().rootKey;
  pc.envelopeKey = key;
  Audio t, f;
  if (!render(key, 2.0, 1.5, t, f)) {
    pc.error = "a player failed on the held note";
    return pc;
  }
  // The RMS envelope of a 2 s held note and its release, in 10 ms windows.
  pc.envelopeCorrelation = Correlation(RmsEnvelope(t, 0.01), RmsEnvelope(f, 0.01));

  for (const inst::Region& r : in.regions)
    if (r.lokey <= key && key <= r.hikey) pc.looped |= r.loop != inst::LoopMode::None;
  // A looped note held 3 s sounds all the while; then its release runs out.
  if (!render(key, 3.0, 8.0, t, f)) {
    pc.error = "a player failed on the long note";
    return pc;
  }
  pc.timiditySilence = LongestSilence(t, 0.05, 3.0);
  pc.fluidSilence = LongestSilence(f, 0.05, 3.0);
  pc.timidityRelease20 = ReleaseTime(t, 3.0, 20);
  pc.timidityRelease40 = ReleaseTime(t, 3.0, 40);
  pc.fluidRelease20 = ReleaseTime(f, 3.0, 20);
  pc.fluidRelease40 = ReleaseTime(f, 3.0, 40);
  return pc;
}

BankCompare CompareBank(const std::string& cfgPath, const std::string& dir) {
  namespace fs = std::filesystem;
  BankCompare bc;
  fs::create_directories(dir);
  inst::BankConfig cfg;
  if (std::string why = inst::ReadBankConfig(cfgPath, cfg); !why.empty()) {
    bc.error = why;
    return bc;
  }
  const std::string sf2 = (fs::path(dir) / "bank.sf2").string();
  const inst::BankResult r = inst::BuildBank(cfg, inst::InstrumentKind::Sf2, sf2);
  if (!r.failures.empty()) {
    bc.error = r.failures.front();
    return bc;
  }
  if (std::string why = inst::WriteOutputs(dir, r.files, true); !why.empty()) {
    bc.error = why;
    return bc;
  }
  for (const inst::BankEntry& e : cfg.entries) {
    if (e.bank != 0) continue;
    BankNote n;
    n.drum = e.drum;
    n.program = e.program;
    n.key = e.drum ? e.program : 60;
    const std::string base =
        (fs::path(dir) / ("n" + std::to_string(e.program) + (e.drum ? "d" : ""))).string();
    // 3 s, measured late: a vibrato's sweep is over by then.
    WriteNoteMidi(base + ".mid", e.drum ? 0 : e.program, n.key, 3.0, 0.3, e.drum);
    Audio t, f;
    if (!RenderTimidityConfig(cfgPath, base + ".mid", base + "-t.wav", true) ||
        !RenderFluid(sf2, base + ".mid", base + "-f.wav") || !ReadWav(base + "-t.wav", t) ||
        !ReadWav(base + "-f.wav", f)) {
      bc.error = "a player failed on program " + std::to_string(e.program);
      return bc;
    }
    double ct = 0, cf = 0;
    const double expected = 440.0 * std::pow(2.0, (n.key - 69) / 12.0);
    // The pitch of the TiMidity++ render near the key's; FluidSynth's near that.
    const double from = e.drum ? 0.3 : 1.5, to = e.drum ? 0.9 : 2.9;
    const double th = Fundamental(t, expected, from, to, 0.08, &ct);
    const double fh = th > 0 ? Fundamental(f, th, from, to, 0.03, &cf) : 0;
    n.periodic = std::min(ct, cf) >= kPeriodic && th > 0 && fh > 0;
    n.cents = n.periodic ? 1200.0 * std::log2(fh / th) : 0;
    n.timidityPanDb = LevelDifferenceDb(t, 0.1, 0.9);
    n.fluidPanDb = LevelDifferenceDb(f, 0.1, 0.9);
    n.timidityDb = LevelDb(t, 0.1, 0.9);
    n.fluidDb = LevelDb(f, 0.1, 0.9);
    bc.notes.push_back(n);
    for (const char* s : {".mid", "-t.wav", "-f.wav"}) fs::remove(base + s);
  }
  return bc;
}

}  // namespace players
