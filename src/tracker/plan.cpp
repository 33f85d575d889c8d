// Planning a tracker instrument: which samples, which key plays which, at what pitch, with what
// loop and envelope, and the report of what the format keeps of each wave-header field.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <numeric>

#include "tracker/envelope.h"
#include "tracker/tracker.h"

namespace tracker {
namespace {

// The sample limits cap how many waveforms MakePlan keeps, picked by how many keys they cover.
constexpr int kXiSamples = 16;
constexpr int kItiSamples = 99;
// The point limits go to FitEnvelope. WriteXi cuts the list at 12 as well, since 12 points of 4
// bytes fill its 48-byte envelope field.
constexpr int kXiPoints = 12;
constexpr int kItiPoints = 25;
constexpr double kXiBase = 8363.0;  // Hz of C-4 at relative note 0, finetune 0

// The format must hold exactly one conversion, and it must take a double. Text beyond 63
// characters is cut by snprintf.
std::string Fmt(const char* format, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, v);
  return buf;
}

// Runs of consecutive keys, "keys 0-11, 108-127".
std::string KeyRuns(const std::vector<int>& keys) {
  std::string out;
  // Expects ascending keys: a key extends a run when it is one above its predecessor, so {0, 1, 2,
  // 5} gives "0-2, 5". A repeated or lower key starts a new run. The word "keys" is put in front
  // by the callers.
  for (size_t a = 0; a < keys.size();) {
    size_t b = a;
    while (b + 1 < keys.size() && keys[b + 1] == keys[b] + 1) ++b;
    out += (out.empty() ? "" : ", ") +
           (keys[a] == keys[b] ? std::to_string(keys[a])
                               : std::to_string(keys[a]) + "-" + std::to_string(keys[b]));
    a = b + 1;
  }
  return out;
}

// Replaces the field's entry, or appends one when the report has none. The last call for a field
// therefore wins, and a field no call names keeps the text the model gave it.
void SetFate(inst::WaveReport& rep, patchfile::WaveField field, bool carried,
             const std::string& how) {
  for (inst::FieldFate& f : rep.fields)
    if (f.field == field) {
      f.carried = carried;
      f.how = how;
      return;
    }
  rep.fields.push_back({field, carried, how});
}

// TiMidity++'s pan position (0-127) of a region's pan: the trackers' pan is that position on
// their own scale.
int PanPosition(double pan) {
  // The search moves only to a strictly nearer position, so when the centre is as near as any
  // other it stays at 64. A NaN pan also ends at 64, since its comparisons are false.
  int best = 64;
  for (int p = 0; p < 128; ++p)
    if (std::abs(inst::SinePan(p) - pan) < std::abs(inst::SinePan(best) - pan)) best = p;
  return best;
}

// Cents a region moves its sample's recorded pitch at `key`.
double Shift(const inst::Region& r, int key) {
  // keytrack is in cents a key: with rootKey 60, keytrack 100 and tune 0, key 72 gives 1200, an
  // octave up.
  return r.tune + r.keytrack * (key - r.rootKey);
}

// Compares the header's raw values, not the fitted envelopes, so headers that differ in a single
// rate count as different. Of the mode bits, the envelope flag alone matters.
bool SameEnvelope(const inst::WaveHeader& a, const inst::WaveHeader& b) {
  return a.envelopeRates == b.envelopeRates && a.envelopeOffsets == b.envelopeOffsets &&
         (a.modes & inst::kWaveEnvelope) == (b.modes & inst::kWaveEnvelope);
}

// Exact equality is enough here: MakePlan copies p.vibrato from one of the samples, so the values
// of a matching sample are identical and not merely close.
bool SameVibrato(const inst::Lfo& a, const inst::Lfo& b) {
  return a.hz == b.hz && a.depth == b.depth && a.fade == b.fade;
}

}  // namespace

// The last block may be short: 10 frames with a block of 4 arrive as 4, 4 and 2. The buffer is
// reused, so `take` must use or copy the data before it returns. With no frames the loop is not
// entered and `take` is not called.
void ForEachBlock(const inst::FrameSource& frames,
                  const std::function<void(const int16_t* pcm, size_t n)>& take) {
  const size_t total = frames.Frames();
  std::vector<int16_t> block(std::min(inst::kBlockFrames, total));
  for (size_t at = 0; at < total; at += block.size()) {
    const size_t n = std::min(block.size(), total - at);
    frames.Read(at, block.data(), n);
    take(block.data(), n);
  }
}

int FirstKey(Format f) {
  return f == Format::Xi ? 12 : 0;
}
// With FirstKey this gives the last playable key: 12 + 96 - 1 = 107 for XI and 0 + 120 - 1 = 119
// for ITI.
int NoteCount(Format f) {
  return f == Format::Xi ? 96 : 120;
}

int XiPitch(double c5, double* centsOff, double* coarseCentsOff) {
  // Held inside what relative note and finetune reach (a damaged scale factor can ask far more).
  const double exact = std::clamp(128.0 * 12.0 * std::log2(std::max(c5, 1e-3) / kXiBase),
                                  -96.0 * 128 - 2, 95.0 * 128 + 129);
  const auto nearest = static_cast<int>(std::lround(exact));
  // Floor, not integer division, so that negative pitches also go down: -1 becomes -8, where
  // division would give 0.
  auto coarse = [](int v) { return static_cast<int>(std::floor(v / 8.0)) * 8; };
  int best = nearest;
  // Tries the nearest step and its two neighbours, and takes the one whose 1/16-semitone value is
  // closest. For an exact pitch of 7.4 the nearest step 7 floors to 0, 7.4 steps off; 8 is 0.47
  // cents off and floors to 8, 0.6 steps off, so 8 wins.
  for (int c = nearest - 1; c <= nearest + 1; ++c) {
    // One step is 0.78 cents, so a neighbour can be up to 1.17 cents away; those a full cent or
    // more off are passed over.
    if (std::abs(c - exact) * 100.0 / 128.0 >= 1.0) continue;
    const double e = std::abs(coarse(c) - exact), eb = std::abs(coarse(best) - exact);
    if (e < eb || (e == eb && std::abs(c - exact) < std::abs(best - exact))) best = c;
  }
  best = std::clamp(best, -96 * 128, 95 * 128 + 127);
  // Both errors are measured from the held value of `exact`. For a rate outside the range they
  // don't show how far the rate asked for was missed.
  if (centsOff) *centsOff = (best - exact) * 100.0 / 128.0;
  if (coarseCentsOff) *coarseCentsOff = (coarse(best) - exact) * 100.0 / 128.0;
  return best;
}

// Works in passes that feed one another: a region per key, the samples to keep, their pitch and
// loops, the key map, its error in cents, the envelope, then the report texts. Sample numbers in
// the plan are positions among the kept samples, not the model's, so indexOf (model to plan) and
// modelOf (plan to model) translate between the two.
Plan MakePlan(const inst::PatchImage& patch, const inst::Instrument& in, Format format) {
  Plan p;
  p.format = format;
  p.name = in.name;
  // The array starts as zeros, and 0 is a real sample number, so unplayed keys have to be marked
  // -1.
  p.keySample.fill(-1);
  for (int k = 0; k < 128; ++k) p.keyNote[static_cast<size_t>(k)] = k;
  const bool xi = format == Format::Xi;
  const std::string kind = xi ? "XI" : "ITI";
  const int firstKey = FirstKey(format), lastKey = firstKey + NoteCount(format) - 1;
  p.report = in.report;
  p.notes = in.notes;
  // Returns a pointer into p.report, which stays valid because no entry is added to that vector
  // after this point. It is null for a waveform without a report, hence the checks at the uses.
  auto reportOf = [&p](int wave) -> inst::WaveReport* {
    for (inst::WaveReport& r : p.report)
      if (r.wave == wave) return &r;
    return nullptr;
  };

  // Per key, the first region that plays it: a tracker plays one sample a key, where the
  // synthesizer may sound several.
  std::array<int, 128> keyRegion{};
  keyRegion.fill(-1);
  std::map<int, std::vector<int>> layered;  // wave -> keys it also sounds on
  for (size_t ri = 0; ri < in.regions.size(); ++ri) {
    const inst::Region& r = in.regions[ri];
    for (int k = std::max(0, r.lokey); k <= std::min(127, r.hikey); ++k) {
      // Regions are visited in the model's order, so on an overlap the earlier region gets the key
      // and the later one is merely noted.
      if (keyRegion[static_cast<size_t>(k)] < 0)
        keyRegion[static_cast<size_t>(k)] = static_cast<int>(ri);
      else
        layered[in.samples[static_cast<size_t>(r.sample)].wave].push_back(k);
    }
  }
  for (const auto& [wave, keys] : layered)
    p.notes.push_back("waveform " + std::to_string(wave) + " sounds with another on keys " +
                      KeyRuns(keys) + "; " + kind +
                      " plays one sample a key, the first waveform's");

  // Keys each model sample plays within the format's notes.
  const size_t nSamples = in.samples.size();
  std::vector<int> keysOf(nSamples, 0);
  // Counts winning regions on playable keys. In an XI a waveform heard just on keys 0-11 scores 0
  // and is left out.
  for (int k = firstKey; k <= lastKey; ++k)
    if (const int ri = keyRegion[static_cast<size_t>(k)]; ri >= 0)
      ++keysOf[static_cast<size_t>(in.regions[static_cast<size_t>(ri)].sample)];
  std::vector<size_t> order(nSamples);
  std::iota(order.begin(), order.end(), 0);
  // The sort is stable, so among waveforms with equally many keys the model's earlier ones are
  // kept.
  std::stable_sort(order.begin(), order.end(),
                   [&keysOf](size_t a, size_t b) { return keysOf[a] > keysOf[b]; });
  const size_t cap = xi ? kXiSamples : kItiSamples;
  std::vector<bool> kept(nSamples, false);
  // A waveform with no playable key is dropped even when there is room for it.
  for (size_t i = 0; i < order.size() && i < cap; ++i) kept[order[i]] = keysOf[order[i]] > 0;
  for (size_t i = 0; i < nSamples; ++i) {
    if (kept[i]) continue;
    inst::WaveReport* rep = reportOf(in.samples[i].wave);
    if (!rep) continue;
    const std::string why =
        keysOf[i] == 0 ? "no key within " + kind + "'s " + std::to_string(NoteCount(format)) +
                             " notes plays this waveform"
                       : kind + " holds " + std::to_string(cap) +
                             " samples, those that cover the most keys; this one's " +
                             std::to_string(keysOf[i]) + " keys play the nearest kept one";
    // Marks the fields of a left-out waveform as lost. The later passes walk p.samples alone, so
    // this text stands unless a kept sample shares the wave number.
    for (inst::FieldFate& f : rep->fields) {
      f.carried = false;
      f.how = why;
    }
  }

  // The samples, in the model's order.
  std::vector<int> indexOf(nSamples, -1), modelOf;
  // A sample takes its tuning, pan, gain and vibrato from its first region in the model; further
  // regions of the same sample affect just the key map and the error figures.
  std::vector<int> firstRegion(nSamples, -1);
  for (size_t ri = 0; ri < in.regions.size(); ++ri) {
    const auto s = static_cast<size_t>(in.regions[ri].sample);
    if (firstRegion[s] < 0) firstRegion[s] = static_cast<int>(ri);
  }
  for (size_t i = 0; i < nSamples; ++i) {
    if (!kept[i] || firstRegion[i] < 0) continue;
    const inst::Sample& ms = in.samples[i];
    const inst::Region& r = in.regions[static_cast<size_t>(firstRegion[i])];
    const inst::PatchWave& pw = patch.waves[static_cast<size_t>(ms.wave - 1)];
    const inst::WaveHeader& h = pw.h;
    inst::WaveReport* rep = reportOf(ms.wave);
    TrackerSample t;
    t.wave = ms.wave;
    t.name = ms.name;
    t.sixteenBit = pw.SixteenBit();
    const bool pingPong = ms.looped && (h.modes & inst::kWaveBidirectional);
    if (pingPong) {
      // Ping-pong is native: the stored data with its loop points to the nearest frames.
      const uint32_t frames = pw.Frames();
      inst::FrameLayout stored;
      stored.reversed = (h.modes & inst::kWaveBackward) != 0;
      stored.stored = frames;
      stored.pieces.push_back({inst::FramePiece::Kind::Stored, frames, 0});
      t.frames = inst::LaidOutFrames(pw, stored);
      const uint32_t div = pw.SixteenBit() ? 2 : 1;
      // The loop points are in bytes, and `fractions` adds sixteenths of a frame: the low four
      // bits to the start, the high four to the end. For 16-bit data with loopStart 2000, loopEnd
      // 4000 and fractions 0x84, the loop runs from 1000.25 to 2000.5.
      double ls = h.loopStart / div + (h.fractions & 0x0F) / 16.0;
      double le = h.loopEnd / div + (h.fractions >> 4) / 16.0;
      // Reversing the data mirrors the loop and swaps its ends. With 3000 frames, 1000.25 to
      // 2000.5 becomes 999.5 to 1999.75, which rounds to 1000 and 2000. The start is saved first
      // because it is overwritten before the new end is computed.
      if (h.modes & inst::kWaveBackward) {
        const double s0 = ls;
        ls = frames - le;
        le = frames - s0;
      }
      // For data of at least one frame, the clamps keep the loop inside it and at least one frame
      // long, even if both ends round to the same frame.
      t.loopStart = static_cast<uint32_t>(std::clamp<double>(std::round(ls), 0, frames - 1));
      t.loopEnd =
          static_cast<uint32_t>(std::clamp<double>(std::round(le), t.loopStart + 1, frames));
      t.loop = Loop::PingPong;
      if (rep)
        SetFate(*rep, patchfile::WaveField::Fractions, true,
                h.fractions ? "ping-pong loop " + Fmt("%.4f", le - ls) + " frames long kept as " +
                                  std::to_string(t.loopEnd - t.loopStart)
                            : "none");
      if (rep) {
        SetFate(*rep, patchfile::WaveField::LoopStart, true,
                "frame " + std::to_string(t.loopStart));
        SetFate(*rep, patchfile::WaveField::LoopEnd, true,
                "frame " + std::to_string(t.loopEnd) + " (exclusive)");
      }
    } else {
      // Frames and loop points are taken as the model has them, and the report's loop fields keep
      // the model's text.
      t.frames = inst::SourceOf(ms);
      t.loop = ms.looped ? Loop::Forward : Loop::None;
      t.loopStart = ms.loopStart;
      t.loopEnd = ms.loopEnd;
    }
    // In an XI such a sample gets a plain forward loop. If it also supplies the envelope, the drop
    // to level 0 after the release ends the note.
    t.sustainLoop = !xi && ms.looped && r.loop == inst::LoopMode::UntilRelease;
    // Pitch: exact at the key nearest the waveform's root within its range.
    t.refKey = std::clamp(r.rootKey, r.lokey, r.hikey);
    // The tracker moves 100 cents a key from key 60, so the rate is moved back by the same amount.
    // A 44100 Hz sample untuned at reference key 48 gets 88200 Hz, and key 48 then plays it at
    // 44100. The lower bound keeps later logarithms finite.
    t.c5 = std::clamp(ms.rate * std::exp2((Shift(r, t.refKey) + (60 - t.refKey) * 100.0) / 1200.0),
                      1.0, 1e9);
    t.pan = PanPosition(r.pan);
    // Gain above 0 dB is cut to full volume; -6 dB gives 0.50, which WriteXi stores as 32 of 64.
    t.volume = std::min(1.0, std::pow(10.0, r.gainDb / 20.0));
    t.vibrato = r.vibrato;
    // Must come before the push_back, while the size is still this sample's index. modelOf grows
    // in step with p.samples.
    indexOf[i] = static_cast<int>(p.samples.size());
    modelOf.push_back(static_cast<int>(i));
    p.samples.push_back(std::move(t));
  }

  // The key map. A key whose waveform was left out plays the kept sample whose reference key
  // is nearest.
  std::vector<int> outside;
  for (int k = 0; k < 128; ++k) {
    const int ri = keyRegion[static_cast<size_t>(k)];
    if (ri < 0) continue;
    if (k < firstKey || k > lastKey) {
      outside.push_back(k);
      continue;
    }
    int si = indexOf[static_cast<size_t>(in.regions[static_cast<size_t>(ri)].sample)];
    if (si < 0) {
      int bestDist = 1 << 30;
      // The strict comparison gives a tie to the earlier sample: with reference keys 48 and 72,
      // key 60 is 12 from both and plays the first.
      for (size_t s = 0; s < p.samples.size(); ++s)
        if (std::abs(p.samples[s].refKey - k) < bestDist) {
          bestDist = std::abs(p.samples[s].refKey - k);
          si = static_cast<int>(s);
        }
    }
    p.keySample[static_cast<size_t>(k)] = si;
  }
  if (!outside.empty())
    p.notes.push_back("keys " + KeyRuns(outside) + " lie outside " + kind + "'s " +
                      std::to_string(NoteCount(format)) + " notes (MIDI keys " +
                      std::to_string(firstKey) + "-" + std::to_string(lastKey) + ")");

  // Per sample, how far the tracker's 100 cents a key (XI) or the key map's whole notes (ITI)
  // stray from the pitch the synthesizer plays.
  std::vector<double> worst(p.samples.size(), 0);
  for (int k = firstKey; k <= lastKey; ++k) {
    const int si = p.keySample[static_cast<size_t>(k)];
    if (si < 0) continue;
    const TrackerSample& t = p.samples[static_cast<size_t>(si)];
    // keySample is set just for keys that have a region, so past the check above this index is
    // valid.
    const int ri = keyRegion[static_cast<size_t>(k)];
    const inst::Region& kr = in.regions[static_cast<size_t>(ri)];
    // The cents the synthesizer moves this key from the reference key's pitch.
    const inst::Region& ref = in.regions[static_cast<size_t>(
        firstRegion[static_cast<size_t>(modelOf[static_cast<size_t>(si)])])];
    const bool own = in.samples[static_cast<size_t>(kr.sample)].wave == t.wave;
    const double want = own ? Shift(kr, k) - Shift(ref, t.refKey) : 100.0 * (k - t.refKey);
    int note = k;
    // With keytrack 50 and reference key 60, key 64 wants 200 cents: the ITI map sends it to note
    // 62 with no error, while an XI plays 400 cents and is 200 off. Key 63 wants 150, rounds to
    // note 62 and is 50 off.
    if (!xi) note = std::clamp(t.refKey + static_cast<int>(std::lround(want / 100.0)), 0, 119);
    p.keyNote[static_cast<size_t>(k)] = note;
    worst[static_cast<size_t>(si)] =
        std::max(worst[static_cast<size_t>(si)], std::abs(want - 100.0 * (note - t.refKey)));
  }

  // The envelope: one for the instrument, the waveform's that plays middle C (or the first
  // root when no key reaches it).
  int envKey = 60;
  if (keyRegion[60] < 0 && !in.regions.empty()) envKey = in.regions.front().rootKey;
  int domSample =
      envKey >= firstKey && envKey <= lastKey ? p.keySample[static_cast<size_t>(envKey)] : -1;
  // Falls back to the first kept sample when the chosen key is out of range or unmapped. With no
  // samples it stays -1, and the plan keeps its empty envelope.
  if (domSample < 0 && !p.samples.empty()) domSample = 0;
  const int maxPoints = xi ? kXiPoints : kItiPoints;
  std::string envHow;
  if (domSample >= 0) {
    const TrackerSample& d = p.samples[static_cast<size_t>(domSample)];
    const inst::WaveHeader& dh = patch.waves[static_cast<size_t>(d.wave - 1)].h;
    inst::LoopMode mode = inst::LoopMode::None;
    for (const inst::Region& r : in.regions)
      if (in.samples[static_cast<size_t>(r.sample)].wave == d.wave) {
        mode = r.loop;
        break;
      }
    if (mode == inst::LoopMode::Continuous) {
      p.envelope = FitEnvelope(PlayEnvelope(dh), maxPoints, envHow);
    } else if (mode == inst::LoopMode::UntilRelease) {
      // A looped waveform without an envelope: TiMidity++ ends the voice at the release.
      p.envelope.points = {{0, 64}, {1, 0}};
      // The sustain index is still its default 0, so level 64 is held while the key is down, and
      // the release reaches 0 one tick later.
      envHow = "none; the note ends at the release, as the synthesizer ends it";
    } else {
      // Point 0 is held here too, but with both levels at 64 the release changes nothing.
      p.envelope.points = {{0, 64}, {1, 64}};
      envHow = "none: full level until the data ends";
    }
    p.vibrato = d.vibrato;
    for (size_t i = 0; i < p.samples.size(); ++i) {
      const TrackerSample& t = p.samples[i];
      inst::WaveReport* rep = reportOf(t.wave);
      if (!rep) continue;
      const inst::WaveHeader& h = patch.waves[static_cast<size_t>(t.wave - 1)].h;
      // Asks whether any region of the waveform loops through the release, the mode for which the
      // envelope is fitted. Without one, a waveform that agrees with the instrument's keeps the
      // envelope texts it already had.
      const bool enveloped = std::any_of(in.regions.begin(), in.regions.end(), [&](const auto& r) {
        return in.samples[static_cast<size_t>(r.sample)].wave == t.wave &&
               r.loop == inst::LoopMode::Continuous;
      });
      if (static_cast<int>(i) == domSample) {
        if (enveloped) {
          SetFate(*rep, patchfile::WaveField::EnvelopeRates, true, "volume envelope: " + envHow);
          SetFate(*rep, patchfile::WaveField::EnvelopeOffsets, true,
                  "volume envelope levels, sustain point held");
        }
      } else if (SameEnvelope(h, dh) || (!enveloped && mode != inst::LoopMode::Continuous)) {
        if (enveloped) {
          SetFate(*rep, patchfile::WaveField::EnvelopeRates, true,
                  "the instrument's volume envelope");
          SetFate(*rep, patchfile::WaveField::EnvelopeOffsets, true,
                  "the instrument's volume envelope");
        }
      } else {
        // Reached when the waveform's envelope differs from the instrument's and at least one of
        // the two is in use.
        const std::string why = kind + " has one volume envelope, waveform " +
                                std::to_string(d.wave) + "'s, for every sample";
        SetFate(*rep, patchfile::WaveField::EnvelopeRates, false, why);
        SetFate(*rep, patchfile::WaveField::EnvelopeOffsets, false, why);
      }
    }
  }

  // Each sample's own fields.
  for (size_t i = 0; i < p.samples.size(); ++i) {
    TrackerSample& t = p.samples[i];
    inst::WaveReport* rep = reportOf(t.wave);
    if (!rep) continue;
    const inst::WaveHeader& h = patch.waves[static_cast<size_t>(t.wave - 1)].h;
    std::vector<int> keys;
    for (int k = 0; k < 128; ++k)
      if (p.keySample[static_cast<size_t>(k)] == static_cast<int>(i)) keys.push_back(k);
    const std::string range = keys.empty() ? "no key" : "key map: keys " + KeyRuns(keys);
    SetFate(*rep, patchfile::WaveField::LowFrequency, true, range);
    SetFate(*rep, patchfile::WaveField::HighFrequency, true, range);
    if (xi) {
      double off = 0, coarse = 0;
      // WriteXi makes the same call on the same c5, so the report shows the values that go into
      // the file. Floor keeps finetune at 0-127: a pitch of -1 is relative note -1, finetune 127.
      const int v = XiPitch(t.c5, &off, &coarse);
      const int rel = static_cast<int>(std::floor(v / 128.0));
      SetFate(*rep, patchfile::WaveField::RootFrequency, true,
              "relative note " + std::to_string(rel) + ", finetune " +
                  std::to_string(v - rel * 128) + " (" + Fmt("%+.2f cents", off) + "; " +
                  Fmt("%+.2f cents", coarse) + " where finetune is kept in 1/16 semitone)");
    } else {
      // The report assumes whole Hz and at most seven digits: 8363.4 becomes 8363, shown as -0.08
      // cents.
      const double c5 = std::min(9999999.0, std::round(t.c5));
      SetFate(*rep, patchfile::WaveField::RootFrequency, true,
              "C5 speed " + Fmt("%.0f Hz", c5) + " (" +
                  Fmt("%+.2f cents", 1200 * std::log2(c5 / t.c5)) + ")");
    }
    // Read as signed, so 0xFC00 counts as -1024. At 1024 the model's own text is left in place.
    const auto sf = static_cast<int16_t>(h.scaleFactor);
    if (sf != 1024) {
      if (xi)
        SetFate(*rep, patchfile::WaveField::ScaleFactor, false,
                "XI plays each key 100 cents from the next; off by up to " +
                    Fmt("%.0f cents", worst[i]) + " at the ends of the range");
      else
        SetFate(*rep, patchfile::WaveField::ScaleFactor, true,
                "the key map's notes, within " + Fmt("%.0f cents", worst[i]));
    }
    // The centre, 64, becomes 128 in an XI and 32 in an ITI; the right end, 127, becomes 254 and
    // 64.
    SetFate(*rep, patchfile::WaveField::Balance, true,
            "sample pan " + std::to_string(xi ? std::min(255, t.pan * 2) : t.pan * 64 / 127));
    if (h.tremoloRate != 0 && h.tremoloDepth != 0)
      SetFate(*rep, patchfile::WaveField::Tremolo, false, kind + " has no tremolo of its own");
    if (t.vibrato.On()) {
      const VibratoBytes vb = xi ? XiVibrato(t.vibrato) : ItiVibrato(t.vibrato);
      const std::string limited =
          vb.clamped ? "; its rate or depth held at the most " + kind + " keeps" : "";
      // An ITI keeps a vibrato per sample, while an XI has just the one copied from the envelope's
      // sample, so there a differing sample loses its own.
      if (!xi)
        SetFate(*rep, patchfile::WaveField::Vibrato, true,
                "sample vibrato: speed " + std::to_string(vb.rate) + ", depth " +
                    std::to_string(vb.depth) + ", sweep " + std::to_string(vb.sweep) + limited);
      else if (SameVibrato(t.vibrato, p.vibrato))
        SetFate(*rep, patchfile::WaveField::Vibrato, true,
                "the instrument's auto-vibrato: rate " + std::to_string(vb.rate) + ", depth " +
                    std::to_string(vb.depth) + ", sweep " + std::to_string(vb.sweep) + limited);
      else
        SetFate(*rep, patchfile::WaveField::Vibrato, false,
                "XI has one auto-vibrato for every sample, the envelope waveform's");
    }
    std::string m = t.sixteenBit ? "16-bit signed" : "8-bit signed";
    if (h.modes & inst::kWaveUnsigned) m += " (from unsigned)";
    if (h.modes & inst::kWaveBackward) m += ", backward reversed";
    m += t.loop == Loop::PingPong  ? ", ping-pong loop"
         : t.loop == Loop::Forward ? ", forward loop"
                                   : ", one shot";
    if (t.sustainLoop) m += " while the key is held (sustain loop)";
    if (xi) m += ", delta-encoded";
    if (h.modes & inst::kWaveClampedRelease) m += "; clamped release lost";
    // The field counts as carried unless the clamped-release bit is set; the other conversions
    // named in the text don't count as a loss.
    SetFate(*rep, patchfile::WaveField::Modes, !(h.modes & inst::kWaveClampedRelease), m);
    SetFate(*rep, patchfile::WaveField::Name, true,
            "sample name \"" + t.name.substr(0, xi ? 22 : 26) + "\"");
  }
  if (patch.masterVolume != 0)
    p.notes.push_back("master volume " + std::to_string(patch.masterVolume) +
                      ": the synthesizer ignores it; not carried");
  p.notes.push_back("envelope and vibrato ticks of 20 ms, the tempo 125 of a new song");
  return p;
}

}  // namespace tracker
