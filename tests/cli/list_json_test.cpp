// list --json writes its document as it goes, patch by patch. The document it writes is the
// one the command has always built whole and dumped at once: the builder of that document is
// kept here, as it was, to say what every byte must be.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "cli_support.h"
#include "harness/commands.h"
#include "harness/harness.h"
#include "patch/layout.h"
#include "patchgen.h"

namespace clitest {
namespace {

using nlohmann::json;
using namespace patchfile;

// --- The document as it was built whole ---------------------------------------------------

template <size_t N>
std::string Text(const std::array<uint8_t, N>& a) {
  // N comes from the array's type, so each field is read by its own width and no caller has to
  // pass a length that could disagree with it.
  return FieldText(a.data(), N);
}
// Gives two lowercase digits for each of the N bytes, high half first, so 0xE9 becomes "e9". It
// does not stop at a NUL, which keeps bytes after the end of a name visible in the document.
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

// Turns a byte offset and a fraction in sixteenths into a position in samples. A 16-bit sample
// takes two bytes, so 100 bytes with fraction 8 is 50.5 when wide and 100.5 when not. Dividing by
// 2.0 rather than 2 keeps the half sample of an odd offset.
double LoopSamples(uint32_t bytes, uint8_t fraction, bool wide) {
  return (wide ? bytes / 2.0 : static_cast<double>(bytes)) + fraction / 16.0;
}

// Maps 0 to 15 onto -100 to 100 with two centres: 7 and 8 both give 0. The integer division cuts
// towards zero, so 3 gives -400 / 7 = -57. Values above 15 count as 15, so the result stays within
// 100.
int PanPercent(uint8_t balance) {
  if (balance <= 7) return (static_cast<int>(balance) - 7) * 100 / 7;
  return (std::min<int>(balance, 15) - 8) * 100 / 7;
}

// The frequency is stored in thousandths of a hertz, so 261626 is written as 261.626. Cents are
// rounded to one decimal.
json NoteJson(uint32_t milliHz) {
  const Note n = NoteOf(milliHz);
  return {{"note", n.name},
          {"key", n.key},
          {"cents", std::round(n.cents * 10) / 10},
          {"hz", milliHz / 1000.0}};
}

// The header's values as stored, with no units applied. The order of the entries here does not
// reach the output, because nlohmann::json keeps an object's keys sorted by name.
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

// The same header put into units a reader can use. The 16-bit mode flag decides how byte counts
// become samples, so size and both loop points have to use the one `wide` value.
json WaveDecoded(const WaveHeader& w) {
  const bool wide = (w.modes & kWave16Bit) != 0;
  json env = json::array();
  // Each envelope stage is timed by its distance from the level before it, and the first starts
  // from 0. Offsets 255 and then 10 give distances of 255 and -245.
  int level = 0;
  for (size_t s = 0; s < 6; ++s) {
    const uint8_t r = w.envelopeRates[s];
    const double ms = EnvelopeStageMs(r, w.envelopeOffsets[s] - level);
    // A rate byte holds the range in its top two bits and the increment in the low six: 133 is
    // range 2, increment 5. A negative time from EnvelopeStageMs is written as null, any other is
    // rounded to a tenth of a millisecond.
    env.push_back({{"range", r >> 6},
                   {"increment", r & 0x3F},
                   {"offset", w.envelopeOffsets[s]},
                   {"ms", ms < 0 ? json(nullptr) : json(std::round(ms * 10) / 10)}});
    // This must follow the use of `level` above, or every distance would come out as 0.
    level = w.envelopeOffsets[s];
  }
  // The looped flag is tested first, so direction flags on a waveform without a loop still give
  // "none".
  const char* loop = !(w.modes & kWaveLooped) ? "none"
                     : (w.modes & kWaveBidirectional)
                         ? ((w.modes & kWaveBackward) ? "bidirectional backward" : "bidirectional")
                         : ((w.modes & kWaveBackward) ? "backward" : "forward");
  // One byte holds both loop fractions, the start's in the low half and the end's in the high
  // half: 0x37 adds 7/16 to the start and 3/16 to the end.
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

// Builds as much of a patch's entry as its layout allows. A file too short for a header ends with
// its size and an error, and one with a foreign magic ends after the header. Keys that do not
// apply are left out rather than written as null.
json PatchJson(const std::string& path, const std::string& dosName, const Layout& l) {
  json j = {{"path", path}, {"dos_name", dosName}};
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
  // An older version only earns a warning and goes on to its waveforms, while any other unknown
  // magic ends the entry with an error.
  if (HasMagic100(h)) {
    j["warning"] = kOldVersionText;
  } else if (!HasMagic110(h)) {
    j["error"] = "not a GF1PATCH110 patch";
    return j;
  }
  // The instrument and layer keys appear only if the reader found those headers. The "waveforms"
  // key below is set either way, as an empty array when there are none.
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
    // Waveforms are numbered from 1 in the document, though the vector counts from 0.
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

// The whole document of a run: each patch read from its file by the one reader, under the
// path and DOS name the run gave it.
std::string WholeDocument(const json& streamed, const fs::path& cwd) {
  // The array is made up front so that a run without patches still has the key, written as [].
  json doc = {{"patches", json::array()}};
  for (const json& p : streamed["patches"]) {
    const std::string path = p["path"];
    // An absolute path on the right of / replaces cwd, so patches from outside the tree are found
    // here too.
    const std::string bytes = Slurp(cwd / path);
    const Layout l = ReadLayout(std::vector<uint8_t>(bytes.begin(), bytes.end()));
    doc["patches"].push_back(PatchJson(path, p["dos_name"], l));
  }
  // The arguments ask for an indent of two spaces, output in ASCII only, and U+FFFD in place of
  // bytes that are not UTF-8. With the default error handler, dump would throw on such names.
  return doc.dump(2, ' ', true, json::error_handler_t::replace) + "\n";
}

// Builds a patch whose fields vary with the seed and the waveform's index, so a field mixed up
// between patches or waveforms shows as a difference.
patchgen::PatchSpec Spec(int waves, uint32_t seed) {
  patchgen::PatchSpec p;
  p.description = "patch " + std::to_string(seed);
  for (int i = 0; i < waves; ++i) {
    patchgen::WaveSpec w;
    // 37 is odd, so 128 consecutive sums of seed and index give 128 different mode bytes, all
    // below 128.
    w.modes = static_cast<uint8_t>((seed + static_cast<uint32_t>(i)) * 37 % 128);
    // The shortest waveform is 600 bytes, so the loop from 100 to 500 lies inside the data of each
    // one.
    w.data = patchgen::Noise(600 + 100 * static_cast<uint32_t>(i), seed + static_cast<uint32_t>(i));
    w.loopStart = 100;
    w.loopEnd = 500;
    // The cast keeps the low byte: seed 99 at index 0 gives 2871, which becomes 55, or 0x37.
    w.fractions = static_cast<uint8_t>(seed * 29 + static_cast<uint32_t>(i));
    w.balance = static_cast<uint8_t>((seed + static_cast<uint32_t>(i)) % 16);
    // Seeds up to 57 fit in 16 bits. Seed 99 gives 107000, which wraps to 41464.
    w.sampleRate = static_cast<uint16_t>(8000 + 1000 * seed);
    w.rootFrequency = 261626 + 1237 * seed;
    w.lowFrequency = 8176 * (i + 1);
    w.highFrequency = 12543854 - 1000 * seed;
    // The rates cover all four ranges, 63, 127, 133 and 255 being ranges 0 to 3, and include an
    // increment of 0. The offsets both rise and fall.
    w.envelopeRates = std::array<uint8_t, 6>{63, 0x3F + 64, 128 + 5, 255, 0, 1};
    w.envOffsets = {255, 10, 200, 0, 7, 250};
    w.tremolo = {1, 2, 3};
    w.vibrato = {40, 50, 60};
    w.scaleFreq = static_cast<int16_t>(60 - 70 * (i % 2));
    w.scaleFactor = static_cast<uint16_t>(1024 + 3 * seed);
    p.waves.push_back(w);
  }
  return p;
}

class ListJson : public ::testing::Test {
 protected:
  harness::TempTree tree;
  Result Run(const std::vector<std::string>& args) {
    return Torvek(args, tree.root(), tree.root());
  }
  void Patch(const std::string& rel, const patchgen::PatchSpec& spec) {
    tree.File(rel, patchgen::Build(spec));
  }
};

// Every case of the document: no patch at all, patches of every field and mode, names that are
// no UTF-8 or hold controls and quotes, an older version, one cut short, a file too short for a
// header, one that is no patch, and the free collection.
TEST_F(ListJson, TheStreamedDocumentIsTheWholeOneByteForByte) {
  for (uint32_t i = 0; i < 12; ++i) Patch("set/p" + std::to_string(i) + ".pat", Spec(1 + i % 4, i));
  patchgen::PatchSpec odd = Spec(3, 99);
  odd.description = "caf\xe9 \xff\"quoted\"\\ \x01\x1b[2J \xc3\xa9";
  // The lone \xe9 opens a three-byte sequence that \xf0 breaks off, so the writer has to replace
  // one byte and start afresh at the four-byte character after it.
  odd.instrumentName = "\xc3\xa9t\xe9\xf0\x9f\x8e\xb9";
  // Both leading bytes are UTF-8 continuation bytes with nothing before them to continue.
  odd.waves[0].name = "\x80\x9b[2J";
  odd.waves[1].name = "a\tb\nc";
  Patch("set/odd.pat", odd);
  patchgen::PatchSpec old = Spec(2, 5);
  old.magic = kMagic100;
  Patch("set/old.pat", old);
  std::vector<uint8_t> cut = patchgen::Build(Spec(3, 7));
  // The third waveform has 800 bytes of data, so taking 700 off the end cuts into that data.
  cut.resize(cut.size() - 700);
  tree.File("set/cut.pat", cut);
  std::vector<uint8_t> headerOnly = patchgen::Build(Spec(1, 8));
  headerOnly.resize(kFirstWaveHeaderAt - 20);
  tree.File("set/head.pat", headerOnly);
  tree.File("set/tiny.pat", {1, 2, 3});
  const std::string text(400, 'x');
  tree.File("set/text.pat", std::vector<uint8_t>(text.begin(), text.end()));
  Patch("set/sub/deep.pat", Spec(2, 11));
  Patch("one/only.pat", Spec(4, 3));

  struct Case {
    std::vector<std::string> args;
    int code;
    // 0 means that the number of patches is not checked.
    size_t patches;
  };
  // The 19 are the twelve numbered patches, the six odd files beside them and the one in set/sub,
  // which -r reaches. Unreadable entries make the exit code 1, yet the document is still complete.
  std::vector<Case> cases{{{"list", "--json", "-r", "set"}, 1, 19},
                          {{"list", "--json", "one"}, 0, 1},
                          {{"list", "--json", "set/tiny.pat", "missing"}, 1, 1},
                          {{"list", "--json", "missing"}, 1, 0}};
  const fs::path freepats = "/usr/share/midi/freepats";
  // This collection is used only where it is installed, and its size may differ between systems,
  // so no count is given.
  if (fs::is_directory(freepats)) cases.push_back({{"list", "--json", "-r", freepats}, 0, 0});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    const Result r = Run(c.args);
    EXPECT_EQ(r.code, c.code) << r.err;
    // Checked before parsing, because json::parse throws on a broken document and the trace would
    // then lack the output.
    ASSERT_TRUE(json::accept(r.out)) << r.out;
    const json streamed = json::parse(r.out);
    if (c.patches) {
      EXPECT_EQ(streamed["patches"].size(), c.patches);
    }
    EXPECT_EQ(r.out, WholeDocument(streamed, tree.root()));
  }
  // Spelled out by hand, so the empty document is also held to fixed bytes that do not come from
  // the builder above.
  EXPECT_EQ(Run({"list", "--json", "missing"}).out, "{\n  \"patches\": []\n}\n");
}

// A document that cannot be written whole is a failure, said once, and the run stops there.
TEST_F(ListJson, ADocumentThatCannotBeWrittenFails) {
  for (uint32_t i = 0; i < 40; ++i) Patch("set/p" + std::to_string(i) + ".pat", Spec(4, i));
  // Each write to /dev/full fails with "No space left on device". Standard output goes there, so
  // what is captured is the error output, and the exact comparison below fails if the message
  // comes twice.
  const auto [code, out] = harness::Sh("cd " + Quote(tree.root().string()) + " && { " +
                                       Quote(TORVEK_BINARY) + " list --json set >/dev/full; }");
  EXPECT_EQ(code, 1) << out;
  EXPECT_EQ(out, "torvek: standard output: No space left on device\n");
}

}  // namespace
}  // namespace clitest
