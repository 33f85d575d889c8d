// The GF1 patch writer: a sampler instrument (regions of samples with pitch, loop, envelope,
// LFOs and pan) becomes one GF1PATCH110 file that TiMidity++ plays as FluidSynth plays the
// regions. Every choice of the mapping is written down in doc/formats.md; what a region holds
// that the format cannot carry is reported per waveform.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "instrument/instrument.h"

namespace authoring {

// What became of one term of a region (or a field its source held) in the waveform written.
struct TermFate {
  std::string term;  // "root key", "decay", or a source's own name ("initialFilterFc")
  bool carried = false;
  std::string how;  // how it was carried, or why it was lost
};
struct WaveTerms {
  int wave = 0;  // 1-based, in the patch written
  std::vector<TermFate> terms;
};

struct Gf1Options {
  std::string description;  // the patch header's text, cut to 60 bytes
};

struct Gf1Patch {
  std::vector<uint8_t> bytes;      // the whole file; empty when nothing could be written
  std::vector<WaveTerms> report;   // per waveform written, what became of its region
  std::vector<int> regionOfWave;   // the region index each waveform comes from
  std::vector<std::string> notes;  // mends, one line each
  std::string error;               // why no patch could be written
};

// One waveform per region, in the order of the regions' keys.
Gf1Patch BuildGf1(const inst::Instrument& instrument, const Gf1Options& options = {});

// --- The mapping's pieces, for the tests ----------------------------------------------------

// The envelope rate byte (bits 7-6 range, 5-0 increment) nearest to `levelsPerSecond` of the
// card's 0-255 level scale, as TiMidity++ steps it at any output rate.
uint8_t EnvelopeRate(double levelsPerSecond);
double RateLevelsPerSecond(uint8_t rate);
// The balance nibble whose TiMidity++ pan is nearest to `pan` (-100 left .. 100 right).
uint8_t BalanceOf(double pan);
// The six envelope rates and offsets of the sampler envelope, as TiMidity++ runs them.
struct Gf1Envelope {
  std::array<uint8_t, 6> rates{}, offsets{};
  std::vector<std::string> lost;  // what the stages could not hold
};
Gf1Envelope EnvelopeOf(const inst::Envelope& env);

}  // namespace authoring
