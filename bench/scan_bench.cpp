// ScanDirectory over a large directory of long names, and what a one-row move of the
// selector's bar costs.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "console/crt.h"
#include "console/headless.h"
#include "dos/dos.h"
#include "selector/filelist.h"
#include "selector/selector_keys.h"
#include "selector/selector_screen.h"

namespace fs = std::filesystem;

namespace {

// 10,000 patch files with long mixed-case names, made once per run and removed at exit.
const fs::path& LargeDirectory() {
  static const fs::path dir = [] {
    std::string pattern = (fs::temp_directory_path() / "torvek-scan-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    const fs::path p = pattern;
    const std::string body(400, 'x');
    for (int i = 0; i < 10000; ++i) {
      char name[64];
      std::snprintf(name, sizeof name, "Long Instrument Name %05d.pat", i);
      std::ofstream(p / name, std::ios::binary) << body;
    }
    return p;
  }();
  // Registered after `dir` is complete, so it runs before `dir` is destroyed.
  static const int cleanup = std::atexit([] { fs::remove_all(LargeDirectory()); });
  (void)cleanup;
  return dir;
}

void BootOn(const fs::path& root) {
  dos::MachineConfig cfg;
  cfg.drives['A'] = dos::Drive{};
  cfg.drives['C'] = dos::Drive{root.string()};
  cfg.startHostDir = root.string();
  cfg.args = {(root / "TORVEK").string()};
  dos::Boot(cfg);
  crt::Init(std::make_unique<crt::HeadlessBackend>());
  Selector = {};
  Selector.CurrentDir = dos::GetCurDir();
  CountDrives();
}

void BM_ScanDirectory10000LongNames(benchmark::State& state) {
  BootOn(LargeDirectory());
  for (auto _ : state) {
    ScanDirectory();
    benchmark::DoNotOptimize(Selector.LastIndex);
  }
  if (Selector.LastIndex != 250) state.SkipWithError("the list is not full");
  crt::Done();
}
BENCHMARK(BM_ScanDirectory10000LongNames)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
