// `torvek bank FluidR3_GM.sf2 --to pat` (the whole SoundFont made into a patch set) against
// copying the SoundFont (the floor: reading its bytes and writing as many), with one process
// (-j 1) and with the default jobs (one per core, at most 8); and the peak memory of each run.
// Prints the ratios of the best of five repetitions at the end; the goal: within 3x of the
// floor with the default jobs.
// TORVEK_BENCH_SF2 names another SoundFont.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "best_times.h"

namespace {

namespace fs = std::filesystem;

std::string g_sf2 = "/usr/share/sounds/sf2/FluidR3_GM.sf2";
fs::path g_work;
std::map<std::string, long> g_peakKb;  // the largest resident set of a run's processes
std::map<std::string, uint64_t> g_outBytes;

// Runs argv and waits; false when it does not end with status 0. The peak resident set of it
// or of the largest of its own children, in kB.
bool Spawn(const std::vector<std::string>& args, long& peakKb) {
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    std::vector<char*> av;
    for (const std::string& a : args) av.push_back(const_cast<char*>(a.c_str()));
    av.push_back(nullptr);
    if (std::freopen("/dev/null", "w", stderr) == nullptr) _exit(127);
    execvp(av[0], av.data());
    _exit(127);
  }
  int status = 0;
  struct rusage ru {};
  if (wait4(pid, &status, 0, &ru) != pid) return false;
  // The child's own peak or that of the largest of its workers, whichever is larger.
  peakKb = ru.ru_maxrss;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

uint64_t TreeBytes(const fs::path& p) {
  uint64_t n = 0;
  if (fs::is_regular_file(p)) return fs::file_size(p);
  for (const auto& e : fs::recursive_directory_iterator(p))
    if (e.is_regular_file()) n += e.file_size();
  return n;
}

void Run(benchmark::State& state, const std::string& label, const fs::path& out,
         const std::vector<std::string>& args) {
  long peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(out);
    state.ResumeTiming();
    long kb = 0;
    if (!Spawn(args, kb)) {
      state.SkipWithError(("failed: " + args[0] + " " + args[1]).c_str());
      return;
    }
    peak = std::max(peak, kb);
  }
  g_peakKb[label] = std::max(g_peakKb[label], peak);
  g_outBytes[label] = TreeBytes(out);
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
  // The reporter's names carry the iteration count after the registered name.
  auto best = [&times](const std::string& name) {
    for (const auto& [n, t] : times.times)
      if (n == name || n.rfind(name + "/", 0) == 0) return t;
    return 0.0;
  };
  const double floor = best("copy the SoundFont");
  std::printf("\n%s: %.1f MB\n", g_sf2.c_str(), static_cast<double>(fs::file_size(g_sf2)) / 1e6);
  for (const char* name : {"bank --to pat -j 1", "bank --to pat"}) {
    const double t = best(name);
    if (t <= 0 || floor <= 0) continue;
    std::printf("%-20s %8.2f s  %6.1fx the copy  (goal with the default jobs: 3x)\n", name, t,
                t / floor);
  }
  std::printf("%-20s %8.3f s\n", "copy", floor);
  for (const auto& [label, kb] : g_peakKb)
    std::printf("peak memory %-14s %8.1f MB   output %8.1f MB\n", label.c_str(),
                static_cast<double>(kb) / 1024.0, static_cast<double>(g_outBytes[label]) / 1e6);
  fs::remove_all(g_work);
  return 0;
}
