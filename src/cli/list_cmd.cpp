// `torvek list`: every field of every patch and waveform, raw and decoded.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>

#include "cli/commands.h"
#include "host/host.h"

namespace cli {

namespace {

using nlohmann::json;
using namespace patchfile;

template <size_t N>
std::string Text(const std::array<uint8_t, N>& a) {
  return FieldText(a.data(), N);
}
template <size_t N>
std::string Hex(const std::array<uint8_t, N>& a) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (uint8_t b : a) {
    s.push_back(digits[b >> 4]);
    s.push_back(digits[b & 15]);
  }
  return s;
}

// Loop points in samples of the waveform, with their sixteenths.
double LoopSamples(uint32_t bytes, uint8_t fraction, bool wide) {
  return (wide ? bytes / 2.0 : static_cast<double>(bytes)) + fraction / 16.0;
}

// Balance 0 (left) to 15 (right), centre at 7 and 8, as -100 to 100.
int PanPercent(uint8_t balance) {
  if (balance <= 7) return (static_cast<int>(balance) - 7) * 100 / 7;
  return (std::min<int>(balance, 15) - 8) * 100 / 7;
}

json NoteJson(uint32_t milliHz) {
  const Note n = NoteOf(milliHz);
  return {{"note", n.name},
          {"key", n.key},
          {"cents", std::round(n.cents * 10) / 10},
          {"hz", milliHz / 1000.0}};
}

json WaveRaw(const WaveHeader& w) {
  return {{"name", Text(w.name)},
          {"name_bytes", Hex(w.name)},
          {"fractions", w.fractions},
          {"size", w.size},
          {"loop_start", w.loopStart},
          {"loop_end", w.loopEnd},
          {"sample_rate", w.sampleRate},
          {"low_frequency", w.lowFrequency},
          {"high_frequency", w.highFrequency},
          {"root_frequency", w.rootFrequency},
          {"tune", w.tune},
          {"balance", w.balance},
          {"envelope_rates", w.envelopeRates},
          {"envelope_offsets", w.envelopeOffsets},
          {"tremolo_sweep", w.tremoloSweep},
          {"tremolo_rate", w.tremoloRate},
          {"tremolo_depth", w.tremoloDepth},
          {"vibrato_sweep", w.vibratoSweep},
          {"vibrato_rate", w.vibratoRate},
          {"vibrato_depth", w.vibratoDepth},
          {"modes", w.modes},
          {"scale_frequency", w.scaleFrequency},
          {"scale_factor", w.scaleFactor}};
}

json WaveDecoded(const WaveHeader& w) {
  const bool wide = (w.modes & kWave16Bit) != 0;
  json env = json::array();
  int level = 0;
  for (size_t s = 0; s < 6; ++s) {
    const uint8_t r = w.envelopeRates[s];
    const double ms = EnvelopeStageMs(r, w.envelopeOffsets[s] - level);
    env.push_back({{"range", r >> 6},
                   {"increment", r & 0x3F},
                   {"offset", w.envelopeOffsets[s]},
                   {"ms", ms < 0 ? json(nullptr) : json(std::round(ms * 10) / 10)}});
    level = w.envelopeOffsets[s];
  }
  const char* loop = !(w.modes & kWaveLooped) ? "none"
                     : (w.modes & kWaveBidirectional)
                         ? ((w.modes & kWaveBackward) ? "bidirectional backward" : "bidirectional")
                         : ((w.modes & kWaveBackward) ? "backward" : "forward");
  return {
      {"bits", wide ? 16 : 8},
      {"signed", (w.modes & kWaveUnsigned) == 0},
      {"mode", ModeWords(w.modes)},
      {"loop", loop},
      {"sustain", (w.modes & kWaveSustain) != 0},
      {"envelope_on", (w.modes & kWaveEnvelope) != 0},
      {"clamped_release", (w.modes & kWaveClampedRelease) != 0},
      {"samples", wide ? w.size / 2 : w.size},
      {"loop_start", LoopSamples(w.loopStart, w.fractions & 15, wide)},
      {"loop_end", LoopSamples(w.loopEnd, w.fractions >> 4, wide)},
      {"sample_rate", w.sampleRate},
      {"root", NoteJson(w.rootFrequency)},
      {"low", NoteJson(w.lowFrequency)},
      {"high", NoteJson(w.highFrequency)},
      {"pan", PanPercent(w.balance)},
      {"scale_frequency", w.scaleFrequency},
      {"scale_factor", w.scaleFactor / 1024.0},
      {"envelope", env},
      {"tremolo", {{"sweep", w.tremoloSweep}, {"rate", w.tremoloRate}, {"depth", w.tremoloDepth}}},
      {"vibrato", {{"sweep", w.vibratoSweep}, {"rate", w.vibratoRate}, {"depth", w.vibratoDepth}}}};
}

json PatchJson(const Input& in, const ReadPatch& p) {
  json j = {{"path", in.path}, {"dos_name", p.dosName}};
  if (!p.error.empty()) {
    j["error"] = p.error;
    return j;
  }
  const Layout& l = p.layout;
  j["size"] = l.fileSize;
  if (!l.hasHeader) {
    j["error"] = "too short for a patch header";
    return j;
  }
  const PatchHeader& h = l.header;
  j["header"] = {{"magic", Text(h.magic)},
                 {"id", Text(h.id)},
                 {"description", Text(h.description)},
                 {"description_bytes", Hex(h.description)},
                 {"instruments", h.instruments},
                 {"voices", h.voices},
                 {"channels", h.channels},
                 {"waveforms", h.waveforms},
                 {"master_volume", h.masterVolume},
                 {"data_size", h.dataSize}};
  if (HasMagic100(h)) {
    j["warning"] = kOldVersionText;
  } else if (!HasMagic110(h)) {
    j["error"] = "not a GF1PATCH110 patch";
    return j;
  }
  if (l.hasFirstHeaders) {
    j["instrument"] = {{"number", l.instrument.number},
                       {"name", Text(l.instrument.name)},
                       {"size", l.instrument.size},
                       {"layers", l.instrument.layers}};
    j["layer"] = {{"duplicate", l.layer.duplicate},
                  {"number", l.layer.number},
                  {"size", l.layer.size},
                  {"waveforms", l.layer.waveforms}};
  }
  json waves = json::array();
  for (size_t i = 0; i < l.waves.size(); ++i) {
    const Wave& w = l.waves[i];
    waves.push_back({{"number", i + 1},
                     {"header_offset", w.headerAt},
                     {"data_offset", w.dataAt},
                     {"data_inside", w.dataInside},
                     {"raw", WaveRaw(w.header)},
                     {"decoded", WaveDecoded(w.header)}});
  }
  j["waveforms"] = waves;
  return j;
}

std::string Fixed(double v, int digits) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.*f", digits, v);
  return buf;
}

std::string CentsText(double c) {
  const std::string s = Fixed(c, 0);
  return (c >= 0 && s != "-0" ? "+" : "") + (s == "-0" ? std::string("+0") : s);
}

std::string Csv(const std::string& s) {
  if (s.find_first_of(",\"\n") == std::string::npos) return s;
  std::string q = "\"";
  for (char c : s) q += c == '"' ? std::string("\"\"") : std::string(1, c);
  return q + "\"";
}

// `{"patches": [...]}` as dump(2) lays it out, one patch at a time: the whole document of a
// large collection would take gigabytes. Stops at the first failed write (a full disk, a
// closed pipe), which it reports once.
class JsonListWriter {
 public:
  JsonListWriter() : failed_(Put("{\n  \"patches\": [")) {}
  void Add(const json& patch) {
    if (failed_) return;
    std::string text = first_ ? "\n    " : ",\n    ";
    first_ = false;
    // Strings come out escaped, so every newline is the layout's: each gets the two levels
    // the object sits at.
    for (char c : patch.dump(2, ' ', true, json::error_handler_t::replace)) {
      text.push_back(c);
      if (c == '\n') text.append("    ");
    }
    failed_ = Put(text);
  }
  // Ends the document: false when some of it could not be written.
  bool Finish() {
    if (!failed_) failed_ = Put(first_ ? "]\n}\n" : "\n  ]\n}\n");
    return !failed_;
  }
  bool failed() const { return failed_; }

 private:
  // Whether the write failed, complaining then.
  static bool Put(const std::string& text) {
    const int err = host::WriteAll(1, std::vector<uint8_t>(text.begin(), text.end()));
    if (err) Complain("standard output: " + host::ErrorText(err));
    return err != 0;
  }
  bool failed_ = false;
  bool first_ = true;
};

}  // namespace

int RunList(const ListOptions& o) {
  const Inputs inputs = Gather(o.paths, o.recursive);
  int failures = 0;
  for (const std::string& f : inputs.failures) {
    Complain(Clean(f));
    ++failures;
  }
  std::optional<JsonListWriter> doc;
  if (o.json) doc.emplace();
  if (o.csv)
    host::WriteOut(1,
                   "path,dos_name,wave,name,size,bits,signed,loop,loop_start,loop_end,sample_rate,"
                   "root,root_cents,low,high,pan,scale_frequency,scale_factor,modes\n");
  Machine m;
  for (const Input& in : inputs.files) {
    m.Mount(in.dir);
    const ReadPatch p = Read(in, m);
    const bool old = p.error.empty() && p.layout.hasHeader && HasMagic100(p.layout.header);
    const bool bad =
        !p.error.empty() || !p.layout.hasHeader || (!HasMagic110(p.layout.header) && !old);
    if (bad) ++failures;
    if (doc) {
      doc->Add(PatchJson(in, p));
      // Nobody reads the rest.
      if (doc->failed()) return 1;
      continue;
    }
    if (bad) {
      const json j = PatchJson(in, p);
      Complain(Clean(in.path) + ": " + j.value("error", std::string("unreadable")));
      continue;
    }
    if (old) Complain(Clean(in.path) + ": warning: " + kOldVersionText);
    for (size_t i = 0; i < p.layout.waves.size(); ++i) {
      const WaveHeader& w = p.layout.waves[i].header;
      const bool wide = (w.modes & kWave16Bit) != 0;
      const Note root = NoteOf(w.rootFrequency);
      const std::string ls = Fixed(LoopSamples(w.loopStart, w.fractions & 15, wide), 4);
      const std::string le = Fixed(LoopSamples(w.loopEnd, w.fractions >> 4, wide), 4);
      if (o.csv) {
        host::WriteOut(
            1, Csv(Clean(in.path)) + "," + Csv(Clean(p.dosName)) + "," + std::to_string(i + 1) +
                   "," + Csv(Text(w.name)) + "," + std::to_string(w.size) + "," +
                   (wide ? "16" : "8") + "," + ((w.modes & kWaveUnsigned) ? "no" : "yes") + "," +
                   Csv(WaveDecoded(w)["loop"].get<std::string>()) + "," + ls + "," + le + "," +
                   std::to_string(w.sampleRate) + "," + root.name + "," + Fixed(root.cents, 1) +
                   "," + NoteOf(w.lowFrequency).name + "," + NoteOf(w.highFrequency).name + "," +
                   std::to_string(PanPercent(w.balance)) + "," + std::to_string(w.scaleFrequency) +
                   "," + Fixed(w.scaleFactor / 1024.0, 4) + "," + std::to_string(w.modes) + "\n");
        continue;
      }
      std::string line = Clean(in.path) + " #" + std::to_string(i + 1) + " \"" + Text(w.name) +
                         "\" " + ModeWords(w.modes) + ", " + std::to_string(w.size) + " bytes, " +
                         std::to_string(w.sampleRate) + " Hz, root " + root.name + " " +
                         CentsText(root.cents) + "c, keys " + NoteOf(w.lowFrequency).name + ".." +
                         NoteOf(w.highFrequency).name;
      if (w.modes & kWaveLooped)
        line += ", loop " + Fixed(LoopSamples(w.loopStart, w.fractions & 15, wide), 2) + ".." +
                Fixed(LoopSamples(w.loopEnd, w.fractions >> 4, wide), 2);
      host::WriteOut(1, line + "\n");
    }
  }
  if (doc && !doc->Finish()) return 1;
  return failures ? 1 : 0;
}

}  // namespace cli
