// The whole program, in-process, under thousands of random keys over a tree of generated
// patches, damaged ones among them, with links and FIFOs among the patches and at output names,
// some runs on a failing disk or under a file-size limit. Every run must end, end in one of the
// program's own ways with its exit code, write nothing outside the three save directories (so
// nothing through a link), and send a terminal, UTF-8 or not, no control character of its own.
//
// TORVEK_SOAK_SEED fixes the first run's seed (each failure names its run's seed, which
// replays that run alone with TORVEK_SOAK_RUNS=1); TORVEK_SOAK_RUNS sets the number of runs.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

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

#include "export/convert.h"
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

// What a name looks like: a file's bytes (the tree is small), a link's target, or a mark for a
// directory or a FIFO. Links are not followed and FIFOs not opened.
using Snapshot = std::map<std::string, std::string>;

Snapshot Take(const fs::path& root, const std::vector<fs::path>& skip) {
  Snapshot s;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::end(it); ++it) {
    if (std::find(skip.begin(), skip.end(), it->path()) != skip.end()) {
      it.disable_recursion_pending();
      continue;
    }
    const std::string rel = it->path().lexically_relative(root).string();
    const fs::file_status st = it->symlink_status();
    if (fs::is_symlink(st)) {
      s[rel] = "<link to " + fs::read_symlink(it->path()).string() + ">";
    } else if (fs::is_directory(st)) {
      s[rel] = "<dir>";
    } else if (fs::is_fifo(st)) {
      s[rel] = "<fifo>";
    } else {
      std::ifstream in(it->path(), std::ios::binary);
      s[rel] = std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
  }
  return s;
}

void MakeFifo(const fs::path& p) {
  if (mkfifo(p.c_str(), 0644) != 0) throw std::runtime_error("mkfifo " + p.string());
}

// Swaps a FIFO and a patch under one name in the listed directory while a run goes on, so a
// patch that was a file when the directory was listed may be a FIFO when it is opened.
class Swapper {
 public:
  Swapper(const fs::path& name, const fs::path& stage) : name_(name), stage_(stage) {
    MakeFifo(stage_ / "FIFO");
  }
  ~Swapper() { Stop(); }
  void Start() {
    stop_ = false;
    thread_ = std::thread([this] {
      // A patch first, so the listing is likely to hold it; then both by turns.
      for (bool fifo = false; !stop_; fifo = !fifo) {
        Put(fifo ? "FIFO" : "PATCH");
        std::this_thread::sleep_for(std::chrono::microseconds(fifo ? 300 : 900));
      }
      Put("PATCH");
    });
  }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

 private:
  // A hard link of the staged file, renamed over the name: the name never goes missing.
  void Put(const char* staged) {
    std::error_code ec;
    fs::remove(stage_ / "next", ec);
    fs::create_hard_link(stage_ / staged, stage_ / "next", ec);
    if (!ec) fs::rename(stage_ / "next", name_, ec);
  }
  fs::path name_, stage_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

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

    // Links and FIFOs among the patches: a symbolic and a hard link to patches outside, a
    // dangling link, a link that leads to itself, a link to a directory outside, a FIFO with a
    // patch's name, and a name that changes between a patch and a FIFO while a run goes on.
    Add("OUTSIDE/VICTIM.PAT", Patch({Wave("v", 3000, 0x01, 20)}, "outside, linked"));
    Add("OUTSIDE/HARD.PAT", Patch({Wave("h", 2500, 0, 21)}, "outside, hard link"));
    const fs::path pats = p.tree.root() / "PATCHES";
    fs::create_symlink("../OUTSIDE/VICTIM.PAT", pats / "LINKED.PAT");
    fs::create_hard_link(p.tree.root() / "OUTSIDE/HARD.PAT", pats / "HARD.PAT");
    fs::create_symlink("../OUTSIDE/GONE.PAT", pats / "DANGLE.PAT");
    fs::create_symlink("SELF.PAT", pats / "SELF.PAT");
    fs::create_symlink("../OUTSIDE", pats / "LINKDIR");
    MakeFifo(pats / "FIFO.PAT");
    stage = p.tree.Dir("STAGE");
    Add("STAGE/PATCH", SwappedPatch());
    // The changing name stands first in a directory of its own, where the runs with it start.
    fs::create_directory(pats / "RACE");
    fs::copy_file(stage / "PATCH", pats / "RACE" / "0SWAP.PAT");
    Add("PATCHES/RACE/STEADY.PAT", SwappedPatch());
    swapper.emplace(pats / "RACE" / "0SWAP.PAT", stage);
    // Where the conversions of the first two waveforms of the patches in PATCHES go.
    for (const auto& e : fs::directory_iterator(pats)) {
      if (e.path().extension() != ".PAT" && e.path().extension() != ".pat") continue;
      for (char suffix : {'0', '1'}) {
        const std::string base = conv::OutputBaseFor(e.path().filename().string(), suffix);
        outputNames.push_back(out / "RAW" / (base + ".SMP"));
        outputNames.push_back(out / "ST3" / (base + ".SMP"));
        outputNames.push_back(out / "WAV" / (base + ".WAV"));
      }
    }
  }

  // Puts links at `count` output names the program may write, half of them where earlier runs
  // wrote (later runs are likely to write there again): links to files outside (which must keep
  // their bytes), to the patch converted, hard links; with `refusing` also names that cannot be
  // written at all: FIFOs, links to nothing and to a directory.
  void PlantHazards(std::mt19937& rng, int count, bool refusing) {
    std::vector<fs::path> written;
    for (const auto& e : fs::recursive_directory_iterator(out)) {
      if (e.is_regular_file()) written.push_back(e.path());
    }
    for (int n = 0; n < count; ++n) {
      const fs::path at = !written.empty() && rng() % 2 == 0
                              ? written[rng() % written.size()]
                              : outputNames[rng() % outputNames.size()];
      if (std::find(plantedNow.begin(), plantedNow.end(), at) != plantedNow.end()) continue;
      const std::string target = "T" + std::to_string(planted++);
      // An output that was there comes back after the run unless the program replaced it.
      if (fs::exists(fs::symlink_status(at))) fs::rename(at, stage / ("kept" + target));
      plantedNow.push_back(at);
      kept.push_back(stage / ("kept" + target));
      switch (rng() % (refusing ? 6 : 3)) {
        case 0:
          p.tree.File("OUTSIDE/" + target, {'k', 'e', 'e', 'p'});
          fs::create_symlink(p.tree.root() / "OUTSIDE" / target, at);
          break;
        case 1:
          fs::create_symlink(p.tree.root() / "PATCHES" / "MIXED.PAT", at);
          break;
        case 2:
          p.tree.File("OUTSIDE/" + target, {'h', 'a', 'r', 'd'});
          fs::create_hard_link(p.tree.root() / "OUTSIDE" / target, at);
          break;
        case 3:
          MakeFifo(at);
          break;
        case 4:
          fs::create_symlink(p.tree.root() / "OUTSIDE" / ("NONE" + target), at);
          break;
        default:
          fs::create_symlink(p.tree.root() / "OUTSIDE", at);
      }
    }
  }

  static patchgen::PatchSpec SwappedPatch() {
    return Patch({Wave("s", 4000, 0x01, 22)}, "now a patch, now a FIFO");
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

  // Removes the links and FIFOs left at output names, so each run starts as its seed says.
  void ClearHazards() {
    for (size_t i = 0; i < plantedNow.size(); ++i) {
      const fs::path& at = plantedNow[i];
      const fs::file_status st = fs::symlink_status(at);
      if (fs::is_regular_file(st) && fs::hard_link_count(at) == 1) {
        ++replaced;
        fs::remove(kept[i]);
      } else {
        fs::remove(at);
        if (fs::exists(fs::symlink_status(kept[i]))) fs::rename(kept[i], at);
      }
    }
    plantedNow.clear();
    kept.clear();
  }

  harness::Program p;
  fs::path out;
  fs::path stage;
  std::optional<Swapper> swapper;
  std::vector<fs::path> outputNames;
  int planted = 0;
  std::vector<fs::path> plantedNow;  // this run's links and FIFOs
  std::vector<fs::path> kept;        // where the outputs they stand in for wait
  int replaced = 0;                  // of them, names the program replaced by a file of its own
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
    Keys keys = Script(rng, 200 + static_cast<int>(rng() % 600));
    // One run in five under a file-size limit of 1 to 256 KB.
    const bool limited = rng() % 5 == 0;
    const rlim_t limit = 1024 * (1 + rng() % 256);
    // Half the runs on a terminal in a C locale, which shows only ASCII.
    const crt::Charset charset = rng() % 2 == 0 ? crt::Charset::kAscii : crt::Charset::kUtf8;
    // Every other run with links at output names, one in six also with names that refuse to
    // be written; one in four with a patch that turns into a FIFO and back while it runs.
    const bool linked = rng() % 2 == 0;
    const bool refusing = rng() % 6 == 0;
    if (linked || refusing) PlantHazards(rng, 8, refusing);
    const bool swapping = rng() % 4 == 0;
    if (swapping) {
      // Open the changing patch a few times first and convert its one waveform, which returns
      // to the list.
      Keys race{};
      for (int i = 0; i < 6; ++i)
        race.Then({harness::key::Home, harness::key::Down, harness::key::Enter, "w"});
      keys = race.Then({keys.codes()});
    }

    const std::vector<fs::path> skip{out, stage, p.tree.root() / "PATCHES/RACE/0SWAP.PAT"};
    p.StartIn(swapping ? "PATCHES/RACE" : "PATCHES");
    const Snapshot before = Take(p.tree.root(), skip);
    harness::RunResult r;
    try {
      std::optional<FileSizeLimit> lim;
      if (limited) lim.emplace(limit);
      if (swapping) swapper->Start();
      r = p.Run(keys);
      swapper->Stop();
    } catch (const std::exception& e) {
      swapper->Stop();
      FAIL() << "an exception left the program: " << e.what();
    }
    ASSERT_FALSE(r.scriptEnded) << "the program did not end after 40 ESC\n"
                                << harness::Dump(r.screen);
    ++ends[r.exitCode];
    keysRead += static_cast<long>(r.atKey.size());
    switch (r.exitCode) {
      case 0:
        EXPECT_EQ(r.StartDirAfter, swapping ? "C:\\PATCHES\\RACE" : "C:\\PATCHES")
            << "ESC did not return to the start directory";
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
      case 2:
      case 5:
        // A name that is no file (a FIFO, a link to nothing or to a directory) refuses to be
        // opened or replaced.
        EXPECT_TRUE(Shows(r.screen, "Runtime error " + std::to_string(r.exitCode)))
            << harness::Dump(r.screen);
        EXPECT_TRUE(refusing || swapping) << "error " << r.exitCode << " without a FIFO or link";
        break;
      default:
        ADD_FAILURE() << "an end the program does not have: " << r.exitCode << "\n"
                      << harness::Dump(r.screen);
    }
    EXPECT_EQ(harness::ForeignControls(harness::TerminalStream(r, charset), charset), "")
        << (charset == crt::Charset::kUtf8 ? "UTF-8" : "ASCII");
    const std::string changed = Changed(before, Take(p.tree.root(), skip));
    EXPECT_EQ(changed, "") << "outside the save directories";
    for (const auto& e : fs::recursive_directory_iterator(out)) {
      if (!e.is_regular_file()) continue;
      const std::string ext = e.path().extension().string();
      // The sample kinds through the DOS layer, the instrument export under its own names.
      EXPECT_TRUE(ext == ".SMP" || ext == ".WAV" || ext == ".sf2" || ext == ".sfz" || ext == ".wav")
          << "unexpected output " << e.path();
    }
    if (HasFatalFailure() || HasFailure()) break;
    ClearHazards();
  }
  long outputs = 0;
  for (const auto& e : fs::recursive_directory_iterator(out)) outputs += e.is_regular_file();
  std::cout << "soak: " << keysRead << " key codes read, " << outputs
            << " output files in the save directories; ends:";
  for (const auto& [code, n] : ends) std::cout << " exit " << code << " x" << n;
  std::cout << "; " << replaced << " of " << planted << " links and FIFOs replaced by outputs\n";
  // The damaged patches, the failing disk and the limit make the failure ends likely; ESC is
  // certain.
  EXPECT_GT(ends[0], 0);
  // The swapped name's patch was only ever read.
  const std::vector<uint8_t> staged = patchgen::Build(SwappedPatch());
  EXPECT_EQ(Take(stage, {}).at("PATCH"), std::string(staged.begin(), staged.end()));
}

}  // namespace
