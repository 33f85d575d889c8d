#include "card/envelope.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace gus {
namespace {

constexpr double kMinRamp = 0.02;              // seconds: no stage after the attack is quicker
constexpr double kControlStep = 44.0 / 44100;  // seconds: how often TiMidity++ moves the level
constexpr double kNever = std::numeric_limits<double>::infinity();  // a rate that is no time

}  // namespace

double EnvelopeLevelsPerSecond(uint8_t rate) {
  return (rate & 0x3F) * std::pow(8.0, 3 - (rate >> 6)) / 8192.0 * 44100.0;
}

Envelope::Envelope(const EnvelopeStages& stages) : stages_(stages) {
  Next();
}

double Envelope::Amplitude() const {
  if (ended_) return 0;
  if (stage_ >= 3) return scaleAmp_ * std::exp2(6.0 * (vol_ / scaleVol_ - 1.0));
  const double index = std::min(1023.0, 4.0 * vol_);
  if (stage_ == 0) return index / 1023.0;
  return std::exp2(6.0 * (index / 1023.0 - 1.0));
}

void Envelope::Release() {
  if (ended_ || stage_ >= 3) return;
  holding_ = false;
  released_ = true;
  stage_ = 2;
  Next();
}

void Envelope::Step(double seconds) {
  if (ended_ || holding_ || rate_ == 0) return;
  vol_ += rate_ * seconds;
  if ((rate_ > 0 && vol_ >= target_) || (rate_ < 0 && vol_ <= target_)) {
    vol_ = target_;
    Next();
  }
  if (stage_ >= 3 && vol_ <= 0) ended_ = true;
}

void Envelope::Next() {
  for (;;) {
    const int s = stage_ + 1;
    if (s == 3 && !released_) {
      holding_ = true;  // the key is down: the level holds after the third stage
      return;
    }
    if (s > 5) {
      ended_ = true;
      return;
    }
    const double amp = Amplitude();
    stage_ = s;
    const double offset = stages_.offsets[static_cast<size_t>(s)];
    if (s >= 3) released_ = true;
    if (vol_ == offset || (s >= 3 && vol_ < offset)) continue;
    const double distance = std::abs(offset - vol_);
    // No stage after the attack moves faster than over 20 ms (against pops); a release stage's
    // rate is then scaled by the level it starts from over the first target, so a release from
    // a low level is slow even where its stored rate is the fastest.
    double rate = EnvelopeLevelsPerSecond(stages_.rates[static_cast<size_t>(s)]);
    if (s > 0) rate = std::min(rate, distance / kMinRamp);
    if (s >= 3) {
      const double first = stages_.offsets[0];
      rate = first > 0 ? rate * vol_ / first : kNever;
      scaleAmp_ = amp;
      scaleVol_ = vol_;
    }
    // A stage takes one control step at the least.
    const double seconds = rate > 0 ? std::max(distance / rate, kControlStep)
                                    : std::numeric_limits<double>::infinity();
    target_ = offset;
    rate_ = std::isinf(seconds) ? 0 : (offset - vol_) / seconds;
    return;
  }
}

}  // namespace gus
