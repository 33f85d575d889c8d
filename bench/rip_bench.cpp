// The batch rip of the whole free patch collection (both folders, every patch tagged with SPACE,
// "T" and the kind letter, as a user does it) against `cp -r` of the collection, on a disk and on
// a tmpfs. The program runs in process with a headless screen. Prints the ratios at the end.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "harness/harness.h"

namespace {

namespace fs = std::filesystem;
using harness::Keys;
namespace key = harness::key;

const fs::path kCollection = "/usr/share/midi/freepats";
const char* const kFolders[] = {"Tone_000", "Drum_000"};
constexpr uint32_t kListedAbove = 335;  // a patch file must be larger to be listed

struct Folder {
  std::string name;
  int patches = 0;
  int waves = 0;  // output files one rip makes
};
std::vector<Folder> g_folders;
uintmax_t g_bytes = 0;  // the collection's size, every file

bool IsPatch(const fs::directory_entry& e) {
  std::string ext = e.path().extension().string();
  for (char& c : ext) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return e.is_regular_file() && ext == ".PAT" && e.file_size() > kListedAbove;
}

// The waveform count of a patch: 16 bits, little-endian, at offset 85.
int WaveCount(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  uint8_t b[2] = {};
  f.seekg(85);
  f.read(reinterpret_cast<char*>(b), 2);
  if (!f) std::abort();
  return b[0] | b[1] << 8;
}

struct Medium {
  std::string label;
  std::unique_ptr<harness::Program> program;
  fs::path out;   // the save directories, one per folder below it
  fs::path copy;  // where cp -r copies to
};
std::vector<Medium> g_media;

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The executable with its settings record: all three kinds saved to C:\OUT\<FOLDER>, so the
// aliases of the two folders (025_S~1.PAT is in both) cannot meet.
void PointSaveDirsAt(const Medium& m, const std::string& folder) {
  const std::string dir = "C:\\OUT\\" + Upper(folder);
  std::vector<uint8_t> image{'M', 'Z'};
  image.resize(1024, 0);
  const std::vector<uint8_t> rec = harness::SettingsRecord(dir, dir, dir);
  image.insert(image.end(), rec.begin(), rec.end());
  std::ofstream f(m.program->exe, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
  if (!f) std::abort();
}

void ClearOutput(const Medium& m) {
  fs::remove_all(m.out);
  for (const Folder& f : g_folders) fs::create_directories(m.out / Upper(f.name));
}

bool RipAll(Medium& m, const char* letter) {
  for (const Folder& f : g_folders) {
    PointSaveDirsAt(m, f.name);
    m.program->config.startHostDir = (kCollection / f.name).string();
    // Entry 0 is ".."; each SPACE tags a patch and moves the bar on.
    Keys keys({key::Down});
    keys.Repeat(key::Space, f.patches).Then({"t", letter, key::Esc});
    const harness::RunResult r = m.program->Run(keys);
    if (r.exitCode != 0 || r.scriptEnded) return false;
  }
  return true;
}

int OutputFiles(const Medium& m) {
  int n = 0;
  for (const auto& e : fs::recursive_directory_iterator(m.out)) n += e.is_regular_file();
  return n;
}

void Rip(benchmark::State& state, Medium* m, const char* letter) {
  int expected = 0;
  for (const Folder& f : g_folders) expected += f.waves;
  for (auto _ : state) {
    state.PauseTiming();
    ClearOutput(*m);
    state.ResumeTiming();
    if (!RipAll(*m, letter)) {
      state.SkipWithError("the program did not end with 0");
      return;
    }
    state.PauseTiming();
    const int made = OutputFiles(*m);
    state.ResumeTiming();
    if (made != expected) {
      state.SkipWithError(
          ("made " + std::to_string(made) + " files, not " + std::to_string(expected)).c_str());
      return;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * g_bytes));
}

void Copy(benchmark::State& state, Medium* m) {
  const std::string cmd = "cp -r '" + kCollection.string() + "' '" + m->copy.string() + "'";
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(m->copy);
    state.ResumeTiming();
    if (std::system(cmd.c_str()) != 0) {
      state.SkipWithError("cp failed");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * g_bytes));
}

// Keeps each benchmark's mean real time per iteration, for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.iterations == 0 || r.error_occurred) continue;
      std::string name = r.benchmark_name();
      name = name.substr(0, name.find("/min_time"));
      times[name] = r.real_accumulated_time / static_cast<double>(r.iterations);
    }
  }
  std::map<std::string, double> times;
};

const std::pair<const char*, const char*> kKinds[] = {{"wav", "w"}, {"raw", "r"}, {"st3", "s"}};

}  // namespace

int main(int argc, char** argv) {
  for (const char* name : kFolders) {
    if (!fs::is_directory(kCollection / name)) {
      std::printf("rip_bench: skipped, no %s (scripts/deps.sh test installs it)\n",
                  (kCollection / name).c_str());
      return 0;
    }
    Folder f{name};
    for (const auto& e : fs::directory_iterator(kCollection / name)) {
      if (!IsPatch(e)) continue;
      ++f.patches;
      f.waves += WaveCount(e.path());
    }
    g_folders.push_back(f);
  }
  for (const auto& e : fs::recursive_directory_iterator(kCollection))
    if (e.is_regular_file()) g_bytes += e.file_size();

  // The harness makes its tree under the temporary directory of the moment.
  const char* oldTmp = std::getenv("TMPDIR");
  const std::string keepTmp = oldTmp ? oldTmp : "";
  std::vector<std::pair<std::string, std::string>> bases;
  if (fs::is_directory("/dev/shm")) bases.push_back({"tmpfs", "/dev/shm"});
  bases.push_back({"disk", fs::temp_directory_path().string()});
  for (const auto& [label, base] : bases) {
    setenv("TMPDIR", base.c_str(), 1);
    Medium m{label, std::make_unique<harness::Program>(), {}, {}};
    m.program->config.drives['D'] = dos::Drive{kCollection.string()};
    m.out = m.program->tree.root() / "OUT";
    m.copy = m.program->tree.root() / "COPY";
    g_media.push_back(std::move(m));
  }
  if (oldTmp) {
    setenv("TMPDIR", keepTmp.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }

  for (Medium& m : g_media) {
    auto add = [](const std::string& name, auto fn) {
      benchmark::RegisterBenchmark(name.c_str(), fn)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime()
          ->MinTime(1.0);
    };
    add(m.label + "/cp_r", [p = &m](benchmark::State& s) { Copy(s, p); });
    for (const auto& [kind, letter] : kKinds) {
      add(m.label + "/rip_" + kind, [p = &m, l = letter](benchmark::State& s) { Rip(s, p, l); });
    }
  }
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  int patches = 0, waves = 0;
  for (const Folder& f : g_folders) {
    patches += f.patches;
    waves += f.waves;
  }
  std::printf("\ncollection: %d patches, %d waveforms, %.1f MB\n", patches, waves,
              static_cast<double>(g_bytes) / 1e6);
  bool ok = true;
  for (const Medium& m : g_media) {
    const double cp = reporter.times[m.label + "/cp_r"];
    if (cp <= 0) continue;
    std::printf("%s (%s): cp -r takes %.1f ms\n", m.label.c_str(),
                m.program->tree.root().parent_path().c_str(), cp * 1e3);
    for (const auto& [kind, letter] : kKinds) {
      const double t = reporter.times[m.label + "/rip_" + std::string(kind)];
      if (t <= 0) continue;
      const bool main = std::string(kind) == "wav";
      std::printf("  rip to %s: %.1f ms, %.2fx the time of cp -r%s\n", kind, t * 1e3, t / cp,
                  main ? (t / cp <= 2.0 ? "  (goal: within 2x)" : "  (over the 2x goal)") : "");
      if (main) ok = ok && t / cp <= 2.0;
    }
  }
  std::printf("%s\n", ok ? "the rip to WAV is within 2x of cp -r"
                         : "goal not met on every medium (see above)");
  g_media.clear();
  return 0;
}
