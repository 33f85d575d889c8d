// The instrument files made while they are written: a sample's frames computed block by block
// from the patch file equal the whole computation, a patch read from its file writes the bytes
// the same patch held in memory does, a large patch costs no more memory than a small one, a
// bank opens a patch it names a thousand times once, and a patch that changes before its data
// is read fails the writing with nothing left behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "cli/cli_support.h"
#include "harness/commands.h"
#include "harness/harness.h"
#include "host/host.h"
#include "instrument/outputs.h"
#include "instrument/pcm_bytes.h"
#include "patchgen.h"

namespace {

namespace fs = std::filesystem;

patchgen::WaveSpec Wave(uint8_t modes, uint32_t frames, uint32_t loopStart, uint32_t loopEnd,
                        uint8_t fractions) {
  patchgen::WaveSpec w;
  w.modes = modes;
  w.data = patchgen::Noise(frames * ((modes & 1) ? 2 : 1), frames + modes);
  const uint32_t width = (modes & 1) ? 2 : 1;
  w.loopStart = loopStart * width;
  w.loopEnd = loopEnd * width;
  w.fractions = fractions;
  return w;
}

patchgen::PatchSpec Patch(std::vector<patchgen::WaveSpec> waves) {
  patchgen::PatchSpec p;
  p.description = "streamed";
  p.waves = std::move(waves);
  return p;
}

// The laid-out frames computed whole, as a sampler of the whole data would: the stored frames
// (reversed for backward data), a loop unrolled over them, cut or padded with silence.
std::vector<int16_t> WholeLayout(const inst::PatchWave& w, const inst::FrameLayout& l) {
  std::vector<int16_t> base = w.Pcm();
  if (l.reversed) std::reverse(base.begin(), base.end());
  std::vector<int16_t> out;
  for (const inst::FramePiece& p : l.pieces) {
    switch (p.kind) {
      case inst::FramePiece::Kind::Stored:
        out.insert(out.end(), base.begin() + p.from, base.begin() + p.from + p.count);
        break;
      case inst::FramePiece::Kind::Silence:
        out.insert(out.end(), p.count, 0);
        break;
      case inst::FramePiece::Kind::Unrolled: {
        const auto frames = static_cast<uint32_t>(base.size());
        const double period = p.pingPong ? 2 * p.length : p.length;
        for (uint32_t t = 0; t < p.count; ++t) {
          double u = std::fmod(p.at + t - p.start, period);
          if (u > p.length) u = period - u;
          const double x = p.start + u;
          const auto i0 = std::min<size_t>(static_cast<size_t>(x), frames - 1);
          const double a0 = base[i0], a1 = i0 + 1 < frames ? base[i0 + 1] : a0;
          out.push_back(
              static_cast<int16_t>(std::lround(a0 + (a1 - a0) * (x - static_cast<double>(i0)))));
        }
        break;
      }
    }
  }
  return out;
}

// The inline rounding of interpolated frames is the library's, at every half and next to it.
TEST(StreamedFrames, InterpolatedFramesRoundAsTheLibraryRounds) {
  std::vector<double> values{0.0, -0.0, 1e-300, -1e-300, 32767.0, -32768.0};
  for (double v : {0.5, 1.5, 2.5, 32766.5, 32767.5, 12345.499999, 0.49999999999999994}) {
    for (double x : {v, std::nextafter(v, 0.0), std::nextafter(v, 1e9)}) {
      values.push_back(x);
      values.push_back(-x);
    }
  }
  for (double v : values) EXPECT_EQ(inst::RoundHalfAway(v), std::lround(v)) << v;
}

TEST(StreamedFrames, BlocksOfTheFileEqualTheWholeComputation) {
  struct Case {
    const char* what;
    patchgen::WaveSpec wave;
    inst::ToneOptions tone;
  };
  inst::ToneOptions stripTail;
  stripTail.stripTail = 1;
  inst::ToneOptions drum;
  drum.drum = true;
  drum.drumKey = 60;
  drum.stripLoop = 0;
  const std::vector<Case> cases = {
      {"one-shot 16-bit", Wave(0x01, 70000, 0, 0, 0), {}},
      {"one-shot 8-bit unsigned", Wave(0x02, 70001, 0, 0, 0), {}},
      {"forward loop", Wave(0x05, 140000, 1000, 139000, 0), {}},
      {"forward loop, fractions unrolled", Wave(0x05, 9000, 100, 433, 0x53), {}},
      {"forward loop, tail cut", Wave(0x05, 90000, 500, 60000, 0), stripTail},
      {"bidirectional, short", Wave(0x0D, 5000, 1000, 1777, 0x3A), {}},
      // Longer than a block each way: the loop's window moves with the block.
      {"bidirectional, long", Wave(0x0D, 300000, 20000, 230001, 0x08), {}},
      {"bidirectional 8-bit, backward", Wave(0x1C, 150000, 7, 149990, 0x11), {}},
      {"backward loop", Wave(0x15, 100000, 300, 99000, 0), {}},
      {"backward one-shot, tail cut", Wave(0x15, 80000, 5000, 70000, 0), stripTail},
      {"two frames, padded", Wave(0x01, 2, 0, 0, 0), {}},
      {"drum keeps its loop", Wave(0x05, 66000, 64000, 65999, 0xF0), drum},
  };
  harness::TempTree tree;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<uint8_t> bytes = patchgen::Build(Patch({c.wave}));
    inst::PatchImage inMemory, fromFile;
    ASSERT_EQ(inst::ReadPatchImage(bytes, inMemory), "");
    ASSERT_EQ(inst::LoadPatchImage(tree.File("p.pat", bytes).string(), fromFile), "");
    const inst::PlayedLoop loop = inst::PlanLoop(fromFile.waves[0], c.tone);
    const std::vector<int16_t> whole = WholeLayout(inMemory.waves[0], loop.layout);
    const inst::Instrument in = inst::BuildInstrument(fromFile, c.tone);
    ASSERT_EQ(in.samples.size(), 1u);
    const inst::Sample& s = in.samples[0];
    std::vector<int16_t> expect = whole;
    if (expect.size() < 3) expect.resize(3, 0);
    ASSERT_EQ(inst::FrameCount(s), expect.size());
    EXPECT_EQ(inst::AllFrames(s), expect);
    // In pieces of every size, across the pieces' and the blocks' edges.
    std::vector<int16_t> pieced;
    size_t at = 0;
    for (size_t step : {size_t{1}, size_t{7}, size_t{4095}, size_t{65537}, size_t{3}}) {
      for (int k = 0; k < 3 && at < expect.size(); ++k) {
        const size_t n = std::min(step, expect.size() - at);
        std::vector<int16_t> part(n);
        inst::ReadFrames(s, at, part.data(), n);
        pieced.insert(pieced.end(), part.begin(), part.end());
        at += n;
      }
    }
    std::vector<int16_t> rest(expect.size() - at);
    inst::ReadFrames(s, at, rest.data(), rest.size());
    pieced.insert(pieced.end(), rest.begin(), rest.end());
    EXPECT_EQ(pieced, expect);
    EXPECT_THROW(inst::ReadFrames(s, expect.size() - 1, rest.data(), 2), std::out_of_range);
  }
}

TEST(StreamedOutputs, APatchFromItsFileWritesWhatItWritesFromMemory) {
  harness::TempTree tree;
  for (const auto& [name, spec] : patchgen::FeaturePatches()) {
    const std::vector<uint8_t> bytes = patchgen::Build(spec);
    inst::PatchImage inMemory, fromFile;
    ASSERT_EQ(inst::ReadPatchImage(bytes, inMemory), "") << name;
    ASSERT_EQ(inst::LoadPatchImage(tree.File(name, bytes).string(), fromFile), "") << name;
    for (inst::InstrumentKind k :
         {inst::InstrumentKind::Sample, inst::InstrumentKind::Sfz, inst::InstrumentKind::Sf2,
          inst::InstrumentKind::Xi, inst::InstrumentKind::Iti}) {
      const std::vector<inst::OutFile> a =
          inst::PlanInstrument(inMemory, inst::BuildInstrument(inMemory), "p", k);
      const std::vector<inst::OutFile> b =
          inst::PlanInstrument(fromFile, inst::BuildInstrument(fromFile), "p", k);
      ASSERT_EQ(a.size(), b.size()) << name;
      for (size_t i = 0; i < a.size(); ++i) {
        const std::vector<uint8_t> whole = b[i].body.Whole();
        EXPECT_EQ(whole.size(), b[i].body.Size()) << name << " " << b[i].path;
        EXPECT_EQ(a[i].body.Whole(), whole) << name << " " << b[i].path;
      }
    }
  }
}

TEST(StreamedOutputs, APatchChangedBeforeItsDataIsReadFailsTheWholeWrite) {
  harness::TempTree tree;
  const std::vector<uint8_t> bytes =
      patchgen::Build(Patch({Wave(0x05, 50000, 10, 49000, 0), Wave(0x01, 30000, 0, 0, 0)}));
  const fs::path other = tree.File("other.pat", bytes);
  struct Case {
    const char* what;
    void (*change)(const fs::path&);
    const char* reason;
  };
  const Case cases[] = {
      {"cut", [](const fs::path& p) { fs::resize_file(p, 1000); }, "shorter than when it was read"},
      {"replaced by another file",
       [](const fs::path& p) {
         fs::copy_file(p, p.string() + ".new");
         fs::rename(p.string() + ".new", p);
       },
       "replaced since it was read"},
  };
  for (const Case& c : cases)
    for (inst::InstrumentKind k : {inst::InstrumentKind::Sf2, inst::InstrumentKind::Sfz,
                                   inst::InstrumentKind::Xi, inst::InstrumentKind::Iti}) {
      SCOPED_TRACE(c.what);
      const fs::path pat = tree.File("p.pat", bytes);
      inst::PatchImage img, second;
      ASSERT_EQ(inst::LoadPatchImage(pat.string(), img), "");
      const std::vector<inst::OutFile> files =
          inst::PlanInstrument(img, inst::BuildInstrument(img), "p", k);
      c.change(pat);
      // Another patch read in between: the first is opened again for its data.
      ASSERT_EQ(inst::LoadPatchImage(other.string(), second), "");
      const fs::path out = tree.root() / "out";
      const std::string why = inst::WriteOutputs(out.string(), files, false);
      EXPECT_NE(why.find(pat.string() + ": cannot be read (" + c.reason + ")"), std::string::npos)
          << why;
      for (const std::string& e : harness::EntriesBelow(out))
        EXPECT_TRUE(fs::is_directory(out / e)) << e << ": nothing is left of the write";
      fs::remove_all(out);
      fs::remove(pat);
    }
}

// A stretch copied from a file kept open since its headers were read (what `fix` writes):
// the file cut, written to or replaced at its name meanwhile fails the write, naming the file.
TEST(StreamedOutputs, AStretchOfAFileChangedSinceItWasOpenedFailsTheWholeWrite) {
  harness::TempTree tree;
  const std::vector<uint8_t> bytes = patchgen::Noise(300000, 5);
  struct Case {
    const char* what;
    void (*change)(const fs::path&);
    const char* reason;
  };
  const Case cases[] = {
      {"unchanged", [](const fs::path&) {}, nullptr},
      {"cut inside the stretch", [](const fs::path& p) { fs::resize_file(p, 150000); },
       "shorter than when it was read"},
      {"cut after the stretch", [](const fs::path& p) { fs::resize_file(p, 290000); },
       "changed since it was read"},
      {"written to",
       [](const fs::path& p) {
         std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
         f.seekp(5);
         f.put('x');
       },
       "changed since it was read"},
      {"replaced by a copy",
       [](const fs::path& p) {
         fs::copy_file(p, p.string() + ".new");
         fs::rename(p.string() + ".new", p);
       },
       "replaced since it was read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path src = tree.File("p.pat", bytes);
    // Its time well before now, so that a write a moment later changes it on any file system.
    fs::last_write_time(src, fs::last_write_time(src) - std::chrono::hours(1));
    auto file = std::make_shared<host::InputFile>();
    ASSERT_EQ(file->Open(src.string()), 0);
    inst::FileBody body({'h', 'e', 'a', 'd'});
    body.streams.push_back(inst::StretchOfFile(file, src.string(), 2, 1000, 280000));
    c.change(src);
    const fs::path out = tree.root() / "out";
    const std::string why = inst::WriteOutputs(out.string(), {{"p.pat", body}}, false);
    if (!c.reason) {
      EXPECT_EQ(why, "");
      std::vector<uint8_t> want = {'h', 'e'};
      want.insert(want.end(), bytes.begin() + 1000, bytes.begin() + 281000);
      want.insert(want.end(), {'a', 'd'});
      EXPECT_EQ(clitest::Slurp(out / "p.pat"), std::string(want.begin(), want.end()));
    } else {
      EXPECT_NE(why.find(src.string() + ": cannot be read (" + c.reason + ")"), std::string::npos)
          << why;
      EXPECT_TRUE(harness::EntriesBelow(out).empty()) << "nothing is left of the write";
    }
    fs::remove_all(out);
    fs::remove(src);
  }
}

// The peak resident memory of the binary run with `args` in `cwd`, in MiB.
double PeakMiB(const std::vector<std::string>& args, const fs::path& cwd) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(126);
    // What a run reports (fix names its mends even when quiet) is not what is measured.
    const int null = open("/dev/null", O_WRONLY);
    if (null < 0 || dup2(null, 1) < 0) _exit(126);
    // A sanitizer build keeps freed blocks aside for a while: its memory grows with the work
    // done, whatever the program holds.
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string options =
        std::string(asan ? asan : "") + ":quarantine_size_mb=0:thread_local_quarantine_size_kb=0";
    setenv("ASAN_OPTIONS", options.c_str(), 1);
    std::vector<char*> argv{const_cast<char*>(TORVEK_BINARY)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(TORVEK_BINARY, argv.data());
    _exit(127);
  }
  int status = 0;
  rusage ru{};
  EXPECT_EQ(wait4(pid, &status, 0, &ru), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << args[0] << " " << args[2];
  return static_cast<double>(ru.ru_maxrss) / 1024.0;
}

// A patch of two waveforms whose headers name `bytes` data bytes each, the file sparse: a
// looped 16-bit one and a backward 8-bit one.
fs::path SparsePatch(harness::TempTree& tree, const std::string& name, uint32_t bytes) {
  patchgen::WaveSpec a = Wave(0x05, 16, 2, 12, 0), b = Wave(0x12, 16, 0, 0, 0);
  a.sizeField = bytes;
  a.loopStart = 1000;
  a.loopEnd = bytes - 1000;
  b.sizeField = bytes;
  // The second header follows the first one's data: written where the sparse file puts it.
  std::vector<uint8_t> head = patchgen::Build(Patch({a}));
  head.resize(patchfile::kFirstWaveDataAt);
  head[85] = 2;   // two waveforms in the patch header
  head[198] = 2;  // and in the layer header
  std::vector<uint8_t> second = patchgen::Build(Patch({b}));
  const fs::path p = tree.File(name, head);
  fs::resize_file(p, uintmax_t{patchfile::kFirstWaveDataAt} + bytes);
  std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary | std::ios::ate);
  f.write(reinterpret_cast<const char*>(second.data()) + patchfile::kFirstWaveDataAt - 96, 96);
  f.close();
  fs::resize_file(p, uintmax_t{patchfile::kFirstWaveDataAt} + 96 + 2 * uintmax_t{bytes});
  return p;
}

TEST(StreamedOutputs, PeakMemoryDoesNotGrowWithThePatch) {
  harness::TempTree tree;
  SparsePatch(tree, "small.pat", 8u << 20);
  SparsePatch(tree, "large.pat", 96u << 20);
  // A bank naming each on 1,024 programs (one SoundFont holds its samples once), and on two
  // (an SFZ bank writes the samples of every program).
  auto config = [&tree](const std::string& name, const std::string& patch, int banks,
                        int programs) {
    std::string cfg;
    for (int bank = 0; bank < banks; ++bank) {
      cfg += "bank " + std::to_string(bank) + "\n";
      for (int p = 0; p < programs; ++p) cfg += std::to_string(p) + " " + patch + "\n";
    }
    tree.File(name, std::vector<uint8_t>(cfg.begin(), cfg.end()));
  };
  config("many-small.cfg", "small.pat", 8, 128);
  config("many.cfg", "large.pat", 8, 128);
  config("two-small.cfg", "small.pat", 1, 2);
  config("two.cfg", "large.pat", 1, 2);
  struct Run {
    std::vector<std::string> small, large;
  };
  const Run runs[] = {
      {{"convert", "--to", "sf2", "-q", "-o", "a", "small.pat"},
       {"convert", "--to", "sf2", "-q", "-o", "b", "large.pat"}},
      {{"convert", "--to", "sfz", "-q", "-o", "a", "small.pat"},
       {"convert", "--to", "sfz", "-q", "-o", "b", "large.pat"}},
      {{"convert", "--to", "xi", "-q", "-o", "a", "small.pat"},
       {"convert", "--to", "xi", "-q", "-o", "b", "large.pat"}},
      {{"convert", "--to", "iti", "-q", "-o", "a", "small.pat"},
       {"convert", "--to", "iti", "-q", "-o", "b", "large.pat"}},
      // The mended patch is written with the data copied from the patch as it goes.
      {{"fix", "-q", "-o", "a", "small.pat"}, {"fix", "-q", "-o", "b", "large.pat"}},
      {{"bank", "many-small.cfg", "-q", "--to", "sf2", "-o", "a.sf2"},
       {"bank", "many.cfg", "-q", "--to", "sf2", "-o", "b.sf2"}},
      {{"bank", "two-small.cfg", "-q", "--to", "sfz", "-o", "a"},
       {"bank", "two.cfg", "-q", "--to", "sfz", "-o", "b"}},
  };
  for (const Run& r : runs) {
    const double a = PeakMiB(r.small, tree.root());
    const double b = PeakMiB(r.large, tree.root());
    // 88 MiB more of each waveform's data: a whole copy of either would show.
    EXPECT_LT(b - a, 24.0) << r.large[0] << " " << r.large[2] << ": " << a << " MiB, then " << b
                           << " MiB";
    for (const char* out : {"a", "b", "a.sf2", "b.sf2"}) fs::remove_all(tree.root() / out);
  }
}

TEST(StreamedOutputs, ABankOpensAPatchItNamesOnEveryProgramOnce) {
  if (!harness::Have("strace")) GTEST_SKIP() << "no strace";
  harness::TempTree tree;
  const std::vector<uint8_t> bytes = patchgen::Build(Patch({Wave(0x05, 20000, 10, 19000, 0)}));
  tree.File("piano.pat", bytes);
  std::string cfg;
  for (int bank = 0; bank < 8; ++bank) {
    cfg += "bank " + std::to_string(bank) + "\n";
    for (int p = 0; p < 128; ++p) cfg += std::to_string(p) + " piano\n";
  }
  tree.File("piano.cfg", std::vector<uint8_t>(cfg.begin(), cfg.end()));
  // The leak checker of a sanitizer build cannot run under a tracer.
  for (const char* kind : {"sf2", "sfz"}) {
    SCOPED_TRACE(kind);
    const std::string out = std::string("out.") + kind;
    const auto [st, text] =
        harness::Sh("cd " + clitest::Quote(tree.root().string()) +
                    " && ASAN_OPTIONS=detect_leaks=0 strace -f -qq -e trace=openat -o trace " +
                    clitest::Quote(TORVEK_BINARY) + " bank piano.cfg -q --to " + kind + " -o " +
                    out + " && grep -c 'piano.pat\"' trace");
    EXPECT_EQ(st, 0) << text;
    // Once to load it, at most once more to read its data.
    EXPECT_TRUE(text == "1\n" || text == "2\n") << "opens of the patch: " << text;
  }
  // Its samples are in the SoundFont once, however many presets play them.
  EXPECT_LT(fs::file_size(tree.root() / "out.sf2"), 2 * bytes.size() + 100'000);
}

}  // namespace
