// Listing a directory of 20,000 long-named patches, warm: ScanDirectory (the directory search,
// the readable names and the list) against `ls -f` of the same directory, in the same run.
// The goal is a scan under 100 ms.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "best_times.h"
#include "console/crt.h"
#include "console/headless.h"
#include "dos/dos.h"
#include "selector/filelist.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr int kPatches = 20000;

fs::path g_dir;

void MakeDirectory() {
  std::string pattern = (fs::temp_directory_path() / "torvek-listing-XXXXXX").string();
  if (!mkdtemp(pattern.data())) std::abort();
  g_dir = pattern;
  for (int i = 0; i < kPatches; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "Grand Piano Layer %05d.pat", i);
    const fs::path p = g_dir / name;
    std::ofstream(p, std::ios::binary).put('G');
    fs::resize_file(p, 4000);
  }
  // Names and stamps younger than the file system's time granularity are read again on every
  // listing; a directory a user lists has been there longer.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
}

void BM_ScanDirectory(benchmark::State& state) {
  dos::MachineConfig cfg;
  cfg.drives['A'] = dos::Drive{};
  cfg.drives['C'] = dos::Drive{g_dir.string()};
  cfg.startHostDir = g_dir.string();
  cfg.args = {(g_dir / "TORVEK").string()};
  dos::Boot(cfg);
  crt::Init(std::make_unique<crt::HeadlessBackend>());
  Selector = {};
  Selector.CurrentDir = dos::GetCurDir();
  CountDrives();
  ScanDirectory();  // the first listing reads the directory and its names
  for (auto _ : state) {
    ScanDirectory();
    benchmark::DoNotOptimize(Selector.LastIndex);
  }
  if (Selector.LastIndex != kPatches + 1 || Selector.FileList[0].LongName.empty())
    state.SkipWithError("not every patch listed with its name");
  crt::Done();
}

void BM_LsF(benchmark::State& state) {
  const std::string dir = g_dir.string();
  for (auto _ : state) {
    pid_t pid = 0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    char* argv[] = {const_cast<char*>("ls"), const_cast<char*>("-f"),
                    const_cast<char*>(dir.c_str()), nullptr};
    if (posix_spawnp(&pid, "ls", &actions, nullptr, argv, environ) != 0) {
      state.SkipWithError("cannot run ls");
      break;
    }
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    waitpid(pid, &status, 0);
  }
}

}  // namespace

int main(int argc, char** argv) {
  MakeDirectory();
  benchmark::RegisterBenchmark("ScanDirectory/20000", BM_ScanDirectory)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark("ls_f/20000", BM_LsF)->Unit(benchmark::kMillisecond)->UseRealTime();
  bench::BestTimes reporter;
  bench::Run(argc, argv, reporter, false);
  fs::remove_all(g_dir);

  const double scan = 1e3 * reporter.times["ScanDirectory/20000"];
  const double ls = 1e3 * reporter.times["ls_f/20000"];
  if (scan <= 0 || ls <= 0) return 0;
  std::printf("\nScanDirectory of %d patches: %.1f ms, %.2fx the time of ls -f (%.1f ms)  %s\n",
              kPatches, scan, scan / ls, ls, scan < 100 ? "(goal: under 100 ms)" : "(over 100 ms)");
  return 0;
}
