// The work at scale: synthetic collections of 1,000 and 10,000 small patches (and 50,000 with
// TORVEK_SCALE_50K=1 or --scales=), 1 to 4 waveforms each, all of them in one folder for the
// command line and in folders of 200 (what the full screen's list holds) for the batch rip,
// every output in one folder. For each scale it runs the rip (in process, folder after folder,
// as rip_bench does), `convert -j 1`, `convert`, `check -r` and `list --json -r` of the real
// binary, and a plain Python header reader (bench/patch_headers.py), and prints each job's cost
// per file in every fifth of the run and its peak memory (the child's maximum resident set).
// Goals, as ratios of this run: the last fifth within 1.25x of the first; check and list at
// most the Python reader's own time; list --json under 32 MB at 50,000 patches. Beside the rip
// its reference: the floor of each folder after one read of the output folder's names, which
// every run of a program keeping DOS names takes, so that the file system's own growth in a
// folder of 100,000 names shows in the same run.
//
// The fifths of a child's run come from inotify: the opens of the patches (check, list, the
// reader) or the outputs appearing (convert), time-stamped as they happen.
//
// TORVEK_BENCH_DIR: where the collections go (default /dev/shm, else the temporary directory).
// TORVEK_SCALE_BINARY: another torvek to measure (default: the one of this build).
// --smoke: 100 patches, each job once; fails only when a job fails.
// --only=rip,convert,readers: those jobs alone (for a profile of one); "session": the session
// rip alone.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fs_type.h"
#include "goals.h"
#include "harness/harness.h"
#include "patchgen.h"
#include "rip_floor.h"
#include "shell/shell.h"

namespace {

namespace fs = std::filesystem;
namespace key = harness::key;
using Clock = std::chrono::steady_clock;

int g_folderSize = 200;
constexpr double kFlatGoal = 1.25;
constexpr double kListPeakGoalMb = 32;
constexpr int kListPeakScale = 50000;

double Since(Clock::time_point t0, Clock::time_point t) {
  return std::chrono::duration<double>(t - t0).count();
}

// --- The collection ------------------------------------------------------------------------

struct Collection {
  fs::path root;  // the C: drive of the in-process rip
  fs::path in;    // root/IN: the folders F000, F001, ... for the full screen
  fs::path flat;  // root/FLAT: every patch in one folder (links), for the command line
  std::vector<std::string> folders;
  std::vector<int> folderWaves;  // output files of each folder
  int patches = 0;
  int waves = 0;
};

bool Make(const fs::path& root, int patches, Collection& c) {
  c.root = root;
  c.in = root / "IN";
  c.flat = root / "FLAT";
  fs::create_directories(c.flat);
  for (int i = 0; i < patches; ++i) {
    if (i % g_folderSize == 0) {
      char name[16];
      std::snprintf(name, sizeof name, "F%03d", i / g_folderSize);
      c.folders.push_back(name);
      c.folderWaves.push_back(0);
      fs::create_directories(c.in / name);
    }
    // Seven characters: the full screen's output names keep seven and add the waveform's.
    char name[16];
    std::snprintf(name, sizeof name, "s%06d.pat", i);
    const patchgen::PatchSpec spec = patchgen::SmallPatch(i);
    const fs::path file = c.in / c.folders.back() / name;
    if (!patchgen::WriteFile(file.string(), patchgen::Build(spec))) return false;
    std::error_code ec;
    fs::create_hard_link(file, c.flat / name, ec);
    if (ec) return false;
    c.folderWaves.back() += static_cast<int>(spec.waves.size());
    c.waves += static_cast<int>(spec.waves.size());
  }
  c.patches = patches;
  return true;
}

size_t FilesIn(const fs::path& dir) {
  size_t n = 0;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) n += e.is_regular_file();
  return n;
}

// --- Watching a run's files go by ----------------------------------------------------------

// Collects the names that inotify reports in `dirs` (the first event of each name counts), with
// the time each was seen, until Stop.
class Watcher {
 public:
  Watcher(const std::vector<fs::path>& dirs, uint32_t mask, bool (*wanted)(const std::string&)) {
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) {
      ok_ = false;
      return;
    }
    for (const fs::path& d : dirs)
      if (inotify_add_watch(fd_, d.c_str(), mask) < 0) ok_ = false;
    thread_ = std::thread([this, wanted] { Loop(wanted); });
  }
  ~Watcher() { Stop(); }
  // The times, in seconds after `t0`, in the order seen.
  std::vector<double> Stop() {
    if (thread_.joinable()) {
      stop_ = true;
      thread_.join();
    }
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    std::vector<double> out;
    for (const auto& t : times_) out.push_back(Since(t0_, t));
    return out;
  }
  void Start(Clock::time_point t0) { t0_ = t0; }
  bool ok() const { return ok_ && !overflow_; }

 private:
  void Loop(bool (*wanted)(const std::string&)) {
    alignas(inotify_event) char buf[64 * 1024];
    for (;;) {
      pollfd p{fd_, POLLIN, 0};
      const int ready = poll(&p, 1, 20);
      const Clock::time_point now = Clock::now();
      if (ready <= 0) {
        if (stop_) return;
        continue;
      }
      const ssize_t n = read(fd_, buf, sizeof buf);
      for (ssize_t at = 0; n > 0 && at < n;) {
        inotify_event ev;
        std::memcpy(&ev, buf + at, sizeof ev);
        if (ev.mask & IN_Q_OVERFLOW) overflow_ = true;
        if (ev.len > 0 && !(ev.mask & IN_ISDIR)) {
          const std::string name(buf + at + sizeof ev);
          if (wanted(name) && seen_.insert(std::to_string(ev.wd) + "/" + name).second)
            times_.push_back(now);
        }
        at += static_cast<ssize_t>(sizeof ev + ev.len);
      }
    }
  }

  int fd_ = -1;
  bool ok_ = true, overflow_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  Clock::time_point t0_ = Clock::now();
  std::set<std::string> seen_;
  std::vector<Clock::time_point> times_;
};

bool IsPatchName(const std::string& n) {
  return n.size() > 4 && (n.ends_with(".pat") || n.ends_with(".PAT"));
}
bool IsOutputName(const std::string& n) {
  return n.ends_with(".wav") || n.ends_with(".WAV");
}

// --- One job's figures ---------------------------------------------------------------------

struct Figures {
  bool ok = false;
  std::string why;            // when not ok
  double seconds = 0;         // the whole run
  double ownSeconds = 0;      // the Python reader's own time, its start-up left out
  double peakMb = 0;          // the maximum resident set
  std::vector<double> fifth;  // seconds per file in each fifth, when known
  size_t files = 0;           // what the fifths count
};

// Per-file cost in each fifth of the moments `t` (sorted): the time from the end of the fifth
// before (the first moment, for the first fifth) to the end of this one, over its files.
std::vector<double> Fifths(std::vector<double> t) {
  std::sort(t.begin(), t.end());
  if (t.size() < 10) return {};
  std::vector<double> out;
  const size_t n = t.size();
  for (size_t k = 0; k < 5; ++k) {
    const size_t from = k * n / 5, to = (k + 1) * n / 5;
    const size_t base = from == 0 ? 0 : from - 1;
    const size_t files = from == 0 ? to - 1 : to - from;
    out.push_back((t[to - 1] - t[base]) / static_cast<double>(files));
  }
  return out;
}

// Per-file cost in each fifth of in-process steps: each step's seconds and files.
std::vector<double> Fifths(const std::vector<double>& seconds, const std::vector<int>& files) {
  const size_t n = seconds.size();
  if (n < 5) return {};
  std::vector<double> out;
  for (size_t k = 0; k < 5; ++k) {
    double s = 0;
    int f = 0;
    for (size_t i = k * n / 5; i < (k + 1) * n / 5; ++i) {
      s += seconds[i];
      f += files[i];
    }
    out.push_back(f ? s / f : 0);
  }
  return out;
}

std::string ReadText(const fs::path& p) {
  std::string s;
  FILE* f = std::fopen(p.c_str(), "rb");
  if (!f) return s;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) s.append(buf, n);
  std::fclose(f);
  return s;
}

// Starts the readers and converters from a process forked before this one grew: a child's
// peak memory counts the pages of the process it was forked from until it execs (a spawn too,
// whose child shares them), and this process soon holds more than a lean reader does.
class Launcher {
 public:
  // Call first thing in main.
  void Start() {
    int req[2], rep[2];
    if (pipe2(req, O_CLOEXEC) != 0 || pipe2(rep, O_CLOEXEC) != 0) return;
    const pid_t pid = fork();
    if (pid < 0) return;
    if (pid == 0) {
      close(req[1]);
      close(rep[0]);
      Serve(req[0], rep[1]);
      _exit(0);
    }
    close(req[0]);
    close(rep[1]);
    to_ = req[1];
    from_ = rep[0];
  }
  // Runs `args` (standard output to /dev/null, standard error to `errFile`) and waits: false
  // when it could not be started; else its wait status and peak memory in kB.
  bool Run(const std::vector<std::string>& args, const fs::path& errFile, int& status,
           long& peakKb) {
    if (to_ < 0) return false;
    std::string msg;
    for (const std::string& a : args) msg += a + '\0';
    msg += '\0' + errFile.string() + '\0';
    const uint32_t n = static_cast<uint32_t>(msg.size());
    long back[2] = {0, 0};
    return WriteAll(to_, &n, sizeof n) && WriteAll(to_, msg.data(), n) &&
           ReadAll(from_, back, sizeof back) && back[0] >= 0 &&
           (status = static_cast<int>(back[0]), peakKb = back[1], true);
  }

 private:
  // All n bytes through `io` (read or write), across interruptions and short counts.
  template <class Io, class Byte>
  static bool Whole(Io io, int fd, Byte* b, size_t n) {
    while (n > 0) {
      const ssize_t k = io(fd, b, n);
      if (k < 0 && errno == EINTR) continue;
      if (k <= 0) return false;
      b += k;
      n -= static_cast<size_t>(k);
    }
    return true;
  }
  static bool WriteAll(int fd, const void* p, size_t n) {
    return Whole(::write, fd, static_cast<const char*>(p), n);
  }
  static bool ReadAll(int fd, void* p, size_t n) {
    return Whole(::read, fd, static_cast<char*>(p), n);
  }
  static void Serve(int in, int out) {
    for (uint32_t n = 0; ReadAll(in, &n, sizeof n);) {
      std::string msg(n, '\0');
      if (!ReadAll(in, msg.data(), n)) return;
      std::vector<std::string> args;
      size_t at = 0;
      for (size_t end; (end = msg.find('\0', at)) != at && end != std::string::npos; at = end + 1)
        args.push_back(msg.substr(at, end - at));
      const std::string err = msg.substr(at + 1, msg.size() - at - 2);
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      long back[2] = {-1, 0};
      const pid_t pid = args.empty() ? -1 : fork();
      if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (null < 0 || e < 0 || dup2(null, 1) < 0 || dup2(e, 2) < 0) _exit(127);
        execvp(argv[0], argv.data());
        _exit(127);
      }
      int status = 0;
      rusage use{};
      if (pid > 0) {
        while (wait4(pid, &status, 0, &use) < 0 && errno == EINTR) {
        }
        back[0] = status;
        back[1] = use.ru_maxrss;
      }
      if (!WriteAll(out, back, sizeof back)) return;
    }
  }
  int to_ = -1, from_ = -1;
};

Launcher g_launcher;

// Runs `args` with standard output to /dev/null and standard error to `errFile`, watched by
// `watch` (which may be null): its time from the start to its end and its peak memory.
Figures RunChild(const std::vector<std::string>& args, const fs::path& errFile, Watcher* watch) {
  Figures f;
  const Clock::time_point t0 = Clock::now();
  if (watch) watch->Start(t0);
  int status = 0;
  long peakKb = 0;
  if (!g_launcher.Run(args, errFile, status, peakKb)) {
    f.why = args[0] + ": cannot start it";
    if (watch) watch->Stop();
    return f;
  }
  f.seconds = Since(t0, Clock::now());
  f.peakMb = static_cast<double>(peakKb) / 1024.0;
  if (watch) {
    const std::vector<double> t = watch->Stop();
    f.files = t.size();
    if (watch->ok()) f.fifth = Fifths(t);
  }
  // check ends with 1 when it finds errors; the collection has none.
  f.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (!f.ok) f.why = args[0] + " " + args[1] + " failed: " + ReadText(errFile).substr(0, 300);
  return f;
}

// Runs `rip` in a child of its own, so that its peak memory is its own, with C:\OUT empty: the
// child writes the seconds of each folder's rip to the descriptor it is given and returns its
// exit status. The figures of `what`, made of every folder's rip.
template <class RipAll>
Figures RipInChild(const Collection& c, const fs::path& exe, const std::string& what, RipAll rip) {
  Figures f;
  const fs::path out = c.root / "OUT";
  fs::remove_all(out);
  fs::create_directories(out);
  int pipeFds[2];
  if (pipe(pipeFds) != 0) {
    f.why = "pipe failed";
    return f;
  }
  const Clock::time_point t0 = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    close(pipeFds[0]);
    dos::MachineConfig config = harness::MachineOver(c.root, exe);
    config.env["ULTRASND"] = "220,1,1,11,5";
    _exit(rip(config, pipeFds[1]));
  }
  close(pipeFds[1]);
  std::vector<double> seconds;
  for (double s; read(pipeFds[0], &s, sizeof s) == sizeof s;) seconds.push_back(s);
  close(pipeFds[0]);
  int status = 0;
  rusage use{};
  while (wait4(pid, &status, 0, &use) < 0 && errno == EINTR) {
  }
  f.seconds = Since(t0, Clock::now());
  f.peakMb = static_cast<double>(use.ru_maxrss) / 1024.0;
  const size_t made = FilesIn(out);
  f.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && seconds.size() == c.folders.size() &&
         made == static_cast<size_t>(c.waves);
  if (!f.ok) {
    f.why = what + " made " + std::to_string(made) + " of " + std::to_string(c.waves) +
            " files in " + std::to_string(seconds.size()) + " of " +
            std::to_string(c.folders.size()) + " folders";
    return f;
  }
  f.files = made;
  f.fifth = Fifths(seconds, c.folderWaves);
  fs::remove_all(out);
  return f;
}

bool Report(int fd, double seconds) {
  return write(fd, &seconds, sizeof seconds) == sizeof seconds;
}

// The batch rip in process, folder after folder, a fresh start of the program for each.
Figures Rip(const Collection& c, const fs::path& exe) {
  return RipInChild(c, exe, "the rip", [&c](dos::MachineConfig config, int fd) {
    for (const std::string& folder : c.folders) {
      config.startHostDir = (c.in / folder).string();
      // Entry 0 is ".."; each SPACE tags a patch and moves the bar on.
      harness::Keys keys({key::Down});
      keys.Repeat(key::Space, static_cast<int>(FilesIn(c.in / folder))).Then({"t", "w", key::Esc});
      const Clock::time_point s = Clock::now();
      harness::Fresh(config, keys.codes());
      const int code = harness::RunToEnd();
      crt::Done();
      if (code != 0 || !Report(fd, Since(s, Clock::now()))) return 1;
    }
    return 0;
  });
}

// The batch rip of every folder in one session of the full screen, as a user rips a collection
// folder after folder: tag all, T, W, then up to IN and down into the next folder. Each rip is
// timed from its T to the next key asked for, so that the keys that move between folders count
// for none of them. A session reads the output folder's names once; a fresh start (Rip) reads
// them in every run.
Figures RipSession(const Collection& c, const fs::path& exe) {
  // Which keys begin a rip and which one is asked for after it: the script's indices.
  std::vector<size_t> starts, ends;
  harness::Keys keys({});
  size_t count = 0;
  const auto add = [&](std::initializer_list<harness::Keys::Item> items) {
    keys.Then(items);
    for (const harness::Keys::Item& i : items) count += i.codes.size();
  };
  for (size_t k = 0; k < c.folders.size(); ++k) {
    add({key::Down});
    for (size_t n = FilesIn(c.in / c.folders[k]); n > 0; --n) add({key::Space});
    starts.push_back(count);
    add({"t", "w"});
    ends.push_back(count);
    if (k + 1 == c.folders.size()) break;
    // ".." leads to IN with the bar on its ".."; the folders follow it in order.
    add({key::Home, key::Enter});
    for (size_t n = 0; n <= k + 1; ++n) add({key::Down});
    add({key::Enter});
  }
  add({key::Esc});
  return RipInChild(c, exe, "the session's rip", [&](dos::MachineConfig config, int fd) {
    config.startHostDir = (c.in / c.folders[0]).string();
    // Key reads counted by code: an extended key is two reads.
    size_t read = 0, next = 0;
    Clock::time_point began;
    bool broken = false;
    harness::Fresh(config, keys.codes(), [&](const crt::ScreenState&) {
      if (next < starts.size() && read == starts[next]) began = Clock::now();
      if (next < ends.size() && read == ends[next]) {
        if (!Report(fd, Since(began, Clock::now()))) broken = true;
        ++next;
      }
      ++read;
    });
    const int code = harness::RunToEnd();
    crt::Done();
    return code == 0 && !broken ? 0 : 1;
  });
}

// The reference of the rip: what any program that keeps DOS names must do in each run, folder
// after folder: read the names of the output folder once (an existing name of any case is the
// one a new file of that 8.3 name replaces), then the floor of the folder's rip. Its cost per
// file grows as the output folder does, by the file system's own cost of reading it.
Figures RipReference(const Collection& c) {
  Figures f;
  const fs::path out = c.root / "FLOOR";
  fs::remove_all(out);
  fs::create_directories(out);
  std::vector<double> seconds;
  int made = 0;
  const Clock::time_point t0 = Clock::now();
  for (const std::string& folder : c.folders) {
    const Clock::time_point s = Clock::now();
    DIR* d = opendir(out.c_str());
    if (!d) {
      f.why = "cannot read " + out.string();
      return f;
    }
    size_t names = 0;
    while (readdir(d)) ++names;
    closedir(d);
    if (names < static_cast<size_t>(made) || !bench::FloorRip(c.in / folder, out, made)) {
      f.why = "the floor failed in " + folder;
      return f;
    }
    seconds.push_back(Since(s, Clock::now()));
  }
  f.seconds = Since(t0, Clock::now());
  f.ok = made == c.waves;
  if (!f.ok) f.why = "the floor made " + std::to_string(made) + " of " + std::to_string(c.waves);
  f.files = static_cast<size_t>(made);
  f.fifth = Fifths(seconds, c.folderWaves);
  fs::remove_all(out);
  return f;
}

Figures Convert(const Collection& c, const std::string& binary, bool oneJob) {
  const fs::path out = c.root / "CONV";
  fs::remove_all(out);
  fs::create_directories(out);
  std::vector<std::string> args{binary, "convert", "--to", "wav", "-q", "-o", out.string()};
  if (oneJob) args.insert(args.end(), {"-j", "1"});
  args.push_back(c.flat.string());
  Watcher watch({out}, IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE, IsOutputName);
  Figures f = RunChild(args, c.root / "stderr.txt", &watch);
  const size_t made = FilesIn(out);
  if (f.ok && made != static_cast<size_t>(c.waves)) {
    f.ok = false;
    f.why = "convert made " + std::to_string(made) + " of " + std::to_string(c.waves) + " files";
  }
  fs::remove_all(out);
  return f;
}

// A reader of the collection's headers: torvek's check -r or list --json -r, or the script.
Figures Reader(const Collection& c, const std::vector<std::string>& args) {
  std::vector<std::string> all = args;
  all.push_back(c.flat.string());
  Watcher watch({c.flat}, IN_OPEN, IsPatchName);
  Figures f = RunChild(all, c.root / "stderr.txt", &watch);
  if (f.ok && watch.ok() && f.files != static_cast<size_t>(c.patches)) {
    f.ok = false;
    f.why = args[1] + " opened " + std::to_string(f.files) + " of " + std::to_string(c.patches) +
            " patches";
  }
  if (f.ok && args[0] == "python3") {
    int count = 0;
    if (std::sscanf(ReadText(c.root / "stderr.txt").c_str(), "%d %lf", &count, &f.ownSeconds) !=
            2 ||
        count != c.patches) {
      f.ok = false;
      f.why = "the Python reader did not report its count and time";
    }
  }
  return f;
}

// --- The report ----------------------------------------------------------------------------

double Flatness(const Figures& f) {
  return f.fifth.size() == 5 && f.fifth[0] > 0 ? f.fifth[4] / f.fifth[0] : 0;
}

void PrintJob(const char* name, const Figures& f, const char* unit) {
  if (!f.ok) {
    std::printf("  %-15s FAILED: %s\n", name, f.why.c_str());
    return;
  }
  std::printf("  %-15s %8.3f s  %6.1f MB  per %-6s", name, f.seconds, f.peakMb, unit);
  if (f.fifth.size() == 5) {
    for (double s : f.fifth) std::printf(" %7.1f", s * 1e6);
    std::printf(" us   last/first %.2fx", Flatness(f));
  } else {
    std::printf("  (no fifths)");
  }
  if (f.ownSeconds > 0) std::printf("  (own time %.3f s)", f.ownSeconds);
  std::printf("\n");
}

using bench::Goal;

std::string Fixed(double v, const char* format = "%.2f") {
  char buf[32];
  std::snprintf(buf, sizeof buf, format, v);
  return buf;
}

// The best (least total time) of several runs, and their median time.
struct Repeated {
  Figures best;
  double median = 0;
};

double Total(const Figures& f) {
  return f.ownSeconds > 0 ? f.ownSeconds : f.seconds;
}

}  // namespace

int main(int argc, char** argv) {
  g_launcher.Start();
  std::vector<int> scales{1000, 10000};
  const char* big = std::getenv("TORVEK_SCALE_50K");
  if (big && *big && std::string(big) != "0") scales.push_back(50000);
  bool smoke = false;
  int repeats = 3;
  std::string makeOnly;
  std::string only = "rip,convert,readers";
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--smoke") {
      smoke = true;
      scales = {100};
      repeats = 1;
      g_folderSize = 20;
    } else if (a.rfind("--scales=", 0) == 0) {
      scales.clear();
      for (const char* p = a.c_str() + 9; *p;) {
        char* end = nullptr;
        const long n = std::strtol(p, &end, 10);
        if (end == p || n < 10) {
          std::fprintf(stderr, "scale_bench: --scales=N,N,... (each at least 10)\n");
          return 2;
        }
        scales.push_back(static_cast<int>(n));
        p = *end == ',' ? end + 1 : end;
      }
    } else if (a.rfind("--make=", 0) == 0) {
      makeOnly = a.substr(7);
    } else if (a.rfind("--only=", 0) == 0) {
      only = a.substr(7);
    } else if (a.rfind("--repeats=", 0) == 0) {
      repeats = std::max(1, std::atoi(a.c_str() + 10));
    } else {
      std::fprintf(stderr,
                   "usage: scale_bench [--smoke] [--scales=1000,10000,50000] [--repeats=N]\n"
                   "                   [--only=rip,session,convert,readers]\n"
                   "       scale_bench --make=DIR [--scales=N]   (writes the collection only)\n");
      return 2;
    }
  }
  const char* binaryEnv = std::getenv("TORVEK_SCALE_BINARY");
  const std::string binary = binaryEnv && *binaryEnv ? binaryEnv : TORVEK_BINARY;
  const std::string script = TORVEK_SOURCE_DIR "/bench/patch_headers.py";
  const char* baseEnv = std::getenv("TORVEK_BENCH_DIR");
  const fs::path base = baseEnv && *baseEnv            ? fs::path(baseEnv)
                        : fs::is_directory("/dev/shm") ? fs::path("/dev/shm")
                                                       : fs::temp_directory_path();

  std::vector<Goal> goals;
  std::vector<std::string> references;
  bool failed = false;
  for (int scale : scales) {
    std::string pattern = (base / "torvek-scale-XXXXXX").string();
    if (!makeOnly.empty()) {
      Collection c;
      if (!fs::create_directories(makeOnly) || !Make(makeOnly, scale, c)) {
        std::fprintf(stderr, "scale_bench: cannot make the collection in %s\n", makeOnly.c_str());
        return 1;
      }
      return 0;
    }
    if (!mkdtemp(pattern.data())) {
      std::fprintf(stderr, "scale_bench: cannot make a directory in %s\n", base.c_str());
      return 1;
    }
    const fs::path root = pattern;
    Collection c;
    // The executable with its settings record: every kind saved to C:\OUT.
    std::vector<uint8_t> image{'M', 'Z'};
    image.resize(1024, 0);
    const std::vector<uint8_t> rec = harness::SettingsRecord("C:\\OUT", "C:\\OUT", "C:\\OUT");
    image.insert(image.end(), rec.begin(), rec.end());
    const fs::path exe = root / "BIN" / "TORVEK.EXE";
    fs::create_directories(exe.parent_path());
    if (!patchgen::WriteFile(exe.string(), image) || !Make(root, scale, c)) {
      std::fprintf(stderr, "scale_bench: cannot write the collection in %s\n", root.c_str());
      fs::remove_all(root);
      return 1;
    }
    std::printf(
        "%d patches, %d waveforms, in one folder and in %zu of %d; one output folder "
        "(%s, %s)\n",
        c.patches, c.waves, c.folders.size(), g_folderSize, root.c_str(),
        bench::FsType(root).c_str());
    std::fflush(stdout);

    const auto wanted = [&](const char* job) {
      return ("," + only + ",").find("," + std::string(job) + ",") != std::string::npos;
    };
    // A job left out stays `skipped`: no figure, no goal, no failure.
    Figures skipped;
    skipped.ok = true;
    const Figures rip = wanted("rip") ? Rip(c, exe) : skipped;
    const Figures ripSession = wanted("rip") || wanted("session") ? RipSession(c, exe) : skipped;
    const Figures ripReference = wanted("rip") ? RipReference(c) : skipped;
    if (wanted("rip")) {
      PrintJob("rip", rip, "file");
      PrintJob("session rip", ripSession, "file");
      PrintJob("rip reference", ripReference, "file");
      std::printf("  %-15s (the floor, after one read of the output folder per run)\n", "");
    } else if (wanted("session")) {
      PrintJob("session rip", ripSession, "file");
    }
    std::fflush(stdout);
    const Figures convert1 = wanted("convert") ? Convert(c, binary, true) : skipped;
    const Figures convertN = wanted("convert") ? Convert(c, binary, false) : skipped;
    if (wanted("convert")) {
      PrintJob("convert -j 1", convert1, "file");
      PrintJob("convert", convertN, "file");
    }
    std::fflush(stdout);

    // The readers interleaved, so that a busy moment cannot favour one of them.
    const std::vector<std::pair<const char*, std::vector<std::string>>> readers{
        {"check -r", {binary, "check", "-r"}},
        {"list --json -r", {binary, "list", "--json", "-r"}},
        {"python reader", {"python3", script}}};
    std::vector<std::vector<Figures>> runs(readers.size());
    for (int r = 0; r < repeats && wanted("readers"); ++r)
      for (size_t i = 0; i < readers.size(); ++i) runs[i].push_back(Reader(c, readers[i].second));
    std::vector<Repeated> rep(readers.size(), Repeated{skipped, 0});
    for (size_t i = 0; i < readers.size() && wanted("readers"); ++i) {
      std::vector<double> totals;
      rep[i].best = runs[i][0];
      for (const Figures& f : runs[i]) {
        if (!f.ok) {
          rep[i].best = f;
          break;
        }
        totals.push_back(Total(f));
        if (Total(f) < Total(rep[i].best)) rep[i].best = f;
      }
      std::sort(totals.begin(), totals.end());
      if (!totals.empty()) rep[i].median = totals[totals.size() / 2];
      PrintJob(readers[i].first, rep[i].best, "patch");
      if (rep[i].best.ok && repeats > 1)
        std::printf("  %-15s median of %d: %.3f s\n", "", repeats, rep[i].median);
    }

    const std::string at = " at " + std::to_string(scale);
    const std::pair<const char*, const Figures*> all[] = {
        {"rip", &rip},          {"session rip", &ripSession}, {"convert -j 1", &convert1},
        {"convert", &convertN}, {"check -r", &rep[0].best},   {"list --json -r", &rep[1].best}};
    for (const auto& [name, f] : all) {
      if (!f->ok) {
        failed = true;
        continue;
      }
      if (Flatness(*f) > 0)
        goals.push_back({std::string(name) + ": last fifth / first" + at, Flatness(*f), kFlatGoal});
    }
    if (!ripReference.ok) failed = true;
    // Beside the rip's goal, not one of its own: how much of the rip's growth is the file
    // system's, in the same run.
    if (rip.ok && ripReference.ok && Flatness(rip) > 0 && Flatness(ripReference) > 0)
      references.push_back(
          "rip: last fifth / first" + at + " " + Fixed(Flatness(rip)) + "x, " +
          Fixed(1e6 * (rip.fifth[4] - rip.fifth[0]), "%+.1f") + " us per file; the reference's " +
          Fixed(Flatness(ripReference)) + "x, " +
          Fixed(1e6 * (ripReference.fifth[4] - ripReference.fifth[0]), "%+.1f") + " us per file");
    const Figures& py = rep[2].best;
    if (!py.ok) failed = true;
    for (size_t i = 0; i < 2 && py.ok && py.ownSeconds > 0; ++i)
      if (rep[i].best.ok)
        goals.push_back({std::string(readers[i].first) + " / the Python reader" + at,
                         rep[i].best.seconds / py.ownSeconds, 1.0});
    if (rep[1].best.ok && rep[1].best.peakMb > 0 && (scale >= kListPeakScale || smoke))
      goals.push_back(
          {"list --json -r peak / 32 MB" + at, rep[1].best.peakMb / kListPeakGoalMb, 1.0});
    std::printf("\n");
    std::fflush(stdout);
    fs::remove_all(root);
  }

  if (!references.empty()) {
    std::printf(
        "references (the file system's own growth, one read of the output folder per "
        "run):\n");
    for (const std::string& r : references) std::printf("  %s\n", r.c_str());
  }
  bench::PrintGoals(goals, failed);
  // The smoke run in the test suite checks that every job works, not the machine's speed.
  return failed ? 1 : 0;
}
