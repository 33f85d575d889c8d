/*
 * Runs the built program as a child process and checks its exit code, its two output streams and
 * the files it leaves. A test fills the fixture's temporary tree with generated patches, often
 * Good() with one field damaged, and names them by paths relative to that tree, which is the
 * working directory. Run() serves plain commands, while tests that need a pipe on standard input
 * or output call Torvek() directly. Tree() compares file names as sorted sets, Slurp() gives
 * contents, and Sf2Text() reads a SoundFont back. Steps within a test share the tree, so an output
 * directory is removed or renamed where an earlier run's files would get in the way.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>

#include "cli_support.h"
#include "harness/harness.h"
#include "patchgen.h"

namespace clitest {
namespace {

using nlohmann::json;

// The size is in bytes, not samples: with bit 0 of `modes` set a sample takes two bytes, so 4000
// bytes are 2000 samples. The file sizes expected further down rest on this.
patchgen::WaveSpec Wave(uint32_t bytes, uint8_t modes, uint32_t seed) {
  patchgen::WaveSpec w;
  w.data = patchgen::Noise(bytes, seed);
  w.modes = modes;
  return w;
}

// The base the damage cases start from, so a change to its numbers shifts their expectations. The
// first waveform has 3000 bytes and modes 0, the second 4000 bytes and modes 1. With `waves` 1 the
// single waveform takes the whole range, 8176 to 12543854.
patchgen::PatchSpec Good(int waves = 2) {
  patchgen::PatchSpec p;
  p.description = "good";
  // Two waveforms that share the keyboard between them: no overlap, no gap.
  for (int i = 0; i < waves; ++i) {
    patchgen::WaveSpec w =
        Wave(3000 + 1000 * static_cast<uint32_t>(i), i % 2 ? 1 : 0, static_cast<uint32_t>(i + 1));
    w.lowFrequency = i == 0 ? 8176 : 261626;
    // With two waveforms the first ends at 246942 and the second begins at 261626, a ratio of
    // 2^(1/12): neighbouring semitones, which is why neither an overlap nor a gap is reported.
    w.highFrequency = waves == 1 || i == 1 ? 12543854 : 246942;
    w.rootFrequency = i == 0 ? 130813 : 523251;
    p.waves.push_back(w);
  }
  return p;
}

// Names are relative to `root` and include subdirectories as entries of their own, so a caller
// that reads the contents must skip those. A missing root gives an empty set, where the iterator
// would throw, and a test can thus compare a directory that was not made.
std::set<std::string> Tree(const fs::path& root) {
  std::set<std::string> names;
  if (!fs::exists(root)) return names;
  for (const auto& e : fs::recursive_directory_iterator(root))
    names.insert(fs::relative(e.path(), root).string());
  return names;
}

// GoogleTest builds a new fixture object for each test, so no files pass from one test to the
// next.
class Cli : public ::testing::Test {
 protected:
  harness::TempTree tree;
  // The tree's root is both the working directory and the place of the captured streams. Torvek()
  // removes its capture files before it returns, so a Tree() taken afterwards does not list them,
  // though they lie there while the command runs.
  Result Run(const std::vector<std::string>& args) {
    return Torvek(args, tree.root(), tree.root());
  }
  fs::path Patch(const std::string& rel, const patchgen::PatchSpec& spec) {
    return tree.File(rel, patchgen::Build(spec));
  }
  // The bytes are written as given, with no newline added, so a config must carry its own line
  // ends.
  fs::path Text(const std::string& rel, const std::string& text) {
    return tree.File(rel, std::vector<uint8_t>(text.begin(), text.end()));
  }
};

// The exit codes kept apart here: 0 for success, 2 for a command line that is not understood, 1
// for a proper command whose input fails, as with the missing file.
TEST_F(Cli, UsageVersionAndHelp) {
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* inOut;
    const char* inErr;
  };
  for (const Case& c : std::vector<Case>{
           {{"--version"}, 0, "torvek 1.1\n", ""},
           {{"--help"}, 0, "convert --to raw|st3|wav", ""},
           {{"-h"}, 0, "--dry-run", ""},
           {{"convert", "--help"}, 0, "--names", ""},
           {{"convert", "x.pat"}, 2, "", "usage: torvek"},
           {{"convert", "--to", "mp3", "x.pat"}, 2, "", "usage: torvek"},
           {{"list", "--json", "--csv", "x.pat"}, 2, "", "usage: torvek"},
           {{"list", "--frobnicate", "x.pat"}, 2, "", "usage: torvek"},
           {{"list"}, 2, "", "usage: torvek"},
           {{"frobnicate"}, 2, "", "not a directory, a patch or a command"},
           {{"--frobnicate"}, 2, "", "usage: torvek"},
           {{"list", "missing.pat"}, 1, "", "missing.pat: No such file or directory"},
       }) {
    SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
    const Result r = Run(c.args);
    EXPECT_EQ(r.code, c.code) << r.err;
    // An empty expected string is found at position 0 in any text, so "" in the table means that
    // stream is not checked.
    EXPECT_NE(r.out.find(c.inOut), std::string::npos) << r.out;
    EXPECT_NE(r.err.find(c.inErr), std::string::npos) << r.err;
    // No terminal: nothing of a screen, no escape sequence at all.
    EXPECT_EQ((r.out + r.err).find('\x1b'), std::string::npos);
  }
  const Result help = Run({"--help"});
  for (const char* word : {"list", "check", "convert", "--json", "--csv", "-r", "-o", "-j",
                           "--names", "--force", "--dry-run", "-q", "--version", "DIR"})
    EXPECT_NE(help.out.find(word), std::string::npos) << word;
  // The table looks for a part of the output; this holds the version output to that one line and
  // nothing more.
  EXPECT_EQ(Run({"--version"}).out, "torvek 1.1\n");
}

// Each damage, made by the patch generator, found by `check` with its severity and waveform.
TEST_F(Cli, CheckFindsEachDamage) {
  using Bytes = std::vector<uint8_t>;
  // `wave` counts from 1, so damage to waves[1] is expected as 2, and 0 marks a finding about the
  // patch as a whole. `error` settles both the severity and the exit code.
  struct Case {
    const char* name;
    std::function<Bytes()> make;
    const char* code;
    int wave;
    bool error;
  };
  // Turns a change to the spec into a maker of bytes: a new Good(), the change, then Build(). The
  // inner lambda copies `f`, because the parameter is gone by the time the maker is called.
  auto built = [](std::function<void(patchgen::PatchSpec&)> f) {
    return [f] {
      patchgen::PatchSpec p = Good();
      f(p);
      return patchgen::Build(p);
    };
  };
  // A count or size field is changed while the waveforms stay as they are: a count of 3 over two
  // waveforms is reported for the third. The size 0xFFFFFFFF would wrap if added to an offset in
  // 32 bits and seem to fit. The last rows play against the bounds of Good(): a root of 440000
  // lies above the first waveform's 246942, a second waveform starting at 220000 reaches below
  // that bound, and one starting at 440000 leaves keys uncovered. Overlap and gap are charged to
  // the second waveform.
  const std::vector<Case> cases = {
      {"old-version", built([](auto& p) { p.magic[9] = '0'; }), "old-version", 0, false},
      {"bad-magic", built([](auto& p) { p.magic[0] = 'X'; }), "bad-magic", 0, true},
      {"too-short", [] { return Bytes(100, 0); }, "too-short", 0, true},
      {"cut-headers",
       [] {
         Bytes b = patchgen::Build(Good());
         b.resize(200);
         return b;
       },
       "too-short", 0, true},
      {"count-0", built([](auto& p) { p.waveCountField = 0; }), "no-waveforms", 0, true},
      {"instruments", built([](auto& p) { p.instruments = 2; }), "instrument-count", 0, false},
      {"layers", built([](auto& p) { p.layers = 3; }), "layer-count", 0, false},
      {"layer-count", built([](auto& p) { p.layerWaveCountField = 1; }), "wave-count", 0, false},
      {"chain-cut", built([](auto& p) { p.waveCountField = 3; }), "header-past-end", 3, true},
      {"data-past-end", built([](auto& p) { p.waves[1].sizeField = 90000; }), "data-past-end", 2,
       true},
      {"size-4g", built([](auto& p) { p.waves[0].sizeField = 0xFFFFFFFF; }), "data-past-end", 1,
       true},
      {"truncated",
       [] {
         Bytes b = patchgen::Build(Good());
         // The second waveform's data ends the file, so losing the last 10 bytes harms that
         // waveform and the finding must name 2.
         b.resize(b.size() - 10);
         return b;
       },
       "data-past-end", 2, true},
      {"loop-past-end", built([](auto& p) {
         // Bit 4 turns the loop on. Its end, 5000, lies beyond the waveform's 3000 bytes.
         p.waves[0].modes |= 4;
         p.waves[0].loopEnd = 5000;
       }),
       "loop-past-end", 1, true},
      {"loop-order", built([](auto& p) {
         p.waves[0].modes |= 4;
         // Both ends lie inside the 3000 bytes, so the order is the one thing wrong with this
         // loop.
         p.waves[0].loopStart = 900;
         p.waves[0].loopEnd = 100;
       }),
       "loop-order", 1, true},
      {"odd-loop-16", built([](auto& p) {
         // Loop points are byte offsets, and 11 and 21 fall in the middle of two-byte samples. Bit
         // 4 is not set on this waveform, so the warning is expected without an active loop.
         p.waves[1].loopStart = 11;
         p.waves[1].loopEnd = 21;
       }),
       "odd-loop", 2, false},
      {"rate-0", built([](auto& p) { p.waves[1].sampleRate = 0; }), "rate-zero", 2, true},
      {"root-outside", built([](auto& p) { p.waves[0].rootFrequency = 440000; }),
       "root-outside-range", 1, false},
      {"envelope-rate-0", built([](auto& p) {
         p.waves[1].envelopeRates = {{63, 0, 63, 63, 63, 63}};
       }),
       "envelope-rate-zero", 2, false},
      {"overlap", built([](auto& p) { p.waves[1].lowFrequency = 220000; }), "key-overlap", 2,
       false},
      {"gap", built([](auto& p) { p.waves[1].lowFrequency = 440000; }), "key-gap", 2, false},
  };
  // The good patch itself: nothing to report.
  Patch("GOOD.PAT", Good());
  Result r = Run({"check", "--json", "GOOD.PAT"});
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_TRUE(json::parse(r.out)["patches"][0]["findings"].empty()) << r.out;

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = std::string(c.name) + ".pat";
    tree.File(file, c.make());
    r = Run({"check", "--json", file});
    // A warning alone leaves the exit code at 0; it takes an error to make it 1.
    EXPECT_EQ(r.code, c.error ? 1 : 0) << r.out << r.err;
    // `findings` refers into this document, so the document has to outlive it.
    const json doc = json::parse(r.out);
    const json& findings = doc["patches"][0]["findings"];
    // One damage may bring further findings with it, so the test asks that the expected one is
    // among them, with code, waveform and severity matching in the same entry.
    const bool found = std::any_of(findings.begin(), findings.end(), [&](const json& f) {
      return f["code"] == c.code && f["wave"] == c.wave &&
             f["severity"] == (c.error ? "error" : "warning");
    });
    EXPECT_TRUE(found) << findings.dump(1);
    // The text form names the same finding.
    r = Run({"check", file});
    EXPECT_NE(r.out.find(std::string("[") + c.code + "]"), std::string::npos) << r.out;
  }
  // All at once: each named, the good one silent, exit 1.
  r = Run({"check", "."});
  EXPECT_EQ(r.code, 1);
  for (const Case& c : cases)
    EXPECT_NE(r.out.find(std::string(c.name) + ".pat:"), std::string::npos);
  EXPECT_EQ(r.out.find("GOOD.PAT"), std::string::npos);
}

// Older patches are read as players read them: each command says so and goes on.
TEST_F(Cli, OlderVersionIsAWarningInEveryCommand) {
  patchgen::PatchSpec old = Good();
  // Index 9 is the middle one of the three version digits, which gives the GF1PATCH100 the warning
  // quotes.
  old.magic[9] = '0';
  Patch("OLD.PAT", old);
  const std::string cfg = "bank 0\n0 OLD.PAT\n";
  tree.File("old.cfg", std::vector<uint8_t>(cfg.begin(), cfg.end()));
  const std::string warning = "OLD.PAT: warning: GF1PATCH100";
  struct Case {
    std::vector<std::string> args;
    std::string made;  // a file the command writes
  };
  for (const Case& c :
       std::vector<Case>{{{"list", "OLD.PAT"}, ""},
                         {{"check", "OLD.PAT"}, ""},
                         {{"convert", "--to", "wav", "-o", "w", "OLD.PAT"}, "w"},
                         {{"convert", "--to", "sf2", "-o", "s", "OLD.PAT"}, "s"},
                         {{"bank", "old.cfg", "-o", "b.sf2", "--to", "sf2"}, "b.sf2"}}) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    const Result r = Run(c.args);
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    // The two streams are joined because the test asks that the warning is said, not on which
    // stream.
    EXPECT_NE((r.out + r.err).find(warning), std::string::npos) << r.out << r.err;
    EXPECT_EQ((r.out + r.err).find(": error"), std::string::npos) << r.out << r.err;
    if (!c.made.empty()) {
      EXPECT_TRUE(fs::exists(tree.root() / c.made));
      // `made` may be a directory as well as a file. An empty directory would pass the check for
      // existence, so it must also hold something.
      if (fs::is_directory(tree.root() / c.made)) {
        EXPECT_FALSE(fs::is_empty(tree.root() / c.made));
      }
    }
  }
  // The whole of standard output has to parse, so the warning may not be mixed in with the JSON as
  // plain text.
  const Result j = Run({"list", "--json", "OLD.PAT"});
  EXPECT_EQ(j.code, 0);
  EXPECT_EQ(json::parse(j.out)["patches"][0]["waveforms"].size(), 2u) << j.out;
}

TEST_F(Cli, ConvertGoodOnesDespiteFailures) {
  Patch("in/A.pat", Good());
  Patch("in/C.pat", Good(1));
  patchgen::PatchSpec cut = Good();
  std::vector<uint8_t> bytes = patchgen::Build(cut);
  bytes.resize(bytes.size() - 100);  // waveform 2's data cut short: waveform 1 still converts
  tree.File("in/B.pat", bytes);
  tree.File("in/D.pat", std::vector<uint8_t>(400, 'x'));  // not a patch

  for (const char* jobs : {"1", "4"}) {
    SCOPED_TRACE(jobs);
    // The second pass writes the same names, and without --force files left by the first would be
    // refused as existing.
    fs::remove_all(tree.root() / "out");
    const Result r = Run({"convert", "--to", "wav", "-j", jobs, "-o", "out", "in", "missing.pat"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(Tree(tree.root() / "out"),
              (std::set<std::string>{"A-01.wav", "A-02.wav", "B-01.wav", "C-01.wav"}))
        << "the good waveforms written, nothing else (no staging, no partial file)";
    EXPECT_NE(r.err.find("missing.pat: No such file or directory"), std::string::npos) << r.err;
    // The positions are tested for npos before they are compared: npos is the largest value, so a
    // missing message for D.pat would otherwise satisfy the comparison.
    const size_t b = r.err.find("in/B.pat: waveform 2: its data runs past the end");
    const size_t d = r.err.find("in/D.pat: not a patch");
    EXPECT_NE(b, std::string::npos) << r.err;
    EXPECT_NE(d, std::string::npos) << r.err;
    EXPECT_LT(b, d) << "messages in input order";
    // A gives two waveforms, B and C one each: 4. The 4 patches are A to D; missing.pat is not
    // among them. It does count as a failure, with B's second waveform and D, which makes 3.
    EXPECT_NE(r.err.find("wrote 4 waveforms of 4 patches"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("3 failures"), std::string::npos) << r.err;
  }

  // An output directory that cannot be written: said once, before any patch, and nothing is
  // converted or counted.
  fs::path locked = tree.Dir("locked");
  // Read and execute without write: Tree() can still list the directory, but nothing can be
  // created in it.
  fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
  const std::string target = geteuid() == 0 ? "/proc" : locked.string();  // root writes anywhere
  for (const char* kind : {"raw", "sf2"}) {
    SCOPED_TRACE(kind);
    // Two patches are given and one failure is expected, so a bad output directory must not be
    // charged to each patch. Comparing all of standard error also proves the message is not
    // repeated.
    const Result r = Run({"convert", "--to", kind, "-o", target, "in/A.pat", "in/C.pat"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "torvek: cannot write to " + target + ": " +
                         (geteuid() == 0 ? "No such file or directory" : "Permission denied") +
                         "\ntorvek: wrote nothing of 2 patches, 1 failure\n");
    EXPECT_TRUE(Tree(locked).empty());
  }
  // An output path under a file: the directory cannot be made.
  tree.File("plain", {1});
  const Result r = Run({"convert", "--to", "raw", "-o", "plain/sub", "in/A.pat", "in/C.pat"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err,
            "torvek: cannot make plain/sub: Not a directory\n"
            "torvek: wrote nothing of 2 patches, 1 failure\n");
}

// Two inputs whose outputs would share names: the first in the order given is converted, the
// later one refused with both named; the same files and messages whatever the jobs, every time.
// An output there before the run is told apart from one this run claimed.
TEST_F(Cli, OutputNamesSettledBeforeWriting) {
  patchgen::PatchSpec other = Good(3);
  // The same length as the data it replaces but from another seed, so output taken from the wrong
  // input has the right size and is told apart by its bytes.
  other.waves[0].data = patchgen::Noise(3000, 99);
  Patch("a/X.pat", Good(3));
  Patch("b/X.pat", other);
  // Under the DOS names a waveform number, counted from 0, ends a base of eight characters at
  // most. ACPIANO1 and ACPIANO2 both give up their last digit to it and meet at ACPIANO0, ACPIANO1
  // and so on, while SHORT has room and becomes SHORT0.
  Patch("d/ACPIANO1.PAT", Good(3));
  Patch("d/ACPIANO2.PAT", other);
  Patch("d/SHORT.PAT", Good(1));
  const fs::path out = tree.root() / "o";
  struct Case {
    std::vector<std::string> args;
    std::set<std::string> files;
    std::string firstFile;  // as converted alone
    std::vector<std::string> alone;
    std::string message;
  };
  for (const Case& c : std::vector<Case>{
           {{"--to", "wav", "a/X.pat", "b/X.pat"},
            {"X-01.wav", "X-02.wav", "X-03.wav"},
            "X-01.wav",
            {"--to", "wav", "a/X.pat"},
            "b/X.pat: not converted: its outputs in o would have the names of a/X.pat's"},
           {{"--to", "wav", "--names", "dos", "d/ACPIANO2.PAT", "d/SHORT.PAT", "d/ACPIANO1.PAT"},
            {"ACPIANO0.WAV", "ACPIANO1.WAV", "ACPIANO2.WAV", "SHORT0.WAV"},
            "ACPIANO0.WAV",
            {"--to", "wav", "--names", "dos", "d/ACPIANO2.PAT"},
            "d/ACPIANO1.PAT: not converted: its outputs in o would have the names of "
            "d/ACPIANO2.PAT's"},
           {{"--to", "sf2", "b/X.pat", "a/X.pat"},
            {"X.sf2"},
            "X.sf2",
            {"--to", "sf2", "b/X.pat"},
            "a/X.pat: not converted: its outputs in o would have the names of b/X.pat's"},
       }) {
    SCOPED_TRACE(c.args.back());
    fs::remove_all(out);
    std::vector<std::string> alone = {"convert", "-o", "o", "-q"};
    alone.insert(alone.end(), c.alone.begin(), c.alone.end());
    // What the first input gives when converted alone is the yardstick for the runs below, so
    // there is no point going on without it.
    ASSERT_EQ(Run(alone).code, 0);
    const std::string expected = Slurp(out / c.firstFile);
    std::set<std::string> errs;
    // The empty string leaves -j out, so the program's own default number of jobs is tried as
    // well.
    for (const char* jobs : {"1", ""}) {
      // An outcome that hung on which job finished first might show in a few runs only, hence the
      // repeats.
      for (int round = 0; round < 20; ++round) {
        fs::remove_all(out);
        std::vector<std::string> args = {"convert", "-o", "o", "-q"};
        if (*jobs) args.insert(args.end(), {"-j", jobs});
        // --force covers files that were there before the run. It must not let the later input
        // replace what the first one has claimed, so odd rounds expect the same files and message
        // as even ones.
        if (round % 2) args.push_back("--force");
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Result r = Run(args);
        EXPECT_EQ(r.code, 1) << r.err;
        errs.insert(r.err);
        EXPECT_EQ(Tree(out), c.files);
        EXPECT_EQ(Slurp(out / c.firstFile), expected) << "the first input's, whole";
      }
    }
    // The 40 runs put their standard error into one set; a single entry means they agreed to the
    // byte. With -q there is no summary, so that entry is the refusal alone.
    EXPECT_EQ(errs.size(), 1u) << "one result every time";
    EXPECT_EQ(*errs.begin(), "torvek: " + c.message + " (give each its own -o, or rename one)\n");

    // Again over the outputs of the run before: the first input meets its own files of then,
    // the second still this run's claim.
    std::vector<std::string> args = {"convert", "-o", "o", "-q"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Result again = Run(args);
    EXPECT_EQ(again.code, 1);
    EXPECT_NE(again.err.find(c.firstFile + ": exists (--force replaces it)"), std::string::npos)
        << again.err;
    EXPECT_NE(again.err.find(c.message), std::string::npos) << again.err;
  }
  // The same file named twice is converted once, and that is no failure.
  fs::remove_all(out);
  // Two spellings of one path: the file behind the name counts, not the text. The summary still
  // speaks of 2 patches, though just the 3 waveforms of one conversion are written.
  const Result twice = Run({"convert", "--to", "raw", "-o", "o", "a/X.pat", "./a/X.pat"});
  EXPECT_EQ(twice.code, 0) << twice.err;
  EXPECT_NE(twice.err.find("./a/X.pat: named more than once; converted once"), std::string::npos)
      << twice.err;
  EXPECT_NE(twice.err.find("wrote 3 waveforms of 2 patches"), std::string::npos) << twice.err;
}

TEST_F(Cli, ExistingOutputsLinksForceAndDryRun) {
  Patch("A.pat", Good());
  const fs::path victim = tree.File("victim", {'v', 'i', 'c'});
  tree.Dir("out");
  // Both output names lead to the victim's contents, one by a symbolic link and one by a hard
  // link. Opening either for writing in place would change those three bytes.
  fs::create_symlink(victim, tree.root() / "out/A-01.smp");
  fs::create_hard_link(victim, tree.root() / "out/A-02.smp");

  // A dry run has to foresee the refusal, exit code included, and not just list names.
  Result r = Run({"convert", "--to", "st3", "-o", "out", "--dry-run", "A.pat"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("out/A-01.smp: exists (--force replaces it)"), std::string::npos) << r.err;
  // The .wav names are free although the .smp ones are taken, so the planned paths go to standard
  // output and nothing is created.
  r = Run({"convert", "--to", "wav", "-o", "out", "--dry-run", "A.pat"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "out/A-01.wav\nout/A-02.wav\n");
  EXPECT_FALSE(fs::exists(tree.root() / "out/A-01.wav"));

  r = Run({"convert", "--to", "st3", "-o", "out", "A.pat"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("out/A-02.smp: exists"), std::string::npos) << r.err;
  EXPECT_EQ(Slurp(victim), "vic");

  r = Run({"convert", "--to", "st3", "-o", "out", "--force", "-q", "A.pat"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "") << "-q: no summary";
  EXPECT_EQ(Slurp(victim), "vic") << "neither link was written through";
  EXPECT_FALSE(fs::is_symlink(tree.root() / "out/A-01.smp"));
  // Down to 1 means out/A-02.smp is now a file of its own and the victim keeps just its own name.
  // Had the file been rewritten in place, the count would still be 2.
  EXPECT_EQ(fs::hard_link_count(victim), 1u);
  // A header of 112 bytes, then one byte per sample: 3000 for the first waveform, and 2000 for the
  // second, whose 4000 bytes are two-byte samples reduced to one byte each.
  EXPECT_EQ(fs::file_size(tree.root() / "out/A-01.smp"), 112u + 3000);
  EXPECT_EQ(fs::file_size(tree.root() / "out/A-02.smp"), 112u + 2000);

  // The full screen's names: a file of the name in another case is the one the full screen
  // replaces; a link there is replaced too, never written through.
  tree.Dir("dos");
  // The first waveform's DOS name would be A0.WAV. The link has it in lower case, which a file
  // system that heeds case would treat as another file.
  fs::create_symlink(victim, tree.root() / "dos/a0.wav");
  r = Run({"convert", "--to", "wav", "--names", "dos", "-o", "dos", "A.pat"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("a0.wav: exists (--force replaces it)"), std::string::npos) << r.err;
  r = Run({"convert", "--to", "wav", "--names", "dos", "--force", "-o", "dos", "A.pat"});
  EXPECT_EQ(r.code, 0) << r.err;
  // The replaced file keeps the spelling found on disk, a0.wav, and no A0.WAV appears beside it;
  // the second waveform had no file to match and gets A1.WAV.
  EXPECT_EQ(Tree(tree.root() / "dos"), (std::set<std::string>{"A1.WAV", "a0.wav"}));
  EXPECT_FALSE(fs::is_symlink(tree.root() / "dos/a0.wav"));
  EXPECT_EQ(fs::file_size(tree.root() / "dos/a0.wav"), 44u + 3000);
  EXPECT_EQ(Slurp(victim), "vic");
}

// Names that hold terminal controls, raw and UTF-8-encoded (U+009B is a CSI), reach no output as
// controls: not the listing, not the findings, not the messages, not the JSON.
TEST_F(Cli, FileNamesNeverActOnATerminal) {
  // The literal is split before "2J" because a hex escape takes in every hex digit that follows:
  // \x9b2 would be read as one escape.
  const std::string evil =
      "x\x1b]0;T\x07\xc2\x9b"
      "2J\x9b\xff\xe9.pat";
  patchgen::PatchSpec p = Good();
  p.waves[1].sampleRate = 0;  // a finding to print
  Patch(evil, p);
  // Three bytes cannot be a patch, so this name travels through the error messages, while the
  // other also reaches listings and findings.
  tree.File("y\x1b[31m.pat", {1, 2, 3});
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"list", "."},
                                             {"list", "--csv", "."},
                                             {"list", "--json", "."},
                                             {"check", "."},
                                             {"check", "--json", "."},
                                             {"convert", "--to", "raw", "--dry-run", "."},
                                             {"convert", "-o", "o", "--to", "wav", "."}}) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    const Result r = Run(args);
    const std::string all = r.out + r.err;
    const bool isJson = args[1] == "--json";
    // The converting run has no reason to name the first file: a zero sample rate converts without
    // a message. It is still searched for control bytes below.
    if (args[1] != "-o") {
      EXPECT_NE(all.find(isJson ? "x\\u001b]0;T\\u0007" : "x?]0;T?"), std::string::npos) << all;
    }
    for (const char* bad : {"\x1b", "\x07", "\xc2\x9b", "\x9b", "\xff"})
      EXPECT_EQ(all.find(bad), std::string::npos) << all;
    if (isJson) {
      // The parser also rejects text that is not valid UTF-8, so the name's stray bytes must have
      // been replaced and not copied.
      EXPECT_TRUE(json::accept(r.out)) << r.out;
    }
  }
}

// -j N gives the same files and the same messages as one process.
TEST_F(Cli, JobsKeepOutputsAndMessageOrder) {
  // Files alternate between two folders and hold 1 to 3 waveforms. P2 has 1 + 2 % 3 = 3 waveforms
  // under a count of 5, which gives the message about waveforms 4 to 5; P7 has a count of 5 too,
  // over 2 waveforms. These two make both runs exit 1.
  for (int i = 0; i < 12; ++i) {
    patchgen::PatchSpec p = Good(1 + i % 3);
    if (i % 4 == 1) p.waves[0].sampleRate = 0;  // converts, with nothing to say
    if (i % 5 == 2) p.waveCountField = 5;       // headers past the end
    Patch("t/s" + std::to_string(i % 2) + "/P" + std::to_string(i) + ".pat", p);
  }
  Result one = Run({"convert", "--to", "raw", "--names", "dos", "-r", "-j", "1", "-o", "o1", "t"});
  Result many = Run({"convert", "--to", "raw", "--names", "dos", "-r", "-j", "6", "-o", "o6", "t"});
  EXPECT_EQ(one.code, 1);
  EXPECT_EQ(many.code, 1);
  // The closing summary is left out of the comparison. Were there none, rfind would give npos and
  // the whole text would be kept.
  auto messages = [](const std::string& err) { return err.substr(0, err.rfind("torvek: wrote")); };
  EXPECT_EQ(messages(one.err), messages(many.err));
  EXPECT_NE(one.err.find("t/s0/P2.pat: waveforms 4 to 5"), std::string::npos) << one.err;
  const std::set<std::string> files = Tree(tree.root() / "o1");
  EXPECT_EQ(files, Tree(tree.root() / "o6"));
  // The digit after the patch name is the waveform counted from 0: P1 in s1 gives P10.SMP, and the
  // third waveform of P2 in s0 gives P22.SMP. The subfolders are kept under the output directory.
  EXPECT_TRUE(files.count("s1/P10.SMP") && files.count("s0/P22.SMP")) << "the full screen's names";
  for (const std::string& f : files) {
    // Tree() lists s0 and s1 as well, and they have no contents to compare.
    if (fs::is_directory(tree.root() / "o1" / f)) continue;
    EXPECT_EQ(Slurp(tree.root() / "o1" / f), Slurp(tree.root() / "o6" / f)) << f;
  }
}

// sf2text's reading of a SoundFont ("" when it has none).
std::string Sf2Text(const fs::path& file) {
  const fs::path text = file.string() + ".txt";
  const std::string cmd =
      "sf2text " + Quote(file.string()) + " >" + Quote(text.string()) + " 2>/dev/null";
  // A shell that cannot find sf2text also returns a nonzero status, so without the tool the result
  // is "" and the callers' searches fail.
  if (std::system(cmd.c_str()) != 0) return "";
  return Slurp(text);
}

// Standard streams as a script uses them: - and a pipe as inputs, -o - as the output, each
// command's own help, counts in the singular, a directory with nothing in it.
TEST_F(Cli, StandardStreamsAndDirectories) {
  const fs::path a = Patch("in/A.pat", Good());
  Patch("in/One.pat", Good(1));
  tree.Dir("nested/deeper");
  Patch("nested/deeper/N.pat", Good());
  tree.Dir("empty");
  // Torvek() is called directly below because Run() has no way to pass a pipe; the captured
  // streams then go here and not into the root.
  const fs::path scratch = tree.Dir("scratch");

  // A directory whose patches are further down, or that has none.
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string err;
  };
  for (const Case& c : std::vector<Case>{
           {{"list", "nested"}, 1, "torvek: no patches in nested (subfolders need -r)\n"},
           {{"check", "empty"}, 1, "torvek: no patches in empty\n"},
           {{"list", "-r", "empty"}, 1, "torvek: no patches in empty\n"},
           {{"convert", "--to", "wav", "-o", "o", "--dry-run", "nested"},
            1,
            "torvek: no patches in nested (subfolders need -r)\n"},
       }) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    const Result r = Run(c.args);
    EXPECT_EQ(r.code, c.code);
    // Just the beginning is compared, so a summary may follow the message.
    EXPECT_EQ(r.err.substr(0, c.err.size()), c.err) << r.err;
  }
  EXPECT_EQ(Run({"list", "-r", "nested"}).code, 0);

  // - and a pipe read whole: the same listing and findings as the file, under the name given.
  const Result file = Run({"list", "--csv", "in/A.pat"});
  Result r = Torvek({"list", "--csv", "-"}, tree.root(), scratch, {}, a);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(file.out.find("in/A.pat"), std::string::npos);
  std::string renamed = file.out;
  // The file's path and its short name are 14 characters, replaced by those of standard input. The
  // replacement does not contain the text searched for, so the loop ends; any other difference
  // between the two listings still fails the comparison.
  for (size_t at; (at = renamed.find("in/A.pat,A.PAT")) != std::string::npos;)
    renamed.replace(at, 14, "-,STDIN");
  EXPECT_EQ(r.out, renamed);
  r = Torvek({"check", "-", "in/A.pat"}, tree.root(), scratch, {}, a);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("2 patches checked"), std::string::npos) << r.err;
  // Standard input can be read to its end once, so a second - is an error, unlike a file named
  // twice in a conversion.
  r = Torvek({"check", "-", "-"}, tree.root(), scratch, {}, a);
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("-: standard input named more than once"), std::string::npos) << r.err;
  // The outputs take their names from the last part of the path: stdin-01.wav.
  r = Torvek({"convert", "--to", "wav", "-o", "p", "/dev/stdin"}, tree.root(), scratch, {}, a);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Tree(tree.root() / "p"), (std::set<std::string>{"stdin-01.wav", "stdin-02.wav"}));
  EXPECT_EQ(Slurp(tree.root() / "p/stdin-02.wav"),
            (Run({"convert", "--to", "wav", "-o", "q", "-q", "in/A.pat"}),
             Slurp(tree.root() / "q/A-02.wav")));

  // -o -: the one file, whole, through a pipe, and a valid SoundFont for sf2text.
  const fs::path piped = scratch / "piped.sf2";
  // The last argument sends standard output through a pipe into this file, so r.out stays empty.
  // The exit code is still the program's, as Torvek() records it before the pipe's reader ends.
  r = Torvek({"convert", "--to", "sf2", "-o", "-", "in/A.pat"}, tree.root(), scratch, {}, {},
             piped);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("wrote 1 file of 1 patch"), std::string::npos) << r.err;
  ASSERT_EQ(Run({"convert", "--to", "sf2", "-o", "s", "-q", "in/A.pat"}).code, 0);
  // A pipe cannot be rewound to fill in sizes afterwards, so equal bytes show that the header was
  // right when first written.
  EXPECT_EQ(Slurp(piped), Slurp(tree.root() / "s/A.sf2"));
  EXPECT_NE(Sf2Text(piped).find("(SoundFont 2"), std::string::npos);
  r = Torvek({"convert", "--to", "wav", "-o", "-", "in/One.pat"}, tree.root(), scratch, {}, {},
             piped);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("wrote 1 waveform of 1 patch"), std::string::npos) << r.err;
  EXPECT_EQ(Slurp(piped).substr(0, 4), "RIFF");
  EXPECT_EQ(fs::file_size(piped), 44u + 3000);
  // The refusal that depends on what the patch holds, its two waveforms, exits 1. The others
  // follow from the options and the number of patches and exit 2, as a usage error does.
  for (const Case& c : std::vector<Case>{
           {{"convert", "--to", "wav", "-o", "-", "in/A.pat"},
            1,
            "torvek: -o -: in/A.pat has 2 waveforms, so --to wav makes as many files"},
           {{"convert", "--to", "sf2", "-o", "-", "in"},
            2,
            "torvek: -o -: standard output takes the file of one patch; 2 patches were given"},
           {{"convert", "--to", "sfz", "-o", "-", "in/A.pat"},
            2,
            "torvek: -o -: standard output takes one file, and --to sfz makes a folder"},
           {{"convert", "--to", "sf2", "--report", "-o", "-", "in/A.pat"},
            2,
            "torvek: -o -: standard output takes one file, and --report prints to it too"},
           {{"bank", "in", "--to", "sfz", "-o", "-"},
            2,
            "torvek: -o -: standard output takes one file, and --to sfz makes a folder"},
       }) {
    SCOPED_TRACE(c.args[3] + " " + c.args.back());
    r = Torvek(c.args, tree.root(), scratch, {}, {}, piped);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.err.substr(0, c.err.size()), c.err) << r.err;
    // The shell empties this file at the start of each run, so a size of 0 speaks for this run and
    // not for an earlier one.
    EXPECT_EQ(fs::file_size(piped), 0u) << "nothing on standard output";
  }
  // The dash must not have been taken as the name of a directory to create.
  EXPECT_FALSE(fs::exists(tree.root() / "-"));

  // Each command's help is its own.
  for (const char* cmd : {"list", "check", "convert", "bank"}) {
    SCOPED_TRACE(cmd);
    const Result h = Run({cmd, "--help"});
    EXPECT_EQ(h.code, 0);
    EXPECT_EQ(h.out.find("Usage: torvek " + std::string(cmd)), h.out.find("Usage: torvek "));
    // The search resumes one character after the first match, so a second usage line, such as
    // another command's, would be found.
    EXPECT_EQ(h.out.find("Usage: torvek ", h.out.find("Usage: torvek ") + 1), std::string::npos)
        << h.out;
    EXPECT_EQ(h.out.find("--names") != std::string::npos, std::string(cmd) == "convert");
  }
  EXPECT_NE(Run({"check", "in/One.pat"}).err.find("1 patch checked"), std::string::npos);
  r = Run({"convert", "--to", "raw", "-o", "o1", "--dry-run", "in/One.pat"});
  EXPECT_NE(r.err.find("would write 1 file of 1 patch, 0 failures"), std::string::npos) << r.err;
}

// A folder as a bank: the programs from the numbers the names begin with, else in name order;
// SoundFont lines of a config are no patches.
TEST_F(Cli, BankOfAFolderAndSoundFontLines) {
  // Both names in num begin with a number, so the programs are 10 and 5. In named just one of
  // three does, and the whole folder is numbered by name order instead: 000_zero is 0, a is 1, b
  // is 2.
  Patch("num/010_Ten.pat", Good(1));
  Patch("num/005_Five.pat", Good(1));
  Patch("named/b.pat", Good(1));
  Patch("named/a.pat", Good(1));
  Patch("named/000_zero.pat", Good(1));
  tree.Dir("nothing");
  const fs::path scratch = tree.Dir("scratch");
  const fs::path out = scratch / "bank.sf2";
  Result r = Torvek({"bank", "num", "--to", "sf2", "-o", "-"}, tree.root(), scratch, {}, {}, out);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("num: programs from the numbers the patch names begin with"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("2 presets of 2 patches, 2 waveforms"), std::string::npos) << r.err;
  std::string text = Sf2Text(out);
  // The bank is named after the folder, and a preset after its patch file without the extension,
  // leading digits included.
  EXPECT_NE(text.find("(Name \"num\")"), std::string::npos) << text;
  EXPECT_NE(text.find("\"005_Five\" (preset 5) (bank 0)"), std::string::npos) << text;
  EXPECT_NE(text.find("\"010_Ten\" (preset 10) (bank 0)"), std::string::npos) << text;

  r = Run({"bank", "named", "--to", "sf2", "-o", "named.sf2"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("named: programs 0 to 2 in name order"), std::string::npos) << r.err;
  text = Sf2Text(tree.root() / "named.sf2");
  EXPECT_NE(text.find("\"000_zero\" (preset 0)"), std::string::npos) << text;
  EXPECT_NE(text.find("\"a\" (preset 1)"), std::string::npos) << text;
  EXPECT_NE(text.find("\"b\" (preset 2)"), std::string::npos) << text;
  r = Run({"bank", "nothing", "--to", "sf2", "-o", "x.sf2"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "torvek: nothing: no patches in it\n");

  // Debian's default config names only SoundFont presets: said so, not "not found".
  Text("fonts.cfg",
       "dir /usr/share/sounds/sf2\nbank 0\n0 %font \"FluidR3_GM.sf2\" 0 0\n"
       "soundfont FluidR3_GM.sf2\n");
  // The two lines counted are the %font entry and the soundfont line; dir and bank are settings.
  // With no patch left there is nothing to write, so the command fails.
  r = Run({"bank", "fonts.cfg", "--to", "sf2", "-o", "f.sf2"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err,
            "torvek: fonts.cfg: 2 lines name SoundFonts (%font, soundfont), not patches: skipped\n"
            "torvek: fonts.cfg: names no patch, only SoundFonts\n");
  // The entry has no extension and is found by way of the dir line. One usable patch is enough for
  // exit 0, with the %font line reported as skipped and not as a failure.
  Text("mixed.cfg", "dir num\nbank 0\n5 005_Five\n1 %font \"FluidR3_GM.sf2\" 0 1\n");
  r = Run({"bank", "mixed.cfg", "--to", "sf2", "-o", "m.sf2"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("mixed.cfg: 1 line names a SoundFont (%font, soundfont), not patches: "
                       "skipped"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("wrote 1 file: 1 preset of 1 patch, 1 waveform"), std::string::npos)
      << r.err;
}

}  // namespace
}  // namespace clitest
