// The whole program, in-process, under thousands of random keys over a tree of generated
// patches, damaged ones among them, some runs on a failing disk or under a file-size limit.
// Every run must end, end in one of the program's own ways with its exit code, write nothing
// outside the three save directories, and send a terminal, UTF-8 or not, no control character
// of its own.
//
// TORVEK_SOAK_SEED fixes the first run's seed (each failure names its run's seed, which
// replays that run alone with TORVEK_SOAK_RUNS=1); TORVEK_SOAK_RUNS sets the number of runs.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <thread>

#include "harness/harness.h"
#include "harness/terminal_bytes.h"
#include "patchgen.h"

namespace {

namespace fs = std::filesystem;
using harness::Keys;

patchgen::WaveSpec Wave(const std::string& name, uint32_t bytes, uint8_t modes, uint32_t seed) {
  patchgen::WaveSpec w;
  w.name = name;
  w.data = patchgen::Noise(bytes, seed);
  w.modes = modes;
  w.loopStart = bytes / 4;
  w.loopEnd = bytes / 2;
  w.sampleRate = static_cast<uint16_t>(8000 + seed * 1000);
  return w;
}

patchgen::PatchSpec Patch(std::vector<patchgen::WaveSpec> waves, const std::string& what) {
  patchgen::PatchSpec spec;
  spec.description = what;
  spec.instrumentName = "soak";
  spec.waves = std::move(waves);
  return spec;
}

// What a file looks like: its bytes (the tree is small), or a mark for a directory.
using Snapshot = std::map<std::string, std::string>;

Snapshot Take(const fs::path& root, const fs::path& skip) {
  Snapshot s;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::end(it); ++it) {
    if (it->path() == skip) {
      it.disable_recursion_pending();
      continue;
    }
    const std::string rel = fs::relative(it->path(), root).string();
    if (it->is_directory()) {
      s[rel] = "<dir>";
    } else {
      std::ifstream in(it->path(), std::ios::binary);
      s[rel] = std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
  }
  return s;
}

// The paths that differ between two snapshots, for the failure message.
std::string Changed(const Snapshot& before, const Snapshot& after) {
  std::string out;
  for (const auto& [path, bytes] : after) {
    auto it = before.find(path);
    if (it == before.end())
      out += " added " + path + ";";
    else if (it->second != bytes)
      out += " changed " + path + ";";
  }
  for (const auto& [path, bytes] : before) {
    if (!after.count(path)) out += " removed " + path + ";";
  }
  return out;
}

class SoakTest : public ::testing::Test {
 protected:
  void SetUp() override {
    p.StartIn("PATCHES");
    out = p.tree.Dir("OUT");
    for (const char* d : {"OUT/RAW", "OUT/ST3", "OUT/WAV"}) p.tree.Dir(d);
    std::vector<uint8_t> image{'M', 'Z'};
    image.resize(1024, 0);
    const std::vector<uint8_t> rec =
        harness::SettingsRecord("C:\\OUT\\RAW", "C:\\OUT\\ST3", "C:\\OUT\\WAV");
    image.insert(image.end(), rec.begin(), rec.end());
    p.tree.File("BIN/TORVEK.EXE", image);

    for (const auto& [name, spec] : patchgen::DemoPatches()) Add("PATCHES/" + name, spec);
    Add("PATCHES/MIXED.PAT",
        Patch({Wave("w16", 3001, 0x01, 1), Wave("w8", 17000, 0x06, 2), Wave("u16", 40, 0x03, 3)},
              "16-bit, then 8-bit looped, then 16-bit unsigned"));
    // Damaged: a count of 0 reads on until it runs past the end; a size that leads past the
    // end; data cut short; a wrong version in the magic.
    patchgen::PatchSpec zero = Patch({Wave("a", 500, 0, 4), Wave("b", 700, 0, 5)}, "count 0");
    zero.waveCountField = 0;
    Add("PATCHES/COUNT0.PAT", zero);
    patchgen::PatchSpec huge = Patch({Wave("a", 400, 0x01, 6), Wave("b", 300, 0, 7)}, "huge");
    huge.waves[0].sizeField = 0xFFFFFF00u;
    Add("PATCHES/HUGESIZE.PAT", huge);
    patchgen::PatchSpec shortData = Patch({Wave("a", 900, 0, 8)}, "short");
    shortData.waves[0].sizeField = 90000;
    Add("PATCHES/SHORT.PAT", shortData);
    patchgen::PatchSpec magic = Patch({Wave("a", 600, 0, 9)}, "version 100");
    magic.magic[9] = '0';
    Add("PATCHES/BADMAGIC.PAT", magic);
    // More waveforms than there are suffix characters, under an 8-character base name.
    std::vector<patchgen::WaveSpec> many;
    for (uint32_t i = 0; i < 40; ++i) many.push_back(Wave("m", 10 + i, i % 4, 12 + i));
    Add("PATCHES/STEELGTR.PAT", Patch(many, "forty waveforms"));
    Add("PATCHES/SUB/Acoustic Guitar.pat", Patch({Wave("g", 2000, 0x01, 10)}, "long name"));
    Add("PATCHES/SUB/DEEP/ONE.PAT", Patch({Wave("one", 5000, 0, 11)}, "deep"));
    p.tree.File("PATCHES/SUB/NOTES.TXT", {'h', 'i'});
  }

  void Add(const std::string& rel, const patchgen::PatchSpec& spec) {
    p.tree.File(rel, patchgen::Build(spec));
  }

  // A random key script: letters (commands and others, both cases), digits, ENTER, SPACE,
  // ESC (rare, as it ends the program from the selector) and the two-code keys; then enough
  // ESC to end from anywhere.
  static Keys Script(std::mt19937& rng, int count) {
    static const std::vector<std::vector<int>> twoCode{
        harness::key::Up,   harness::key::Down, harness::key::PgUp, harness::key::PgDn,
        harness::key::Home, harness::key::End,  harness::key::Left, harness::key::Right,
        harness::key::Ins,  harness::key::Del,  harness::key::F1,   harness::key::F10};
    static const std::string commands = "NPRSWTnprswt";
    Keys keys{};
    std::uniform_int_distribution<int> pick(0, 999);
    for (int i = 0; i < count; ++i) {
      const int r = pick(rng);
      if (r < 350) {
        keys.Then({twoCode[static_cast<size_t>(pick(rng)) % twoCode.size()]});
      } else if (r < 650) {
        keys.Then({static_cast<int>(commands[static_cast<size_t>(pick(rng)) % commands.size()])});
      } else if (r < 710) {
        keys.Then({'A' + pick(rng) % 26 + (pick(rng) % 2) * 32});
      } else if (r < 750) {
        keys.Then({'0' + pick(rng) % 10});
      } else if (r < 840) {
        keys.Then({harness::key::Enter});
      } else if (r < 994) {
        keys.Then({harness::key::Space});
      } else {
        keys.Then({harness::key::Esc});
      }
    }
    return keys.Repeat(harness::key::Esc, 40);
  }

  harness::Program p;
  fs::path out;
};

// Aborts the process, naming the seed, when one run takes far longer than any should.
class Watchdog {
 public:
  explicit Watchdog(std::chrono::seconds limit) : limit_(limit), thread_([this] { Watch(); }) {}
  ~Watchdog() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  void Arm(uint32_t seed) {
    std::lock_guard lock(mu_);
    seed_ = seed;
    deadline_ = std::chrono::steady_clock::now() + limit_;
    cv_.notify_all();
  }

 private:
  void Watch() {
    std::unique_lock lock(mu_);
    while (!stop_) {
      if (cv_.wait_until(lock, deadline_, [this] { return stop_; })) return;
      if (std::chrono::steady_clock::now() >= deadline_) {
        std::fprintf(stderr, "soak: run with seed %u hangs\n", seed_);
        std::abort();
      }
    }
  }
  std::chrono::seconds limit_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;
  uint32_t seed_ = 0;
  std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::now() + limit_;
  std::thread thread_;
};

// A file-size limit (as `ulimit -f` sets it) for one run; the kernel's signal is ignored, as
// the program's terminal back end ignores it, so writes past the limit fail.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &old_);
    oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit lim = old_;
    lim.rlim_cur = std::min(bytes, old_.rlim_max);
    setrlimit(RLIMIT_FSIZE, &lim);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, oldHandler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit old_{};
  void (*oldHandler_)(int) = SIG_DFL;
};

bool Shows(const crt::ScreenState& s, const std::string& text) {
  for (int row = 1; row <= crt::kRows; ++row) {
    if (harness::RowText(s, row).find(text) != std::string::npos) return true;
  }
  return false;
}

bool ShownBeforeAKey(const harness::RunResult& r, const std::string& text) {
  for (const crt::ScreenState& s : r.atKey) {
    if (Shows(s, text)) return true;
  }
  return Shows(r.screen, text);
}

TEST_F(SoakTest, RandomKeysEndInTheProgramsOwnWaysAndWriteOnlyTheSaveDirectories) {
  const char* seedEnv = std::getenv("TORVEK_SOAK_SEED");
  const char* runsEnv = std::getenv("TORVEK_SOAK_RUNS");
  const uint32_t first =
      seedEnv ? static_cast<uint32_t>(std::strtoul(seedEnv, nullptr, 10)) : std::random_device{}();
  const int runs = runsEnv ? std::atoi(runsEnv) : 300;
  std::cout << "soak: first seed " << first << ", " << runs << " runs\n";

  std::map<int, int> ends;
  long keysRead = 0;
  Watchdog watchdog(std::chrono::seconds(60));
  for (int run = 0; run < runs; ++run) {
    const uint32_t seed = first + static_cast<uint32_t>(run);
    SCOPED_TRACE("replay with TORVEK_SOAK_SEED=" + std::to_string(seed) + " TORVEK_SOAK_RUNS=1");
    watchdog.Arm(seed);
    std::mt19937 rng(seed);
    // One run in four has a disk that fails after some writes.
    p.faults.reset();
    bool faulty = rng() % 4 == 0;
    if (faulty) {
      dos::FaultPlan plan;
      plan.failWriteAfter = static_cast<int>(rng() % 40);
      plan.writeShort = rng() % 2 == 0;
      p.faults = plan;
    }
    // One run in eight without ULTRASND: the card's message takes a key, the preview is off.
    if (rng() % 8 == 0) {
      p.config.env.erase("ULTRASND");
    } else {
      p.config.env["ULTRASND"] = "220,1,1,11,5";
    }
    const Keys keys = Script(rng, 200 + static_cast<int>(rng() % 600));
    // One run in five under a file-size limit of 1 to 256 KB.
    const bool limited = rng() % 5 == 0;
    const rlim_t limit = 1024 * (1 + rng() % 256);
    // Half the runs on a terminal in a C locale, which shows only ASCII.
    const crt::Charset charset = rng() % 2 == 0 ? crt::Charset::kAscii : crt::Charset::kUtf8;

    const Snapshot before = Take(p.tree.root(), out);
    harness::RunResult r;
    try {
      std::optional<FileSizeLimit> lim;
      if (limited) lim.emplace(limit);
      r = p.Run(keys);
    } catch (const std::exception& e) {
      FAIL() << "an exception left the program: " << e.what();
    }
    ASSERT_FALSE(r.scriptEnded) << "the program did not end after 40 ESC\n"
                                << harness::Dump(r.screen);
    ++ends[r.exitCode];
    keysRead += static_cast<long>(r.atKey.size());
    switch (r.exitCode) {
      case 0:
        EXPECT_EQ(r.StartDirAfter, "C:\\PATCHES") << "ESC did not return to the start directory";
        break;
      case 1:
        EXPECT_TRUE(ShownBeforeAKey(r, "Disk Write Error when making ") ||
                    Shows(r.screen, "File Read error: ") ||
                    Shows(r.screen, "Error downloading to GUS."))
            << "exit code 1 without its screen\n"
            << harness::Dump(r.screen);
        break;
      case 100:
      case 101:
        EXPECT_TRUE(Shows(r.screen, "Runtime error " + std::to_string(r.exitCode)))
            << harness::Dump(r.screen);
        EXPECT_TRUE(r.exitCode == 100 || faulty || limited) << "a full disk without a failing disk";
        break;
      default:
        ADD_FAILURE() << "an end the program does not have: " << r.exitCode << "\n"
                      << harness::Dump(r.screen);
    }
    EXPECT_EQ(harness::ForeignControls(harness::TerminalStream(r, charset), charset), "")
        << (charset == crt::Charset::kUtf8 ? "UTF-8" : "ASCII");
    const std::string changed = Changed(before, Take(p.tree.root(), out));
    EXPECT_EQ(changed, "") << "outside the save directories";
    for (const auto& e : fs::recursive_directory_iterator(out)) {
      if (!e.is_regular_file()) continue;
      const std::string ext = e.path().extension().string();
      EXPECT_TRUE(ext == ".SMP" || ext == ".WAV") << "unexpected output " << e.path();
    }
    if (HasFatalFailure() || HasFailure()) break;
  }
  long outputs = 0;
  for (const auto& e : fs::recursive_directory_iterator(out)) outputs += e.is_regular_file();
  std::cout << "soak: " << keysRead << " key codes read, " << outputs
            << " output files in the save directories; ends:";
  for (const auto& [code, n] : ends) std::cout << " exit " << code << " x" << n;
  std::cout << "\n";
  // The damaged patches, the failing disk and the limit make the failure ends likely; ESC is
  // certain.
  EXPECT_GT(ends[0], 0);
}

}  // namespace
