// Converting one large 16-bit waveform with each writer against copying the patch with cp, and
// the peak memory the writers add. Prints the ratios at the end of the run.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "best_times.h"
#include "common/current_patch.h"
#include "console/headless.h"
#include "dos/dos.h"
#include "export/export.h"
#include "harness/machine.h"
#include "patch/patch.h"
#include "patchgen.h"
#include "selector/filelist.h"
#include "settings/savedirs.h"
#include "shell/shell.h"

namespace {

namespace fs = std::filesystem;

// 3,000 blocks of 16,000 bytes make 48,000,000, so 3 bytes are left over: the last block is short
// and ends in the middle of a 16-bit sample.
constexpr uint32_t kWaveBytes = 48'000'003;  // 3,000 whole blocks and an odd remainder

// One directory tree per medium: a tmpfs shows the cost of the conversion itself, the disk
// adds the file system's cost of writing in 16,000-byte blocks.
struct Medium {
  std::string label;
  // A fresh mkdtemp directory holding BIG.PAT and the OUT directory; main removes it at the end.
  fs::path root;
};
// The tmpfs comes first when there is one, so front(), which the memory runs use, keeps the disk
// out of them if it can.
std::vector<Medium> g_media;

// The patch is written in pieces, so that making it does not raise the peak memory.
void MakePatch(const fs::path& path) {
  patchgen::PatchSpec spec;
  patchgen::WaveSpec w;
  w.modes = patchfile::kWave16Bit | patchfile::kWaveLooped;
  w.sampleRate = 44100;
  w.loopStart = 1000;
  w.loopEnd = kWaveBytes - 1;
  // The header announces the full size although the spec carries no samples; the loop below
  // appends exactly that many bytes.
  w.sizeField = kWaveBytes;
  spec.waves.push_back(w);
  const std::vector<uint8_t> head = patchgen::Build(spec);
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr || std::fwrite(head.data(), 1, head.size(), f) != head.size()) std::abort();
  const std::vector<uint8_t> chunk = patchgen::Sine(1 << 19, 1000, patchfile::kWave16Bit);  // 1 MiB
  // 48,000,003 bytes take 45 whole chunks of 1,048,576 and a last one of 814,083.
  for (uint32_t left = kWaveBytes; left > 0;) {
    const size_t n = std::min<size_t>(left, chunk.size());
    if (std::fwrite(chunk.data(), 1, n, f) != n) std::abort();
    left -= static_cast<uint32_t>(n);
  }
  // Buffered bytes may reach the file only here, so a full disk can show up as late as this call.
  if (std::fclose(f) != 0) std::abort();
}

// The writers take no arguments and work on the program's global state, so this must run before
// any of them. Writer calls it again each time the library enters the benchmark, outside the timed
// loop.
void SetUpProgram(const fs::path& root) {
  crt::Done();
  harness::Fresh(harness::MachineOver(root));
  Settings.SaveDirs = {"C:\\OUT", "C:\\OUT", "C:\\OUT"};
  Selector.FileList[0].Name = "BIG.PAT";
  Selector.CurrentIndex = 0;
  SelectPatch("BIG.PAT");
  // These fields repeat by hand what MakePatch puts in the header; change both together.
  Patch.PatchInfo.WaveSize = kWaveBytes;
  Patch.PatchInfo.LoopStart = 1000;
  Patch.PatchInfo.LoopEnd = kWaveBytes - 1;
  Patch.PatchInfo.SampleRate = 44100;
  Patch.PatchInfo.ModeFlags = patchfile::kWave16Bit | patchfile::kWaveLooped;
  Patch.WaveNumber = 1;
  Patch.WaveDataOffset = patchfile::kFirstWaveDataAt;
}

// A high-water mark for the whole process, in kB on Linux: it never falls, so only growth beyond
// every earlier peak can be seen.
long PeakRssKb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

void RunWriter(void (*writer)()) {
  if (dos::RunProgram(writer) != 0) std::abort();
}

// The time includes starting a shell and the command, which the writers, running in this process,
// do not pay.
void Shell(benchmark::State& state, const std::string& cmd) {
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("command failed");
  }
  // Counts the waveform alone, without the patch header, so that the throughput compares directly
  // with the writers'.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kWaveBytes);
}

void Writer(benchmark::State& state, const fs::path& root, void (*writer)()) {
  SetUpProgram(root);
  for (auto _ : state) RunWriter(writer);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kWaveBytes);
}

const std::pair<const char*, void (*)()> kWriters[] = {{"WriteRawFrom16", WriteRawFrom16},
                                                       {"WriteRawFrom8", WriteRawFrom8},
                                                       {"WriteSt3From16", WriteSt3From16},
                                                       {"WriteSt3From8", WriteSt3From8},
                                                       {"WriteWav", WriteWav}};

void Register(const Medium& m) {
  const std::string src = "'" + (m.root / "BIG.PAT").string() + "'";
  const std::string dst = "'" + (m.root / "OUT" / "COPY.PAT").string() + "'";
  auto add = [](const std::string& name, auto fn) {
    // The library appends the minimum time and "/real_time" to the name; BestTimes cuts both off,
    // which is why main can look up plain names such as "tmpfs/cp".
    benchmark::RegisterBenchmark(name.c_str(), fn)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->MinTime(1.0);
  };
  // The command is moved into the lambda because the benchmark runs after Register has returned
  // and its strings are gone.
  add(m.label + "/cp", [cmd = "cp " + src + " " + dst](benchmark::State& s) { Shell(s, cmd); });
  // The same bytes copied in the writers' block size: what 16,000-byte writes cost here.
  add(m.label + "/dd_bs16000", [cmd = "dd status=none bs=16000 if=" + src +
                                      " of=" + dst](benchmark::State& s) { Shell(s, cmd); });
  for (const auto& [name, fn] : kWriters) {
    add(m.label + "/" + name, [root = m.root, f = fn](benchmark::State& s) { Writer(s, root, f); });
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<fs::path> bases;
  if (fs::is_directory("/dev/shm")) bases.push_back("/dev/shm");
  bases.push_back(fs::temp_directory_path());
  for (const fs::path& base : bases) {
    std::string pattern = (base / "torvek-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return 1;
    Medium m{base == "/dev/shm" ? "tmpfs" : "disk", pattern};
    fs::create_directories(m.root / "OUT");
    MakePatch(m.root / "BIG.PAT");
    g_media.push_back(m);
  }

  // Memory: one conversion of each writer, the peak before and after.
  SetUpProgram(g_media.front().root);
  RunWriter(WriteRawFrom8);  // first touch of the code paths and the buffers
  // Taken before any benchmark runs, since a peak reached there would hide what the writers add.
  const long before = PeakRssKb();
  for (const auto& [name, fn] : kWriters) RunWriter(fn);
  const long growth = PeakRssKb() - before;

  for (const Medium& m : g_media) Register(m);
  bench::BestTimes reporter;
  bench::Run(argc, argv, reporter, false);

  std::printf("\nwaveform: %u bytes of 16-bit samples\n", kWaveBytes);
  bool ok = true;
  for (const Medium& m : g_media) {
    // A benchmark left out by a command line filter reads as 0 here; without cp there is nothing
    // to divide by.
    const double cp = reporter.times[m.label + "/cp"];
    const double dd = reporter.times[m.label + "/dd_bs16000"];
    if (cp <= 0) continue;
    std::printf("%s (%s): dd with 16,000-byte blocks takes %.2fx the time of cp\n", m.label.c_str(),
                m.root.parent_path().c_str(), dd / cp);
    for (const auto& [name, fn] : kWriters) {
      const double t = reporter.times[m.label + "/" + name];
      if (t <= 0) continue;
      // With cp at 20 ms, a writer at 35 ms gives 1.75 and meets the goal, one at 41 ms gives 2.05
      // and misses it. The ratio to dd is printed but not judged.
      const double ratio = t / cp;
      std::printf("  %-16s %.2fx the time of cp, %.2fx that of dd%s\n", name, ratio, t / dd,
                  ratio <= 2.0 ? "" : "  (over the 2x goal)");
      ok = ok && ratio <= 2.0;
    }
  }
  std::printf("peak RSS growth over five conversions of %u bytes: %ld KiB\n", kWaveBytes, growth);
  crt::Done();
  for (const Medium& m : g_media) fs::remove_all(m.root);
  std::printf("%s\n",
              ok ? "all writers within 2x of cp" : "goal not met on every medium (see above)");
  // A missed goal shows only in the printed verdict; the exit status stays 0.
  return 0;
}
