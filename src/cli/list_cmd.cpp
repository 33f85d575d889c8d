// `torvek list`: every field of every patch and waveform, raw and decoded.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>

#include "cli/commands.h"
#include "cli/pretty_json.h"
#include "host/host.h"

namespace cli {

namespace {

using namespace patchfile;

template <size_t N>
std::string Text(const std::array<uint8_t, N>& a) {
  return FieldText(a.data(), N);
}
// Two lowercase digits per byte, high half first (0x4A is "4a"). Shows the exact bytes of a field
// beside its text form.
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
  // A 16-bit waveform has two bytes to a sample: byte 1000 with fraction 8 is 500.5 there and
  // 1000.5 in an 8-bit one. Dividing by 2.0 keeps the half sample of an odd byte offset.
  return (wide ? bytes / 2.0 : static_cast<double>(bytes)) + fraction / 16.0;
}

// Balance 0 (left) to 15 (right), centre at 7 and 8, as -100 to 100.
int PanPercent(uint8_t balance) {
  // Multiplies before dividing, as integer division cuts toward zero: 0 gives -100, 3 gives -57,
  // 11 gives 42, 15 gives 100. Values above 15 count as 15.
  if (balance <= 7) return (static_cast<int>(balance) - 7) * 100 / 7;
  return (std::min<int>(balance, 15) - 8) * 100 / 7;
}

// Takes thousandths of a hertz, as the headers store frequencies: 440000 is written as 440 Hz.
// Cents are rounded to one decimal.
void WriteNote(PrettyJson& j, uint32_t milliHz) {
  const Note n = NoteOf(milliHz);
  j.BeginObject();
  j.Key("cents").Double(std::round(n.cents * 10) / 10);
  j.Key("hz").Double(milliHz / 1000.0);
  j.Key("key").Int(n.key);
  j.Key("note").String(n.name);
  j.EndObject();
}

// The direction bits count only when the loop bit is set; without it the answer is "none" whatever
// they say.
const char* LoopWords(uint8_t modes) {
  return !(modes & kWaveLooped) ? "none"
         : (modes & kWaveBidirectional)
             ? ((modes & kWaveBackward) ? "bidirectional backward" : "bidirectional")
             : ((modes & kWaveBackward) ? "backward" : "forward");
}

// Every object's keys in sorted order, as the document has always had them.
void WriteWaveRaw(PrettyJson& j, const WaveHeader& w) {
  j.BeginObject();
  j.Key("balance").Uint(w.balance);
  j.Key("envelope_offsets").UintArray(w.envelopeOffsets);
  j.Key("envelope_rates").UintArray(w.envelopeRates);
  // Both loop fractions in one byte, written unsplit here. WriteWaveDecoded takes the low four
  // bits for the start and the high four for the end: 0x84 means 4/16 and 8/16.
  j.Key("fractions").Uint(w.fractions);
  j.Key("high_frequency").Uint(w.highFrequency);
  j.Key("loop_end").Uint(w.loopEnd);
  j.Key("loop_start").Uint(w.loopStart);
  j.Key("low_frequency").Uint(w.lowFrequency);
  j.Key("modes").Uint(w.modes);
  j.Key("name").String(Text(w.name));
  j.Key("name_bytes").String(Hex(w.name));
  j.Key("root_frequency").Uint(w.rootFrequency);
  j.Key("sample_rate").Uint(w.sampleRate);
  j.Key("scale_factor").Uint(w.scaleFactor);
  j.Key("scale_frequency").Int(w.scaleFrequency);
  j.Key("size").Uint(w.size);
  j.Key("tremolo_depth").Uint(w.tremoloDepth);
  j.Key("tremolo_rate").Uint(w.tremoloRate);
  j.Key("tremolo_sweep").Uint(w.tremoloSweep);
  j.Key("tune").Int(w.tune);
  j.Key("vibrato_depth").Uint(w.vibratoDepth);
  j.Key("vibrato_rate").Uint(w.vibratoRate);
  j.Key("vibrato_sweep").Uint(w.vibratoSweep);
  j.EndObject();
}

void WriteLfo(PrettyJson& j, uint8_t sweep, uint8_t rate, uint8_t depth) {
  j.BeginObject();
  j.Key("depth").Uint(depth);
  j.Key("rate").Uint(rate);
  j.Key("sweep").Uint(sweep);
  j.EndObject();
}

void WriteWaveDecoded(PrettyJson& j, const WaveHeader& w) {
  const bool wide = (w.modes & kWave16Bit) != 0;
  j.BeginObject();
  j.Key("bits").Int(wide ? 16 : 8);
  j.Key("clamped_release").Bool((w.modes & kWaveClampedRelease) != 0);
  j.Key("envelope").BeginArray();
  // Where the previous stage ended. A stage's time depends on the distance it travels, so offsets
  // 200 then 150 give distances of +200 and -50; the first stage starts from 0.
  int level = 0;
  for (size_t s = 0; s < 6; ++s) {
    const uint8_t r = w.envelopeRates[s];
    const double ms = EnvelopeStageMs(r, w.envelopeOffsets[s] - level);
    j.BeginObject();
    // A rate byte holds two values: the low six bits are the increment, the top two the range.
    // 0x85 is increment 5, range 2.
    j.Key("increment").Int(r & 0x3F);
    // A negative result is no duration, so the stage gets null in place of a number.
    if (ms < 0) {
      j.Key("ms").Null();
    } else {
      j.Key("ms").Double(std::round(ms * 10) / 10);
    }
    j.Key("offset").Uint(w.envelopeOffsets[s]);
    j.Key("range").Int(r >> 6);
    j.EndObject();
    level = w.envelopeOffsets[s];
  }
  j.EndArray();
  j.Key("envelope_on").Bool((w.modes & kWaveEnvelope) != 0);
  // Key writes just the name; the WriteNote or WriteLfo call after it must supply the value, so
  // keep the two together.
  j.Key("high");
  WriteNote(j, w.highFrequency);
  j.Key("loop").String(LoopWords(w.modes));
  j.Key("loop_end").Double(LoopSamples(w.loopEnd, w.fractions >> 4, wide));
  j.Key("loop_start").Double(LoopSamples(w.loopStart, w.fractions & 15, wide));
  j.Key("low");
  WriteNote(j, w.lowFrequency);
  j.Key("mode").String(ModeWords(w.modes));
  j.Key("pan").Int(PanPercent(w.balance));
  j.Key("root");
  WriteNote(j, w.rootFrequency);
  j.Key("sample_rate").Uint(w.sampleRate);
  // An odd last byte of a 16-bit waveform makes no sample: 1001 bytes are 500 samples.
  j.Key("samples").Uint(wide ? w.size / 2 : w.size);
  // Stored in 1/1024 steps, so 1024 is written as 1.
  j.Key("scale_factor").Double(w.scaleFactor / 1024.0);
  j.Key("scale_frequency").Int(w.scaleFrequency);
  // The header's flag marks unsigned data, hence the inverted test.
  j.Key("signed").Bool((w.modes & kWaveUnsigned) == 0);
  j.Key("sustain").Bool((w.modes & kWaveSustain) != 0);
  j.Key("tremolo");
  WriteLfo(j, w.tremoloSweep, w.tremoloRate, w.tremoloDepth);
  j.Key("vibrato");
  WriteLfo(j, w.vibratoSweep, w.vibratoRate, w.vibratoDepth);
  j.EndObject();
}

// Why the patch cannot be listed ("" when it can).
std::string ErrorOf(const ReadPatch& p) {
  // The order matters: after a read error the layout was never filled in, and the magic can be
  // judged only once a header is there.
  if (!p.error.empty()) return p.error;
  if (!p.layout.hasHeader) return "too short for a patch header";
  if (!HasMagic110(p.layout.header) && !HasMagic100(p.layout.header))
    return "not a GF1PATCH110 patch";
  return {};
}

// A patch that cannot be listed still gets an object, with its DOS name, error and path, so the
// document accounts for each input. The order of the statements is the order of the keys, which
// must stay sorted; put a new key in its alphabetical place.
void WritePatch(PrettyJson& j, const Input& in, const ReadPatch& p) {
  const std::string error = ErrorOf(p);
  const Layout& l = p.layout;
  j.BeginObject();
  j.Key("dos_name").String(p.dosName);
  if (!error.empty()) j.Key("error").String(error);
  // Two levels of trust in the data: the patch header is shown whenever it was read, even with an
  // unknown magic, while what follows it is shown only if ErrorOf found nothing wrong.
  const bool header = p.error.empty() && l.hasHeader;
  const bool chain = header && error.empty();
  if (header) {
    const PatchHeader& h = l.header;
    j.Key("header").BeginObject();
    j.Key("channels").Uint(h.channels);
    j.Key("data_size").Uint(h.dataSize);
    j.Key("description").String(Text(h.description));
    j.Key("description_bytes").String(Hex(h.description));
    j.Key("id").String(Text(h.id));
    j.Key("instruments").Uint(h.instruments);
    j.Key("magic").String(Text(h.magic));
    j.Key("master_volume").Uint(h.masterVolume);
    j.Key("voices").Uint(h.voices);
    j.Key("waveforms").Uint(h.waveforms);
    j.EndObject();
  }
  if (chain && l.hasFirstHeaders) {
    j.Key("instrument").BeginObject();
    j.Key("layers").Uint(l.instrument.layers);
    j.Key("name").String(Text(l.instrument.name));
    j.Key("number").Uint(l.instrument.number);
    j.Key("size").Uint(l.instrument.size);
    j.EndObject();
    j.Key("layer").BeginObject();
    j.Key("duplicate").Uint(l.layer.duplicate);
    j.Key("number").Uint(l.layer.number);
    j.Key("size").Uint(l.layer.size);
    j.Key("waveforms").Uint(l.layer.waveforms);
    j.EndObject();
  }
  j.Key("path").String(in.Path());
  // Left out when the read failed, since the layout's size would then mean nothing.
  if (p.error.empty()) j.Key("size").Uint(l.fileSize);
  if (chain && HasMagic100(l.header)) j.Key("warning").String(kOldVersionText);
  if (chain) {
    j.Key("waveforms").BeginArray();
    for (size_t i = 0; i < l.waves.size(); ++i) {
      const Wave& w = l.waves[i];
      j.BeginObject();
      j.Key("data_inside").Bool(w.dataInside);
      j.Key("data_offset").Uint(w.dataAt);
      j.Key("decoded");
      WriteWaveDecoded(j, w.header);
      j.Key("header_offset").Uint(w.headerAt);
      // Counted from 1, as in the text and CSV listings.
      j.Key("number").Uint(i + 1);
      j.Key("raw");
      WriteWaveRaw(j, w.header);
      j.EndObject();
    }
    j.EndArray();
  }
  j.EndObject();
}

std::string Fixed(double v, int digits) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.*f", digits, v);
  return buf;
}

// Whole cents with a sign: 12.6 is "+13", -7.2 is "-7". A small negative such as -0.3 prints as
// "-0", which is turned into "+0".
std::string CentsText(double c) {
  const std::string s = Fixed(c, 0);
  return (c >= 0 && s != "-0" ? "+" : "") + (s == "-0" ? std::string("+0") : s);
}

// Quotes a field only if it holds a comma, a quote or a line feed, and doubles the quotes inside:
// a"b becomes "a""b".
std::string Csv(const std::string& s) {
  if (s.find_first_of(",\"\n") == std::string::npos) return s;
  std::string q = "\"";
  for (char c : s) q += c == '"' ? std::string("\"\"") : std::string(1, c);
  return q + "\"";
}

// `{"patches": [...]}`, one patch at a time: the whole document of a large collection would
// take gigabytes. Stops at the first failed write (a full disk, a closed pipe), which it
// reports once.
class JsonListWriter {
 public:
  JsonListWriter() { buffer_ = "{\n  \"patches\": ["; }
  void Add(const Input& in, const ReadPatch& p) {
    // The separator goes before each patch, because when one is added it isn't known whether
    // another follows.
    buffer_ += first_ ? "\n    " : ",\n    ";
    first_ = false;
    PrettyJson j(buffer_, 2);
    WritePatch(j, in, p);
    // Checked between patches, so the buffer can pass the limit by the length of one patch's text.
    if (buffer_.size() >= kFlushAt) Flush();
  }
  // Ends the document: false when some of it could not be written.
  bool Finish() {
    // With no patches the bracket closes on the same line, giving `[]`.
    buffer_ += first_ ? "]\n}\n" : "\n  ]\n}\n";
    Flush();
    return !failed_;
  }
  bool failed() const { return failed_; }

 private:
  static constexpr size_t kFlushAt = 64 * 1024;
  void Flush() {
    if (!failed_) {
      bytes_.resize(buffer_.size());
      // WriteAll is given bytes, not a string. `bytes_` is a member so that its memory is reused
      // from one flush to the next.
      std::memcpy(bytes_.data(), buffer_.data(), buffer_.size());
      if (const int err = host::WriteAll(1, bytes_)) {
        Complain("standard output: " + host::ErrorText(err));
        failed_ = true;
      }
    }
    // Cleared after a failure too, so text that can no longer be written doesn't pile up.
    buffer_.clear();
  }
  std::string buffer_;
  std::vector<uint8_t> bytes_;
  bool first_ = true;
  bool failed_ = false;
};

}  // namespace

// Returns 0 when each argument and patch could be listed, otherwise 1. A bad input is reported and
// counted, and the rest are still listed; only a failed write of the JSON document ends the run
// early.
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
    // Must come before Read, which opens the patch on drive D:. Patches of one directory in a row
    // share a single boot.
    m.Mount(in.Dir());
    const ReadPatch p = Read(in, m);
    const bool old = p.error.empty() && p.layout.hasHeader && HasMagic100(p.layout.header);
    // The same conditions as in ErrorOf, which supplies the words; change both together.
    const bool bad =
        !p.error.empty() || !p.layout.hasHeader || (!HasMagic110(p.layout.header) && !old);
    // Counted in JSON mode as well, where the reason goes into the document and not to Complain.
    if (bad) ++failures;
    if (doc) {
      doc->Add(in, p);
      // Nobody reads the rest.
      if (doc->failed()) return 1;
      continue;
    }
    if (bad) {
      Complain(Clean(in.Path()) + ": " + ErrorOf(p));
      continue;
    }
    // An old version is a warning: the patch is listed and the exit status stays as it was.
    if (old) Complain(Clean(in.Path()) + ": warning: " + kOldVersionText);
    for (size_t i = 0; i < p.layout.waves.size(); ++i) {
      const WaveHeader& w = p.layout.waves[i].header;
      const bool wide = (w.modes & kWave16Bit) != 0;
      const Note root = NoteOf(w.rootFrequency);
      // Four decimals show a sixteenth exactly (0.0625); the text listing below rounds to two
      // (0.06).
      const std::string ls = Fixed(LoopSamples(w.loopStart, w.fractions & 15, wide), 4);
      const std::string le = Fixed(LoopSamples(w.loopEnd, w.fractions >> 4, wide), 4);
      if (o.csv) {
        // The fields must keep the order of the column names written above. Fields that may hold a
        // comma or quote go through Csv.
        host::WriteOut(
            1, Csv(Clean(in.Path())) + "," + Csv(Clean(p.dosName)) + "," + std::to_string(i + 1) +
                   "," + Csv(Text(w.name)) + "," + std::to_string(w.size) + "," +
                   (wide ? "16" : "8") + "," + ((w.modes & kWaveUnsigned) ? "no" : "yes") + "," +
                   Csv(LoopWords(w.modes)) + "," + ls + "," + le + "," +
                   std::to_string(w.sampleRate) + "," + root.name + "," + Fixed(root.cents, 1) +
                   "," + NoteOf(w.lowFrequency).name + "," + NoteOf(w.highFrequency).name + "," +
                   std::to_string(PanPercent(w.balance)) + "," + std::to_string(w.scaleFrequency) +
                   "," + Fixed(w.scaleFactor / 1024.0, 4) + "," + std::to_string(w.modes) + "\n");
        continue;
      }
      std::string line = Clean(in.Path()) + " #" + std::to_string(i + 1) + " \"" + Text(w.name) +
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
  // Finish also runs when there were no inputs, so the JSON document is closed properly even then.
  if (doc && !doc->Finish()) return 1;
  return failures ? 1 : 0;
}

}  // namespace cli
