// `torvek convert -r` of the whole free patch collection (both folders, 448 waveforms) against
// `cp -r` of the collection and against the full screen's batch rip of it (every patch tagged,
// "T", the kind letter; in process with a headless screen, so without the binary's start that
// every convert pays), on a tmpfs and on a disk, with one process (-j 1) and with the default
// (one per core, at most 8). Prints the ratios of the best of five repetitions at the end; the
// goals: within 1.5x of cp -r and ahead of the batch rip, and with 4 or more cores at or below
// cp -r.
// TORVEK_BENCH_DISK names the directory for the disk (default: the temporary directory).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "best_times.h"
#include "harness/harness.h"

namespace {

namespace fs = std::filesystem;
using harness::Keys;
namespace key = harness::key;

const fs::path kCollection = "/usr/share/midi/freepats";
const char* const kFolders[] = {"Tone_000", "Drum_000"};

struct Medium {
  std::string label;
  std::unique_ptr<harness::Program> program;  // its tree lies on the medium
  fs::path Dir(const char* name) const { return program->tree.root() / name; }
};
std::vector<Medium> g_media;
std::map<std::string, int> g_patches;  // folder -> patches the selector lists
uintmax_t g_bytes = 0;

std::string Quote(const std::string& s) {
  return "'" + s + "'";
}

void Timed(benchmark::State& state, const fs::path& clear, const std::string& cmd) {
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(clear);
    state.ResumeTiming();
    if (std::system(cmd.c_str()) != 0) {
      state.SkipWithError(("failed: " + cmd).c_str());
      return;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * g_bytes));
}

void Convert(benchmark::State& state, Medium* m, const std::string& kind, unsigned jobs) {
  const fs::path out = m->Dir("CONV");
  Timed(state, out,
        Quote(TORVEK_BINARY) + " convert -q -r --to " + kind +
            (jobs ? " -j " + std::to_string(jobs) : std::string()) + " -o " + Quote(out.string()) +
            " " + Quote(kCollection.string()));
}

void Copy(benchmark::State& state, Medium* m) {
  const fs::path out = m->Dir("COPY");
  Timed(state, out, "cp -r " + Quote(kCollection.string()) + " " + Quote(out.string()));
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The batch rip of both folders, each into a directory of its own (their aliases meet).
void Rip(benchmark::State& state, Medium* m, const char* letter) {
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(m->Dir("RIP"));
    for (const auto& [folder, patches] : g_patches) {
      fs::create_directories(m->Dir("RIP") / Upper(folder));
    }
    state.ResumeTiming();
    for (const auto& [folder, patches] : g_patches) {
      state.PauseTiming();
      const std::string dir = "C:\\RIP\\" + Upper(folder);
      std::vector<uint8_t> image{'M', 'Z'};
      image.resize(1024, 0);
      const std::vector<uint8_t> rec = harness::SettingsRecord(dir, dir, dir);
      image.insert(image.end(), rec.begin(), rec.end());
      std::ofstream(m->program->exe, std::ios::binary | std::ios::trunc)
          .write(reinterpret_cast<const char*>(image.data()),
                 static_cast<std::streamsize>(image.size()));
      m->program->config.startHostDir = (kCollection / folder).string();
      Keys keys({key::Down});
      keys.Repeat(key::Space, patches).Then({"t", letter, key::Esc});
      state.ResumeTiming();
      const harness::RunResult r = m->program->Run(keys);
      if (r.exitCode != 0 || r.scriptEnded) {
        state.SkipWithError("the rip did not end with 0");
        return;
      }
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * g_bytes));
}

const std::pair<const char*, const char*> kKinds[] = {{"wav", "w"}, {"raw", "r"}, {"st3", "s"}};

}  // namespace

int main(int argc, char** argv) {
  for (const char* name : kFolders) {
    if (!fs::is_directory(kCollection / name)) {
      std::printf("convert_bench: skipped, no %s (scripts/deps.sh test installs it)\n",
                  (kCollection / name).c_str());
      return 0;
    }
    int n = 0;
    for (const auto& e : fs::directory_iterator(kCollection / name)) {
      std::string ext = e.path().extension().string();
      n += e.is_regular_file() && (ext == ".pat" || ext == ".PAT") && e.file_size() > 335;
    }
    g_patches[name] = n;
  }
  for (const auto& e : fs::recursive_directory_iterator(kCollection))
    if (e.is_regular_file()) g_bytes += e.file_size();
  const unsigned cores = static_cast<unsigned>(std::max(1L, sysconf(_SC_NPROCESSORS_ONLN)));
  const unsigned jobs = std::min(cores, 8u);  // convert's default

  const char* oldTmp = std::getenv("TMPDIR");
  const std::string keepTmp = oldTmp ? oldTmp : "";
  std::vector<std::pair<std::string, std::string>> bases;
  if (fs::is_directory("/dev/shm")) bases.push_back({"tmpfs", "/dev/shm"});
  const char* disk = std::getenv("TORVEK_BENCH_DISK");
  bases.push_back({"disk", disk && *disk ? disk : fs::temp_directory_path().string()});
  for (const auto& [label, base] : bases) {
    setenv("TMPDIR", base.c_str(), 1);
    g_media.push_back({label, std::make_unique<harness::Program>()});
  }
  if (oldTmp) {
    setenv("TMPDIR", keepTmp.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }

  for (Medium& m : g_media) {
    auto add = [](const std::string& name, auto fn) {
      // The best of several repetitions: the machine's other work only ever adds time.
      benchmark::RegisterBenchmark(name.c_str(), fn)
          ->Unit(benchmark::kMillisecond)
          ->MinTime(0.3)
          ->Repetitions(5)
          ->UseRealTime();
    };
    add(m.label + "/cp_r", [p = &m](benchmark::State& s) { Copy(s, p); });
    for (const auto& [kind, letter] : kKinds) {
      const std::string k = kind;
      add(m.label + "/rip_" + k, [p = &m, l = letter](benchmark::State& s) { Rip(s, p, l); });
      add(m.label + "/convert_" + k + "_j1",
          [p = &m, k](benchmark::State& s) { Convert(s, p, k, 1); });
      add(m.label + "/convert_" + k + "_jN",
          [p = &m, k](benchmark::State& s) { Convert(s, p, k, 0); });
    }
  }
  bench::BestTimes reporter;
  bench::Run(argc, argv, reporter, false);

  std::printf("\ncollection: %.1f MB; %u cores; the binary's start included in every convert\n",
              static_cast<double>(g_bytes) / 1e6, cores);
  bool ok = true;
  for (const Medium& m : g_media) {
    const double cp = reporter.times[m.label + "/cp_r"];
    if (cp <= 0) continue;
    std::printf("%s (%s): cp -r %.1f ms\n", m.label.c_str(),
                m.program->tree.root().parent_path().c_str(), cp * 1e3);
    for (const auto& [kind, letter] : kKinds) {
      const std::string k = kind;
      const double rip = reporter.times[m.label + "/rip_" + k];
      const double one = reporter.times[m.label + "/convert_" + k + "_j1"];
      const double many = reporter.times[m.label + "/convert_" + k + "_jN"];
      if (one <= 0 || many <= 0) continue;
      const double best = std::min(one, many);
      const bool met =
          best / cp <= 1.5 && (rip <= 0 || best < rip) && (cores < 4 || many <= cp * 1.0);
      std::printf(
          "  %s: -j 1 %.1f ms = %.2fx cp -r, %.2fx the rip (%.1f ms); -j %u %.1f ms = %.2fx cp -r"
          "; -j %u vs the rip %.2fx  (goals: within 1.5x of cp -r and under the rip, with 4 or "
          "more "
          "cores at or under cp -r: %s)\n",
          kind, one * 1e3, one / cp, rip > 0 ? one / rip : 0.0, rip * 1e3, jobs, many * 1e3,
          many / cp, jobs, rip > 0 ? many / rip : 0.0, met ? "met" : "NOT met");
      ok = ok && met;
    }
  }
  std::printf("%s\n", ok ? "every goal met" : "goal not met everywhere (see above)");
  g_media.clear();
  return 0;
}
