// `torvek convert --to sample|sfz|sf2|xi|iti` and `torvek bank` through the real binary: the files,
// the report, the summary line, and damaged patches that fail by name with nothing left behind.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "cli/cli_support.h"
#include "harness/commands.h"
#include "harness/harness.h"
#include "patchgen.h"

namespace {

namespace fs = std::filesystem;
using clitest::Torvek;

// The patch the tests here share: two waveforms of the same sound, one 16-bit and one 8-bit. Bit 0
// of modes selects 16-bit data and loop positions are byte offsets, so 2000 to 6000 in the first
// and 1000 to 3000 in the second both mean frames 1000 to 3000.
patchgen::PatchSpec Looped() {
  patchgen::PatchSpec p;
  p.description = "looped";
  patchgen::WaveSpec w;
  w.modes = 0x65;
  w.data = patchgen::Sine(4000, 40, w.modes);
  w.loopStart = 2000;
  w.loopEnd = 6000;
  w.sampleRate = 44100;
  p.waves = {w, w};
  p.waves[1].modes = 0x64;  // an 8-bit one beside it
  p.waves[1].data = patchgen::Sine(4000, 40, 0x64);
  p.waves[1].loopStart = 1000;
  p.waves[1].loopEnd = 3000;
  return p;
}

// Every entry below `dir`, relative, sorted.
std::vector<std::string> Tree(const fs::path& dir) {
  // The iterator throws when the folder is missing, so a run that made no output folder fails the
  // test. Its order is unspecified, hence the sort; folders are listed too, and '.' sorts before
  // '/', which puts organ.sfz ahead of organ/organ-01.wav.
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    names.push_back(fs::relative(e.path(), dir).string());
  std::sort(names.begin(), names.end());
  return names;
}

// Every kind gets an output folder of its own, so the full listing can be compared: the sample
// kind makes a file per waveform, the others one instrument file, and sfz adds a folder of
// samples.
TEST(ConvertInstrument, EachKindWritesItsFilesAndTheSummaryCountsTheFields) {
  harness::TempTree tree;
  tree.File("in/organ.pat", patchgen::Build(Looped()));
  struct Case {
    const char* kind;
    std::vector<std::string> files;
  } cases[] = {
      {"sample", {"organ-01.sample.wav", "organ-02.sample.wav"}},
      {"sfz", {"organ", "organ.sfz", "organ/organ-01.wav", "organ/organ-02.wav"}},
      {"sf2", {"organ.sf2"}},
      {"xi", {"organ.xi"}},
      {"iti", {"organ.iti"}},
  };
  for (const Case& c : cases) {
    const fs::path out = tree.root() / c.kind;
    const clitest::Result r = Torvek(
        {"convert", "--to", c.kind, "-o", out.string(), "in/organ.pat"}, tree.root(), tree.root());
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(Tree(out), c.files) << c.kind;
    EXPECT_NE(r.err.find("wave-header fields: "), std::string::npos) << r.err;
    // A second run without --force replaces nothing.
    const clitest::Result again = Torvek(
        {"convert", "--to", c.kind, "-o", out.string(), "in/organ.pat"}, tree.root(), tree.root());
    EXPECT_EQ(again.code, 1);
    EXPECT_NE(again.err.find("exists (--force replaces it)"), std::string::npos) << again.err;
    EXPECT_EQ(Tree(out), c.files) << c.kind;
  }
}

TEST(ConvertInstrument, TheReportNamesEveryFieldAsTextOrJson) {
  harness::TempTree tree;
  patchgen::PatchSpec organ = Looped();
  // A root a fifth of a cent below C#4: the SoundFont's rate carries what its cents cannot.
  organ.waves[1].sampleRate = 31571;
  organ.waves[1].rootFrequency = 277156;
  tree.File("organ.pat", patchgen::Build(organ));
  clitest::Result r = Torvek({"convert", "--to", "sf2", "--report", "-o", "a", "organ.pat"},
                             tree.root(), tree.root());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("organ.pat: waveform 2: lost tune (the synthesizers ignore it)"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("organ.pat: waveform 1: carried sample rate (44100 Hz exactly)"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("organ.pat: waveform 2: carried sample rate (31574 Hz: the waveform's "
                       "31571 Hz moved +0.16 cents, which the fine tune takes back but for the "
                       "fraction of a cent it cannot hold)"),
            std::string::npos)
      << r.out;

  r = Torvek({"convert", "--to", "sample", "--report", "--json", "-o", "b", "organ.pat"},
             tree.root(), tree.root());
  EXPECT_EQ(r.code, 0) << r.err;
  // Standard output has to hold the JSON alone: parse throws on anything else, which fails the
  // test.
  const nlohmann::json j = nlohmann::json::parse(r.out);
  ASSERT_EQ(j["patches"].size(), 1u);
  const auto& waves = j["patches"][0]["waveforms"];
  ASSERT_EQ(waves.size(), 2u);
  // Each field is either carried or lost, 19 to a waveform, so the totals over the two waveforms
  // must come to 2 * 19 = 38.
  EXPECT_EQ(waves[0]["carried"].size() + waves[0]["lost"].size(), 19u);
  EXPECT_TRUE(waves[0]["lost"].contains("envelope rates"));  // a WAV has no envelope
  EXPECT_EQ(j["carried"].get<int>() + j["lost"].get<int>(), 38);

  // The report belongs to the instrument kinds.
  r = Torvek({"convert", "--to", "wav", "--report", "organ.pat"}, tree.root(), tree.root());
  // Exit code 2 marks a command line that is refused, apart from the 1 of a conversion that
  // failed.
  EXPECT_EQ(r.code, 2);
}

// A tree of many folders under a small limit of open files: each output directory is held
// open only while its patches are converted.
TEST(ConvertInstrument, ATreeOfManyFoldersNeedsFewOpenFiles) {
  harness::TempTree tree;
  patchgen::PatchSpec one = Looped();
  // One waveform is enough here, and makes p-01.wav the one file the wav kind writes for a patch.
  one.waves.resize(1);
  const std::vector<uint8_t> bytes = patchgen::Build(one);
  // 80 folders against a limit of 48 descriptors: holding every output folder open until the end
  // would run out.
  for (int i = 0; i < 80; ++i) tree.File("in/d" + std::to_string(i) + "/p.pat", bytes);
  for (const char* kind : {"sfz", "wav"}) {
    SCOPED_TRACE(kind);
    const fs::path out = tree.root() / (std::string("out-") + kind);
    const clitest::Result r =
        Torvek({"convert", "--to", kind, "-r", "-j", "2", "-q", "-o", out.string(), "in"},
               tree.root(), tree.root(), "ulimit -n 48");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(
        fs::exists(out / "d79" / (std::string("p") + (kind[0] == 's' ? ".sfz" : "-01.wav"))));
  }
}

TEST(ConvertInstrument, DamagedPatchesFailByNameAndLeaveNothing) {
  harness::TempTree tree;
  tree.File("in/good.pat", patchgen::Build(Looped()));
  patchgen::PatchSpec cut = Looped();
  // The header claims 900000 bytes while the data stays at 4000, so waveform 2 cannot be read.
  // Waveform 1 is intact, yet no file of it may appear either.
  cut.waves[1].sizeField = 900000;
  tree.File("in/cut.pat", patchgen::Build(cut));
  // The kept fuzz cases of the patch readers too: each converts or fails with a reason.
  std::vector<std::string> kept;
  for (const char* target : {"instrument", "patch_chain", "patch_check"}) {
    const fs::path cases = fs::path(TORVEK_SOURCE_DIR) / "fuzz" / "regressions" / target;
    for (const auto& e : fs::directory_iterator(cases)) {
      // The target's name goes in front because two targets may keep cases of the same file name,
      // and copy_file throws when the destination is there.
      const std::string name = std::string(target) + "-" + e.path().filename().string();
      fs::copy_file(e.path(), tree.root() / "in" / (name + ".pat"));
      kept.push_back(name);
    }
  }
  for (const char* kind : {"sample", "sfz", "sf2", "xi", "iti"}) {
    const fs::path out = tree.root() / kind;
    const clitest::Result r = Torvek({"convert", "--to", kind, "-j", "1", "-o", out.string(), "in"},
                                     tree.root(), tree.root());
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_NE(
        r.err.find("in/cut.pat: waveform 2: its 900000 data bytes run past the end of the file"),
        std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("crashed"), std::string::npos) << r.err;
    const std::vector<std::string> made = Tree(out);
    for (const std::string& name : made) {
      EXPECT_EQ(name.find("cut"), std::string::npos) << name;
      EXPECT_EQ(name.find(".torvek-"), std::string::npos)
          << "a temporary file left behind: " << name;
    }
    for (const std::string& k : kept) {
      // Output names start with the patch's stem, so rfind at position 0, which is a prefix test,
      // finds a sample, an instrument or a folder of it alike.
      const bool written = std::any_of(made.begin(), made.end(),
                                       [&](const std::string& m) { return m.rfind(k, 0) == 0; });
      // Named as a failure, that is; a warning goes with a written patch.
      bool named = false;
      const std::string tag = "in/" + k + ".pat: ";
      // Visits every message about this patch; the 8 characters after the tag are those of
      // "warning:" or the message counts as a failure. A patch with a warning and then an error is
      // thus named.
      for (size_t at = r.err.find(tag); at != std::string::npos; at = r.err.find(tag, at + 1))
        named |= r.err.compare(at + tag.size(), 8, "warning:") != 0;
      // Exactly one must hold: both would mean files left by a failed patch, neither a patch
      // dropped without a word.
      EXPECT_TRUE(written != named)
          << k << (written ? " written and failed" : " neither written nor named") << "\n"
          << r.err;
    }
    // The damaged neighbours must not stop good.pat, which is converted in the same run.
    EXPECT_TRUE(fs::exists(out / (std::string(kind) == "sample" ? "good-01.sample.wav"
                                                                : std::string("good.") + kind)));
  }
}

TEST(ConvertInstrument, BankReportsWhatItCannotCarryAndFailsOnMissingPatches) {
  harness::TempTree tree;
  tree.File("p/organ.pat", patchgen::Build(Looped()));
  // Two programs and one drum give the 3 presets of 3 patches expected below. One line names the
  // patch with its extension and the others without, and both ways must find organ.pat.
  const std::string cfg =
      "dir p\nbank 0\n0 organ amp=80\n1 organ.pat chorus=3\ndrumset 0\n36 organ\n";
  tree.File("good.cfg", std::vector<uint8_t>(cfg.begin(), cfg.end()));
  clitest::Result r =
      Torvek({"bank", "good.cfg", "-o", "out/bank.sf2", "--to", "sf2"}, tree.root(), tree.root());
  // "dir p" is relative to the working directory, as timidity takes it.
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(fs::is_regular_file(tree.root() / "out" / "bank.sf2")) << r.err;
  EXPECT_NE(r.err.find("option chorus=3 is not carried"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("3 presets of 3 patches"), std::string::npos) << r.err;

  // For sfz, -o names a folder: a program gets a file of its own, while a drumset is one file for
  // its keys.
  r = Torvek({"bank", "good.cfg", "-o", "sfz", "--to", "sfz"}, tree.root(), tree.root());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(fs::is_regular_file(tree.root() / "sfz" / "drumset-0.sfz"));
  EXPECT_TRUE(fs::is_regular_file(tree.root() / "sfz" / "bank0-000-organ.sfz"));
  // A tracker instrument a program and a drum.
  for (const char* kind : {"xi", "iti"}) {
    r = Torvek({"bank", "good.cfg", "-o", kind, "--to", kind}, tree.root(), tree.root());
    EXPECT_EQ(r.code, 0) << r.err;
    const std::string ext = std::string(".") + kind;
    for (const char* name : {"bank0-000-organ", "bank0-001-organ", "drumset-0-organ"})
      EXPECT_TRUE(fs::is_regular_file(tree.root() / kind / (name + ext))) << name << ext;
  }

  const std::string bad = "dir p\nbank 0\n0 nothing\n";
  tree.File("bad.cfg", std::vector<uint8_t>(bad.begin(), bad.end()));
  r = Torvek({"bank", "bad.cfg", "-o", "b.sf2", "--to", "sf2"}, tree.root(), tree.root());
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("nothing not found"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(tree.root() / "b.sf2"));
}

}  // namespace

// The SFZ files of a bank whose programs and drumsets play the same patch: its samples are
// written once, under the first program's name, and every .sfz names files that are there.
TEST(ConvertInstrument, ASfzBankWritesTheSamplesOfAPatchPlayedTwiceOnce) {
  harness::TempTree tree;
  tree.File("p/piano.pat", patchgen::Build(Looped()));
  // One waveform instead of two, so that the sample count below tells organ from piano.
  patchgen::PatchSpec organ = Looped();
  organ.waves.pop_back();
  tree.File("p/organ.pat", patchgen::Build(organ));
  const std::string cfg =
      "dir p\nbank 0\n0 piano\n1 piano\n2 organ\n3 piano amp=50\nbank 1\n0 piano\n"
      "drumset 0\n36 piano\ndrumset 1\n36 piano\n";
  tree.File("shared.cfg", std::vector<uint8_t>(cfg.begin(), cfg.end()));
  // The same patch as program 1 of a bank of its own gives samples that owe nothing to sharing, to
  // compare with.
  const std::string alone = "dir p\nbank 0\n1 piano\n";
  tree.File("alone.cfg", std::vector<uint8_t>(alone.begin(), alone.end()));
  for (const char* c : {"shared", "alone"}) {
    const clitest::Result r = Torvek(
        {"bank", std::string(c) + ".cfg", "-q", "--to", "sfz", "-o", c}, tree.root(), tree.root());
    ASSERT_EQ(r.code, 0) << r.err;
  }
  const fs::path out = tree.root() / "shared";
  std::map<std::string, std::vector<std::string>> named;  // .sfz -> its sample paths
  std::set<std::string> referred;
  for (const std::string& name : Tree(out)) {
    // The length is tested first: on a shorter name size() - 4 would wrap around and substr would
    // throw.
    if (name.size() < 4 || name.substr(name.size() - 4) != ".sfz") continue;
    std::istringstream text(clitest::Slurp(out / name));
    for (std::string line; std::getline(text, line);)
      if (line.rfind("<region> sample=", 0) == 0) {
        // 16 is the length of the prefix just matched, 8 for the region header, 1 for the blank
        // and 7 for sample=, so the rest of the line is the path.
        named[name].push_back(line.substr(16));
        referred.insert(line.substr(16));
      }
  }
  std::set<std::string> samples;
  for (const std::string& name : Tree(out / "samples")) samples.insert("samples/" + name);
  // Equal sets rule out both a path without a file and a sample no .sfz uses.
  EXPECT_EQ(referred, samples);
  // piano (2 waveforms) for program 0, organ (1), piano with other options (2), the drum (2).
  EXPECT_EQ(samples.size(), 7u);
  // A map keeps its elements in place when more are added, so this reference outlasts the lookups
  // below, which may insert.
  const std::vector<std::string>& first = named["bank0-000-piano.sfz"];
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].rfind("samples/bank0-000-piano-1-", 0), 0u) << first[0];
  EXPECT_EQ(named["bank0-001-piano.sfz"], first);
  EXPECT_EQ(named["bank1-000-piano.sfz"], first);
  EXPECT_NE(named["bank0-003-piano.sfz"], first);
  EXPECT_EQ(named["drumset-1.sfz"], named["drumset-0.sfz"]);
  EXPECT_EQ(named["drumset-0.sfz"][0].rfind("samples/drumset-0-1-", 0), 0u);
  // The same .sfz but its first comment, and the same sample bytes as the program alone.
  auto body = [](const fs::path& p) {
    const std::string t = clitest::Slurp(p);
    // Cuts the text at its first line end, dropping the comment that differs between files.
    return t.substr(t.find('\n'));
  };
  EXPECT_EQ(body(out / "bank0-001-piano.sfz"), body(out / "bank0-000-piano.sfz"));
  const std::vector<std::string> own = Tree(tree.root() / "alone" / "samples");
  ASSERT_EQ(own.size(), 2u);
  for (size_t i = 0; i < own.size(); ++i)
    EXPECT_EQ(clitest::Slurp(tree.root() / "alone" / "samples" / own[i]),
              clitest::Slurp(out / first[i]))
        << own[i];
  // Polyphone finds the samples a program shares as it finds its own.
  if (!harness::Have("polyphone")) return;
  std::map<std::string, uintmax_t> made;
  for (const char* sfz : {"bank0-000-piano", "bank1-000-piano"}) {
    const auto [st, log] = harness::Sh("cd " + clitest::Quote(out.string()) +
                                       " && QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR='" +
                                       tree.root().string() + "' timeout 120 polyphone -1 -i " +
                                       sfz + ".sfz -d '" + tree.root().string() + "' -o " + sfz);
    EXPECT_EQ(st, 0) << log;
    // Leaves out the first letter to match both Error and error.
    EXPECT_EQ(log.find("rror"), std::string::npos) << log;
    const fs::path sf2 = tree.root() / (std::string(sfz) + ".sf2");
    // 0 for a file that was not made, so the comparison below fails instead of file_size throwing.
    made[sfz] = fs::exists(sf2) ? fs::file_size(sf2) : 0;
  }
  EXPECT_GT(made["bank1-000-piano"], fs::file_size(out / first[0]));
  // Both banks hold the same sound, so equal sizes show that the shared samples were found for
  // bank 1 as well.
  EXPECT_EQ(made["bank1-000-piano"], made["bank0-000-piano"]);
}
