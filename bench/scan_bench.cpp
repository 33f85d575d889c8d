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
#include "console/screen_writer.h"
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
  if (Selector.LastIndex != 10001) state.SkipWithError("not every patch is listed");
  crt::Done();
}
BENCHMARK(BM_ScanDirectory10000LongNames)->Unit(benchmark::kMillisecond);

// The directory search alone, for comparison: what the scan costs beyond it.
void BM_SearchAlone10000LongNames(benchmark::State& state) {
  BootOn(LargeDirectory());
  for (auto _ : state) {
    dos::SearchRec rec;
    int n = 0;
    for (int err = dos::FindFirst("*.*", dos::kAnyFile, rec); err == 0 && n < 249;
         err = dos::FindNext(rec)) {
      ++n;
    }
    dos::FindClose(rec);
    benchmark::DoNotOptimize(n);
  }
  crt::Done();
}
BENCHMARK(BM_SearchAlone10000LongNames)->Unit(benchmark::kMillisecond);

// A list of 251 entries on the screen and a terminal writer that has painted it.
struct Terminal {
  crt::StringSink sink;
  crt::ScreenWriter writer{sink};

  Terminal() {
    BootOn(fs::temp_directory_path());
    Selector.FileList.assign(kFileListSize, {});
    for (int i = 0; i < 250; ++i) {
      FileEntry& e = Selector.FileList[static_cast<size_t>(i)];
      char name[16];
      std::snprintf(name, sizeof name, "P%03d.PAT", i);
      e.Name = name;
      e.Size = 100000 + i;
      e.Colour = 3;
      e.DosTime = static_cast<uint32_t>(((14 << 9 | 7 << 5 | 2) << 16) | (1 << 11 | 10 << 5));
    }
    Selector.FileList[250] = FileEntry{"C:", "<DRIVE>", kDriveEntry, 0, 0, 0, 2, ""};
    Selector.LastIndex = 250;
    Selector.CurrentIndex = 0;
    RedrawSelector();
    Send();
  }
  // Bytes sent to bring the terminal up to date with the logical screen.
  size_t Send() {
    sink.data.clear();
    writer.Update(crt::Screen());
    crt::Flush();  // the recorded scrolls are consumed
    return sink.data.size();
  }
};

// Bytes per row of the list window painted onto blank rows: the yardstick for the moves.
double BytesPerRow(Terminal& t) {
  GoHome();
  crt::Window(1, 4, 80, 23);
  crt::ClrScr();
  t.Send();
  DrawPage();
  crt::GotoXY(1, 1);
  DrawCursorRow();
  return static_cast<double>(t.Send()) / 20;
}

// The bar moving inside the page (rows 5 and 6), or on its bottom row where the window scrolls.
void BM_OneRowMoveBytes(benchmark::State& state) {
  const bool scrolling = state.range(0) == 1;
  Terminal t;
  const double perRow = BytesPerRow(t);
  auto place = [&] {
    GoHome();
    for (int i = 0; i < (scrolling ? 19 : 4); ++i) ScrollDown();
    t.Send();
  };
  place();
  size_t bytes = 0, moves = 0;
  bool down = true;
  for (auto _ : state) {
    if (scrolling && Selector.CurrentIndex == Selector.LastIndex) {
      state.PauseTiming();
      place();
      state.ResumeTiming();
    }
    if (scrolling || down) {
      ScrollDown();
    } else {
      ScrollUp();
    }
    down = !down;
    bytes += t.Send();
    ++moves;
  }
  state.counters["bytes_per_move"] = static_cast<double>(bytes) / static_cast<double>(moves);
  state.counters["bytes_per_full_row"] = perRow;
  state.counters["rows_sent"] = static_cast<double>(bytes) / static_cast<double>(moves) / perRow;
  crt::Done();
}
BENCHMARK(BM_OneRowMoveBytes)->Arg(0)->Arg(1)->ArgName("scrolling");

}  // namespace

BENCHMARK_MAIN();
