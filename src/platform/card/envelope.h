// The six-stage volume envelope of a GF1 waveform as TiMidity++ runs it: the card's voices play
// it, and the tracker instruments fit their point envelopes to it, so both sound the one model.
#pragma once

#include <array>
#include <cstdint>

namespace gus {

// A waveform's six envelope rates and levels as its wave header stores them: a rate is a 6-bit
// increment and a 2-bit range, a level 0-255. Stages 0-2 run while the key is held (then the
// level holds), 3-5 after the release; the voice ends when a release stage reaches level 0 or
// the stages run out.
struct EnvelopeStages {
  std::array<uint8_t, 6> rates{}, offsets{};
};

// One voice's envelope, stepped through time. Levels are the card's 0-255; the attack reads a
// linear table, the later held stages an exponential one of 36 dB, and each release stage falls
// 36 dB over its whole way to 0 from the amplitude it starts at.
class Envelope {
 public:
  explicit Envelope(const EnvelopeStages& stages);

  bool Ended() const { return ended_; }
  // The key is held and the held stages are done: the level stays until Release.
  bool Holding() const { return holding_; }
  // 0..1.
  double Amplitude() const;
  // The key is let go: the release stages start from the level reached.
  void Release();
  void Step(double seconds);

 private:
  void Next();

  EnvelopeStages stages_;
  int stage_ = -1;
  double vol_ = 0, target_ = 0, rate_ = 0;
  double scaleAmp_ = 1, scaleVol_ = 1;
  bool holding_ = false, ended_ = false, released_ = false;
};

// Levels per second of an envelope rate byte: an increment i of range r moves i x 8^(3 - r) /
// 8192 levels a sample at 44,100 Hz.
double EnvelopeLevelsPerSecond(uint8_t rate);

}  // namespace gus
