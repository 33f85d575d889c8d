#include "tracker/envelope.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "card/envelope.h"

namespace tracker {
namespace {

constexpr double kStep = 0.0005;           // seconds a simulation step
constexpr double kLongest = 30.0;          // seconds simulated at most
constexpr double kSlowHold = 2.0;          // a decay longer than this is let go before it ends
constexpr double kCloseEnough = 0.5 / 64;  // half a step of the tracker's level

// The envelope as the card's voices play it.
gus::Envelope Voice(const inst::WaveHeader& h) {
  return gus::Envelope(gus::EnvelopeStages{h.envelopeRates, h.envelopeOffsets});
}

// Per tick, the mean amplitude over the tick centred on it.
std::vector<double> Ticks(const std::vector<double>& steps) {
  const auto per = static_cast<size_t>(std::lround(kTickSeconds / kStep));
  std::vector<double> out;
  for (size_t centre = 0; centre < steps.size(); centre += per) {
    const size_t lo = centre >= per / 2 ? centre - per / 2 : 0;
    const size_t hi = std::min(steps.size(), centre + per / 2);
    double sum = 0;
    for (size_t i = lo; i < hi; ++i) sum += steps[i];
    out.push_back(hi > lo ? sum / static_cast<double>(hi - lo) : 0);
  }
  return out;
}

std::string Fmt(const char* format, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, v);
  return buf;
}

// The ticks of `curve` to keep as points: `fixed` always, then the tick farthest from the
// line through its neighbours, until `budget` points or every tick is near enough.
std::vector<size_t> Simplify(const std::vector<double>& curve, std::vector<size_t> fixed,
                             size_t budget) {
  std::sort(fixed.begin(), fixed.end());
  fixed.erase(std::unique(fixed.begin(), fixed.end()), fixed.end());
  while (fixed.size() < budget) {
    double worst = kCloseEnough;
    size_t at = 0;
    for (size_t k = 0; k + 1 < fixed.size(); ++k) {
      const size_t a = fixed[k], b = fixed[k + 1];
      for (size_t t = a + 1; t < b; ++t) {
        const double line = curve[a] + (curve[b] - curve[a]) * static_cast<double>(t - a) /
                                           static_cast<double>(b - a);
        const double err = std::abs(curve[t] - line);
        if (err > worst) {
          worst = err;
          at = t;
        }
      }
    }
    if (at == 0) break;
    fixed.insert(std::upper_bound(fixed.begin(), fixed.end(), at), at);
  }
  return fixed;
}

int Level(double amp) {
  return std::clamp(static_cast<int>(std::lround(amp * 64)), 0, 64);
}

}  // namespace

std::vector<double> EnvelopeAmplitude(const inst::WaveHeader& h, double releaseAt, double seconds) {
  gus::Envelope v = Voice(h);
  std::vector<double> steps;
  const auto n = static_cast<size_t>(seconds / kStep);
  for (size_t i = 0; i < n; ++i) {
    if (static_cast<double>(i) * kStep >= releaseAt) v.Release();
    steps.push_back(v.Amplitude());
    v.Step(kStep);
  }
  return Ticks(steps);
}

PlayedEnvelope PlayEnvelope(const inst::WaveHeader& h) {
  PlayedEnvelope p;
  {
    gus::Envelope v = Voice(h);
    double t = 0;
    while (!v.Holding() && !v.Ended() && t < kLongest) {
      v.Step(kStep);
      t += kStep;
    }
    p.holds = v.Holding() || v.Ended();
    p.holdSeconds = t;
  }
  const double releaseAt = std::min(p.holdSeconds, kSlowHold);
  const std::vector<double> all = EnvelopeAmplitude(h, releaseAt, releaseAt + kLongest);
  const auto held = static_cast<size_t>(std::lround(releaseAt / kTickSeconds));
  if (p.holds && p.holdSeconds <= kSlowHold) {
    p.held.assign(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(held + 1));
  } else {
    const std::vector<double> h2 = EnvelopeAmplitude(h, kLongest + 1, p.holdSeconds + kTickSeconds);
    p.held = h2;
  }
  // The release, until the voice has ended.
  size_t end = all.size();
  while (end > held + 1 && all[end - 1] <= 0) --end;
  p.release.assign(all.begin() + static_cast<std::ptrdiff_t>(held),
                   all.begin() + static_cast<std::ptrdiff_t>(std::min(all.size(), end + 1)));
  return p;
}

TrackerEnvelope FitEnvelope(const PlayedEnvelope& played, int maxPoints, std::string& how) {
  TrackerEnvelope e;
  const size_t budget = static_cast<size_t>(std::max(3, maxPoints));
  const bool slow = !played.holds || played.holdSeconds > kSlowHold;
  std::vector<double> curve = played.held;
  if (curve.empty()) curve.push_back(0);
  const size_t sustain = curve.size() - 1;
  if (!slow) {
    // The release follows the held level; the voice ends silent.
    for (size_t i = 1; i < played.release.size(); ++i) curve.push_back(played.release[i]);
    curve.push_back(0);
    const std::vector<size_t> keep = Simplify(curve, {0, sustain, curve.size() - 1}, budget);
    for (size_t t : keep) {
      if (t == sustain) e.sustain = static_cast<int>(e.points.size());
      e.points.push_back({static_cast<int>(t), Level(curve[t])});
    }
    how = std::to_string(e.points.size()) + " points over " +
          Fmt("%.2f s", static_cast<double>(curve.size() - 1) * kTickSeconds) + ", held at " +
          Fmt("%.2f s", static_cast<double>(sustain) * kTickSeconds) + ", released over " +
          Fmt("%.2f s", static_cast<double>(curve.size() - 1 - sustain) * kTickSeconds);
    return e;
  }
  // A decay still under way when the key is let go: the held part as points, the release as
  // the linear fade nearest to the played one.
  const std::vector<size_t> keep = Simplify(curve, {0, sustain}, budget - 1);
  for (size_t t : keep) {
    if (t == sustain) e.sustain = static_cast<int>(e.points.size());
    e.points.push_back({static_cast<int>(t), Level(curve[t])});
  }
  // One more point past the sustain, so that the end of the envelope is never reached while
  // the key is held (a player may start its fade there).
  e.points.push_back({static_cast<int>(sustain + 1), e.points.back().level});
  const std::vector<double>& r = played.release;
  const double r0 = r.empty() || r[0] <= 0 ? 1 : r[0];
  double best = 1e300;
  int bestTicks = 1;
  for (int ticks = 1; ticks <= 4096; ticks += ticks < 64 ? 1 : ticks / 32) {
    double err = 0;
    for (size_t t = 0; t < std::max<size_t>(r.size(), static_cast<size_t>(ticks)); ++t) {
      const double want = t < r.size() ? r[t] / r0 : 0;
      const double got = std::max(0.0, 1.0 - static_cast<double>(t) / ticks);
      err += (want - got) * (want - got);
    }
    if (err < best) {
      best = err;
      bestTicks = ticks;
    }
  }
  e.fadeoutTicks = bestTicks;
  how = std::to_string(e.points.size()) + " points over " +
        Fmt("%.2f s", static_cast<double>(sustain) * kTickSeconds) +
        (played.holds ? "" : " (the decay never ends)") + ", the release a fadeout of " +
        Fmt("%.2f s", bestTicks * kTickSeconds);
  return e;
}

}  // namespace tracker
