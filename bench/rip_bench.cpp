// The batch rip of the whole free patch collection (both folders, every patch tagged with SPACE,
// "T" and the kind letter, as a user does it) against `cp -r` of the collection and against a
// plain Python script of the conversion to WAV (bench/rip_wav.py), on a disk and on a tmpfs.
// The program runs in process with a headless screen. Prints the ratios at the end; the goals
// are within 1.25x of cp -r on tmpfs and 1.6x on a disk for every kind, and faster than the
// script. It also times the floor, the least any rip can do, for what the medium alone charges.
// TORVEK_BENCH_DISK names the directory for the disk (default: the temporary directory).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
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
#include "fs_type.h"
#include "harness/harness.h"

namespace {

namespace fs = std::filesystem;
using harness::Keys;
namespace key = harness::key;

const fs::path kCollection = "/usr/share/midi/freepats";
const char* const kFolders[] = {"Tone_000", "Drum_000"};
constexpr uint32_t kListedAbove = 335;  // a patch file must be larger to be listed

struct Folder {
  std::string name;
  int patches = 0;
  int waves = 0;  // output files one rip makes
};
std::vector<Folder> g_folders;
uintmax_t g_bytes = 0;  // the collection's size, every file

bool IsPatch(const fs::directory_entry& e) {
  std::string ext = e.path().extension().string();
  for (char& c : ext) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return e.is_regular_file() && ext == ".PAT" && e.file_size() > kListedAbove;
}

// The waveform count of a patch: 16 bits, little-endian, at offset 85.
int WaveCount(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  uint8_t b[2] = {};
  f.seekg(85);
  f.read(reinterpret_cast<char*>(b), 2);
  if (!f) std::abort();
  return b[0] | b[1] << 8;
}

struct Medium {
  std::string label;
  double goal = 0;  // the rip's time over cp -r's, at most
  std::unique_ptr<harness::Program> program;
  fs::path out;   // the save directories, one per folder below it
  fs::path copy;  // where cp -r copies to
  fs::path py;    // where the script writes
};
std::vector<Medium> g_media;

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The executable with its settings record: all three kinds saved to C:\OUT\<FOLDER>, so the
// aliases of the two folders (025_S~1.PAT is in both) cannot meet.
void PointSaveDirsAt(const Medium& m, const std::string& folder) {
  const std::string dir = "C:\\OUT\\" + Upper(folder);
  std::vector<uint8_t> image{'M', 'Z'};
  image.resize(1024, 0);
  const std::vector<uint8_t> rec = harness::SettingsRecord(dir, dir, dir);
  image.insert(image.end(), rec.begin(), rec.end());
  std::ofstream f(m.program->exe, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
  if (!f) std::abort();
}

// Lets the file system finish with what the last round removed (a journal commit, discards)
// before the next round is timed, so that no job pays for the one before it.
void Settle(const fs::path& dir) {
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    syncfs(fd);
    close(fd);
  }
}

void ClearOutput(const Medium& m) {
  fs::remove_all(m.out);
  for (const Folder& f : g_folders) fs::create_directories(m.out / Upper(f.name));
}

bool RipAll(Medium& m, const char* letter) {
  for (const Folder& f : g_folders) {
    PointSaveDirsAt(m, f.name);
    m.program->config.startHostDir = (kCollection / f.name).string();
    // Entry 0 is ".."; each SPACE tags a patch and moves the bar on.
    Keys keys({key::Down});
    keys.Repeat(key::Space, f.patches).Then({"t", letter, key::Esc});
    const harness::RunResult r = m.program->Run(keys);
    if (r.exitCode != 0 || r.scriptEnded) return false;
  }
  return true;
}

int OutputFiles(const Medium& m) {
  int n = 0;
  for (const auto& e : fs::recursive_directory_iterator(m.out)) n += e.is_regular_file();
  return n;
}

// The output files one rip makes: one per waveform.
int Waves() {
  int n = 0;
  for (const Folder& f : g_folders) n += f.waves;
  return n;
}

// Empty save directories, untimed, with the file system done with what was removed.
void FreshOutput(benchmark::State& state, const Medium& m) {
  state.PauseTiming();
  ClearOutput(m);
  Settle(m.out);
  state.ResumeTiming();
}

void Rip(benchmark::State& state, Medium* m, const char* letter) {
  const int expected = Waves();
  for (auto _ : state) {
    FreshOutput(state, *m);
    if (!RipAll(*m, letter)) {
      state.SkipWithError("the program did not end with 0");
      return;
    }
    state.PauseTiming();
    const int made = OutputFiles(*m);
    state.ResumeTiming();
    if (made != expected) {
      state.SkipWithError(
          ("made " + std::to_string(made) + " files, not " + std::to_string(expected)).c_str());
      return;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * g_bytes));
}

void Copy(benchmark::State& state, Medium* m) {
  const std::string cmd = "cp -r '" + kCollection.string() + "' '" + m->copy.string() + "'";
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(m->copy);
    Settle(m->copy.parent_path());
    state.ResumeTiming();
    if (std::system(cmd.c_str()) != 0) {
      state.SkipWithError("cp failed");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * g_bytes));
}

// The script's own time for the conversion (its interpreter's start-up left out, which only
// makes the yardstick stricter).
void Script(benchmark::State& state, Medium* m) {
  std::string cmd = "python3 '" TORVEK_SOURCE_DIR "/bench/rip_wav.py' '" + m->py.string() + "'";
  int expected = 0;
  for (const Folder& f : g_folders) {
    cmd += " '" + (kCollection / f.name).string() + "'";
    expected += f.waves;
  }
  for (auto _ : state) {
    fs::remove_all(m->py);
    Settle(m->py.parent_path());
    FILE* p = popen(cmd.c_str(), "r");
    int made = 0;
    double seconds = 0;
    const bool read = p && std::fscanf(p, "%d %lf", &made, &seconds) == 2;
    if (!p || pclose(p) != 0 || !read) {
      state.SkipWithError("python3 bench/rip_wav.py failed");
      return;
    }
    if (made != expected) {
      state.SkipWithError("the script made another number of files");
      return;
    }
    state.SetIterationTime(seconds);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * g_bytes));
}

// The least any rip can do: each patch read once, each waveform written as a file of its own in
// one write (a bare 44-byte header before the data, nothing converted), in process. What it
// takes over cp -r is what the medium charges for the rip's many small files, whatever the
// program does.
bool FloorRip(const fs::path& out, int& made) {
  made = 0;
  std::vector<uint8_t> patch, file;
  for (const Folder& f : g_folders) {
    const fs::path dir = out / Upper(f.name);
    for (const auto& e : fs::directory_iterator(kCollection / f.name)) {
      if (!IsPatch(e)) continue;
      const int in = open(e.path().c_str(), O_RDONLY | O_CLOEXEC);
      if (in < 0) return false;
      struct stat st {};
      if (fstat(in, &st) != 0) return false;
      patch.resize(static_cast<size_t>(st.st_size));
      const bool whole = read(in, patch.data(), patch.size()) == static_cast<ssize_t>(patch.size());
      close(in);
      if (!whole || patch.size() < 239) return false;
      const int waves = patch[85] | patch[86] << 8;
      size_t at = 239;  // the first wave header
      for (int w = 0; w < waves && at + 96 <= patch.size(); ++w) {
        const size_t size = patch[at + 8] | patch[at + 9] << 8 | patch[at + 10] << 16 |
                            static_cast<size_t>(patch[at + 11]) << 24;
        const size_t data = at + 96;
        if (data + size > patch.size()) return false;
        file.assign(44, 0);
        file.insert(file.end(), patch.begin() + static_cast<std::ptrdiff_t>(data),
                    patch.begin() + static_cast<std::ptrdiff_t>(data + size));
        const fs::path name = dir / (std::to_string(made) + ".WAV");
        const int o = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (o < 0) return false;
        const bool written =
            write(o, file.data(), file.size()) == static_cast<ssize_t>(file.size());
        if (close(o) != 0 || !written) return false;
        ++made;
        at = data + size;
      }
    }
  }
  return true;
}

void Floor(benchmark::State& state, Medium* m) {
  const int expected = Waves();
  for (auto _ : state) {
    FreshOutput(state, *m);
    int made = 0;
    if (!FloorRip(m->out, made) || made != expected) {
      state.SkipWithError("the floor rip failed");
      return;
    }
  }
}

const std::pair<const char*, const char*> kKinds[] = {{"wav", "w"}, {"raw", "r"}, {"st3", "s"}};

}  // namespace

int main(int argc, char** argv) {
  for (const char* name : kFolders) {
    if (!fs::is_directory(kCollection / name)) {
      std::printf("rip_bench: skipped, no %s (scripts/deps.sh test installs it)\n",
                  (kCollection / name).c_str());
      return 0;
    }
    Folder f{name};
    for (const auto& e : fs::directory_iterator(kCollection / name)) {
      if (!IsPatch(e)) continue;
      ++f.patches;
      f.waves += WaveCount(e.path());
    }
    g_folders.push_back(f);
  }
  for (const auto& e : fs::recursive_directory_iterator(kCollection))
    if (e.is_regular_file()) g_bytes += e.file_size();

  // The harness makes its tree under the temporary directory of the moment.
  const char* oldTmp = std::getenv("TMPDIR");
  const std::string keepTmp = oldTmp ? oldTmp : "";
  std::vector<std::pair<std::string, std::string>> bases;
  if (fs::is_directory("/dev/shm")) bases.push_back({"tmpfs", "/dev/shm"});
  const char* disk = std::getenv("TORVEK_BENCH_DISK");
  bases.push_back({"disk", disk && *disk ? disk : fs::temp_directory_path().string()});
  for (const auto& [label, base] : bases) {
    setenv("TMPDIR", base.c_str(), 1);
    Medium m{label, label == "tmpfs" ? 1.25 : 1.6, std::make_unique<harness::Program>(), {}, {},
             {}};
    m.program->config.drives['D'] = dos::Drive{kCollection.string()};
    m.out = m.program->tree.root() / "OUT";
    m.copy = m.program->tree.root() / "COPY";
    m.py = m.program->tree.root() / "PY";
    g_media.push_back(std::move(m));
  }
  if (oldTmp) {
    setenv("TMPDIR", keepTmp.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }

  for (Medium& m : g_media) {
    auto add = [](const std::string& name, auto fn, bool manual = false) {
      auto* b = benchmark::RegisterBenchmark(name.c_str(), fn)
                    ->Unit(benchmark::kMillisecond)
                    ->MinTime(0.3);
      if (manual) {
        b->UseManualTime();
      } else {
        b->UseRealTime();
      }
    };
    add(m.label + "/cp_r", [p = &m](benchmark::State& s) { Copy(s, p); });
    add(m.label + "/floor", [p = &m](benchmark::State& s) { Floor(s, p); });
    add(
        m.label + "/python_wav", [p = &m](benchmark::State& s) { Script(s, p); }, true);
    for (const auto& [kind, letter] : kKinds) {
      add(m.label + "/rip_" + kind, [p = &m, l = letter](benchmark::State& s) { Rip(s, p, l); });
    }
  }
  bench::BestTimes reporter;
  bench::Run(argc, argv, reporter, true);

  int patches = 0, waves = 0;
  for (const Folder& f : g_folders) {
    patches += f.patches;
    waves += f.waves;
  }
  std::printf("\ncollection: %d patches, %d waveforms, %.1f MB\n", patches, waves,
              static_cast<double>(g_bytes) / 1e6);
  bool ok = true;
  for (const Medium& m : g_media) {
    const double cp = reporter.times[m.label + "/cp_r"];
    const double py = reporter.times[m.label + "/python_wav"];
    if (cp <= 0) continue;
    const fs::path base = m.program->tree.root().parent_path();
    std::printf("%s (%s, %s): cp -r takes %.1f ms", m.label.c_str(), base.c_str(),
                bench::FsType(base).c_str(), cp * 1e3);
    if (py > 0) std::printf(", the Python script %.1f ms (%.2fx cp -r)", py * 1e3, py / cp);
    const double floor = reporter.times[m.label + "/floor"];
    if (floor > 0)
      std::printf(
          ",\n  the floor (each patch read once, each waveform one write) %.1f ms (%.2fx cp -r)",
          floor * 1e3, floor / cp);
    std::printf("\n");
    for (const auto& [kind, letter] : kKinds) {
      const double t = reporter.times[m.label + "/rip_" + std::string(kind)];
      if (t <= 0) continue;
      const bool met = t / cp <= m.goal && (py <= 0 || t < py);
      std::printf(
          "  rip to %s: %.1f ms, %.2fx cp -r, %.2fx the script  (goal: within %.2fx of cp "
          "-r and under the script: %s)\n",
          kind, t * 1e3, t / cp, py > 0 ? t / py : 0.0, m.goal, met ? "met" : "NOT met");
      ok = ok && met;
    }
  }
  std::printf("%s\n", ok ? "every goal met" : "goal not met on every medium (see above)");
  g_media.clear();
  return 0;
}
