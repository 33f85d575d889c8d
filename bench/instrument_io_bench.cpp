// The instrument writers' reading and writing, as the user runs them (the real binary):
// - `bank freepats.cfg --to sf2` against its floor, the patches the config names read once and
//   as many bytes written again (`cat` of them into one file);
// - `bank freepats.cfg --to sfz` against its own floor, the same files (names, sizes, folders)
//   written in one write each after each patch is read once (write_floor); beside it, labelled,
//   the one-file floor and a copy of the files it makes;
//   goals: each bank within 2x of its floor (medians), peak memory at most 1.5x the output;
// - `convert -r --to sf2 -j 1` of the free collection against `cp -r` of it; goal: near it;
// - `convert --to sf2` and `--to sfz` of a patch of 256 MB of 16-bit data (a sparse file)
//   against copying the patch (`cp --sparse=never`); goal: peak memory independent of the patch,
//   a few MB, not a multiple of it.
// Prints the best and the median of nine interleaved repetitions, then the goals.
// TORVEK_BENCH_CONFIG names another bank config; TORVEK_BENCH_BINARY another torvek to measure
// (an older build, for a before and after in one session).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "best_times.h"
#include "child_runs.h"
#include "goals.h"
#include "patchgen.h"

namespace {

namespace fs = std::filesystem;

std::string g_config = "/etc/timidity/freepats.cfg";
std::string g_binary = TORVEK_BINARY;
const fs::path kCollection = "/usr/share/midi/freepats";
constexpr uint32_t kLargeBytes = 256u << 20;
fs::path g_work, g_large, g_manifest;
std::vector<std::string> g_patches;  // every patch the config names, once
bench::RunRecords g_runs;

void Run(benchmark::State& state, const std::string& label, const fs::path& out,
         const std::vector<std::string>& args, bool toStdout = false) {
  bench::TimeRuns(state, g_runs, label, out, args, toStdout);
}

void Floor(benchmark::State& state) {
  std::vector<std::string> args{"cat"};
  args.insert(args.end(), g_patches.begin(), g_patches.end());
  Run(state, "floor", g_work / "floor", args, true);
}

void Bank(benchmark::State& state, const char* kind) {
  const fs::path out = g_work / (std::string("bank.") + kind);
  Run(state, std::string("bank --to ") + kind, out,
      {g_binary, "bank", g_config, "-q", "--to", kind, "-o", out.string()});
}

// The SFZ bank's floor: the patches read once, its files written in one write each.
void SfzFloor(benchmark::State& state) {
  Run(state, "sfz floor", g_work / "sfz-floor",
      {WRITE_FLOOR_BINARY, g_manifest.string(), (g_work / "sfz-floor").string()});
}

// What write_floor reads and writes to stand for the bank made in `made`: every patch, then
// every file of the bank (its size and place), in name order.
bool WriteManifest(const fs::path& made, const fs::path& manifest) {
  std::ofstream m(manifest);
  for (const std::string& p : g_patches) m << "in " << p << "\n";
  std::vector<std::pair<std::string, uintmax_t>> files;
  for (const auto& e : fs::recursive_directory_iterator(made))
    if (e.is_regular_file())
      files.push_back({fs::relative(e.path(), made).string(), e.file_size()});
  std::sort(files.begin(), files.end());
  for (const auto& [rel, size] : files) m << "out " << size << " " << rel << "\n";
  m.close();
  return !files.empty() && m.good();
}

// The SFZ bank's own files copied: as many files and bytes as it writes, read once each.
void CopySfzBank(benchmark::State& state) {
  Run(state, "cp -r the sfz bank", g_work / "sfz-copy",
      {"cp", "-r", (g_work / "sfz-made").string(), (g_work / "sfz-copy").string()});
}

void CopyCollection(benchmark::State& state) {
  Run(state, "cp -r", g_work / "copy",
      {"cp", "-r", kCollection.string(), (g_work / "copy").string()});
}

void ConvertCollection(benchmark::State& state) {
  const fs::path out = g_work / "conv";
  Run(state, "convert -j 1", out,
      {g_binary, "convert", "-q", "-r", "-j", "1", "--to", "sf2", "-o", out.string(),
       kCollection.string()});
}

void CopyLarge(benchmark::State& state) {
  Run(state, "cp large", g_work / "large-copy.pat",
      {"cp", "--sparse=never", g_large.string(), (g_work / "large-copy.pat").string()});
}

void ConvertLarge(benchmark::State& state, const char* kind) {
  const fs::path out = g_work / (std::string("large.") + kind);
  Run(state, std::string("large --to ") + kind, out,
      {g_binary, "convert", "-q", "--to", kind, "-o", out.string(), g_large.string()});
}

// The distinct patch files a config names (its dir lines and the names after the numbers).
std::vector<std::string> PatchesOf(const std::string& config) {
  std::ifstream in(config);
  std::vector<std::string> dirs{fs::path(config).parent_path().string()};
  std::set<std::string> seen;
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line.substr(0, line.find('#')));
    std::string first, second;
    if (!(words >> first >> second)) continue;
    if (first == "dir") {
      dirs.push_back(second);
      continue;
    }
    if (first.find_first_not_of("0123456789") != std::string::npos) continue;
    if (second.size() < 4 || second.substr(second.size() - 4) != ".pat") second += ".pat";
    for (auto d = dirs.rbegin(); d != dirs.rend(); ++d) {
      const fs::path p = fs::path(*d) / second;
      if (fs::is_regular_file(p)) {
        if (seen.insert(p.string()).second) out.push_back(p.string());
        break;
      }
    }
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* c = std::getenv("TORVEK_BENCH_CONFIG")) g_config = c;
  if (const char* b = std::getenv("TORVEK_BENCH_BINARY"); b && *b) g_binary = b;
  g_patches = PatchesOf(g_config);
  if (g_patches.empty() || !fs::exists(kCollection)) {
    std::printf("no patches through %s or no %s: nothing to measure\n", g_config.c_str(),
                kCollection.c_str());
    return 0;
  }
  g_work = fs::temp_directory_path() / ("torvek-instio-" + std::to_string(getpid()));
  fs::create_directories(g_work);
  // One looped 16-bit waveform whose data is a hole in the file.
  patchgen::WaveSpec w;
  w.modes = 0x05;
  w.data.assign(64, 0);
  w.sizeField = kLargeBytes;
  w.loopStart = 1000;
  w.loopEnd = kLargeBytes - 1000;
  patchgen::PatchSpec spec;
  spec.description = "large";
  spec.waves.push_back(w);
  std::vector<uint8_t> head = patchgen::Build(spec);
  head.resize(patchfile::kFirstWaveDataAt);
  g_large = g_work / "large.pat";
  patchgen::WriteFile(g_large.string(), head);
  fs::resize_file(g_large, uintmax_t{patchfile::kFirstWaveDataAt} + kLargeBytes);

  // The SFZ bank once, for the copy of its files.
  long madeKb = 0;
  if (!bench::Spawn(
          {g_binary, "bank", g_config, "-q", "--to", "sfz", "-o", (g_work / "sfz-made").string()},
          madeKb)) {
    std::printf("bank --to sfz of %s failed\n", g_config.c_str());
    return 1;
  }
  g_manifest = g_work / "sfz-floor.manifest";
  if (!WriteManifest(g_work / "sfz-made", g_manifest)) {
    std::printf("cannot write %s\n", g_manifest.c_str());
    return 1;
  }
  auto reg = [](const char* name, auto fn, auto... a) {
    benchmark::RegisterBenchmark(name, fn, a...)->Unit(benchmark::kMillisecond)->Iterations(1);
  };
  reg("floor (cat the patches)", Floor);
  reg("bank --to sf2", Bank, "sf2");
  reg("bank --to sfz", Bank, "sfz");
  reg("sfz floor (its files, one write each)", SfzFloor);
  reg("cp -r the sfz bank", CopySfzBank);
  reg("cp -r", CopyCollection);
  reg("convert -r --to sf2 -j 1", ConvertCollection);
  reg("cp the large patch", CopyLarge);
  reg("large --to sf2", ConvertLarge, "sf2");
  reg("large --to sfz", ConvertLarge, "sfz");
  bench::BestTimes times;
  // Nine rounds: the medians the goals take need more than a few.
  std::vector<char*> args(argv, argv + argc);
  char rounds[] = "--benchmark_repetitions=9";
  args.insert(args.begin() + 1, rounds);
  bench::Run(static_cast<int>(args.size()), args.data(), times, true);
  const char* oneFile = "floor (cat the patches)";
  const char* sfzFloor = "sfz floor (its files, one write each)";
  std::printf("\n%zu patches named by %s\n", g_patches.size(), g_config.c_str());
  std::printf("%-40s %8s %8s   %s\n", "", "best", "median", "ratio of the medians");
  auto line = [&](const char* what, const char* floorName) {
    const double m = times.Median(what), f = floorName ? times.Median(floorName) : 0;
    std::printf("%-40s %6.1f ms %6.1f ms", what, times.Best(what) * 1e3, m * 1e3);
    if (m > 0 && f > 0) std::printf("   %5.2fx %s", m / f, floorName);
    std::printf("\n");
  };
  line(oneFile, nullptr);
  line(sfzFloor, nullptr);
  line("bank --to sf2", oneFile);
  line("bank --to sfz", sfzFloor);
  line("bank --to sfz", oneFile);
  line("bank --to sfz", "cp -r the sfz bank");
  line("convert -r --to sf2 -j 1", "cp -r");
  line("large --to sf2", "cp the large patch");
  line("large --to sfz", "cp the large patch");
  for (const auto& [label, kb] : g_runs.peakKb) {
    const double out = static_cast<double>(g_runs.outBytes[label]) / (1 << 20);
    std::printf("peak memory %-16s %8.1f MiB   output %8.1f MiB   %5.2fx the output\n",
                label.c_str(), static_cast<double>(kb) / 1024.0, out,
                out > 0 ? static_cast<double>(kb) / 1024.0 / out : 0.0);
  }
  std::printf("(the large patch: a few MiB, not its size)\n\n");
  std::vector<bench::Goal> goals;
  bool failed = false;
  auto goal = [&](const std::string& what, double t, double f, double limit) {
    if (t > 0 && f > 0)
      goals.push_back({what, t / f, limit});
    else
      failed = true;
  };
  goal("bank --to sf2 / floor (cat the patches), medians", times.Median("bank --to sf2"),
       times.Median(oneFile), 2.0);
  goal("bank --to sfz / floor (its files, one write each), medians", times.Median("bank --to sfz"),
       times.Median(sfzFloor), 2.0);
  for (const char* kind : {"sf2", "sfz"}) {
    const std::string label = std::string("bank --to ") + kind;
    goal("peak memory of " + label + " / its output",
         static_cast<double>(g_runs.peakKb[label]) * 1024.0,
         static_cast<double>(g_runs.outBytes[label]), 1.5);
  }
  bench::PrintGoals(goals, failed);
  fs::remove_all(g_work);
  return 0;
}
