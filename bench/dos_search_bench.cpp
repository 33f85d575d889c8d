// Listing a directory of 10,000 long-named files through FindFirst/FindNext over "*.*": cold
// (names and aliases worked out afresh) and warm (the cached listing). Goal: well under 100 ms.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "dos/dos.h"

namespace {

namespace fs = std::filesystem;
constexpr int kFiles = 10'000;
fs::path gDir;

int ListAll() {
  dos::SearchRec rec;
  int n = 0;
  for (int rc = dos::FindFirst("*.*", dos::kAnyFile, rec); rc == 0; rc = dos::FindNext(rec)) ++n;
  return n;
}

void BootOver(const fs::path& dir) {
  dos::MachineConfig cfg;
  cfg.drives = {{'A', dos::Drive{}}, {'C', dos::Drive{dir.string()}}};
  cfg.startHostDir = dir.string();
  dos::Boot(cfg);
}

void BM_ListColdLongNames(benchmark::State& state) {
  BootOver(gDir);
  for (auto _ : state) {
    dos::FlushNameCache();
    benchmark::DoNotOptimize(ListAll());
  }
  state.counters["entries"] = ListAll();
}
BENCHMARK(BM_ListColdLongNames)->Unit(benchmark::kMillisecond);

// The names alone: reading the directory and working out the aliases, no entry examined.
void BM_NamesColdLongNames(benchmark::State& state) {
  BootOver(gDir);
  for (auto _ : state) {
    dos::FlushNameCache();
    dos::SearchRec rec;
    benchmark::DoNotOptimize(dos::FindFirst("NOMATCH.XYZ", dos::kAnyFile, rec));
  }
}
BENCHMARK(BM_NamesColdLongNames)->Unit(benchmark::kMillisecond);

void BM_ListWarmLongNames(benchmark::State& state) {
  BootOver(gDir);
  ListAll();
  for (auto _ : state) benchmark::DoNotOptimize(ListAll());
  state.counters["entries"] = ListAll();
}
BENCHMARK(BM_ListWarmLongNames)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  std::string tmpl = (fs::temp_directory_path() / "torvek-bench-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) return 1;
  gDir = tmpl;
  for (int i = 0; i < kFiles; ++i) {
    std::ofstream(gDir / ("Acoustic Grand Piano Layer " + std::to_string(i) + ".pat")) << "x";
  }
  // An hour old, so the listing cache may trust the directory's time stamp.
  timespec old[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
  utimensat(AT_FDCWD, gDir.c_str(), old, 0);
  // Files changed in the last two seconds are examined in full every time; measure the usual
  // case of a collection that has been there a while.
  sleep(3);

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  dos::Boot(dos::MachineConfig{});
  fs::remove_all(gDir);
  return 0;
}
