// The GF1 envelope as TiMidity++ runs it (card/envelope.h), and its fit to a tracker's point
// envelope.
#pragma once

#include <string>
#include <vector>

#include "instrument/patch_image.h"
#include "tracker/tracker.h"

namespace tracker {

// The amplitude (0..1) of one tick after another: while the key is held until the level holds
// (or the simulation's end), and after a release from there.
struct PlayedEnvelope {
  std::vector<double> held;
  bool holds = true;       // the held stages end within the simulated time
  double holdSeconds = 0;  // when they end
  std::vector<double> release;
};
PlayedEnvelope PlayEnvelope(const inst::WaveHeader& h);

// Amplitude per tick of a voice whose key is held for `releaseAt` seconds (the release ends
// it), `seconds` long in all.
std::vector<double> EnvelopeAmplitude(const inst::WaveHeader& h, double releaseAt, double seconds);

// The points (at most `maxPoints`) that follow the played envelope most closely, the sustain on
// the held level. A decay too slow to finish while a key is usually held leaves the release to
// the fadeout, which starts wherever the note is let go.
TrackerEnvelope FitEnvelope(const PlayedEnvelope& played, int maxPoints, std::string& how);

}  // namespace tracker
