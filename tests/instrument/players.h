// Renders notes with the real players (TiMidity++ from the original patch, FluidSynth from our
// SoundFont) and measures what a listener compares: the fundamental and the loudness envelope.
#pragma once

#include <string>
#include <vector>

#include "harness/commands.h"
#include "instrument/instrument.h"

namespace players {

using harness::Have;
using harness::Sh;

// A one-note General MIDI file: the note held `hold` seconds, then `tail` seconds of silence.
void WriteNoteMidi(const std::string& path, int program, int key, double hold, double tail,
                   bool drum = false);

// A General MIDI file of notes one after another, each on its own time: a program change and
// note-on at `start`, the note-off after `hold` seconds, All Sound Off at `end`.
struct TimedNote {
  int program = 0, key = 60, velocity = 100;
  bool drum = false;
  double start = 0, hold = 2, end = 3;
};
void WriteNotesMidi(const std::string& path, const std::vector<TimedNote>& notes);

// The notes `.n` of entries [from, to) laid out one per slot of `slot` seconds after `lead`,
// each held `hold` and rendered for `span` from its start.
template <class Entry>
std::vector<TimedNote> Slotted(const std::vector<Entry>& entries, size_t from, size_t to,
                               double lead, double slot, double hold, double span) {
  std::vector<TimedNote> out;
  for (size_t i = from; i < to; ++i) {
    TimedNote t = entries[i].n;
    t.start = lead + static_cast<double>(i - from) * slot;
    t.hold = hold;
    t.end = t.start + span;
    out.push_back(t);
  }
  return out;
}

// The keys a comparison plays of a region: its low end, the key nearest the root, its high end;
// each with the pitch it asks of the waveform (scale factor applied), those a short render shows
// well (20 Hz to 5 kHz) only.
std::vector<std::pair<int, double>> ComparedKeys(const inst::Region& r, const inst::WaveHeader& h);

struct Audio {
  int rate = 0;
  std::vector<double> mono;         // -1..1
  std::vector<double> left, right;  // the channels of a stereo file (empty for a mono one)
};
bool ReadWav(const std::string& path, Audio& out);

// TiMidity++ playing `patch` as program 0 (or as the drum on `key` of drumset 0).
bool RenderTimidity(const std::string& patch, const std::string& midi, const std::string& wav,
                    bool drum = false);
bool RenderFluid(const std::string& sf2, const std::string& midi, const std::string& wav);
// TiMidity++ playing `midi` through the config `cfg`, its render starting at the file's time 0,
// mono or stereo. Without `resampleCache` every note is resampled as it plays: the cache
// pre-resamples notes with the increment cut (not rounded) to 1/4096 and a short loop's length
// rounded to whole output samples, TiMidity++'s own approximation of what the patch says.
bool RenderTimidityConfig(const std::string& cfg, const std::string& midi, const std::string& wav,
                          bool stereo = false, bool resampleCache = true);
// WildMidi playing the notes of `midi` through the timidity-style config `cfg`.
bool RenderWildMidi(const std::string& cfg, const std::string& midi, const std::string& wav);

// The fundamental in Hz between `from` and `to` seconds, searched within `tolerance` of
// `expected`. Under a vibrato, the centre of the swing over its whole cycles in the span.
// `clarity`: the normalised autocorrelation at one period (1 for a perfectly periodic span).
// `swing`: the cents a vibrato may swing the pitch (as PitchTrack's).
double Fundamental(const Audio& a, double expected, double from, double to, double tolerance = 0.08,
                   double* clarity = nullptr, double swing = 0);
// A measure taken along a render: `v[i]` describes the time `start + i x hop` (the centre of
// its frame).
struct Track {
  double start = 0, hop = 0;
  std::vector<double> v;
};
// The pitch in cents about `expected` Hz, every 5 ms over frames of at least 50 ms (and four
// periods), between `from` and `to` seconds; it follows a swing of up to `swing` cents (at
// least 26) about the typical pitch.
Track PitchTrack(const Audio& a, double expected, double from, double to, double tolerance = 0.08,
                 double swing = 0);
// The level in dB of full scale, every 5 ms over windows of whole periods of `pitch` Hz (about
// 20 ms), between `from` and `to` seconds.
Track LevelTrack(const Audio& a, double pitch, double from, double to);
// A periodic swing of a track (a vibrato in a pitch track, a tremolo in a level track) over the
// whole cycles between `from` and `to` seconds: its rate, its centre, the RMS of its deviation
// from the centre and half its lowest-to-highest swing. All 0 without two whole cycles.
struct Modulation {
  double hz = 0, centre = 0, rms = 0, peak = 0;
};
Modulation MeasureModulation(const Track& t, double from, double to);
// When the swing about `full`'s centre, its mean distance from it over one cycle of `full`'s
// rate, first reaches `fraction` of its value over the track's last cycle, in a cycle that
// starts after `from`: how a sweep or a delay brings the depth in. -1 for never.
double DepthReached(const Track& t, const Modulation& full, double fraction, double from);
// The pitch a span sounds at, without knowing it beforehand: the shortest lag between 30 Hz
// and 2 kHz whose autocorrelation comes within 0.02 of the best one. 0 for no pitch.
double DominantPitch(const Audio& a, double from, double to);
// How much faster `b` plays the same sample data than `a` between `from` and `to` seconds, in
// cents: the shift of the log-frequency axis that lays the partials of b's spectrum onto a's,
// searched within `search` cents, then refined partial by partial. It holds where a fundamental
// does not: for inharmonic partials (bells, mallets, a kalimba) and for a filter or a decay that
// changes which partial leads, since those move no partial. Not for a wide vibrato, which splits
// each partial into side bands. `partials` counts those that agree; `spread` is how far they
// scatter (cents, the median distance from the shift).
struct Shift {
  double cents = 0, spread = 0;
  int partials = 0;
  bool found = false;  // enough partials agree to measure the shift
};
Shift SpectralShift(const Audio& a, const Audio& b, double from, double to, double search = 1200);
// The RMS of the whole render.
double Rms(const Audio& a);
// RMS in windows of `window` seconds.
std::vector<double> RmsEnvelope(const Audio& a, double window);
// The same between `from` and `to` seconds in dB, no lower than `floorDb` below the span's
// loudest window.
std::vector<double> DbEnvelope(const Audio& a, double from, double to, double window,
                               double floorDb);
double Correlation(std::vector<double> a, std::vector<double> b);
// The seconds of trailing near-silence before `to` (no window above -60 dB of the peak).
double LongestSilence(const Audio& a, double from, double to);
// The left channel's level over the right one's between `from` and `to`, in dB.
double LevelDifferenceDb(const Audio& a, double from, double to);
// The level between `from` and `to`, in dB of full scale.
double LevelDb(const Audio& a, double from, double to);
// Seconds from `noteOff` until the level falls `dropDb` below its level just before (or 60 dB
// below the note's peak, if that comes first); negative when it never does within the render.
double ReleaseTime(const Audio& a, double noteOff, double dropDb);

}  // namespace players

namespace players {

// One patch against the players: per waveform the pitch difference in cents at the low end, the
// root and the high end of its key range, and the envelope correlation of a held note.
struct NoteCompare {
  int wave = 0, key = 0;
  double timidityHz = 0, fluidHz = 0, cents = 0;
  bool periodic = true;  // both renders have a pitch there, and the sound lasts the span
  double timidityPanDb = 0, fluidPanDb = 0;  // left over right
};
struct PatchCompare {
  std::string error;  // why the comparison could not run
  std::vector<NoteCompare> notes;
  double envelopeCorrelation = 0;
  int envelopeKey = 0;
  double timiditySilence = 0, fluidSilence = 0;  // longest silence within 3 s of a held note
  bool looped = false;
  // After a 3 s held note: seconds to -20 and -40 dB, TiMidity++ then FluidSynth.
  double timidityRelease20 = 0, timidityRelease40 = 0, fluidRelease20 = 0, fluidRelease40 = 0;
};
PatchCompare ComparePatch(const std::string& patch, const std::string& workDir);

// A bank config against our bank of it: one note per program (and per drum), TiMidity++ playing
// the config, FluidSynth our SoundFont of it.
struct BankNote {
  bool drum = false;
  int program = 0, key = 0;
  double cents = 0;
  bool periodic = false;
  double timidityPanDb = 0, fluidPanDb = 0;
  double timidityDb = 0, fluidDb = 0;  // level
};
struct BankCompare {
  std::string error;
  std::vector<BankNote> notes;
};
BankCompare CompareBank(const std::string& cfg, const std::string& workDir);

}  // namespace players
