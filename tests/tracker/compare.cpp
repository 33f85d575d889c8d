/*
 * Measures how closely three tracker engines play a patch's exported instruments to the way
 * TiMidity++ plays the patch itself. ComparePatch plans a list of notes, renders them once with
 * TiMidity++ as the reference, puts the XI and ITI instruments into an XM and an IT song, and
 * renders both songs with every engine. All renders share the same notes and start times, so pitch
 * and loudness are taken at the same seconds in each recording. The last note is there for the
 * envelope alone. Songs and recordings pass through files in the given directory.
 */
#include "tracker/compare.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "instrument/instrument.h"
#include "instrument/outputs.h"
#include "instrument/players.h"
#include "tracker/modules.h"
#include "tracker/tracker.h"

namespace trackers {
namespace fs = std::filesystem;
using players::Audio;

namespace {

constexpr double kPeriodic = 0.6;  // as the instrument comparison: below it, no pitch to compare
constexpr int kPitchHold = 80, kPitchTail = 20;  // rows of 20 ms: 1.6 s held
constexpr int kEnvHold = 100, kEnvTail = 75;     // 2 s held, 1.5 s of release
// Seconds per row. It turns the row counts of the notes into the times used for the MIDI file and
// the measurements, so it has to match the speed at which the songs play.
constexpr double kRow = 0.02;
// Goes into Schism's configuration and also into the step calculation in ComparePatch, so the two
// cannot drift apart.
constexpr int kSchismRate = 48000;

// Makes one shell word of a path, so that blanks in it do not split the command.
std::string Q(const std::string& s) {
  return "'" + s + "'";
}

bool WriteBytes(const std::string& path, const std::vector<uint8_t>& b) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  return static_cast<bool>(f);
}

bool RenderEngine(Engine e, const std::string& song, const std::string& wav) {
  std::string cmd;
  switch (e) {
    case Engine::Xmp:
      cmd = "xmp -q -f 44100 -o " + Q(wav) + " " + Q(song);
      break;
    case Engine::Schism: {
      // Schism takes its output settings from its home directory, so it gets one beside the
      // recording. This fixes the rate and leaves the user's own configuration alone.
      const std::string home = fs::path(wav).parent_path().string();
      fs::create_directories(home + "/.schism");
      // The temporary stream closes at the end of this statement, so the configuration is complete
      // on disk before the command starts.
      std::ofstream(home + "/.schism/config")
          << "[Diskwriter]\nrate=" << kSchismRate << "\nbits=16\nchannels=2\n";
    }
      cmd = "SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy HOME=" +
            Q(fs::path(wav).parent_path().string()) +
            " schismtracker -a null --diskwrite=" + Q(wav) + " " + Q(song);
      break;
    case Engine::Openmpt:
      // The render lands beside the song under the song's name with ".wav" added, so it is moved
      // to the wanted name. The && passes on a failed render as a failed command.
      cmd = "openmpt123 --batch --quiet --no-float --samplerate 44100 --render " + Q(song) +
            " && mv " + Q(song + ".wav") + " " + Q(wav);
      break;
  }
  // The exit code alone is not enough: the recording must also exist.
  return harness::Sh(cmd).first == 0 && fs::exists(wav);
}

// The RMS over [from, to) seconds.
double Rms(const Audio& a, double from, double to) {
  // Both ends are kept within the recording, and an empty span gives 0 instead of a division by
  // zero. At 48000 Hz, 0.5 to 1.0 s covers the samples 24000 to 47999.
  const auto lo = static_cast<size_t>(std::max(0.0, from) * a.rate);
  const size_t hi = std::min(a.mono.size(), static_cast<size_t>(to * a.rate));
  double s = 0;
  for (size_t i = lo; i < hi; ++i) s += a.mono[i] * a.mono[i];
  return hi > lo ? std::sqrt(s / static_cast<double>(hi - lo)) : 0;
}

// Times past the end are cut to the end, so a short recording gives a short or empty slice. The
// start must not be negative or later than the end.
Audio Slice(const Audio& a, double from, double to) {
  Audio out;
  out.rate = a.rate;
  const auto lo = std::min(a.mono.size(), static_cast<size_t>(from * a.rate));
  const auto hi = std::min(a.mono.size(), static_cast<size_t>(to * a.rate));
  out.mono.assign(a.mono.begin() + static_cast<std::ptrdiff_t>(lo),
                  a.mono.begin() + static_cast<std::ptrdiff_t>(hi));
  return out;
}

// Whether a note still sounds around `at` seconds after its start: louder than 60 dB below
// its own loudest 10 ms.
bool Sounds(const Audio& a, double start, double at) {
  double peak = 0;
  for (double t = start; t < start + at; t += 0.01) peak = std::max(peak, Rms(a, t, t + 0.01));
  // A factor of 0.001 in amplitude is 60 dB. The window is 100 ms wide around the asked time. For
  // a silent recording both sides are 0, and the strict comparison says that nothing sounds.
  return Rms(a, start + at - 0.05, start + at + 0.05) > peak * 0.001;
}

}  // namespace

const char* Name(Engine e) {
  return e == Engine::Xmp ? "xmp" : e == Engine::Schism ? "schism" : "openmpt123";
}
const char* Name(Container c) {
  return c == Container::Xm ? "XM" : "IT";
}

// TiMidity++ belongs in the list although it is no tracker: without it there is no reference to
// compare with.
bool HaveEngines() {
  return harness::Have("timidity") && harness::Have("xmp") && harness::Have("schismtracker") &&
         harness::Have("openmpt123");
}

// A patch that does not load or a failed reference render ends the comparison, with the reason in
// the result's error. A failing engine is noted in its own render instead, and the others still
// run.
PatchResult ComparePatch(const std::string& patch, const std::string& dir) {
  PatchResult pr;
  pr.patch = patch;
  fs::create_directories(dir);
  inst::PatchImage img;
  if (const std::string why = inst::LoadPatchImage(patch, img); !why.empty()) {
    pr.error = why;
    return pr;
  }
  const inst::Instrument in = inst::BuildInstrument(img);
  const std::string stem = fs::path(patch).stem().string();

  // The notes: the low end, the root and the high end of each waveform's keys, where a short
  // render shows a pitch well (20 Hz to 5 kHz), then a held note for the envelope.
  struct Planned {
    modules::Note note;
    int wave = 0;
    double expected = 0;
    // oneShotOver marks an unlooped sample that runs out before the pitch measurement does; its
    // pitch is then not counted as comparable.
    bool looped = false, oneShotOver = false, vibrato = false;
  };
  std::vector<Planned> plan;
  for (const inst::Region& r : in.regions) {
    const inst::Sample& s = in.samples[static_cast<size_t>(r.sample)];
    // Wave numbers start at 1, while the image's list starts at 0.
    const inst::WaveHeader& h = img.waves[static_cast<size_t>(s.wave - 1)].h;
    for (const auto& [key, expected] : players::ComparedKeys(r, h)) {
      // The XI key range is applied before either song is made, so the XM and the IT play the same
      // notes and share one reference.
      if (key < tracker::FirstKey(tracker::Format::Xi) ||
          key >= tracker::FirstKey(tracker::Format::Xi) + tracker::NoteCount(tracker::Format::Xi))
        continue;
      Planned p;
      p.note = {key, kPitchHold, kPitchTail};
      p.wave = s.wave;
      p.expected = expected;
      p.looped = r.loop != inst::LoopMode::None;
      p.vibrato = r.vibrato.On();
      // The sample's length at its own rate, divided by how much faster the key plays it. The root
      // is in thousandths of a hertz, hence the factor 1000. One second of sound with root 261626,
      // played at 523.252 Hz, runs twice as fast and lasts 0.5 s, which is under 0.9 and so over
      // too early.
      p.oneShotOver =
          r.loop == inst::LoopMode::None && static_cast<double>(inst::FrameCount(s)) / s.rate /
                                                    (expected * 1000.0 / h.rootFrequency) <
                                                0.9;
      plan.push_back(p);
    }
  }
  // Key 60 is used when a region covers it, otherwise the first region's root key, so that the
  // envelope note falls on a key with a sound.
  int envKey = 60;
  bool covered = false;
  for (const inst::Region& r : in.regions) covered |= r.lokey <= 60 && 60 <= r.hikey;
  if (!covered && !in.regions.empty()) envKey = in.regions.front().rootKey;
  pr.envelopeKey = envKey;
  std::vector<modules::Note> notes;
  for (const Planned& p : plan) notes.push_back(p.note);
  // Has to stay last: plan[i], notes[i] and starts[i] belong together by index, and starts.back()
  // is taken as the envelope note's start.
  notes.push_back({envKey, kEnvHold, kEnvTail});
  const std::vector<double> starts = modules::NoteStarts(notes);

  const std::string base = (fs::path(dir) / stem).string();
  const tracker::Plan plans[2] = {tracker::MakePlan(img, in, tracker::Format::Xi),
                                  tracker::MakePlan(img, in, tracker::Format::Iti)};
  std::vector<players::TimedNote> midi;
  for (size_t i = 0; i < notes.size(); ++i) {
    players::TimedNote t;
    t.key = notes[i].key;
    t.velocity = 127;
    t.start = starts[i];
    // Rows become seconds: 80 rows of hold are 1.6 s, and with the tail of 20 the note's time ends
    // 2 s after its start.
    t.hold = notes[i].hold * kRow;
    t.end = starts[i] + (notes[i].hold + notes[i].tail) * kRow;
    midi.push_back(t);
  }
  players::WriteNotesMidi(base + ".mid", midi);
  Audio ref;
  // Mono, as a listener compares the pitch and the loudness: the stereo render's two channels
  // summed can cancel a fundamental.
  std::ofstream(base + ".cfg") << "bank 0\n0 " << fs::absolute(patch).string() << "\n";
  const bool rendered =
      players::RenderTimidityConfig(base + ".cfg", base + ".mid", base + "-t.wav", false);
  // Removed before the result is checked, so the configuration goes away after a failed render
  // too.
  fs::remove(base + ".cfg");
  if (!rendered || !players::ReadWav(base + "-t.wav", ref)) {
    pr.error = "TiMidity++ failed";
    return pr;
  }
  fs::remove(base + "-t.wav");
  // TiMidity++'s side of each note, measured once. Under a vibrato the span is long enough for
  // whole cycles of a slow one too (Schism's XM plays the auto-vibrato at a quarter of its rate).
  struct Reference {
    double hz = 0, clarity = 0, to = 0;
    bool sounds = false;
  };
  std::vector<Reference> refs;
  for (size_t i = 0; i < plan.size(); ++i) {
    Reference rf;
    // Both spans end before the key is released at 1.6 s, so the release does not enter the pitch.
    rf.to = starts[i] + (plan[i].vibrato ? 1.55 : 0.9);
    // Near the key's own pitch first, then wider (a root that is not the recording's pitch).
    rf.hz = players::Fundamental(ref, plan[i].expected, starts[i] + 0.3, rf.to, 0.03, &rf.clarity);
    // A result of 0 or less means that no pitch was found. The second try widens the search and
    // overwrites the clarity as well, so pitch and clarity come from the same attempt.
    if (rf.hz <= 0)
      rf.hz =
          players::Fundamental(ref, plan[i].expected, starts[i] + 0.3, rf.to, 0.08, &rf.clarity);
    rf.sounds = Sounds(ref, starts[i], 1.5);
    refs.push_back(rf);
  }

  for (Container c : {Container::Xm, Container::It}) {
    const auto kind = c == Container::Xm ? inst::InstrumentKind::Xi : inst::InstrumentKind::Iti;
    // The order of the plans array, XI first and ITI second, must agree with this choice.
    const tracker::Plan& tp = plans[c == Container::Xm ? 0 : 1];
    const std::vector<inst::OutFile> files = inst::PlanInstrument(img, in, stem, kind);
    const std::vector<uint8_t> fb = files[0].body.Whole();
    const std::vector<uint8_t> song =
        c == Container::Xm ? modules::XmFromXi(fb, notes) : modules::ItFromIti(fb, notes);
    const std::string songPath = base + (c == Container::Xm ? ".xm" : ".it");
    WriteBytes(songPath, song);
    for (Engine e : {Engine::Xmp, Engine::Schism, Engine::Openmpt}) {
      Render r;
      r.engine = e;
      r.container = c;
      const std::string wav = base + "-" + Name(e) + "-" + Name(c) + ".wav";
      Audio got;
      // Without a readable recording the render keeps its error and has no notes, and the loop
      // goes on to the next engine.
      if (!RenderEngine(e, songPath, wav) || !players::ReadWav(wav, got)) {
        r.error = std::string(Name(e)) + " failed on the " + Name(c);
        pr.renders.push_back(r);
        continue;
      }
      fs::remove(wav);
      for (size_t i = 0; i < plan.size(); ++i) {
        const Planned& p = plan[i];
        const Reference& rf = refs[i];
        NoteResult n;
        n.wave = p.wave;
        n.key = p.note.key;
        n.looped = p.looped;
        // A negative index means that the key has no sample in this format. That counts as
        // substituted, as does a key that plays another waveform than the patch does there.
        const int si = tp.keySample[static_cast<size_t>(n.key)];
        n.substituted = si < 0 || tp.samples[static_cast<size_t>(si)].wave != p.wave;
        if (si >= 0) {
          // The sample's rate at note 60, raised by a twelfth of an octave per semitone: 24000 Hz
          // at note 72 plays at 48000 Hz.
          const double rate = tp.samples[static_cast<size_t>(si)].c5 *
                              std::exp2((tp.keyNote[static_cast<size_t>(n.key)] - 60) / 12.0);
          // The step through the sample per output sample, in 1/65536, at Schism's output rate.
          // The range below covers playback rates from about 47941 to 48105 Hz, so a rate of 48000
          // Hz gives 65536 and is marked.
          const double step = rate / kSchismRate * 65536;
          n.nearUnity = step >= 0xFFB0 && step <= 0x10090;
        }
        double clarity = 0;
        n.timidityHz = rf.hz;
        // Searches around the pitch found in the reference, or around the expected one if none was
        // found there, over the same seconds.
        n.trackerHz = players::Fundamental(got, rf.hz > 0 ? rf.hz : p.expected, starts[i] + 0.3,
                                           rf.to, 0.03, &clarity);
        // No clear period near TiMidity++'s: measured as TiMidity++'s was, near the key's own.
        if (n.trackerHz <= 0)
          n.trackerHz =
              players::Fundamental(got, p.expected, starts[i] + 0.3, rf.to, 0.08, &clarity);
        // The less clear of the two recordings decides: with 0.9 and 0.5 the note is not periodic,
        // and its pitch difference says little.
        n.periodic = std::min(rf.clarity, clarity) >= kPeriodic && !p.oneShotOver;
        // Positive when the tracker plays higher; an octave is 1200. The value 1e9 marks a note
        // for which one side has no pitch, so it cannot pass for a small difference.
        n.cents = rf.hz > 0 && n.trackerHz > 0 ? 1200 * std::log2(n.trackerHz / rf.hz) : 1e9;
        n.timiditySounds = rf.sounds;
        n.trackerSounds = Sounds(got, starts[i], 1.5);
        r.notes.push_back(n);
      }
      // The envelope note covers 3.5 s, 2 s held and 1.5 s of release. Both recordings are cut to
      // the same span before their loudness, in steps of 10 ms, is compared.
      const double s = starts.back(), end = s + (kEnvHold + kEnvTail) * kRow;
      r.envelopeCorrelation = players::Correlation(players::RmsEnvelope(Slice(ref, s, end), 0.01),
                                                   players::RmsEnvelope(Slice(got, s, end), 0.01));
      pr.renders.push_back(r);
    }
    // Waits until the engine loop is done, because all three engines read the same song file.
    fs::remove(songPath);
  }
  fs::remove(base + ".mid");
  return pr;
}

}  // namespace trackers
