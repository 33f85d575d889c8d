// Reading the DOS drivers' ULTRASND.INI and Doom's DMXGUS as banks.
#include "instrument/layouts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <regex>

#include "authoring/set_layouts.h"
#include "cli/cli_support.h"
#include "harness/harness.h"
#include "instrument/patch_image.h"
#include "instrument/players.h"
#include "patchgen.h"

namespace {

namespace fs = std::filesystem;

// Checks that banks written as ULTRASND.INI or DMXGUS text are recognised, resolved to patch files
// and converted to other forms. The first tests hand text straight to the readers in inst; the
// later ones run the torvek command line inside a temporary tree and inspect what it wrote, byte
// for byte where patches should pass through unchanged. One test goes further and renders the same
// notes through TiMidity++ and FluidSynth to compare pitches. Each test fills a temporary tree of
// its own, so they can run in any order, and those needing installed players or sound sets skip
// when these are absent.
std::vector<uint8_t> Bytes(const std::string& s) {
  return {s.begin(), s.end()};
}

TEST(BankLayouts, TheLayoutIsToldByTheFirstLine) {
  EXPECT_EQ(inst::LayoutOfText("; GUS\r\n[Melodic Patches]\r\n0=acpiano\r\n"),
            inst::BankLayout::Ultrasnd);
  EXPECT_EQ(inst::LayoutOfText("# doom\n0, 2, 1, 0, 0, acpiano\n"), inst::BankLayout::Dmxgus);
  EXPECT_EQ(inst::LayoutOfText("dir /x\nbank 0\n0 acpiano\n"), inst::BankLayout::Timidity);
  // Empty text has no line to tell a layout by, so it falls to the timidity layout.
  EXPECT_EQ(inst::LayoutOfText(""), inst::BankLayout::Timidity);
}

TEST(BankLayouts, UltrasndIniFindsItsPatchesInMidiAnyCase) {
  harness::TempTree tree;
  tree.File("Midi/ACPIANO.PAT", {1});
  tree.File("Midi/Kick1.pat", {1});
  const std::string ini =
      "[Ultrasound]\r\nPatchDir=C:\\ULTRASND\\MIDI\r\n"
      "[melodic patches]\r\n0=acpiano\r\n1 = ACPIANO ; the same\r\n2=missing\r\nhello\r\n"
      "[Drum Patches]\r\n35=kick1\r\n200=kick1\r\n";
  inst::BankConfig c;
  inst::ReadUltrasndText(ini, "U.INI", tree.root().string(), c);
  // Programs 0 and 1 and drum 35 become entries. The line whose patch is absent goes to `missing`,
  // and the two that can't be used go to `problems`; none of them stops the reading.
  ASSERT_EQ(c.entries.size(), 3u);
  const std::string piano = (tree.root() / "Midi" / "ACPIANO.PAT").string();
  // The path carries the spelling on disk, although the text says "acpiano" in lower case and the
  // folder is "Midi".
  EXPECT_EQ(c.entries[0].file, piano);
  EXPECT_EQ(c.entries[1].file, piano);
  EXPECT_EQ(c.entries[1].program, 1);
  EXPECT_FALSE(c.entries[1].drum);
  EXPECT_TRUE(c.entries[2].drum);
  EXPECT_EQ(c.entries[2].program, 35);
  // A drum's number is held twice, as the entry's program and as the key in its options.
  EXPECT_EQ(c.entries[2].options.drumKey, 35);
  EXPECT_EQ(c.entries[2].file, (tree.root() / "Midi" / "Kick1.pat").string());
  ASSERT_EQ(c.missing.size(), 1u);
  EXPECT_EQ(c.missing[0], "U.INI:6: missing not found");
  ASSERT_EQ(c.problems.size(), 2u);
  EXPECT_EQ(c.problems[0], "U.INI:7: \"hello\" is not carried");
  EXPECT_EQ(c.problems[1], "U.INI:10: 200 lies outside 0-127");
}

TEST(BankLayouts, DmxgusTakesTheMemoryColumnAndTheFirstName) {
  harness::TempTree tree;
  for (const char* n : {"acpiano.pat", "BRITEPNO.PAT", "synpiano.pat", "kick1.pat"})
    tree.File(n, {1});
  // Each memory column holds the number of the instrument whose patch stands in at that size, not
  // a size or a flag. Program 2 has 0 under 256, 1 under 512 and 2 under 1024, so it plays
  // acpiano, britepno or synpiano. Numbers from 128 up are drums: 163 - 128 = key 35.
  const std::string dmx =
      "# instrument, 256, 512, 768, 1024, name\n"
      "0, 0, 0, 0, 0, acpiano\n"
      "1, 0, 1, 1, 1, britepno\n"
      "2, 0, 1, 2, 2, synpiano\n"
      "163, 5, 5, 5, 5, kick1\n";
  struct Case {
    int kb;
    const char* files;  // programs 0, 1, 2
  };
  for (const Case& c :
       {Case{256, "acpiano acpiano acpiano"}, Case{512, "acpiano britepno britepno"},
        Case{1024, "acpiano britepno synpiano"}}) {
    SCOPED_TRACE(c.kb);
    inst::BankConfig cfg;
    inst::ReadDmxgusText(dmx, "DMXGUS", tree.root().string(), c.kb, cfg);
    // Programs that share a patch still get an entry each, so the count stays at four even when
    // 256 KB leaves all three programs on acpiano.
    ASSERT_EQ(cfg.entries.size(), 4u);
    std::string files;
    for (int i = 0; i < 3; ++i)
      files += (i ? " " : "") + fs::path(cfg.entries[static_cast<size_t>(i)].file).stem().string();
    // BRITEPNO.PAT keeps its case on disk, so the names are lowered before the comparison. The
    // cast to unsigned char is needed because tolower is undefined for negative values.
    for (char& ch : files) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_EQ(files, c.files);
    EXPECT_TRUE(cfg.entries[3].drum);
    EXPECT_EQ(cfg.entries[3].program, 35);
    EXPECT_EQ(cfg.entries[3].options.drumKey, 35);
  }
}

TEST(BankLayouts, ReadAnyBankTellsTheLayoutAndNamesWhatIsMissing) {
  harness::TempTree tree;
  tree.File("ULTRASND.INI", Bytes("[Melodic Patches]\r\n0=nothing\r\n"));
  inst::BankConfig c;
  inst::BankLayout l;
  // The return value is the reason for failure. A bank with no patch found is an error that quotes
  // the first missing line, yet the layout is still reported, as the next check shows.
  EXPECT_EQ(inst::ReadAnyBank((tree.root() / "ULTRASND.INI").string(), 1024, c, l),
            "names no patch that could be found (" + (tree.root() / "ULTRASND.INI").string() +
                ":2: nothing not found)");
  EXPECT_EQ(l, inst::BankLayout::Ultrasnd);
  EXPECT_EQ(inst::ReadAnyBank((tree.root() / "none").string(), 1024, c, l), "cannot be opened");
}

}  // namespace

namespace {

// An ULTRADIR made of the free collection's patches under the GUS names, read as a bank: every
// melodic program and drum plays in FluidSynth from the SoundFont at the pitch TiMidity++ plays
// the same patches at, within 5 cents.
TEST(BankLayouts, AFreepatsUltradirPlaysInFluidSynthAsInTimidity) {
  if (!players::Have("fluidsynth") || !players::Have("timidity"))
    GTEST_SKIP() << "no fluidsynth or timidity";
  if (!fs::exists("/etc/timidity/freepats.cfg")) GTEST_SKIP() << "no freepats.cfg";
  harness::TempTree tree;
  inst::BankConfig free;
  ASSERT_EQ(inst::ReadBankConfig("/etc/timidity/freepats.cfg", free), "");
  // Melodic and drum lines are gathered in separate strings, since one loop body fills both kinds;
  // they are joined when the files are written.
  std::string ini = "[Melodic Patches]\r\n", drums = "\r\n[Drum Patches]\r\n";
  std::string cfg = "dir " + (tree.root() / "MIDI").string() + "\nbank 0\n",
              drumCfg = "drumset 0\n";
  std::vector<players::TimedNote> notes;
  std::vector<std::string> files;
  fs::create_directories(tree.root() / "MIDI");
  // `notes` and `files` grow together, so index i names the same program or drum in both when the
  // renders are measured.
  for (bool drum : {false, true})
    for (const inst::BankEntry& e : free.entries) {
      if (e.drum != drum || e.bank != 0) continue;
      std::string name = authoring::GusName(drum, e.program);
      std::string upper = name;
      for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      // copy_file throws when the target exists, so this relies on every GUS name being distinct.
      // The file is upper-case while the INI keeps the name as given, which leaves the reader to
      // match them whatever the case.
      fs::copy_file(e.file, tree.root() / "MIDI" / (upper + ".PAT"));
      (drum ? drums : ini) += std::to_string(e.program) + "=" + name + "\r\n";
      (drum ? drumCfg : cfg) += std::to_string(e.program) + " " + upper + ".PAT\n";
      // Notes start 0.8 s apart and are held for 0.7 s, so note 10 runs from 8.0 to 8.7 s. The end
      // time equals the release, where WriteNotesMidi sends all sound off, which keeps a long
      // release out of the next note's span.
      const double at = 0.8 * static_cast<double>(notes.size());
      // A drum is chosen by its key, with the program left at 0; a melodic program is played on
      // middle C.
      notes.push_back({drum ? 0 : e.program, drum ? e.program : 60, 110, drum, at, 0.7, at + 0.7});
      files.push_back(e.file);
    }
  // Guards against a configuration that yields only a few entries, with which the comparison would
  // prove little.
  ASSERT_GT(notes.size(), 120u);
  tree.File("ULTRASND.INI", Bytes(ini + drums));
  tree.File("timidity.cfg", Bytes(cfg + drumCfg));

  const clitest::Result r = clitest::Torvek(
      {"bank", "ULTRASND.INI", "--to", "sf2", "-o", "gus.sf2"}, tree.root(), tree.root());
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string mid = (tree.root() / "all.mid").string();
  players::WriteNotesMidi(mid, notes);
  players::Audio t, f;
  ASSERT_TRUE(players::RenderTimidityConfig((tree.root() / "timidity.cfg").string(), mid,
                                            (tree.root() / "t.wav").string()) &&
              players::ReadWav((tree.root() / "t.wav").string(), t));
  ASSERT_TRUE(players::RenderFluid((tree.root() / "gus.sf2").string(), mid,
                                   (tree.root() / "f.wav").string()) &&
              players::ReadWav((tree.root() / "f.wav").string(), f));
  int compared = 0;
  for (size_t i = 0; i < notes.size(); ++i) {
    const players::TimedNote& n = notes[i];
    SCOPED_TRACE(
        (n.drum ? "drum " + std::to_string(n.key) : "program " + std::to_string(n.program)) + " (" +
        files[i] + ")");
    // The pitch the patch gives the key: the waveform that plays it, with its key tracking.
    inst::PatchImage img;
    ASSERT_EQ(inst::LoadPatchImage(files[i], img), "");
    // Stays 0 when no waveform covers the key, and the note is then left out of the comparison.
    double expected = 0;
    for (const inst::PatchWave& w : img.waves) {
      const patchfile::KeysPlayed k = patchfile::KeysPlayedOn(w.h);
      if (k.first <= n.key && n.key <= k.last) {
        // A scale factor of 1024 is a semitone per key and makes the second power 1. With 512, key
        // 72 and scale frequency 60, the exponent is 12 * -512 / 12288 = -0.5, so 523.25 Hz
        // becomes about 370 Hz, six semitones above middle C instead of twelve.
        expected = 440.0 * std::pow(2.0, (n.key - 69) / 12.0) *
                   std::pow(2.0, (n.key - w.h.scaleFrequency) *
                                     (static_cast<int>(w.h.scaleFactor) - 1024) / 12288.0);
        break;
      }
    }
    const double at = n.start;
    double ct = 0, cf = 0;
    // The span from 0.15 to 0.65 s leaves out the attack and ends before the release at 0.7 s.
    const double ht = expected > 20 && expected < 5000
                          ? players::Fundamental(t, expected, at + 0.15, at + 0.65, 0.08, &ct)
                          : 0;
    // FluidSynth's pitch is sought within 3 % of the one TiMidity++ gave, about 50 cents, so that
    // both measurements settle on the same period and not on an octave or another partial.
    const double hf = ht > 0 ? players::Fundamental(f, ht, at + 0.15, at + 0.65, 0.03, &cf) : 0;
    // Noise, a bell's partials or a one-shot already over has no pitch to compare.
    if (ht <= 0 || hf <= 0 || std::min(ct, cf) < 0.9) continue;
    ++compared;
    EXPECT_LE(std::abs(1200.0 * std::log2(hf / ht)), 5.0)
        << "TiMidity++ " << ht << " Hz, FluidSynth " << hf << " Hz";
  }
  // Unpitched notes are skipped above, so without this floor the test could pass having compared
  // nothing.
  EXPECT_GT(compared, 60) << "of " << notes.size();
}

}  // namespace

namespace {

// A SoundFont made into the DOS drivers' layout: 128 programs and the drums of drumset 0 under
// their GUS names, upper-case 8.3, each patch the very patch of the timidity layout for the
// same program or drum, so TiMidity++ plays the two alike.
TEST(BankLayouts, FluidR3InTheUltrasndLayoutIsTheTimiditySet) {
  const std::string sf2 = "/usr/share/sounds/sf2/FluidR3_GM.sf2";
  if (!fs::exists(sf2)) GTEST_SKIP() << "no FluidR3_GM.sf2";
#if defined(__SANITIZE_ADDRESS__)
  // 620 MB of patches take minutes under the sanitizers; the small sets above take that path.
  GTEST_SKIP() << "the whole set twice is for the plain build";
#endif
  harness::TempTree tree;
  // The two runs differ only in --layout and the output folder; without the option, patches are
  // written in the timidity layout.
  clitest::Result r =
      clitest::Torvek({"bank", sf2, "--to", "pat", "--layout", "ultrasnd", "-o", "us", "-q"},
                      tree.root(), tree.root());
  ASSERT_EQ(r.code, 0) << r.err;
  r = clitest::Torvek({"bank", sf2, "--to", "pat", "-o", "tm", "-q"}, tree.root(), tree.root());
  ASSERT_EQ(r.code, 0) << r.err;

  inst::BankConfig us, tm;
  inst::BankLayout layout;
  ASSERT_EQ(inst::ReadAnyBank((tree.root() / "us" / "ULTRASND.INI").string(), 1024, us, layout),
            "");
  EXPECT_EQ(layout, inst::BankLayout::Ultrasnd);
  EXPECT_TRUE(us.missing.empty() && us.problems.empty());
  ASSERT_EQ(inst::ReadBankConfig((tree.root() / "tm" / "timidity.cfg").string(), tm), "");
  // Keyed by drum flag and program, because drum 35 and program 35 are different patches.
  std::map<std::pair<bool, int>, std::string> timidity;
  for (const inst::BankEntry& e : tm.entries)
    if (e.bank == 0) timidity[{e.drum, e.program}] = e.file;
  int melodic = 0, drums = 0;
  // An 8.3 name: one to eight upper-case letters, digits, underscores or hyphens, then .PAT.
  const std::regex dos("[A-Z0-9_-]{1,8}\\.PAT");
  for (const inst::BankEntry& e : us.entries) {
    SCOPED_TRACE(e.where);
    (e.drum ? drums : melodic)++;
    EXPECT_EQ(e.bank, 0);
    EXPECT_EQ(fs::path(e.file).parent_path().filename(), "MIDI");
    EXPECT_TRUE(std::regex_match(fs::path(e.file).filename().string(), dos)) << e.file;
    // This has to come before the lookup below: operator[] on an absent key would insert an empty
    // path and also upset the size compared after the loop.
    ASSERT_EQ(timidity.count({e.drum, e.program}), 1u);
    EXPECT_EQ(clitest::Slurp(e.file), clitest::Slurp(timidity[{e.drum, e.program}]));
  }
  EXPECT_EQ(melodic, 128);
  EXPECT_GT(drums, 40);
  // The loop only goes from the ultrasnd set to the timidity one; the count catches a program or
  // drum that the ultrasnd set lacks.
  EXPECT_EQ(static_cast<size_t>(melodic + drums), timidity.size());
  for (const auto& e : fs::directory_iterator(tree.root() / "us"))
    EXPECT_TRUE(e.path().filename() == "MIDI" || e.path().filename() == "ULTRASND.INI") << e.path();
}

}  // namespace

namespace {

TEST(BankLayouts, TheCommandLineTakesLayoutsWhereTheyMeanSomething) {
  harness::TempTree tree;
  tree.File("acpiano.pat", patchgen::Build(patchgen::DemoPatches().front().second));
  // britepno has no file on purpose. Program 1 points at instrument 0 in every column but the
  // last, so with 256 KB the bank needs acpiano alone. Without --gus-memory it fails on britepno,
  // which shows that the default is the 1024 column.
  tree.File("DMXGUS", Bytes("0, 0, 0, 0, 0, acpiano\n1, 0, 0, 0, 1, britepno\n"));
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* err;
  };
  // Exit code 1 is a bank that can't be built, 2 a command line that is refused: 300 is none of
  // the four memory columns, and --layout has no meaning for a SoundFont.
  for (const Case& c : std::vector<Case>{
           {{"bank", "DMXGUS", "--to", "sf2", "-o", "a.sf2", "--gus-memory", "256"}, 0, ""},
           {{"bank", "DMXGUS", "--to", "sf2", "-o", "b.sf2"}, 1, "DMXGUS:2: britepno not found"},
           {{"bank", "DMXGUS", "--to", "sf2", "-o", "c.sf2", "--gus-memory", "300"}, 2, "usage"},
           {{"bank", "DMXGUS", "--to", "sf2", "-o", "d.sf2", "--layout", "ultrasnd"},
            2,
            "--layout needs --to pat"},
       }) {
    SCOPED_TRACE(c.args.back());
    const clitest::Result r = clitest::Torvek(c.args, tree.root(), tree.root());
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
  EXPECT_TRUE(fs::exists(tree.root() / "a.sf2"));
}

}  // namespace

namespace {

// A set's patches moved from one layout into another as they are.
TEST(BankLayouts, ASetMovesBetweenLayoutsWithItsPatchesUnchanged) {
  harness::TempTree tree;
  const auto demo = patchgen::DemoPatches();
  ASSERT_GE(demo.size(), 2u);
  // Two different patches, so that a mix-up of piano and drum shows in the byte comparisons.
  const std::vector<uint8_t> a = patchgen::Build(demo[0].second),
                             b = patchgen::Build(demo[1].second);
  tree.File("gus/MIDI/ACPIANO.PAT", a);
  tree.File("gus/MIDI/KICK1.PAT", b);
  tree.File("gus/ULTRASND.INI", Bytes("[Melodic Patches]\r\n0=acpiano\r\n1=acpiano\r\n"
                                      "[Drum Patches]\r\n35=kick1\r\n"));
  clitest::Result r = clitest::Torvek({"bank", "gus/ULTRASND.INI", "--to", "pat", "-o", "tm"},
                                      tree.root(), tree.root());
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string cfg = clitest::Slurp(tree.root() / "tm" / "timidity.cfg");
  // Both programs point to one file, named after the first that uses it, so 001_ACPIANO.pat must
  // not exist. The drum line needs the keep options because TiMidity++ otherwise strips loops and
  // envelopes from percussion.
  const std::regex lines(
      "bank 0\n0 Tone_000/000_ACPIANO\\.pat[^\n]*\n1 Tone_000/000_ACPIANO\\.pat[^\n]*\n+"
      "drumset 0\n35 Drum_000/035_KICK1\\.pat[^\n]* keep=loop keep=env\n");
  EXPECT_TRUE(std::regex_search(cfg, lines)) << cfg;
  EXPECT_EQ(clitest::Slurp(tree.root() / "tm" / "Tone_000" / "000_ACPIANO.pat"),
            std::string(a.begin(), a.end()));
  EXPECT_FALSE(fs::exists(tree.root() / "tm" / "Tone_000" / "001_ACPIANO.pat"));

  // Each conversion reads the result of the one before, so a change made to a patch at any step
  // would carry through to the final comparison.
  r = clitest::Torvek({"bank", "tm/timidity.cfg", "--to", "pat", "--layout", "dmxgus", "-o", "dm"},
                      tree.root(), tree.root());
  ASSERT_EQ(r.code, 0) << r.err;
  // Every memory column repeats the instrument's own number, so no size swaps in another patch.
  // Program 1 keeps its number while sharing the name acpiano, and drum 35 is written as 128 + 35
  // = 163.
  EXPECT_NE(clitest::Slurp(tree.root() / "dm" / "DMXGUS")
                .find("0, 0, 0, 0, 0, acpiano\n1, 1, 1, 1, 1, acpiano\n163, 163, 163, 163, 163, "
                      "kick1\n"),
            std::string::npos);
  EXPECT_EQ(clitest::Slurp(tree.root() / "dm" / "kick1.pat"), std::string(b.begin(), b.end()));
  // And back: the DMXGUS read as a bank of the same patches.
  r = clitest::Torvek({"bank", "dm/DMXGUS", "--to", "pat", "--layout", "ultrasnd", "-o", "us"},
                      tree.root(), tree.root());
  ASSERT_EQ(r.code, 0) << r.err;
  // The whole text is compared, including the heading with its version, the CRLF line ends and the
  // blank line between sections, so a change to any of them has to be made here too.
  EXPECT_EQ(clitest::Slurp(tree.root() / "us" / "ULTRASND.INI"),
            "; DMXGUS as GF1 patches, made by TORVEK 1.1\r\n[Melodic Patches]\r\n0=acpiano\r\n"
            "1=acpiano\r\n\r\n[Drum Patches]\r\n35=kick1\r\n");
  EXPECT_EQ(clitest::Slurp(tree.root() / "us" / "MIDI" / "ACPIANO.PAT"),
            std::string(a.begin(), a.end()));
}

}  // namespace
