#include "authoring/patch_set.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <tuple>

#include "authoring/audio.h"
#include "authoring/gf1_writer.h"
#include "common/version.h"
#include "patch/layout.h"

namespace authoring {
namespace {

std::string Three(int n) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%03d", n);
  return buf;
}

std::string Range(int lo, int hi) {
  return std::to_string(lo) + "-" + std::to_string(hi);
}

int VelocityDistance(const inst::Region& r, int v) {
  return v < r.lovel ? r.lovel - v : v > r.hivel ? v - r.hivel : 0;
}

// Whether two channels of a pair can become one sample: the same length, rate, loop and pitch.
bool Mixable(const inst::Sample& a, const inst::Sample& b, const inst::Region& ra,
             const inst::Region& rb) {
  return a.rate == b.rate && a.pcm.size() == b.pcm.size() && a.looped == b.looped &&
         (!a.looped || (a.loopStart == b.loopStart && a.loopEnd == b.loopEnd)) &&
         a.shape == b.shape && ra.rootKey == rb.rootKey && std::abs(ra.tune - rb.tune) < 0.5 &&
         ra.keytrack == rb.keytrack && ra.loop == rb.loop;
}

// Whether two regions play the same sample the same way but for their keys and pan.
bool SameVoice(const inst::Region& a, const inst::Region& b) {
  auto sameLfo = [](const inst::Lfo& x, const inst::Lfo& y) {
    return x.hz == y.hz && x.depth == y.depth && x.fade == y.fade && x.delay == y.delay;
  };
  const inst::Envelope &e = a.env, &f = b.env;
  return a.sample == b.sample && a.rootKey == b.rootKey && std::abs(a.tune - b.tune) < 0.01 &&
         a.keytrack == b.keytrack && a.loop == b.loop && std::abs(a.gainDb - b.gainDb) < 0.01 &&
         e.attack == f.attack && e.hold == f.hold && e.decay == f.decay &&
         e.sustainDb == f.sustainDb && e.release == f.release && e.delay == f.delay &&
         sameLfo(a.tremolo, b.tremolo) && sameLfo(a.vibrato, b.vibrato);
}

}  // namespace

ReadyInstrument ForPatch(const Preset& p, const PatchChoice& c, KeySpan keys) {
  ReadyInstrument out;
  const inst::Instrument& src = p.instrument;
  out.instrument.name = p.name;
  out.instrument.notes = src.notes;
  auto where = [&p](size_t i) {
    for (const Loss& l : p.lost)
      if (l.region == static_cast<int>(i) && !l.zone.empty()) return l.zone;
    return "region " + std::to_string(i + 1);
  };

  // Velocity: the regions that play the chosen velocity; on keys that none of them plays, those
  // whose velocities lie nearest to it.
  auto inKeys = [&keys](const inst::Region& r) { return r.lokey <= keys.hi && r.hikey >= keys.lo; };
  std::array<bool, 128> covered{};
  std::array<int, 128> nearest;
  nearest.fill(1000);
  for (const inst::Region& r : src.regions) {
    if (!inKeys(r)) continue;
    for (int k = std::max(0, r.lokey); k <= std::min(127, r.hikey); ++k)
      covered[static_cast<size_t>(k)] |= VelocityDistance(r, c.velocity) == 0;
  }
  auto open = [&covered](const inst::Region& r) {
    for (int k = std::max(0, r.lokey); k <= std::min(127, r.hikey); ++k)
      if (covered[static_cast<size_t>(k)]) return false;
    return true;
  };
  for (const inst::Region& r : src.regions)
    if (inKeys(r) && open(r))
      for (int k = std::max(0, r.lokey); k <= std::min(127, r.hikey); ++k)
        nearest[static_cast<size_t>(k)] =
            std::min(nearest[static_cast<size_t>(k)], VelocityDistance(r, c.velocity));
  std::vector<size_t> kept;
  for (size_t i = 0; i < src.regions.size(); ++i) {
    const inst::Region& r = src.regions[i];
    if (!inKeys(r)) continue;
    const int d = VelocityDistance(r, c.velocity);
    bool keep = d == 0;
    if (!keep && open(r))
      for (int k = std::max(0, r.lokey); k <= std::min(127, r.hikey); ++k)
        keep |= nearest[static_cast<size_t>(k)] == d;
    if (keep) {
      if (d > 0)
        out.notes.push_back(where(i) + ": velocities " + Range(r.lovel, r.hivel) + " stand for " +
                            std::to_string(c.velocity) + ", which no layer of its keys plays");
      kept.push_back(i);
    } else {
      out.notes.push_back(where(i) + ": the velocity layer " + Range(r.lovel, r.hivel) +
                          " is left out (--velocity chooses the layer)");
    }
  }

  // Stereo pairs: the two channels mixed into one, panned between them.
  std::set<size_t> merged;
  std::map<int, int> sampleIndex;  // source sample -> ready sample
  for (size_t k = 0; k < kept.size(); ++k) {
    const size_t i = kept[k];
    if (merged.count(i)) continue;
    inst::Region r = src.regions[i];
    if (r.sample < 0 || static_cast<size_t>(r.sample) >= src.samples.size()) continue;
    const inst::Sample& s = src.samples[static_cast<size_t>(r.sample)];
    r.lokey = std::max(r.lokey, keys.lo);
    r.hikey = std::min(r.hikey, keys.hi);
    int partner = -1;
    if (s.side != inst::Side::Mono && s.link >= 0) {
      for (size_t m = k + 1; m < kept.size(); ++m) {
        const inst::Region& o = src.regions[kept[m]];
        if (!merged.count(kept[m]) && o.sample == s.link && o.lokey == src.regions[i].lokey &&
            o.hikey == src.regions[i].hikey && o.lovel == r.lovel && o.hivel == r.hivel) {
          partner = static_cast<int>(kept[m]);
          break;
        }
      }
    }
    if (partner >= 0) {
      const inst::Region& o = src.regions[static_cast<size_t>(partner)];
      const inst::Sample& t = src.samples[static_cast<size_t>(o.sample)];
      if (Mixable(s, t, r, o)) {
        inst::Sample mono = s;
        mono.side = inst::Side::Mono;
        mono.link = -1;
        // Each channel at its own gain, so that the mix keeps their balance.
        const double ga = std::pow(10.0, std::min(0.0, r.gainDb) / 20.0),
                     gb = std::pow(10.0, std::min(0.0, o.gainDb) / 20.0);
        MixFrames(s.pcm.data(), ga, t.pcm.data(), gb, mono.pcm.data(), mono.pcm.size());
        mono.sourceBits = 16;
        r.pan = (r.pan + o.pan) / 2;
        r.gainDb = 0;
        r.sample = static_cast<int>(out.instrument.samples.size());
        out.instrument.samples.push_back(std::move(mono));
        out.instrument.regions.push_back(r);
        out.origin.push_back(static_cast<int>(i));
        merged.insert(static_cast<size_t>(partner));
        out.notes.push_back(where(i) + " and " + where(static_cast<size_t>(partner)) +
                            ": a stereo pair, mixed into one channel");
        continue;
      }
      out.notes.push_back(where(i) + " and " + where(static_cast<size_t>(partner)) +
                          ": a stereo pair whose channels differ in length, loop or pitch; "
                          "written as two waveforms (WildMidi plays only the first)");
    }
    auto [it, fresh] =
        sampleIndex.emplace(r.sample, static_cast<int>(out.instrument.samples.size()));
    if (fresh) out.instrument.samples.push_back(s);
    r.sample = it->second;
    out.instrument.regions.push_back(r);
    out.origin.push_back(static_cast<int>(i));
  }

  // One sample played the same way by neighbouring or overlapping key ranges, or by the same
  // keys at two pans (a mono sample spread over both sides), is one waveform: a patch keeps
  // the data once per waveform.
  std::vector<inst::Region>& rs = out.instrument.regions;
  for (size_t a = 0; a < rs.size(); ++a) {
    for (size_t b = a + 1; b < rs.size();) {
      const bool touch = rs[b].lokey <= rs[a].hikey + 1 && rs[a].lokey <= rs[b].hikey + 1;
      const bool sameKeys = rs[a].lokey == rs[b].lokey && rs[a].hikey == rs[b].hikey;
      if (SameVoice(rs[a], rs[b]) && touch && (sameKeys || rs[a].pan == rs[b].pan)) {
        out.notes.push_back(where(static_cast<size_t>(out.origin[a])) + " and " +
                            where(static_cast<size_t>(out.origin[b])) +
                            ": the same sample played alike, one waveform" +
                            (rs[a].pan != rs[b].pan ? " between their pans" : ""));
        rs[a].lokey = std::min(rs[a].lokey, rs[b].lokey);
        rs[a].hikey = std::max(rs[a].hikey, rs[b].hikey);
        rs[a].pan = (rs[a].pan + rs[b].pan) / 2;
        rs.erase(rs.begin() + static_cast<std::ptrdiff_t>(b));
        out.origin.erase(out.origin.begin() + static_cast<std::ptrdiff_t>(b));
        b = a + 1;  // the wider range may now touch one passed over
      } else {
        ++b;
      }
    }
  }
  return out;
}

std::vector<KeySpan> DrumSpans(const Preset& p) {
  // The regions each key lies in; runs of keys that lie in the same ones make one span.
  std::vector<KeySpan> out;
  std::vector<size_t> last;
  for (int k = 0; k < 128; ++k) {
    std::vector<size_t> in;
    for (size_t i = 0; i < p.instrument.regions.size(); ++i)
      if (p.instrument.regions[i].lokey <= k && k <= p.instrument.regions[i].hikey) in.push_back(i);
    if (in.empty()) {
      last.clear();
      continue;
    }
    if (in == last && !out.empty() && out.back().hi == k - 1)
      out.back().hi = k;
    else
      out.push_back({k, k, true});
    last = std::move(in);
  }
  return out;
}

AuthoredPatch AuthorPatch(const Preset& p, const PatchChoice& c, KeySpan keys) {
  AuthoredPatch out;
  out.errors = p.errors;
  ReadyInstrument ready = ForPatch(p, c, keys);
  // A drum's patch is named by what it plays, not by its kit, so that the kits that share a
  // drum share its patch.
  if (keys.drum && !ready.instrument.regions.empty())
    ready.instrument.name =
        ready.instrument.samples[static_cast<size_t>(ready.instrument.regions[0].sample)].name;
  out.name = ready.instrument.name;
  Gf1Options o;
  o.description = ready.instrument.name;
  const Gf1Patch g = BuildGf1(ready.instrument, o);
  if (!g.error.empty())
    out.errors.push_back("preset \"" + p.name + "\"" +
                         (keys.drum ? " keys " + Range(keys.lo, keys.hi) : "") + ": " + g.error);
  // Per waveform: the writer's fates, then what of its source region no patch holds.
  for (size_t w = 0; w < g.report.size(); ++w) {
    WaveTerms rep = g.report[w];
    const int origin = ready.origin[static_cast<size_t>(g.regionOfWave[w])];
    for (const Loss& l : p.lost)
      if (l.region == origin)
        rep.terms.push_back({l.field, false, l.value + (l.zone.empty() ? "" : ", " + l.zone)});
    for (const TermFate& t : rep.terms) (t.carried ? out.report.carried : out.report.lost)++;
    out.report.waves.push_back(std::move(rep));
  }
  for (const Loss& l : p.lost)
    if (l.region < 0)
      out.report.notes.push_back("not carried: " + l.field + " " + l.value +
                                 (l.zone.empty() ? "" : " (" + l.zone + ")"));
  for (const std::string& n : ready.notes) out.report.notes.push_back(n);
  for (const std::string& n : g.notes) out.report.notes.push_back(n);
  if (out.errors.empty()) {
    out.bytes = g.bytes;
    const patchfile::Layout l = patchfile::ReadLayout(out.bytes);
    for (const patchfile::Wave& w : l.waves) {
      out.usesEnvelope |= (w.header.modes & inst::kWaveEnvelope) != 0;
      out.usesLoop |= (w.header.modes & inst::kWaveLooped) != 0;
    }
  }
  return out;
}

std::string ReportText(const std::string& label, const PatchReport& r) {
  std::string out;
  for (const WaveTerms& w : r.waves)
    for (const TermFate& t : w.terms)
      out += label + ": waveform " + std::to_string(w.wave) +
             (t.carried ? ": carried " : ": lost ") + t.term +
             (t.how.empty() ? "" : " (" + t.how + ")") + "\n";
  for (const std::string& n : r.notes) out += label + ": note: " + n + "\n";
  return out;
}

nlohmann::json ReportJson(const PatchReport& r) {
  nlohmann::json waves = nlohmann::json::array();
  for (const WaveTerms& w : r.waves) {
    nlohmann::json carried = nlohmann::json::object(), lost = nlohmann::json::object();
    for (const TermFate& t : w.terms) (t.carried ? carried : lost)[t.term] = t.how;
    waves.push_back({{"waveform", w.wave}, {"carried", carried}, {"lost", lost}});
  }
  return {{"waveforms", waves}, {"notes", r.notes}};
}

std::string FileWord(const std::string& name) {
  std::string out;
  bool gap = false;
  for (char ch : name) {
    const bool word = (ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'Z') ||
                      (ch >= 'a' && ch <= 'z') || ch == '-' || ch == '_';
    if (!word) {
      gap = !out.empty();
      continue;
    }
    if (gap) out += '_';
    gap = false;
    out += ch;
  }
  return out.empty() ? "unnamed" : out;
}

std::string PresetPatchName(int bank, int program, const std::string& name) {
  return Three(bank) + "-" + Three(program) + "-" + FileWord(name) + ".pat";
}

std::string SetPatchName(const SetEntry& e) {
  return (e.drum ? "Drum_" : "Tone_") + Three(e.bank) + "/" + Three(e.program) + "_" +
         FileWord(e.name) + ".pat";
}

std::string TimidityConfig(const std::vector<SetEntry>& entries, const std::string& source) {
  std::vector<SetEntry> sorted = entries;
  std::stable_sort(sorted.begin(), sorted.end(), [](const SetEntry& a, const SetEntry& b) {
    return std::make_tuple(a.drum, a.bank, a.program) < std::make_tuple(b.drum, b.bank, b.program);
  });
  std::string t = "# " + source + " as GF1 patches, made by TORVEK " TORVEK_VERSION "\n";
  t += "# timidity -c timidity.cfg and wildmidi -c timidity.cfg play it as it is.\n";
  // WildMidi finds the patches beside the config by itself; TiMidity++ looks in its own
  // directories, so this line (a comment to WildMidi) adds the config's.
  t += "#extension dir ${basedir}\n";
  bool first = true, drum = false;
  int bank = -1;
  for (const SetEntry& e : sorted) {
    if (first || e.drum != drum || e.bank != bank) {
      t += std::string("\n") + (e.drum ? "drumset " : "bank ") + std::to_string(e.bank) + "\n";
      first = false;
      drum = e.drum;
      bank = e.bank;
    }
    // amp=100: the data at its own level, as the source's attenuation set it, rather than
    // each waveform scaled to its peak (which would change the balance of layered waveforms
    // and of the key ranges).
    t += std::to_string(e.program) + " " + e.file + " amp=100" +
         (e.options.empty() ? "" : " " + e.options) + "\n";
  }
  return t;
}

}  // namespace authoring
