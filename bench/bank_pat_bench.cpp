// `torvek bank FluidR3_GM.sf2 --to pat` (the whole SoundFont made into a patch set) against
// copying the SoundFont (the floor: reading its bytes and writing as many), with one process
// (-j 1) and with the default jobs (one per core, at most 8); and the peak memory of each run.
// Prints the ratios of the best of five repetitions at the end; the goal: within 3x of the
// floor with the default jobs.
// TORVEK_BENCH_SF2 names another SoundFont.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "best_times.h"
#include "child_runs.h"

namespace {

namespace fs = std::filesystem;

std::string g_sf2 = "/usr/share/sounds/sf2/FluidR3_GM.sf2";
fs::path g_work;
bench::RunRecords g_runs;  // the largest resident set of a run's processes, its output

void Run(benchmark::State& state, const std::string& label, const fs::path& out,
         const std::vector<std::string>& args) {
  bench::TimeRuns(state, g_runs, label, out, args);
}

void Copy(benchmark::State& state) {
  const fs::path out = g_work / "copy.sf2";
  Run(state, "copy", out, {"cp", g_sf2, out.string()});
}

void Bank(benchmark::State& state, unsigned jobs) {
  const fs::path out = g_work / "set";
  std::vector<std::string> args = {TORVEK_BINARY, "bank", g_sf2, "--to",
                                   "pat",         "-q",   "-o",  out.string()};
  if (jobs) args.insert(args.end(), {"-j", std::to_string(jobs)});
  Run(state, jobs ? "bank -j " + std::to_string(jobs) : "bank", out, args);
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* s = std::getenv("TORVEK_BENCH_SF2")) g_sf2 = s;
  if (!fs::exists(g_sf2)) {
    std::printf("no %s: nothing to measure\n", g_sf2.c_str());
    return 0;
  }
  g_work = fs::temp_directory_path() / ("torvek-bankpat-" + std::to_string(getpid()));
  fs::create_directories(g_work);
  benchmark::RegisterBenchmark("copy the SoundFont", Copy)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(1);
  benchmark::RegisterBenchmark("bank --to pat -j 1", Bank, 1u)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(1);
  benchmark::RegisterBenchmark("bank --to pat", Bank, 0u)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(1);
  bench::BestTimes times;
  bench::Run(argc, argv, times, true);
  auto best = [&times](const std::string& name) { return times.Best(name); };
  const double floor = best("copy the SoundFont");
  std::printf("\n%s: %.1f MB\n", g_sf2.c_str(), static_cast<double>(fs::file_size(g_sf2)) / 1e6);
  for (const char* name : {"bank --to pat -j 1", "bank --to pat"}) {
    const double t = best(name);
    if (t <= 0 || floor <= 0) continue;
    std::printf("%-20s %8.2f s  %6.1fx the copy  (goal with the default jobs: 3x)\n", name, t,
                t / floor);
  }
  std::printf("%-20s %8.3f s\n", "copy", floor);
  for (const auto& [label, kb] : g_runs.peakKb)
    std::printf("peak memory %-14s %8.1f MB   output %8.1f MB\n", label.c_str(),
                static_cast<double>(kb) / 1024.0,
                static_cast<double>(g_runs.outBytes[label]) / 1e6);
  fs::remove_all(g_work);
  return 0;
}
