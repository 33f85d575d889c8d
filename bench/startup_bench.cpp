// Start-up in a directory of 10,000 patches (long host names, so every one needs an alias), up to
// the first painted selector and ESC, against `ls -f` of the same directory, in one run. The
// program runs in process from a fresh state each time, so every start lists the directory
// afresh. Prints the ratio at the end; the goal is within 1.3x of `ls -f`.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "best_times.h"
#include "harness/harness.h"

namespace {

namespace fs = std::filesystem;
constexpr int kPatches = 10'000;

harness::Program* g_program = nullptr;
fs::path g_dir;

void Startup(benchmark::State& state) {
  for (auto _ : state) {
    const harness::RunResult r = g_program->Run(harness::Keys({harness::key::Esc}));
    if (r.exitCode != 0 || r.scriptEnded) {
      state.SkipWithError("the program did not end with 0");
      return;
    }
  }
  // The list shows patches below "..", not only the drive entries.
  const harness::RunResult r = g_program->Run(harness::Keys({harness::key::Esc}));
  if (r.atKey.empty() || harness::RowText(r.atKey.back(), 5).find(".PAT") == std::string::npos) {
    if (!r.atKey.empty()) std::fprintf(stderr, "%s\n", harness::Dump(r.atKey.back()).c_str());
    state.SkipWithError("no patch on the first list row");
  }
}

void ListF(benchmark::State& state) {
  const std::string cmd = "ls -f '" + g_dir.string() + "' >/dev/null";
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) {
      state.SkipWithError("ls failed");
      return;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  harness::Program program;
  g_program = &program;
  g_dir = program.tree.Dir("PATCHES");
  const std::string body(400, 'x');
  for (int i = 0; i < kPatches; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "Long Instrument Name %05d.pat", i);
    std::ofstream(g_dir / name, std::ios::binary) << body;
  }
  program.StartIn("PATCHES");

  for (auto [name, fn] : {std::pair{"ls_f", &ListF}, std::pair{"startup", &Startup}}) {
    benchmark::RegisterBenchmark(name, fn)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->MinTime(0.3);
  }
  bench::BestTimes reporter;
  bench::Run(argc, argv, reporter, true);

  const double ls = reporter.times["ls_f"], start = reporter.times["startup"];
  if (ls > 0 && start > 0) {
    std::printf(
        "\n%d patches in %s\nls -f: %.2f ms, start-up: %.2f ms, %.2fx ls -f (goal: within "
        "1.3x: %s)\n",
        kPatches, g_dir.c_str(), ls * 1e3, start * 1e3, start / ls,
        start / ls <= 1.3 ? "met" : "NOT met");
  }
  return 0;
}
