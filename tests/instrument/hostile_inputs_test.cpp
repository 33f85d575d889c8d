// The instrument commands against hostile inputs and a hostile system: configs that name what
// cannot be searched or numbers out of range, patches past the formats' limits or padded to
// tens of gigabytes, no threads to start, a file-size limit. Each fails by name with nothing
// written, or goes on with what it can.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "cli/cli_support.h"
#include "cli/kinds.h"
#include "harness/commands.h"
#include "harness/harness.h"
#include "harness/unprivileged.h"
#include "instrument/bank.h"
#include "instrument/outputs.h"
#include "instrument/writers.h"
#include "patchgen.h"

namespace {

namespace fs = std::filesystem;
using clitest::Torvek;

std::vector<uint8_t> Bytes(const std::string& s) {
  return {s.begin(), s.end()};
}

// 16-bit samples without loop or envelope, since only bit 0 of modes is set; the default 2000
// frames make 4000 bytes.
patchgen::WaveSpec Tone(uint32_t frames = 2000) {
  patchgen::WaveSpec w;
  w.modes = 0x01;
  w.data = patchgen::Sine(frames, 20, w.modes);
  return w;
}

patchgen::PatchSpec Patch(std::vector<patchgen::WaveSpec> waves) {
  patchgen::PatchSpec p;
  p.description = "hostile";
  p.waves = std::move(waves);
  return p;
}

// Every entry below `dir`, hidden ones included, relative.
std::vector<std::string> Tree(const fs::path& dir) {
  return harness::EntriesBelow(dir);
}

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(HostileBank, DirectoriesThatCannotBeSearchedAreSkippedByName) {
  harness::TempTree tree;
  tree.File("p/organ.pat", patchgen::Build(Patch({Tone()})));
  // A link to its own name: resolving it goes round until the system gives up with the message
  // expected below.
  fs::create_directory_symlink("loop", tree.root() / "loop");
  fs::create_directories(tree.root() / "shut");
  fs::permissions(tree.root() / "shut", fs::perms::none);
  // 300 bytes is past the 255 that common file systems allow in a name, so the lookup itself fails
  // instead of finding nothing.
  const std::string longName(300, 'x');
  tree.File("b.cfg", Bytes("dir p\ndir shut loop\nbank 0\n0 organ\n1 " + longName + "\n"));
  // Done once the tree is complete, so that every entry changes hands and the child can write
  // b.sf2 into the root.
  harness::GiveToUnprivileged(tree.root());
  clitest::ShareBinary();
  // As a user whose permissions hold: root searches every directory.
  const int code = harness::RunUnprivileged([&] {
    // This runs in a forked child, where a failed expectation would be lost with the process. The
    // outcome goes back as the exit code, and the program's messages to standard error.
    const clitest::Result r =
        Torvek({"bank", "b.cfg", "-o", "b.sf2", "--to", "sf2"}, tree.root(), tree.root());
    const bool named = Has(r.err,
                           "dir loop: cannot be searched (Too many levels of symbolic "
                           "links); skipped") &&
                       Has(r.err, "dir shut: cannot be searched (Permission denied); skipped") &&
                       Has(r.err, "b.cfg:5: " + longName.substr(0, 80) +
                                      "... not found (File "
                                      "name too long)");
    if (!named) std::fprintf(stderr, "%s", r.err.c_str());
    // The organ is found behind them; the long name is a failure.
    return r.code == 1 && named && fs::is_regular_file(tree.root() / "b.sf2") ? 0 : 1;
  });
  // 0 is the one good value: 1 says the checks in the child failed, -1 that the child could not
  // drop its privileges or end normally.
  EXPECT_EQ(code, 0);
}

TEST(HostileBank, NumbersOutsideTheirRangesAreRefusedAsTiMidityRefusesThem) {
  harness::TempTree tree;
  tree.File("p/organ.pat", patchgen::Build(Patch({Tone()})));
  tree.File("p/flute.pat", patchgen::Build(Patch({Tone(1000)})));
  const std::string cfg =
      "dir " + (tree.root() / "p").string() +
      "\nbank 0\n0 organ\n128 flute\n-1 flute\nbank 70000\n5 flute\nbank 128\n"
      "drumset 300\n6 organ note=999 pan=2147483647 pan=-2147483648 pan=100000000 amp=900 "
      "tune=nan tune=inf tune=-1000 tune=-inf\n0 flute\ndrumset 0\n200 organ\n";
  tree.File("b.cfg", Bytes(cfg));
  inst::BankConfig c;
  // Refused values are no failure of the reading: it returns the empty string and collects them in
  // problems.
  ASSERT_EQ(inst::ReadBankConfig((tree.root() / "b.cfg").string(), c), "");
  std::string problems;
  for (const std::string& p : c.problems) problems += p + "\n";
  for (const char* refusal :
       {":4: a program must be from 0 to 127 (128 flute ignored)",
        ":5: a program must be from 0 to 127 (-1 flute ignored)",
        ":6: the tone bank must be a number from 0 to 127 (70000 ignored",
        ":8: the tone bank must be a number from 0 to 127 (128 ignored",
        ":9: the drumset must be a number from 0 to 127 (300 ignored",
        ":10: note= must be a key from 0 to 127 (note=999 ignored)",
        ":10: pan= must be left, right, center or from -100 to 100 (pan=2147483647 ignored)",
        "(pan=-2147483648 ignored)", "(pan=100000000 ignored)",
        ":10: amp= must be a number from 0 to 800 (amp=900 ignored)", "(tune=nan ignored)",
        "(tune=inf ignored)", "(tune=-1000 ignored)", "(tune=-inf ignored)",
        ":13: a drum key must be from 0 to 127 (200 organ ignored)"})
    EXPECT_TRUE(Has(problems, refusal)) << refusal << "\n" << problems;
  // What is left: programs 0, 5 and 6 of bank 0 (the refused bank lines change nothing), and
  // the later program 0 replaces the earlier one.
  ASSERT_EQ(c.entries.size(), 4u);
  for (const inst::BankEntry& e : c.entries) {
    EXPECT_FALSE(e.drum);
    EXPECT_EQ(e.bank, 0);
    EXPECT_EQ(e.options.note, -1);
    EXPECT_EQ(e.options.pan, -1);
    EXPECT_EQ(e.options.tune, 0);
  }
  const clitest::Result r =
      Torvek({"bank", "b.cfg", "-o", "b.sf2", "--to", "sf2"}, tree.root(), tree.root());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(Has(r.err, "b.cfg:11: replaces an earlier patch for bank 0 program 0")) << r.err;
  EXPECT_TRUE(Has(r.err, "3 presets of 4 patches")) << r.err;
}

TEST(HostileBank, SourcesTakeEveryWordAndOnlyOpenFilesNest) {
  harness::TempTree tree;
  tree.File("a/organ.pat", patchgen::Build(Patch({Tone()})));
  tree.File("b/flute.pat", patchgen::Build(Patch({Tone(1000)})));
  tree.File("one.cfg", Bytes("0 organ\n"));
  tree.File("two.cfg", Bytes("1 flute\n"));
  // Twenty sources that are not there, then two that are, on one line.
  std::string cfg =
      "dir " + (tree.root() / "a").string() + " " + (tree.root() / "b").string() + "\n";
  for (int i = 0; i < 20; ++i) cfg += "source missing" + std::to_string(i) + ".cfg\n";
  cfg += "source " + (tree.root() / "one.cfg").string() + " " + (tree.root() / "two.cfg").string() +
         "\n";
  tree.File("main.cfg", Bytes(cfg));
  inst::BankConfig c;
  ASSERT_EQ(inst::ReadBankConfig((tree.root() / "main.cfg").string(), c), "");
  ASSERT_EQ(c.entries.size(), 2u);
  EXPECT_EQ(fs::path(c.entries[0].file).filename(), "organ.pat");
  EXPECT_EQ(fs::path(c.entries[1].file).filename(), "flute.pat");
  std::string problems;
  for (const std::string& p : c.problems) problems += p + "\n";
  EXPECT_TRUE(Has(problems, "main.cfg:2: missing0.cfg: cannot be opened")) << problems;
  EXPECT_FALSE(Has(problems, "nest too deep")) << problems;

  // A config that names nothing usable shows every reason, not only its refusal.
  tree.File("none.cfg", Bytes("dir a\nbank 300\n0 nothing\nsource gone.cfg\n"));
  const clitest::Result r =
      Torvek({"bank", "none.cfg", "-o", "n.sf2", "--to", "sf2"}, tree.root(), tree.root());
  EXPECT_EQ(r.code, 1);
  for (const char* why :
       {"none.cfg:2: the tone bank must be", "none.cfg:3: nothing not found",
        "none.cfg:4: gone.cfg: cannot be opened", "none.cfg: names no patch that could be found"})
    EXPECT_TRUE(Has(r.err, why)) << why << "\n" << r.err;
}

// A folder can be neither the .sf2 file nor replaced by it, so --force changes nothing about the
// refusal.
TEST(HostileBank, ADirectoryAsTheSoundFontIsRefusedAtOnce) {
  harness::TempTree tree;
  tree.File("p/organ.pat", patchgen::Build(Patch({Tone()})));
  tree.File("b.cfg", Bytes("dir p\n0 organ\n"));
  tree.Dir("out");
  for (const char* force : {"", "--force"}) {
    std::vector<std::string> args{"bank", "b.cfg", "-o", "out", "--to", "sf2"};
    if (*force) args.push_back(force);
    const clitest::Result r = Torvek(args, tree.root(), tree.root());
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(Has(r.err, "out: is a directory; -o names the .sf2 file to write")) << r.err;
    EXPECT_TRUE(Tree(tree.root() / "out").empty());
  }
}

// A patch of `waves` full-range waveforms of 3 frames each.
patchgen::PatchSpec Many(size_t waves) {
  // Three bytes for three frames keep a patch of tens of thousands of waveforms small: the counts
  // are what matters here, not the data.
  patchgen::WaveSpec w;
  w.data = {10, 20, 30};
  return Patch(std::vector<patchgen::WaveSpec>(waves, w));
}

// A dozen generators for each of 10,000 regions is 120,000, past the 65,535 allowed; 4,000 regions
// need 48,000 and fit. For samples, a count of 40,000 is within the limit and twice that, 80,000,
// is not.
TEST(HostileLimits, ASoundFontPastItsIndicesIsRefusedWithTheLimitAndNothingWritten) {
  harness::TempTree tree;
  // 10,000 waveforms: as many regions, each of a dozen generators.
  tree.File("wide.pat", patchgen::Build(Many(10000)));
  // 40,000 samples in two instruments (amp= makes the second): more than 16 bits count.
  tree.File("p/many.pat", patchgen::Build(Many(40000)));
  tree.File("b.cfg", Bytes("dir p\n0 many\n1 many amp=50\n"));
  const clitest::Result r =
      Torvek({"convert", "--to", "sf2", "-o", "out", "wide.pat"}, tree.root(), tree.root());
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(Has(r.err,
                  "wide.pat: it needs more than 65,535 generators, more than a SoundFont "
                  "2 holds"))
      << r.err;
  EXPECT_TRUE(Tree(tree.root() / "out").empty());
  const clitest::Result b =
      Torvek({"bank", "b.cfg", "-o", "b.sf2", "--to", "sf2"}, tree.root(), tree.root());
  EXPECT_EQ(b.code, 1);
  EXPECT_TRUE(Has(b.err,
                  "b.sf2: it needs more than 65,535 samples, more than a SoundFont 2 "
                  "holds; nothing written"))
      << b.err;
  EXPECT_FALSE(fs::exists(tree.root() / "b.sf2"));

  // Just inside every limit the reader takes it.
  if (!harness::Have("sf2text")) GTEST_SKIP() << "no sf2text";
  tree.File("fits.pat", patchgen::Build(Many(4000)));
  const clitest::Result f =
      Torvek({"convert", "--to", "sf2", "-o", "fit", "fits.pat"}, tree.root(), tree.root());
  ASSERT_EQ(f.code, 0) << f.err;
  const auto [st, text] =
      harness::Sh("sf2text '" + (tree.root() / "fit" / "fits.sf2").string() + "' /dev/null 2>&1");
  EXPECT_EQ(st, 0) << text;
  EXPECT_FALSE(Has(text, "illegal")) << text;
}

TEST(HostileLimits, OnlyTheBytesTheHeadersNameAreRead) {
  harness::TempTree tree;
  const fs::path pat = tree.File("padded.pat", patchgen::Build(Patch({Tone()})));
  // Taken before the padding, as the note must count only the bytes added: 20,000,000,000 less
  // this size.
  const uint64_t size = fs::file_size(pat);
  // Padded, sparse, to 20 GB.
  fs::resize_file(pat, 20'000'000'000ULL);
  inst::PatchImage img;
  ASSERT_EQ(inst::LoadPatchImage(pat.string(), img), "");
  ASSERT_EQ(img.notes.size(), 1u);
  EXPECT_EQ(img.notes[0], std::to_string(20'000'000'000ULL - size) +
                              " bytes after the last waveform are ignored");
  // Through the binary in a small address space (the sanitizers need a large one).
#if defined(__SANITIZE_ADDRESS__)
  const std::string limit;
#else
  // The shell counts this in units of 1024 bytes, about 1 GB of address space: a program that read
  // or mapped the 20 GB file whole could not get the memory.
  const std::string limit = "ulimit -v 1000000";
#endif
  for (const char* kind : {"sf2", "sfz", "sample"}) {
    const clitest::Result r = Torvek({"convert", "--to", kind, "-o", kind, "padded.pat"},
                                     tree.root(), tree.root(), limit);
    EXPECT_EQ(r.code, 0) << kind << ": " << r.err;
    EXPECT_FALSE(Tree(tree.root() / kind).empty()) << kind;
  }
}

// The binary run directly (no shell: it would be a process too) as the unprivileged user with
// one process allowed, so that no thread or worker process can start.
clitest::Result RunWithoutThreads(const std::vector<std::string>& args, const fs::path& cwd) {
  // Output goes to files because the parent reads it after the child has ended; opening with "w"
  // empties them, so runs in the same folder do not mix.
  const fs::path out = cwd / ".out", err = cwd / ".err";
  const pid_t pid = fork();
  if (pid == 0) {
    const rlimit one{1, 1};
    FILE* o = std::fopen(out.c_str(), "w");
    FILE* e = std::fopen(err.c_str(), "w");
    // Files and folder are taken while the child still has its first rights, and both streams are
    // turned over before the program starts. Exit codes 120 to 123 tell which step failed, 123
    // being execv.
    if (!o || !e || chdir(cwd.c_str()) != 0 || dup2(fileno(o), 1) < 0 || dup2(fileno(e), 2) < 0)
      _exit(120);
    // Groups go first and the user id last: once the user id is given up, the process may no
    // longer change its groups.
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 ||
                           setresgid(harness::kUnprivilegedId, harness::kUnprivilegedId,
                                     harness::kUnprivilegedId) != 0 ||
                           setresuid(harness::kUnprivilegedId, harness::kUnprivilegedId,
                                     harness::kUnprivilegedId) != 0))
      _exit(121);
    // The limit counts the processes and threads of the real user, and root is exempt from it, so
    // it is set after the change of user. The program itself is the one allowed, and any fork or
    // thread after it is refused.
    if (setrlimit(RLIMIT_NPROC, &one) != 0) _exit(122);
    // The leak check of the sanitizer build runs in a thread of its own at exit, which this
    // limit forbids: it would fail the run for no fault of the program.
    const char* asan = std::getenv("ASAN_OPTIONS");
    setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + ":detect_leaks=0").c_str(), 1);
    std::vector<std::string> all{clitest::BinaryPath()};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers lead into the strings of all, which must not change from here to execv; the
    // list ends with a null pointer, as execv requires.
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // Reached only when execv fails. _exit ends the child without running the exit handlers and
    // flushing the buffers it copied from the test process.
    _exit(123);
  }
  clitest::Result r;
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return r;
  // A program killed by a signal gives 128 plus its number, as a shell reports it: an abort,
  // signal 6, is 134 and cannot pass for an exit code of 0 or 1.
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.out = clitest::Slurp(out);
  r.err = clitest::Slurp(err);
  return r;
}

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  // Each search starts one character after the last hit, so overlapping occurrences count too.
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Without threads or worker processes the work is all done: a large folder's names are read
// without a thread (a lookup needs no look at the files), so nothing is said of threads, and
// the worker processes that would not start are said once.
TEST(HostileSystem, NoThreadsToStartStillDoesTheWorkAndSaysSoOnce) {
  harness::TempTree tree;
  // Enough patches for a search to use threads on the directory.
  const std::vector<uint8_t> bytes = patchgen::Build(Patch({Tone(40)}));
  for (int i = 0; i < 3000; ++i) tree.File("many/p" + std::to_string(i) + ".pat", bytes);
  tree.Dir("o");
  harness::GiveToUnprivileged(tree.root());
  clitest::ShareBinary();
  const std::string threads = "the system would not start every thread asked for";
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"list", "--csv", "many"}, {"check", "many"}}) {
    const clitest::Result r = RunWithoutThreads(args, tree.root());
    EXPECT_EQ(r.code, 0) << args[0] << ": " << r.err;
    EXPECT_EQ(Count(r.err, threads), 0u) << args[0] << ": " << r.err;
    // "terminate" is what the C++ runtime prints when an exception such as a failed thread start
    // goes uncaught.
    EXPECT_FALSE(Has(r.err, "terminate")) << r.err;
  }
  const clitest::Result l = RunWithoutThreads({"list", "--csv", "many"}, tree.root());
  EXPECT_EQ(Count(l.out, "\n"), 3001u) << "a header and a row per patch";
  const clitest::Result c = RunWithoutThreads(
      {"convert", "--to", "wav", "-j", "4", "-q", "-o", "o", "many"}, tree.root());
  EXPECT_EQ(c.code, 0) << c.err;
  // Four workers are asked for and none starts, yet the notice appears once, not once for each.
  EXPECT_EQ(Count(c.err,
                  "the system would start no worker process (Resource temporarily "
                  "unavailable); converting one patch at a time"),
            1u)
      << c.err;
  EXPECT_EQ(Count(c.err, threads), 0u) << c.err;
  // Every patch has one waveform, so 3000 files show that no patch was skipped without workers.
  EXPECT_EQ(Tree(tree.root() / "o").size(), 3000u);
}

// Outputs past a file-size limit fail as on a full disk: named, and nothing left behind, not
// even a hidden temporary file.
TEST(HostileSystem, AFileSizeLimitFailsEveryWriterWithNothingLeft) {
  harness::TempTree tree;
  // 400 KB of samples: past the limit in every kind.
  tree.File("p/big.pat", patchgen::Build(Patch({Tone(100000), Tone(100000)})));
  tree.File("b.cfg", Bytes("dir p\n0 big\n"));
  const std::string limit = "ulimit -f 200";  // 100 or 200 KB, by the shell's block
  // Between them these cases write a single file, a folder of samples beside an instrument, and
  // bare samples, through both convert and bank; out is the folder to search for remains.
  struct Case {
    std::vector<std::string> args;
    const char* out;
  } cases[] = {
      {{"convert", "--to", "sf2", "-o", "o1", "p/big.pat"}, "o1"},
      {{"convert", "--to", "sfz", "-o", "o2", "p/big.pat"}, "o2"},
      {{"convert", "--to", "sample", "-o", "o3", "p/big.pat"}, "o3"},
      {{"convert", "--to", "wav", "-o", "o4", "p/big.pat"}, "o4"},
      {{"bank", "b.cfg", "-o", "o5/b.sf2", "--to", "sf2"}, "o5"},
      {{"bank", "b.cfg", "-o", "o6", "--to", "sfz"}, "o6"},
  };
  for (const Case& c : cases) {
    tree.Dir(c.out);
    const clitest::Result r = Torvek(c.args, tree.root(), tree.root(), limit);
    EXPECT_EQ(r.code, 1) << c.out << ": " << r.err;
    // The full screen's writers call it what a DOS program sees.
    EXPECT_TRUE(Has(r.err, "File too large") || Has(r.err, "disk full")) << c.out << ": " << r.err;
    for (const std::string& name : Tree(tree.root() / c.out)) {
      const fs::path p = tree.root() / c.out / name;
      EXPECT_TRUE(fs::is_directory(p)) << c.out << ": left " << name;
    }
  }
}

}  // namespace

namespace {

// Builds the patch and reads it back in memory, without a file. EXPECT rather than ASSERT, since
// ASSERT returns without a value and cannot be used in a function that returns one.
inst::PatchImage ImageOf(const patchgen::PatchSpec& spec) {
  inst::PatchImage img;
  EXPECT_EQ(inst::ReadPatchImage(patchgen::Build(spec), img), "");
  return img;
}

TEST(HostileOutput, NothingPlayableIsRefusedAndTinySamplesArePadded) {
  harness::TempTree tree;
  // Each waveform is unplayable for another reason: no sample rate, no root frequency, too few
  // frames. The instrument kinds find nothing left to play, while the sample kind stops at the
  // first waveform, whose rate its message names.
  patchgen::WaveSpec rate0 = Tone(), root0 = Tone(), one = Tone();
  rate0.sampleRate = 0;
  root0.rootFrequency = 0;
  one.data = {1, 2};  // one 16-bit frame
  tree.File("silent.pat", patchgen::Build(Patch({rate0, root0, one})));
  for (const char* kind : {"sf2", "sfz", "sample"}) {
    const clitest::Result r =
        Torvek({"convert", "--to", kind, "-o", kind, "silent.pat"}, tree.root(), tree.root());
    EXPECT_EQ(r.code, 1) << kind;
    EXPECT_TRUE(Has(r.err, std::string(kind) == "sample"
                               ? "silent.pat: waveform 1: a sample rate of 0 Hz, which a WAV "
                                 "file cannot hold"
                               : std::string("silent.pat: ") + inst::kNothingPlays))
        << r.err;
    EXPECT_TRUE(Tree(tree.root() / kind).empty()) << kind;
  }
  const clitest::Result c = Torvek({"check", "silent.pat"}, tree.root(), tree.root());
  for (const char* code : {"[too-few-frames]", "[root-zero]", "[nothing-plays]", "[rate-zero]"})
    EXPECT_TRUE(Has(c.out, code)) << code << "\n" << c.out;

  // A waveform of 2 frames gets a third, silent one: FluidSynth crashes on a 2-frame sample.
  patchgen::WaveSpec two = Tone();
  // Little-endian 16-bit frames: 0, 64 is 0x4000 or 16384, and 0, 192 is 0xC000 or -16384. The
  // added third frame is 0.
  two.data = {0, 64, 0, 192};
  const inst::Instrument in = inst::BuildInstrument(ImageOf(Patch({two})));
  ASSERT_EQ(in.samples.size(), 1u);
  EXPECT_EQ(inst::AllFrames(in.samples[0]), (std::vector<int16_t>{16384, -16384, 0}));
  if (!harness::Have("fluidsynth")) GTEST_SKIP() << "no fluidsynth";
  tree.File("two.pat", patchgen::Build(Patch({two})));
  ASSERT_EQ(Torvek({"convert", "--to", "sf2", "two.pat"}, tree.root(), tree.root()).code, 0);
  // A very small MIDI file: format 0, one track, 96 ticks to the quarter note. The track's 12
  // bytes are three events of 4 bytes each, delta time included: key 60 on at velocity 100, off 96
  // ticks later, end of track.
  tree.File("n.mid",
            {'M', 'T', 'h', 'd', 0,  0, 0,    6,  0,   0,  0,    1,  0, 96, 'M',  'T',  'r',
             'k', 0,   0,   0,   12, 0, 0x90, 60, 100, 96, 0x80, 60, 0, 0,  0xFF, 0x2F, 0});
  const auto [st, out] = harness::Sh("cd '" + tree.root().string() +
                                     "' && fluidsynth -ni -F n.wav two.sf2 n.mid 2>&1");
  EXPECT_EQ(st, 0) << out;
}

TEST(HostileOutput, ExtremeTuningsStayFiniteNumbers) {
  harness::TempTree tree;
  patchgen::WaveSpec w = Tone();
  w.scaleFactor = 0x8000;  // -32768: a pitch that falls to 0 Hz
  w.scaleFreq = 127;
  tree.File("far.pat", patchgen::Build(Patch({w})));
  const clitest::Result r =
      Torvek({"convert", "--to", "sfz", "--report", "far.pat"}, tree.root(), tree.root());
  EXPECT_EQ(r.code, 0) << r.err;
  const std::string sfz = clitest::Slurp(tree.root() / "far.sfz");
  // 2^63, the figure that commonly comes out when an infinite or undefined value is forced into a
  // 64-bit integer; the search finds it with a minus sign in front as well.
  EXPECT_FALSE(Has(sfz, "9223372036854775808")) << sfz;
  EXPECT_FALSE(Has(r.out, "inf")) << r.out;
  EXPECT_FALSE(Has(r.out, "nan")) << r.out;
  for (const inst::Region& g : inst::BuildInstrument(ImageOf(Patch({w}))).regions)
    EXPECT_TRUE(std::isfinite(g.tune) && std::abs(g.tune) <= 12800) << g.tune;
}

TEST(HostileOutput, AnEnvelopeHeldAtLevelZeroIsSilent) {
  patchgen::WaveSpec w = Tone();
  w.modes = 0x01 | 0x04 | 0x40;  // 16-bit, looped, envelope
  w.loopStart = 400;
  w.loopEnd = 2000;
  // Rates and offsets are all zero, so the envelope starts at level 0 and has nowhere to go.
  w.envelopeRates = std::array<uint8_t, 6>{};
  w.envOffsets = {};
  const inst::Instrument in = inst::BuildInstrument(ImageOf(Patch({w})));
  // Without this the loop below would pass on an empty list.
  ASSERT_FALSE(in.regions.empty());
  for (const inst::Region& g : in.regions) EXPECT_LE(g.gainDb, -144.0);
  // An envelope that rises keeps its level.
  w.envOffsets = {245, 245, 245, 240, 230, 0};
  for (const inst::Region& g : inst::BuildInstrument(ImageOf(Patch({w}))).regions)
    EXPECT_EQ(g.gainDb, 0.0);
}

TEST(HostileOutput, RecursionNamesWhatItCannotLookAt) {
  harness::TempTree tree;
  tree.File("in/ok.pat", patchgen::Build(Patch({Tone()})));
  tree.File("in/shut/inside.pat", patchgen::Build(Patch({Tone()})));
  // Read without execute lets the folder be listed but not its files looked at: inside.pat is
  // known by name, and the look at it is refused. The file had to be made before this.
  fs::permissions(tree.root() / "in" / "shut",
                  fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  harness::GiveToUnprivileged(tree.root());
  clitest::ShareBinary();
  const int code = harness::RunUnprivileged([&] {
    const clitest::Result r = Torvek({"check", "-r", "in"}, tree.root(), tree.root());
    // One patch checked and one error: ok.pat counts as checked, the file out of reach as an
    // error, so neither hides the other.
    const bool named = Has(r.err, "in/shut/inside.pat: Permission denied") &&
                       Has(r.err, "1 patch checked: 1 error");
    if (!named) std::fprintf(stderr, "%s", r.err.c_str());
    return r.code == 1 && named ? 0 : 1;
  });
  EXPECT_EQ(code, 0);
}

TEST(HostileOutput, AnInstrumentIsWrittenWholeOrNotAtAll) {
  harness::TempTree tree;
  tree.File("p/organ.pat", patchgen::Build(Patch({Tone(), Tone(3000)})));
  // One of its samples is there from before: nothing of the patch is written without --force.
  tree.File("o/organ/organ-02.wav", Bytes("old"));
  // The first sample and the .sfz are not there yet, so the clash with the second has to be found
  // before anything is put in place.
  const clitest::Result r =
      Torvek({"convert", "--to", "sfz", "-o", "o", "p/organ.pat"}, tree.root(), tree.root());
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(Has(r.err, "o/organ/organ-02.wav: exists (--force replaces it)")) << r.err;
  EXPECT_EQ(Tree(tree.root() / "o"), (std::vector<std::string>{"organ", "organ/organ-02.wav"}));
  // A size limit past the .sfz but before its samples: no .sfz naming samples never written.
  const clitest::Result full = Torvek({"convert", "--to", "sfz", "-o", "f", "p/organ.pat"},
                                      tree.root(), tree.root(), "ulimit -f 4");
  // Four blocks are 2,048 or 4,096 bytes, by the shell's block size, and the second sample has
  // 3000 frames of 2 bytes, 6,000 in all, so it cannot be written in either case.
  EXPECT_EQ(full.code, 1) << full.err;
  EXPECT_TRUE(Has(full.err, "nothing written")) << full.err;
  for (const std::string& name : Tree(tree.root() / "f"))
    EXPECT_TRUE(fs::is_directory(tree.root() / "f" / name)) << "left " << name;
}

}  // namespace

namespace {

TEST(HostileNames, AnSfzHoldsOnlyCommentsAndSamplePathsThatReadAsPaths) {
  harness::TempTree tree;
  patchgen::PatchSpec p = Patch({Tone()});
  // Copied as it stands, the line end would let the text begin a region of its own that names a
  // file outside the folder; the rest would steer a terminal.
  p.description = "a\n<region> sample=../../../../etc/hostname\n//\r\x1b[2J\x07";
  p.instrumentName = "in\x1b]0;x\x07";
  // A stem that would split sample= and one that would climb out of the folder.
  for (const std::string stem : {"x lokey=100 hikey=100", "..", "new\nline"}) {
    // The stem ".." makes the file name "...pat", an ordinary name, but as a folder for samples it
    // would mean the parent.
    tree.File("in/" + stem + ".pat", patchgen::Build(p));
    const clitest::Result r = Torvek({"convert", "--to", "sfz", "-o", "out", "in/" + stem + ".pat"},
                                     tree.root(), tree.root());
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string sfz = clitest::Slurp(tree.root() / "out" / (stem + ".sfz"));
    ASSERT_FALSE(sfz.empty()) << stem;
    size_t regions = 0;
    std::istringstream lines(sfz);
    for (std::string line; std::getline(lines, line);) {
      // Bytes from 0x80 up fail as well: they are negative where char is signed, and above 0x7E
      // where it is not.
      for (char c : line)
        EXPECT_TRUE(c >= 0x20 && c < 0x7F) << stem << ": a control byte in " << line;
      if (line.rfind("<region>", 0) == 0) {
        ++regions;
        const std::string path = line.substr(std::string("<region> sample=").size());
        EXPECT_EQ(path.find('='), std::string::npos) << line;
        // No part may start with a dot, which excludes ".." and hidden names together.
        for (const fs::path& part : fs::path(path)) EXPECT_NE(part.string().front(), '.') << line;
        EXPECT_TRUE(fs::is_regular_file(tree.root() / "out" / path)) << line;
      } else {
        EXPECT_TRUE(line.empty() || line.rfind("//", 0) == 0 || line.find('=') != 0) << line;
        // In a comment line the expected value is the search's own result, so sample= may stand
        // there; in any other line outside a region it must be absent.
        EXPECT_EQ(line.find("sample="),
                  line.rfind("//", 0) == 0 ? line.find("sample=") : std::string::npos)
            << line;
      }
    }
    EXPECT_EQ(regions, 1u) << stem << "\n" << sfz;
    // Nothing outside the output folder.
    EXPECT_FALSE(fs::exists(tree.root() / "..-01.wav"));
  }
  if (!harness::Have("sfizz_render")) return;
}

TEST(HostileNames, TheTextReportCleansPaths) {
  harness::TempTree tree;
  const std::string name = "e\x1b[31mvil\x9b\n.pat";
  tree.File(name, patchgen::Build(Patch({Tone()})));
  const clitest::Result r =
      Torvek({"convert", "--to", "sf2", "--report", "-o", "o", name}, tree.root(), tree.root());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_FALSE(r.out.empty());
  for (char c : r.out) EXPECT_TRUE(c == '\n' || (c >= 0x20 && c != 0x7F)) << int(c);
  EXPECT_EQ(r.out.find("\x1b"), std::string::npos);
  // The UTF-8 form of U+009B, which a conversion of the raw byte 0x9B in the name would produce
  // and some terminals take for the start of a control sequence.
  EXPECT_EQ(r.out.find("\xc2\x9b"), std::string::npos);
}

TEST(HostileNames, AFolderLinkAtASampleFolderIsNeverFollowed) {
  harness::TempTree tree;
  tree.File("p/organ.pat", patchgen::Build(Patch({Tone()})));
  tree.File("b.cfg", Bytes("dir p\n0 organ\n"));
  // These carry names of the kind the two runs below give their samples, so a write through a link
  // would change one of them.
  tree.File("elsewhere/organ-01.wav", Bytes("keep"));
  tree.File("elsewhere/bank0-000-organ-1-1.wav", Bytes("keep"));
  fs::create_directories(tree.root() / "o1");
  fs::create_directory_symlink(tree.root() / "elsewhere", tree.root() / "o1" / "organ");
  fs::create_directories(tree.root() / "o2");
  fs::create_directory_symlink(tree.root() / "elsewhere", tree.root() / "o2" / "samples");
  // --force is given so that the refusal cannot come from files that exist already: it must come
  // from the link.
  const std::vector<std::vector<std::string>> runs = {
      {"convert", "--to", "sfz", "--force", "-o", "o1", "p/organ.pat"},
      {"bank", "b.cfg", "--to", "sfz", "--force", "-o", "o2"}};
  for (const std::vector<std::string>& args : runs) {
    const clitest::Result r = Torvek(args, tree.root(), tree.root());
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_TRUE(Has(r.err, "a symbolic link; nothing is written through one")) << r.err;
  }
  EXPECT_EQ(Tree(tree.root() / "elsewhere"),
            (std::vector<std::string>{"bank0-000-organ-1-1.wav", "organ-01.wav"}));
  EXPECT_EQ(clitest::Slurp(tree.root() / "elsewhere" / "organ-01.wav"), "keep");
  // The link is the only entry: no .sfz was written beside it, and the listing does not go into
  // the folder it leads to.
  EXPECT_EQ(Tree(tree.root() / "o1"), (std::vector<std::string>{"organ"}));
  EXPECT_EQ(Tree(tree.root() / "o2"), (std::vector<std::string>{"samples"}));
}

}  // namespace

namespace {

// The package's description names what every output kind makes; a new kind needs its words here
// and there.
TEST(PackageText, TheDescriptionNamesEveryKind) {
  const std::string cmake = clitest::Slurp(fs::path(TORVEK_SOURCE_DIR) / "CMakeLists.txt");
  const size_t at = cmake.find("set(CPACK_DEBIAN_PACKAGE_DESCRIPTION ");
  ASSERT_NE(at, std::string::npos);
  const std::string text = cmake.substr(at, cmake.find("\")", at) - at);
  const std::map<std::string, std::string> words = {
      {"raw", "raw"},
      {"st3", "Scream Tracker 3"},
      {"wav", "WAV samples"},
      {"sample", "exact-rate WAV samples"},
      {"sfz", "SFZ instruments"},
      {"sf2", "SoundFont 2 banks"},
      {"xi", "FastTracker 2 instruments"},
      {"iti", "Impulse Tracker instruments"},
      {"pat", "GF1 patches"},
  };
  // Goes by the program's own list of kinds, so a kind without an entry in words stops the test
  // here.
  for (const cli::OutputKind& k : cli::OutputKinds()) {
    const auto w = words.find(std::string(k.name));
    ASSERT_NE(w, words.end()) << "no words for the kind " << k.name;
    EXPECT_NE(text.find(w->second), std::string::npos) << k.name << ": " << w->second;
  }
  EXPECT_NE(text.find("General MIDI bank"), std::string::npos);
}

}  // namespace

namespace {

TEST(HostileMessages, SizesAndPathsPastTheirOldLimitsAreToldAsTheyAre) {
  harness::TempTree tree;
  const fs::path pat = tree.File("padded.pat", patchgen::Build(Patch({Tone()})));
  const uint64_t size = fs::file_size(pat);
  // 20,000,000,000 is beyond 32 bits, where it would wrap to 2,820,130,816.
  fs::resize_file(pat, 20'000'000'000ULL);
  const clitest::Result r = Torvek({"check", "padded.pat"}, tree.root(), tree.root());
  EXPECT_TRUE(Has(r.out, std::to_string(20'000'000'000ULL - size) +
                             " bytes after the last waveform [trailing-bytes]"))
      << r.out;
  fs::remove(pat);

  // A patch in a directory whose full path is longer than the system's limit, named from
  // inside it: it exists, and the message says why it cannot be taken.
  const std::string part(200, 'd');
  std::string down;
  // 22 folders of 200 characters and a slash come to 4,422, past the 4,096 that Linux allows in a
  // path. Making and entering them one at a time keeps each single path short.
  for (int i = 0; i < 22; ++i) down += "mkdir " + part + " && cd -P " + part + " && ";
  tree.File("p.pat", patchgen::Build(Patch({Tone()})));
  // The shell goes down first and copies the patch there, so the program starts inside the deepest
  // folder and is given the short name p.pat.
  const clitest::Result r2 =
      Torvek({"check", "p.pat"}, tree.root(), tree.root(),
             down + "cat '" + (tree.root() / "p.pat").string() + "' > p.pat");
  EXPECT_EQ(r2.code, 1);
  EXPECT_TRUE(Has(r2.err, "p.pat: File name too long")) << r2.err;
  EXPECT_FALSE(Has(r2.err, "No such file")) << r2.err;
  // The tree is too deep for a plain removal by path.
  EXPECT_EQ(std::system(("rm -rf '" + (tree.root() / part).string() + "'").c_str()), 0);
}

}  // namespace

namespace {

TEST(HostileMessages, ADryRunWithAJsonReportIsOneDocument) {
  harness::TempTree tree;
  tree.File("organ.pat", patchgen::Build(Patch({Tone()})));
  const clitest::Result r =
      Torvek({"convert", "--to", "sf2", "--dry-run", "--report", "--json", "-o", "x", "organ.pat"},
             tree.root(), tree.root());
  EXPECT_EQ(r.code, 0) << r.err;
  // With exceptions turned off, parse returns a discarded value for bad input. Two documents one
  // after the other are bad input too, so the list of files and the report must be in one.
  const nlohmann::json doc = nlohmann::json::parse(r.out, nullptr, false);
  ASSERT_FALSE(doc.is_discarded()) << r.out;
  EXPECT_EQ(doc["would write"], nlohmann::json::array({"x/organ.sf2"}));
  EXPECT_EQ(doc["patches"].size(), 1u);
  EXPECT_FALSE(fs::exists(tree.root() / "x"));
}

}  // namespace

namespace {

TEST(HostileLimits, APatchNamedByManyProgramsIsReadBuiltAndStoredOnce) {
  harness::TempTree tree;
  // Twenty waveforms: alone in each of 1,024 presets their zones and generators would pass
  // 65,535; shared, one instrument holds them.
  std::vector<patchgen::WaveSpec> waves(20, Tone(4000));
  waves[0] = Tone(50000);
  tree.File("p/piano.pat", patchgen::Build(Patch(waves)));
  std::string many = "dir p\n";
  for (int b = 0; b < 8; ++b) {
    many += "bank " + std::to_string(b) + "\n";
    for (int i = 0; i < 128; ++i) many += std::to_string(i) + " piano\n";
  }
  many += "bank 8\n0 piano amp=50\n";
  tree.File("many.cfg", Bytes(many));
  tree.File("one.cfg", Bytes("dir p\n0 piano\n"));
  for (const char* cfg : {"many", "one"}) {
    const clitest::Result r =
        Torvek({"bank", std::string(cfg) + ".cfg", "-o", std::string(cfg) + ".sf2", "--to", "sf2"},
               tree.root(), tree.root());
    ASSERT_EQ(r.code, 0) << r.err;
  }
  // 1,025 presets of two instruments (amp=50 is another): the samples twice, not 1,025 times.
  const uint64_t one = fs::file_size(tree.root() / "one.sf2");
  const uint64_t many129 = fs::file_size(tree.root() / "many.sf2");
  // One copy is 50,000 + 19 * 4,000 = 126,000 frames, or 252,000 bytes. Two copies and 64 KB for
  // the extra presets leave room for the shared form, while a copy for each preset would take
  // about 258 MB.
  EXPECT_LT(many129, 2 * one + 64 * 1024) << one << " " << many129;
  if (!harness::Have("sf2text")) return;
  const auto [st, out] =
      harness::Sh("sf2text '" + (tree.root() / "many.sf2").string() + "' /dev/null 2>&1");
  EXPECT_EQ(st, 0) << out;
  EXPECT_EQ(out.find("illegal"), std::string::npos) << out;
}

}  // namespace
