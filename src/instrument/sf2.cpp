#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "common/version.h"
#include "instrument/pcm_bytes.h"
#include "instrument/riff.h"
#include "instrument/sf2_format.h"
#include "instrument/writers.h"

namespace inst {
namespace {

using namespace sf2fmt;
constexpr uint32_t kSampleGap = 46;  // zero frames after each sample
// FluidSynth, as the sound cards it follows, applies 0.4 of the initial attenuation's centibels:
// the generator holds the attenuation over that.
constexpr double kAttenuationFactor = 0.4;
// The format's LFOs are triangles, the patch's sine waves: a triangle of this many times the
// sine's peak has the sine's RMS depth, which is what the ear follows rather than the peak.
const double kTriangleForSine = std::sqrt(1.5);
constexpr double kFullScaleDb = 96;     // the decay time is that of a fall this deep
constexpr double kHeadroomFall = 0.02;  // seconds a tremolo's headroom takes to open

struct GenRec {
  uint16_t op;
  uint16_t amount;
};
GenRec G(Op op, int v) {
  return {op, static_cast<uint16_t>(static_cast<int16_t>(v))};
}
GenRec Range(int lo, int hi) {
  return {kKeyRange, static_cast<uint16_t>((lo & 0xFF) | (hi & 0xFF) << 8)};
}

// An LFO frequency in absolute cents (8.176 Hz is 0).
int AbsCents(double hz) {
  return std::clamp(static_cast<int>(std::lround(1200.0 * std::log2(hz / 8.176))), -16000, 4500);
}

std::string Name20(const std::string& s) {
  std::string n;
  for (char c : s)
    if (c >= 0x20 && c < 0x7F) n += c;
  if (n.size() > 19) n.resize(19);
  return n;
}

// A 16-bit count or index of the hydra; past 65,535 the format cannot hold the bank.
uint16_t Index16(size_t v, const char* what) {
  if (v > 0xFFFF)
    throw FormatLimit(std::string("it needs more than 65,535 ") + what +
                      ", more than a SoundFont 2 holds");
  return static_cast<uint16_t>(v);
}

// A sample's place in the smpl chunk.
struct Flat {
  const Sample* s;
  std::string name;
  uint32_t start, frames;
  uint32_t rate;       // the header's rate: the sample's, moved by `carried`
  double carried = 0;  // cents of its regions' tune that the rate carries
  // A patch's root frequency (milli-Hz) where the rate and whole-cent tune only come near it.
  uint32_t patchRoot = 0;
};

// The format tunes in whole cents; a patch's pitch lies between them. The sample header's rate
// carries the rest, so that FluidSynth plays the patch's pitch to a fiftieth of a cent: of the
// whole-cent tunes within a few cents of the region's, the one whose whole rate brings the pitch,
// as a patch's milli-Hz root frequency holds it again, nearest to the patch's. A patch made from
// the font then comes back on the same pitch.
constexpr int kRateTuneReach = 3;
void CarryTune(Flat& f, const Region& r) {
  const double rate = f.s->rate;
  WaveHeader table;
  table.scaleFactor = 1024;
  const double key = KeyFrequency(table, std::clamp(r.rootKey, 0, 127));
  const double root = key * std::exp2(-r.tune / 1200);
  double best = 1e300;
  const long mid = std::lround(r.tune);
  for (long c = mid - kRateTuneReach; c <= mid + kRateTuneReach; ++c) {
    const double exact = rate * std::exp2((r.tune - static_cast<double>(c)) / 1200);
    const double rootBack = std::round(key * std::exp2(-static_cast<double>(c) / 1200));
    for (const double whole : {std::floor(exact), std::ceil(exact)}) {
      if (whole < 1 || whole > 0xFFFFFFFF || rootBack < 1) continue;
      const double err = std::abs((whole / rootBack) / (rate / root) - 1);
      if (err < best) {
        best = err;
        f.rate = static_cast<uint32_t>(whole);
        f.carried = 1200 * std::log2(whole / rate);
        f.patchRoot = f.rate == f.s->rate && rootBack == f.s->rootMilliHz ? 0 : f.s->rootMilliHz;
      }
    }
  }
}

// "+0.16 cents".
std::string Cents(double c) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%+.2f cents", c);
  return buf;
}

// Frames in sixteenths as four decimals: "11446.6875".
std::string Sixteenths(double frames) {
  const auto n = static_cast<uint64_t>(std::llround(frames * 16));
  const std::string frac = std::to_string(n % 16 * 625);
  return std::to_string(n / 16) + "." + std::string(4 - frac.size(), '0') + frac;
}

// What the format cannot hold of a patch's waveforms, noted in the comment for the way back to
// a patch, which then plays exactly as the first in every player (TiMidity++ pre-resamples a
// note by the rate and root frequency, and places its loop by the fractions): per sample its
// index, the patch's rate and root frequency, and the loop with its fractions where the
// sample's loop rounds it. A player reads the comment as text; the authoring reader takes only
// what agrees with the font's own fields.
std::string PatchNote(const std::vector<Flat>& flat) {
  std::string note;
  for (size_t i = 0; i < flat.size(); ++i) {
    const Flat& f = flat[i];
    const bool rounded = f.s->looped && f.s->roundedStart >= 0;
    if (f.patchRoot == 0 && !rounded) continue;
    std::string entry = (note.empty() ? "" : "; ") + std::to_string(i) + " " +
                        std::to_string(f.s->rate) + " " + std::to_string(f.s->rootMilliHz);
    if (rounded) entry += " " + Sixteenths(f.s->roundedStart) + "-" + Sixteenths(f.s->roundedEnd);
    // The comment holds 65,536 bytes; the samples past that play as the font says.
    if (kPatchNote.size() + note.size() + entry.size() + 2 > kMaxComment) break;
    note += entry;
  }
  return note.empty() ? "" : std::string(kPatchNote) + note;
}
struct FlatSamples {
  std::vector<Flat> flat;
  std::map<const Sample*, uint16_t> index;  // shdr record of each sample
};

// Sample flattening: every sample of every part of every preset, in that order, each followed
// by its gap of silence, each under a name unique in the font.
FlatSamples FlattenSamples(const std::vector<Sf2Preset>& presets) {
  FlatSamples out;
  std::map<std::string, int> used;
  uint64_t at = 0;
  for (const Sf2Preset& p : presets)
    for (const Instrument* in : p.parts)
      for (const Sample& s : in->samples) {
        // An instrument in several presets keeps one copy of its samples.
        if (out.index.count(&s) != 0) continue;
        std::string n = Name20(p.name.substr(0, 12) + "-" + s.name);
        if (used[n]++ > 0) n = Name20(n.substr(0, 14) + "#" + std::to_string(used[n]));
        // The EOS record takes the last index.
        out.index[&s] = Index16(out.flat.size() + 1, "samples") - 1;
        const size_t frames = FrameCount(s);
        if (at + frames + kSampleGap > UINT32_MAX / 2)
          throw FormatLimit("its sample data passes 4 GiB, more than a SoundFont 2 holds");
        Flat f{&s, n, static_cast<uint32_t>(at), static_cast<uint32_t>(frames), s.rate};
        // The tune of the first region that plays it; a waveform's other regions (the fit of
        // a scale factor) tune in whole cents over the same rate.
        const auto index = static_cast<int>(&s - in->samples.data());
        for (const Region& r : in->regions)
          if (r.sample == index) {
            CarryTune(f, r);
            break;
          }
        out.flat.push_back(f);
        at += frames + kSampleGap;
      }
  return out;
}

// The generators of one region's instrument zone, in the order the format asks: the key range
// first, the sample last.
std::vector<GenRec> RegionGenerators(const Region& r, uint16_t sampleId, double carried) {
  std::vector<GenRec> z;
  z.push_back(Range(r.lokey, r.hikey));
  if (r.gainDb < 0)
    z.push_back(
        G(kInitialAttenuation,
          std::min(1440, static_cast<int>(std::lround(-r.gainDb * 10 / kAttenuationFactor)))));
  z.push_back(G(kPan, std::clamp(static_cast<int>(std::lround(r.pan * 5)), -500, 500)));
  const double tune = r.tune - carried;
  const long semis = std::lround(tune / 100.0);
  const long cents = std::lround(tune - 100.0 * static_cast<double>(semis));
  if (semis != 0) z.push_back(G(kCoarseTune, static_cast<int>(std::clamp(semis, -120L, 120L))));
  if (cents != 0) z.push_back(G(kFineTune, static_cast<int>(cents)));
  if (r.keytrack != 100) z.push_back(G(kScaleTuning, r.keytrack));
  z.push_back(G(kAttackVolEnv, Timecents(r.env.attack, -12000, 8000)));
  if (r.env.hold > 0) z.push_back(G(kHoldVolEnv, Timecents(r.env.hold, -12000, 5000)));
  // A voice never sounds above its envelope's full level (the sound cards the format follows,
  // and FluidSynth before 2.4, clip the rest): a tremolo's rise is kept below it, the envelope
  // holding that much lower from its decay on (at once where it has none).
  const double rise = r.tremolo.On() ? std::abs(r.tremolo.depth) * kTriangleForSine : 0;
  double sustainDb = r.env.sustainDb, decay = r.env.decay;
  if (sustainDb < rise) {
    if (sustainDb <= 0) decay = kHeadroomFall * kFullScaleDb / rise;
    sustainDb = rise;
  }
  if (sustainDb > 0) {
    z.push_back(G(kDecayVolEnv, Timecents(decay, -12000, 8000)));
    // FluidSynth reads 1000 cB as its 96 dB floor.
    z.push_back(
        G(kSustainVolEnv, std::clamp(static_cast<int>(std::lround(sustainDb / 0.096)), 0, 1440)));
  }
  z.push_back(G(kReleaseVolEnv, Timecents(r.env.release, -12000, 8000)));
  if (r.tremolo.On()) {
    z.push_back(G(kFreqModLfo, AbsCents(r.tremolo.hz)));
    z.push_back(G(kModLfoToVolume,
                  std::clamp(static_cast<int>(std::lround(r.tremolo.depth * 10 * kTriangleForSine)),
                             -960, 960)));
    if (r.tremolo.fade > 0)
      z.push_back(G(kDelayModLfo, Timecents(r.tremolo.fade / 2, -12000, 5000)));
  }
  if (r.vibrato.On()) {
    z.push_back(G(kFreqVibLfo, AbsCents(r.vibrato.hz)));
    z.push_back(G(kVibLfoToPitch,
                  std::clamp(static_cast<int>(std::lround(r.vibrato.depth * kTriangleForSine)),
                             -12000, 12000)));
    if (r.vibrato.fade > 0)
      z.push_back(G(kDelayVibLfo, Timecents(r.vibrato.fade / 2, -12000, 5000)));
  }
  z.push_back(G(kOverridingRootKey, r.rootKey));
  z.push_back(G(kSampleModes, r.loop == LoopMode::None         ? 0
                              : r.loop == LoopMode::Continuous ? 1
                                                               : 3));
  z.push_back(G(kSampleId, sampleId));
  return z;
}

// The hydra's contents: preset and instrument zones with their generators, one preset zone and
// one instrument per preset, one instrument zone per region of its parts.
struct PresetRec {
  std::string name;
  uint16_t program, bank;
  size_t firstZone;
};
struct Hydra {
  std::vector<PresetRec> presets;
  std::vector<std::vector<GenRec>> pzones, izones;
  std::vector<std::pair<std::string, size_t>> insts;  // name, first zone
};

Hydra PlanHydra(const std::vector<Sf2Preset>& presets, const FlatSamples& samples) {
  Hydra h;
  // Presets of the same parts (one patch on many programs) share one instrument and its zones.
  std::map<std::vector<const Instrument*>, size_t> made;
  for (const Sf2Preset& p : presets) {
    h.presets.push_back({p.name, p.program, p.bank, h.pzones.size()});
    const auto [it, fresh] = made.emplace(p.parts, h.insts.size());
    h.pzones.push_back({G(kInstrument, Index16(it->second, "instruments"))});
    if (!fresh) continue;
    h.insts.emplace_back(p.name, h.izones.size());
    for (const Instrument* in : p.parts)
      for (const Region& r : in->regions) {
        const uint16_t s = samples.index.at(&in->samples[static_cast<size_t>(r.sample)]);
        h.izones.push_back(RegionGenerators(r, s, samples.flat[s].carried));
      }
  }
  return h;
}

// --- Writing ---------------------------------------------------------------------------------

void WriteInfo(RiffBuilder& b, const std::string& bankName, const std::string& comment) {
  const size_t info = b.BeginList("INFO");
  size_t c = b.Begin("ifil");
  b.U16(2);
  b.U16(1);
  b.End(c);
  c = b.Begin("isng");
  b.Text("EMU8000", 8);
  b.End(c);
  const std::string name = Name20(bankName.empty() ? "TORVEK" : bankName);
  c = b.Begin("INAM");
  b.Text(name, name.size() + 2 - name.size() % 2);
  b.End(c);
  if (!comment.empty()) {
    c = b.Begin("ICMT");
    b.Text(comment, comment.size() + 2 - comment.size() % 2);
    b.End(c);
  }
  c = b.Begin("ISFT");
  const std::string software = "TORVEK " + std::string(kVersion);
  b.Text(software, software.size() + 2 - software.size() % 2);
  b.End(c);
  b.End(info);
}

// The sample data is written as the file is, block by block from each sample's source.
void WriteSampleData(RiffBuilder& b, const std::vector<Flat>& flat) {
  const size_t sdta = b.BeginList("sdta");
  const size_t c = b.Begin("smpl");
  std::vector<std::shared_ptr<const FrameSource>> sources;
  uint64_t frames = 0;
  size_t longest = kSampleGap;
  for (const Flat& f : flat) {
    sources.push_back(SourceOf(*f.s));
    frames += f.frames + kSampleGap;
    longest = std::max<size_t>(longest, f.frames);
  }
  b.Streamed(2 * frames, [sources = std::move(sources), longest](const Sink& sink) {
    std::vector<uint8_t> bytes(2 * std::min(kBlockFrames, longest));
    const std::vector<uint8_t> gap(2 * kSampleGap, 0);
    for (const auto& src : sources) {
      const size_t total = src->Frames();
      for (size_t at = 0; at < total; at += kBlockFrames) {
        const size_t n = std::min(kBlockFrames, total - at);
        src->ReadLe16(at, bytes.data(), n);
        sink(bytes.data(), 2 * n);
      }
      sink(gap.data(), gap.size());
    }
  });
  b.End(c);
  b.End(sdta);
}

void WriteBags(RiffBuilder& b, const char* id, const std::vector<std::vector<GenRec>>& zones) {
  const size_t ch = b.Begin(id);
  size_t g = 0;
  for (const auto& z : zones) {
    b.U16(Index16(g, "generators"));
    b.U16(0);
    g += z.size();
  }
  b.U16(Index16(g, "generators"));
  b.U16(0);
  b.Expect(ch + 4, kBag * (zones.size() + 1));
  b.End(ch);
}

// No modulators: only the terminal record.
void WriteMods(RiffBuilder& b, const char* id) {
  const size_t ch = b.Begin(id);
  for (size_t i = 0; i < kMod; ++i) b.U8(0);
  b.End(ch);
}

void WriteGens(RiffBuilder& b, const char* id, const std::vector<std::vector<GenRec>>& zones) {
  const size_t ch = b.Begin(id);
  size_t n = 0;
  for (const auto& z : zones)
    for (const GenRec& g : z) {
      b.U16(g.op);
      b.U16(g.amount);
      ++n;
    }
  b.U32(0);
  b.Expect(ch + 4, kGen * (n + 1));
  b.End(ch);
}

void WriteHydra(RiffBuilder& b, const Hydra& h, const std::vector<Flat>& flat) {
  const size_t pdta = b.BeginList("pdta");
  size_t c = b.Begin("phdr");
  for (const PresetRec& p : h.presets) {
    const size_t r0 = b.Size();
    b.Text(Name20(p.name), 20);
    b.U16(p.program);
    b.U16(p.bank);
    b.U16(Index16(p.firstZone, "preset zones"));
    b.U32(0);
    b.U32(0);
    b.U32(0);
    b.Expect(r0, kPhdr);
  }
  b.Text("EOP", 20);
  b.U16(0);
  b.U16(0);
  b.U16(Index16(h.pzones.size(), "preset zones"));
  b.U32(0);
  b.U32(0);
  b.U32(0);
  b.End(c);
  WriteBags(b, "pbag", h.pzones);
  WriteMods(b, "pmod");
  WriteGens(b, "pgen", h.pzones);

  c = b.Begin("inst");
  for (const auto& [n, first] : h.insts) {
    const size_t r0 = b.Size();
    b.Text(Name20(n), 20);
    b.U16(Index16(first, "instrument zones"));
    b.Expect(r0, kInst);
  }
  b.Text("EOI", 20);
  b.U16(Index16(h.izones.size(), "instrument zones"));
  b.End(c);
  WriteBags(b, "ibag", h.izones);
  WriteMods(b, "imod");
  WriteGens(b, "igen", h.izones);

  c = b.Begin("shdr");
  for (const Flat& f : flat) {
    const size_t r0 = b.Size();
    const uint32_t len = f.frames;
    b.Text(f.name, 20);
    b.U32(f.start);
    b.U32(f.start + len);
    b.U32(f.start + (f.s->looped ? f.s->loopStart : 0));
    b.U32(f.start + (f.s->looped ? f.s->loopEnd : len));
    b.U32(f.rate);
    b.U8(static_cast<uint8_t>(std::clamp(f.s->rootKey, 0, 127)));
    b.I8(0);
    b.U16(0);
    b.U16(1);  // mono
    b.Expect(r0, kShdr);
  }
  b.Text("EOS", 20);
  for (int i = 0; i < 5; ++i) b.U32(0);
  b.U16(0);
  b.U16(0);
  b.U16(0);
  b.End(c);
  b.End(pdta);
}

}  // namespace

int16_t Timecents(double seconds, int lo, int hi) {
  if (seconds <= 0.001) return static_cast<int16_t>(std::max(lo, -12000));
  return static_cast<int16_t>(
      std::clamp(static_cast<int>(std::lround(1200.0 * std::log2(seconds))), lo, hi));
}

FileBody Sf2Body(const std::string& bankName, const std::vector<Sf2Preset>& presets) {
  const FlatSamples samples = FlattenSamples(presets);
  const Hydra hydra = PlanHydra(presets, samples);
  RiffBuilder b;
  const size_t riff = b.Begin("RIFF");
  b.Id("sfbk");
  WriteInfo(b, bankName, PatchNote(samples.flat));
  WriteSampleData(b, samples.flat);
  WriteHydra(b, hydra, samples.flat);
  b.End(riff);
  return b.TakeBody();
}

void ReportSf2Rates(Instrument& in) {
  for (const Sample& s : in.samples) {
    const auto index = static_cast<int>(&s - in.samples.data());
    const auto r = std::find_if(in.regions.begin(), in.regions.end(),
                                [index](const Region& x) { return x.sample == index; });
    if (r == in.regions.end()) continue;
    Flat f{&s, "", 0, 0, s.rate};
    CarryTune(f, *r);
    for (WaveReport& rep : in.report)
      for (FieldFate& fate : rep.fields)
        if (rep.wave == s.wave && fate.field == WaveField::SampleRate && fate.carried)
          fate.how = f.rate == s.rate
                         ? std::to_string(s.rate) + " Hz exactly"
                         : std::to_string(f.rate) + " Hz: the waveform's " +
                               std::to_string(s.rate) + " Hz moved " + Cents(f.carried) +
                               ", which the fine tune takes back but for the fraction of a cent it "
                               "cannot hold";
  }
}

std::vector<uint8_t> BuildSf2(const std::string& bankName, const std::vector<Sf2Preset>& presets) {
  return Sf2Body(bankName, presets).Whole();
}

}  // namespace inst
