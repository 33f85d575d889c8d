// Tracker instruments: a whole patch as one FastTracker 2 extended instrument (XI 1.02) or one
// Impulse Tracker 2.14 instrument (ITI), with its key map, pitch, loops, envelope and vibrato as
// TiMidity++ plays the patch.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "instrument/body.h"
#include "instrument/instrument.h"
#include "instrument/patch_image.h"

namespace tracker {

enum class Format { Xi, Iti };

// A tracker envelope runs one point a tick; at the formats' default tempo of 125 a tick is 20 ms.
constexpr double kTickSeconds = 0.02;

enum class Loop { None, Forward, PingPong };

struct TrackerSample {
  int wave = 0;  // 1-based waveform number in its patch
  std::string name;
  bool sixteenBit = true;
  // Signed frames, 8-bit samples in the high byte, read from the patch as the file is written.
  std::shared_ptr<const inst::FrameSource> frames;
  size_t Frames() const { return frames ? frames->Frames() : 0; }
  Loop loop = Loop::None;
  bool sustainLoop = false;             // loops while the key is held, then plays out (ITI only)
  uint32_t loopStart = 0, loopEnd = 0;  // frames, end exclusive
  double c5 = 0;                        // Hz at which the tracker's middle C plays it
  int refKey = 60;                      // the key whose pitch the tuning is exact at
  int pan = 64;                         // 0 left .. 64 centre .. 127 right
  double volume = 1;                    // 0 .. 1
  inst::Lfo vibrato;
};

struct EnvelopePoint {
  int tick = 0;
  int level = 0;  // 0 .. 64
};
struct TrackerEnvelope {
  std::vector<EnvelopePoint> points;
  int sustain = 0;       // the point held while the key is down
  int fadeoutTicks = 0;  // after the release, a linear fade over so many ticks; 0 none
};

struct Plan {
  Format format = Format::Xi;
  std::string name;
  std::vector<TrackerSample> samples;
  // Per MIDI key: the sample that plays it (-1 none) and the note it plays (ITI's key map
  // holds a note per key; XI's plays the key itself).
  std::array<int, 128> keySample{}, keyNote{};
  TrackerEnvelope envelope;
  inst::Lfo vibrato;  // XI: one auto-vibrato for the instrument
  std::vector<inst::WaveReport> report;
  std::vector<std::string> notes;
};

// The tracker instrument of a patch, planned from the instrument model and the patch's own
// fields.
Plan MakePlan(const inst::PatchImage& patch, const inst::Instrument& instrument, Format format);

// The file: its headers in memory, each sample's data made block by block as it is written.
inst::FileBody WriteXi(const Plan& plan);
inst::FileBody WriteIti(const Plan& plan);

// A sample's frames handed to `take` a block at a time, in order.
void ForEachBlock(const inst::FrameSource& frames,
                  const std::function<void(const int16_t* pcm, size_t n)>& take);

// An auto-vibrato in the formats' own units: the sine's step a tick (256 a cycle), its depth
// in 1/64 semitone and the ticks (XI) or the depth a tick in 1/256 (ITI) of its sweep.
struct VibratoBytes {
  int rate = 0, depth = 0, sweep = 0;
  bool clamped = false;  // the patch asks more than the format holds
};
VibratoBytes XiVibrato(const inst::Lfo& v);
VibratoBytes ItiVibrato(const inst::Lfo& v);

// A frame of the 16-bit model as the 8-bit data of a sample that was 8-bit.
int8_t EightBit(int16_t v);

// The first MIDI key the format's notes reach and how many there are: XI's C-0 is key 12 of
// 96, ITI's is key 0 of 120.
int FirstKey(Format f);
int NoteCount(Format f);

// XI's pitch in 1/128 semitone above 8363 Hz at C-4 for a C5 rate, chosen so that the players
// that keep it to 1/16 semitone are as near as they can be for less than a cent elsewhere.
int XiPitch(double c5, double* centsOff = nullptr, double* coarseCentsOff = nullptr);

}  // namespace tracker
