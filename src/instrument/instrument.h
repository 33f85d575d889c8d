// A patch as a sampler instrument: its waveforms as samples and the regions that play them,
// with pitch, loops, envelope, tremolo and vibrato as TiMidity++ renders the patch. The SFZ and
// SoundFont 2 writers both write this one model.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "instrument/patch_image.h"
#include "patch/format.h"

namespace inst {

enum class LoopMode {
  None,          // plays once to the end of the data
  Continuous,    // loops until the voice ends, through the release
  UntilRelease,  // loops while the key is held, then plays out the rest of the data (as far
                 // as the release lets it)
};

// The volume envelope in the usual sampler terms. Times in seconds; the decay and release
// times are those of a full 96 dB fall, the sustain an attenuation in dB below the peak.
struct Envelope {
  double attack = 0, hold = 0, decay = 0, sustainDb = 0, release = 0;
  double delay = 0;  // before the attack; patches have none, SoundFonts and SFZ may
};

struct Lfo {
  double hz = 0;
  double depth = 0;  // the peak of a sine; vibrato: cents; tremolo: dB (TremoloDb)
  double fade = 0;   // seconds from no depth to full depth
  double delay = 0;  // seconds before it starts, at full depth (a SoundFont's delay*Lfo)
  bool On() const { return hz > 0 && depth != 0; }
};

// How a loop runs. A patch's samples come with their bidirectional loops unrolled and backward
// data reversed, so they are always Forward; a source read for authoring keeps what it says.
enum class LoopShape { Forward, Alternating, Backward };
// The channel of a stereo pair a sample is.
enum class Side { Mono, Left, Right };

// The frames of a sample that are not held in memory: a patch's waveform as laid out for the
// sampler, computed block by block from the stored data when they are written.
class FrameSource {
 public:
  virtual ~FrameSource() = default;
  virtual size_t Frames() const = 0;
  // Frames [at, at + n), which lie inside.
  virtual void Read(size_t at, int16_t* out, size_t n) const = 0;
  // The same frames as the files store them, 16-bit little-endian: 2n bytes.
  virtual void ReadLe16(size_t at, uint8_t* out, size_t n) const;
};

struct Sample {
  std::string name;   // unique inside the instrument, printable ASCII
  int wave = 0;       // 1-based waveform number in its patch
  uint32_t rate = 0;  // Hz, exact
  // The frames, bidirectional loops unrolled, backward data reversed: held in `pcm` (what the
  // authoring readers make), or given by `frames` (what a patch becomes).
  std::vector<int16_t> pcm;
  std::shared_ptr<const FrameSource> frames;
  bool looped = false;
  uint32_t loopStart = 0, loopEnd = 0;  // frames, end exclusive
  int rootKey = 60;                     // the key of the first region that plays it
  // What the authoring readers add; a patch's samples keep the defaults.
  LoopShape shape = LoopShape::Forward;
  double loopStartFraction = 0, loopEndFraction = 0;  // of a frame, after the start and end
  int sourceBits = 16;  // the width the source stored: 8-bit data is exact in the high byte
  // A patch's loop with its fractions where the laid-out loop rounds it (PlayedLoop), and its
  // root frequency in milli-Hz: what the SoundFont writer notes for the way back.
  double roundedStart = -1, roundedEnd = -1;
  uint32_t rootMilliHz = 0;
  Side side = Side::Mono;
  int link = -1;  // the other channel's index in Instrument::samples, or -1
};

// A sample's frames wherever they are held: the writers read them only through these.
size_t FrameCount(const Sample& s);
void ReadFrames(const Sample& s, size_t at, int16_t* out, size_t n);
std::vector<int16_t> AllFrames(const Sample& s);
// Its frames as a source that lives on its own (the writers' streams outlast the instrument).
std::shared_ptr<const FrameSource> SourceOf(const Sample& s);

// A key range that plays one sample. Key k sounds the sample's recorded pitch moved by
// tune + keytrack x (k - rootKey) cents; every region of a waveform has the same rootKey and
// keytrack, and its own tune (the fit to the patch's pitch over its keys).
struct Region {
  int sample = 0;  // index into Instrument::samples
  int lokey = 0, hikey = 127;
  int rootKey = 60;    // the key at which the sample plays at its recorded pitch plus tune
  int keytrack = 100;  // cents per key
  double tune = 0;     // cents added at rootKey
  LoopMode loop = LoopMode::None;
  // Looped without an envelope, the player ends the voice within the loop pass under way at the
  // release (PlayedLoop::endsInLoop); env.release stands for that.
  bool endsInLoop = false;
  // -100 left .. 100 right under the sine law: the pan whose left-right level difference is
  // the one TiMidity++ gives the balance (or the bank's pan=), not a linear map of it.
  double pan = 0;
  double gainDb = 0;  // from the bank's amp=, in dB (the SoundFont writer adds FluidSynth's 0.4),
                      // or a source's attenuation and volume
  Envelope env;
  Lfo tremolo, vibrato;
  int lovel = 0, hivel = 127;  // the velocities it plays
};

using patchfile::WaveField;

// Per waveform: each wave-header field, what became of it.
struct FieldFate {
  WaveField field = WaveField::Name;
  bool carried = false;
  std::string how;  // how it was carried, or why it was lost
};
struct WaveReport {
  int wave = 0;
  std::vector<FieldFate> fields;
};

struct Instrument {
  std::string name;
  std::vector<Sample> samples;
  std::vector<Region> regions;
  std::vector<WaveReport> report;
  std::vector<std::string> notes;  // mends and bank options, one line each
};

// The options a bank config gives one patch. -1: not given.
struct ToneOptions {
  bool drum = false;
  int drumKey = -1;                                        // the key a drum sounds on
  int amp = -1;                                            // percent
  int note = -1;                                           // fixed key
  int pan = -1;                                            // 0 left .. 64 centre .. 127 right
  int stripLoop = -1, stripEnvelope = -1, stripTail = -1;  // 1 yes, 0 no (keep=), -1 default
  double tune = 0;                                         // semitones
};

// The whole mapping: key mapping, loop planning and region fitting per waveform, and the report.
Instrument BuildInstrument(const PatchImage& patch, const ToneOptions& tone = {});

// --- The steps of BuildInstrument, for the writers that lay out instruments of their own ------

// The waveform headers as played: the bank's tune= moves the frequencies.
std::vector<WaveHeader> PlayedHeaders(const PatchImage& patch, const ToneOptions& tone);
// A waveform with no rate, no root or fewer than two frames cannot play.
bool Playable(const PatchWave& wave, const WaveHeader& played);
// Key mapping: per waveform the keys (ascending) that play it. A key plays every waveform whose
// frequency range holds the key's frequency, else the one whose root is nearest to it. A drum
// has its one key; note= sounds every key at that key's pitch.
std::vector<std::vector<int>> MapKeys(const std::vector<WaveHeader>& played,
                                      const std::vector<bool>& playable, const ToneOptions& tone);

// Loop planning: a waveform's loop and envelope as the synthesizer decides them, and its data
// laid out for a sampler that loops forward only (backward data reversed, bidirectional loops
// unrolled, short fractional loops unrolled to whole frames).
// The frames as laid out, in pieces: runs of the stored frames (in reverse order for backward
// data), a loop unrolled into whole frames read between the stored ones, silence.
struct FramePiece {
  enum class Kind { Stored, Unrolled, Silence };
  Kind kind = Kind::Stored;
  uint32_t count = 0;  // frames
  uint32_t from = 0;   // Stored: the first frame
  // Unrolled: frame t reads the data at start + u, u running from at + t - start through the
  // loop of `length` frames (forward and back when ping-pong).
  double start = 0, length = 0;
  bool pingPong = false;
  uint32_t at = 0;
};
struct FrameLayout {
  bool reversed = false;  // the stored frames in reverse order
  uint32_t stored = 0;    // the waveform's frames
  std::vector<FramePiece> pieces;
  size_t Frames() const;
  // Cut at n frames, or silence added up to n.
  void Resize(size_t n);
};
// The layout's frames of a waveform, as a source the sample keeps.
std::shared_ptr<const FrameSource> LaidOutFrames(const PatchWave& wave, const FrameLayout& layout);

struct PlayedLoop {
  LoopMode mode = LoopMode::None;
  bool envelope = false;                // the envelope plays; otherwise the player takes it out
  FrameLayout layout;                   // the data as laid out
  uint32_t loopStart = 0, loopEnd = 0;  // frames of the layout, end exclusive; 0 when unlooped
  std::string fractions;                // how the fractions were kept; "" when unlooped
  // The stored loop with its fractions where loopStart and loopEnd round it; -1 otherwise.
  double roundedStart = -1, roundedEnd = -1;
  std::string mend;  // why a stored loop is not played, or ""
  // The loop's length in the stored data's frames, fractions included; 0 when unlooped.
  double storedLoopFrames = 0;
  // Without its envelope, a loop that TiMidity++ plays from its resampled copy of the note ends
  // with the loop pass under way at the release; any other plays out the rest of the data.
  bool endsInLoop = false;
  bool Looped() const { return mode != LoopMode::None; }
};
PlayedLoop PlanLoop(const PatchWave& wave, const ToneOptions& tone = {});
// Loops shorter than this keep a fractional length by unrolling: rounding a longer one moves
// its pitch by less than half a cent.
inline constexpr double kFractionalLoopMax = 2000;
// How PlanLoop unrolls a loop `length` frames long (its points with fractions or not): `turns`
// periods (twice the length each when ping-pong) making `whole` frames; no turns when the loop
// is kept as it is. The authoring readers undo exactly this.
struct Unrolling {
  int turns = 0;
  uint32_t whole = 0;
};
Unrolling UnrollingOf(double length, bool pingPong, bool fractional);

// The six-stage envelope fitted to attack-hold-decay-sustain-release.
Envelope FitEnvelope(const WaveHeader& h);
// "attack 0.010 s, decay 0.000 s to -0.0 dB, release 0.250 s".
std::string DescribeEnvelope(const Envelope& e);

// Region fitting: the regions of one waveform over its keys (runs of consecutive keys), with the
// pitch, pan, gain, envelope and LFOs as TiMidity++ plays them. `sample` is the index the
// regions refer to.
std::vector<Region> FitRegions(const WaveHeader& played, const std::vector<int>& keys,
                               const PlayedLoop& loop, const ToneOptions& tone, int sample);

// The report of one waveform: every field carried or lost. `loop` and `regions` are those the
// waveform became, or null and empty when it plays no key (`why` says why).
WaveReport ReportWave(int wave, const PatchWave& stored, const WaveHeader& played,
                      const PlayedLoop* loop, const std::vector<Region>& regions,
                      const std::string& why);
// What the sample kind (one WAV per waveform as stored) carries of each wave header.
std::vector<WaveReport> SampleReport(const PatchImage& patch, const Instrument& instrument);

// How TiMidity++ reads some fields; the writers and the tests share them.
double KeyOfFrequency(double milliHz);  // 69 = 440 Hz
int RootKey(const WaveHeader& h);       // the key nearest to the root frequency, 0-127
// The sine-law pan (Region::pan) of TiMidity++'s pan position 0-127 (the balance's, or pan=).
double SinePan(int position);
// The frequency TiMidity++ asks of a waveform for a key, scale factor applied (milli-Hz).
int32_t KeyFrequency(const WaveHeader& h, int note);
double EnvelopeLevelDb(int offset);  // an envelope level's gain in dB (255 is about 0)
// A patch's tremolo depth (0-255) as the depth in dB of a sine in dB: half the swing of
// TiMidity++'s, whose amplitude swings by 1 +- depth/1024.
double TremoloDb(int depth);

}  // namespace inst
