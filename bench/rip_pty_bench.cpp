// The batch rip as a user runs it: the real binary in a pseudo-terminal (80x25), C: mapped to /
// and the save directory nine levels below the root, every patch tagged with SPACE, then "T" and
// "W", timed from the W to the selector's return. Beside it the same rip in process (headless,
// timed from the W's read to the next key's), the floor (each patch read once, each output
// written in one write, into the same directory), the floor with each output made unnamed and
// linked in once written (what keeping a killed run from leaving a partial file costs on the
// medium, as the program's creates do) and `cp -r` of the collection (run directly, not
// through a shell). Collections: the free patch collection's two folders, and 10,000 small
// synthetic patches (1 to 4 waveforms each) in one folder. Media: a tmpfs (/dev/shm) and ext4,
// a file system made for the run in an image on a loop device when we may (root, mkfs.ext4),
// else TORVEK_BENCH_DISK or the temporary directory.
//
// Every job runs once in each round, the jobs of a round in random order, so that a busy moment
// cannot favour one side of a ratio; the report gives each job's best and median and the ratios
// to the floor of the same medium. Goals: the rip of 10,000 patches within 1.5x of its floor,
// the freepats rip through the pty within 1.3x, on both media.
//
// --rounds=N (default 5); --patches=N synthetic patches (default 10,000, at most 32,000, what the
// selector lists); --smoke: one round of 300 synthetic patches, no freepats; fails only when a
// job fails.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "child_runs.h"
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

const fs::path kFreepats = "/usr/share/midi/freepats";
constexpr int kSaveDepth = 9;  // components of the save directory below /

double Since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The DOS path of a host path with C: mapped to /; every component must be a valid 8.3 name.
std::string DosPath(const fs::path& p) {
  std::string out = "C:";
  for (const auto& part : p.relative_path()) out += "\\" + Upper(part.string());
  return out;
}

bool Run(const std::vector<std::string>& args) {
  long peakKb = 0;
  return bench::Spawn(args, peakKb);
}

// --- Collections and media ------------------------------------------------------------------

struct Folder {
  fs::path dir;
  int patches = 0;
  int waves = 0;  // output files one rip makes
};

struct Collection {
  std::string label;
  fs::path root;  // what cp -r copies
  std::vector<Folder> folders;
  double goal = 0;  // the pty rip over the floor, at most
};

bool Scan(Folder& f) {
  for (const auto& e : fs::directory_iterator(f.dir)) {
    if (!bench::IsListedPatch(e)) continue;
    FILE* in = std::fopen(e.path().c_str(), "rb");
    uint8_t b[2] = {};
    const bool ok = in && std::fseek(in, 85, SEEK_SET) == 0 && std::fread(b, 1, 2, in) == 2;
    if (in) std::fclose(in);
    if (!ok) return false;
    ++f.patches;
    f.waves += b[0] | b[1] << 8;
  }
  return f.patches > 0;
}

bool MakeSynthetic(const fs::path& dir, int patches, Folder& f) {
  fs::create_directories(dir);
  f.dir = dir;
  for (int i = 0; i < patches; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "s%06d.pat", i);
    const patchgen::PatchSpec spec = patchgen::SmallPatch(i);
    if (!patchgen::WriteFile((dir / name).string(), patchgen::Build(spec))) return false;
    ++f.patches;
    f.waves += static_cast<int>(spec.waves.size());
  }
  return true;
}

struct Medium {
  std::string label;
  fs::path base;       // where its trees go
  fs::path save;       // eight levels below /: each folder's outputs go in a directory below it
  fs::path mountedAt;  // an ext4 image mounted for the run
  fs::path image;
};

// A fresh directory of an 8.3 name under `parent`.
fs::path MakeBase(const fs::path& parent) {
  std::string tmpl = (parent / "rpXXXXXX").string();
  if (!mkdtemp(tmpl.data())) return {};
  return tmpl;
}

// The save directory: components below `base` up to eight levels below the root.
fs::path SaveUnder(const fs::path& base) {
  fs::path p = base;
  static const char* const kNames[] = {"u", "music", "gus", "rip", "a", "b", "c", "d"};
  int depth =
      static_cast<int>(std::distance(base.relative_path().begin(), base.relative_path().end()));
  for (size_t i = 0; depth < kSaveDepth - 1 && i < std::size(kNames); ++i, ++depth) p /= kNames[i];
  return p;
}

// An ext4 file system for the run: an image in `scratch` (on the disk), on a loop device.
bool MountExt4(Medium& m, const fs::path& scratch) {
  if (geteuid() != 0 || scratch.empty()) return false;
  m.image = scratch / "ext4.img";
  m.mountedAt = scratch / "mnt";
  fs::create_directories(m.mountedAt);
  {
    FILE* img = std::fopen(m.image.c_str(), "wb");
    if (!img) return false;
    const bool sized = ftruncate(fileno(img), 3LL << 30) == 0;
    std::fclose(img);
    if (!sized) return false;
  }
  if (!Run({"mkfs.ext4", "-q", "-F", "-N", "400000", "-E", "lazy_itable_init=0,lazy_journal_init=0",
            m.image.string()}) ||
      !Run({"mount", "-o", "loop", m.image.string(), m.mountedAt.string()})) {
    fs::remove_all(scratch);
    m.mountedAt.clear();
    m.image.clear();
    return false;
  }
  return true;
}

// --- The ways -------------------------------------------------------------------------------

// The executable for a folder's rip: the binary with a settings record whose three directories
// are `dosDir`.
bool BinaryFor(const fs::path& exe, const std::string& dosDir) {
  std::error_code ec;
  fs::copy_file(TORVEK_BINARY, exe, fs::copy_options::overwrite_existing, ec);
  if (ec) return false;
  const std::vector<uint8_t> rec = harness::SettingsRecord(dosDir, dosDir, dosDir);
  FILE* f = std::fopen(exe.c_str(), "ab");
  const bool ok = f && std::fwrite(rec.data(), 1, rec.size(), f) == rec.size();
  if (f) std::fclose(f);
  fs::permissions(exe, fs::perms(0755), ec);
  return ok && !ec;
}

// The terminal side of a pseudo-terminal: what the program writes, searched as it comes.
class Pty {
 public:
  explicit Pty(int fd) : fd_(fd) {}
  // Reads until `text` has come since the last call; false on a timeout or the end.
  bool WaitFor(std::string_view text, double seconds) {
    const Clock::time_point t0 = Clock::now();
    for (;;) {
      const size_t at = seen_.find(text);
      if (at != std::string::npos) {
        seen_.erase(0, at + text.size());
        return true;
      }
      if (seen_.size() > 4096) seen_.erase(0, seen_.size() - text.size());
      const int left = static_cast<int>((seconds - Since(t0)) * 1000);
      if (left <= 0 || !ReadSome(left)) return false;
    }
  }
  // Writes all of `bytes`, reading what the program writes meanwhile (it would block on a full
  // terminal otherwise, and so would we).
  bool Send(std::string_view bytes) {
    while (!bytes.empty()) {
      pollfd p{fd_, POLLIN | POLLOUT, 0};
      if (poll(&p, 1, 10000) <= 0) return false;
      if ((p.revents & POLLIN) && !ReadSome(0)) return false;
      if (p.revents & POLLOUT) {
        const ssize_t n = write(fd_, bytes.data(), std::min<size_t>(bytes.size(), 512));
        if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
        if (n > 0) bytes.remove_prefix(static_cast<size_t>(n));
      }
    }
    return true;
  }
  // Reads until the program closes its side.
  void Drain() {
    while (ReadSome(5000)) seen_.clear();
  }

 private:
  bool ReadSome(int ms) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return false;
    char buf[65536];
    const ssize_t n = read(fd_, buf, sizeof buf);
    if (n <= 0) return false;
    seen_.append(buf, static_cast<size_t>(n));
    return true;
  }
  int fd_;
  std::string seen_;
};

// The rip through the pty: the seconds from the W to the selector's return; < 0 on failure.
double PtyRip(const fs::path& exe, const Folder& f, const fs::path& home, std::string& why) {
  winsize size{};
  size.ws_row = 25;
  size.ws_col = 80;
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, &size);
  if (pid < 0) {
    why = "forkpty failed";
    return -1;
  }
  if (pid == 0) {
    if (chdir(f.dir.c_str()) != 0) _exit(127);
    const std::string homeVar = "HOME=" + home.string();
    const char* path = std::getenv("PATH");
    const std::string pathVar = std::string("PATH=") + (path ? path : "/usr/bin:/bin");
    char* env[] = {const_cast<char*>("TERM=xterm-256color"),
                   const_cast<char*>(homeVar.c_str()),
                   const_cast<char*>(pathVar.c_str()),
                   const_cast<char*>("LANG=C.UTF-8"),
                   const_cast<char*>("ULTRASND=220,1,1,11,5"),
                   const_cast<char*>("SDL_AUDIODRIVER=dummy"),
                   const_cast<char*>("TORVEK_DRIVES=floppies=1;A=;C=/"),
                   nullptr};
    char* argv[] = {const_cast<char*>(exe.c_str()), nullptr};
    execve(exe.c_str(), argv, env);
    _exit(127);
  }
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  Pty pty(master);
  double took = -1;
  // Entry 0 is ".."; each SPACE tags a patch and moves the bar on. After the rip the list is
  // painted again, down to the drives after the last patch.
  if (!pty.WaitFor("Current Dir", 30)) {
    why = "no selector";
  } else if (!pty.Send("\x1b[B" + std::string(static_cast<size_t>(f.patches), ' ') + "t") ||
             !pty.WaitFor("Pick a sample-type", 120)) {
    why = "no kind prompt";
  } else {
    const Clock::time_point t0 = Clock::now();
    if (pty.Send("w") && pty.WaitFor("<DRIVE>", 600)) took = Since(t0);
    if (took < 0) why = "the selector did not return";
  }
  pty.Send("\x1b");
  pty.Drain();
  close(master);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (took >= 0 && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
    why = "the program did not end with 0";
    took = -1;
  }
  return took;
}

// The same rip in process: from the read of the W to the read of the key after it.
double InProcessRip(const fs::path& exe, const Folder& f) {
  dos::MachineConfig config;
  config.drives = {{'A', dos::Drive{}}, {'C', dos::Drive{"/"}}};
  config.floppies = 1;
  config.startHostDir = f.dir.string();
  config.args = {exe.string()};
  config.env["ULTRASND"] = "220,1,1,11,5";
  harness::Keys keys({key::Down});
  keys.Repeat(key::Space, f.patches).Then({"t", "w", key::Esc});
  const size_t w = keys.codes().size() - 2;
  size_t reads = 0;
  Clock::time_point t0, t1;
  harness::Fresh(config, keys.codes(), [&](const crt::ScreenState&) {
    if (reads == w) t0 = Clock::now();
    if (reads == w + 1) t1 = Clock::now();
    ++reads;
  });
  const int code = harness::RunToEnd();
  crt::Done();
  return code == 0 && reads == w + 2 ? std::chrono::duration<double>(t1 - t0).count() : -1;
}

size_t FilesIn(const fs::path& dir) {
  size_t n = 0;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) n += e.is_regular_file();
  return n;
}

// --- Rounds ---------------------------------------------------------------------------------

enum class Way { Pty, InProcess, Floor, UnnamedFloor, CopyR };
const char* const kWayNames[] = {"rip through the pty", "rip in process", "floor", "floor, unnamed",
                                 "cp -r"};

struct Job {
  const Collection* c;
  Medium* m;
  Way way;
  std::vector<double> seconds;
  std::string why;  // the last failure
};

std::string Key(const Collection& c, const Medium& m) {
  return c.label + " on " + m.label;
}

fs::path OutDir(const Medium& m, const Collection& c, const Folder& f) {
  return m.save / (Upper(c.label.substr(0, 4)) + Upper(f.dir.filename().string()).substr(0, 4));
}

// Runs one job once: its time, or < 0 (with `why`).
double RunOnce(Job& j) {
  const Collection& c = *j.c;
  Medium& m = *j.m;
  // Empty output directories, with the file system done with what was removed, untimed.
  for (const Folder& f : c.folders) {
    fs::remove_all(OutDir(m, c, f));
    fs::create_directories(OutDir(m, c, f));
  }
  const fs::path copy = m.base / "COPY";
  fs::remove_all(copy);
  bench::Settle(m.base);
  double total = 0;
  if (j.way == Way::CopyR) {
    const Clock::time_point t0 = Clock::now();
    if (!Run({"cp", "-r", c.root.string(), copy.string()})) {
      j.why = "cp -r failed";
      return -1;
    }
    return Since(t0);
  }
  for (const Folder& f : c.folders) {
    const fs::path out = OutDir(m, c, f);
    const fs::path exe = m.base / ("T" + Upper(out.filename().string()));
    double t = -1;
    if (j.way == Way::Floor || j.way == Way::UnnamedFloor) {
      const Clock::time_point t0 = Clock::now();
      int made = 0;
      if (bench::FloorRip(f.dir, out, made, j.way == Way::UnnamedFloor) && made == f.waves)
        t = Since(t0);
      if (t < 0) j.why = "the floor rip failed";
    } else if (j.way == Way::Pty) {
      t = PtyRip(exe, f, m.base, j.why);
    } else {
      t = InProcessRip(exe, f);
      if (t < 0) j.why = "the program did not end with 0";
    }
    if (t < 0) return -1;
    if (FilesIn(out) != static_cast<size_t>(f.waves)) {
      j.why = "made " + std::to_string(FilesIn(out)) + " files, not " + std::to_string(f.waves);
      return -1;
    }
    total += t;
  }
  return total;
}

double Best(const std::vector<double>& v) {
  return v.empty() ? 0 : *std::min_element(v.begin(), v.end());
}
double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 0, synthetic = 0;
  bool smoke = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--smoke") {
      smoke = true;
    } else if (a.rfind("--rounds=", 0) == 0) {
      rounds = std::max(1, std::atoi(a.c_str() + 9));
    } else if (a.rfind("--patches=", 0) == 0) {
      synthetic = std::clamp(std::atoi(a.c_str() + 10), 1, 32000);
    } else {
      std::fprintf(stderr, "usage: rip_pty_bench [--rounds=N] [--patches=N] [--smoke]\n");
      return 2;
    }
  }
  if (!rounds) rounds = smoke ? 1 : 5;
  if (!synthetic) synthetic = smoke ? 300 : 10000;

  // The trees: the synthetic collection on the tmpfs; each medium's output and copies on it.
  const fs::path shm =
      fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
  const fs::path scratch = MakeBase(shm);
  if (scratch.empty()) {
    std::fprintf(stderr, "rip_pty_bench: no scratch directory in %s\n", shm.c_str());
    return 1;
  }
  std::vector<Collection> collections;
  if (!smoke) {
    Collection fp{"freepats", kFreepats, {}, 1.3};
    for (const char* name : {"Tone_000", "Drum_000"}) {
      Folder f{kFreepats / name};
      if (fs::is_directory(f.dir) && Scan(f)) fp.folders.push_back(f);
    }
    if (fp.folders.size() == 2) {
      collections.push_back(fp);
    } else {
      std::printf("freepats: not installed (scripts/deps.sh test installs it), left out\n");
    }
  }
  {
    Collection s{"synthetic " + std::to_string(synthetic), scratch / "SYN", {}, 1.5};
    Folder f;
    if (!MakeSynthetic(s.root / "PATCHES", synthetic, f)) {
      std::fprintf(stderr, "rip_pty_bench: cannot write the synthetic collection\n");
      return 1;
    }
    s.folders.push_back(f);
    collections.push_back(s);
  }

  std::vector<Medium> media;
  media.push_back({"tmpfs", MakeBase(shm), {}, {}, {}});
  {
    Medium disk{"ext4", {}, {}, {}, {}};
    const char* given = std::getenv("TORVEK_BENCH_DISK");
    if (given && *given) {
      disk.base = MakeBase(given);
    } else if (MountExt4(disk, MakeBase(fs::temp_directory_path()))) {
      disk.base = MakeBase(disk.mountedAt);
    } else {
      disk.base = MakeBase(fs::temp_directory_path());
    }
    disk.label = bench::FsType(disk.base.parent_path());
    media.push_back(disk);
  }
  bool failed = false;
  for (Medium& m : media) {
    if (m.base.empty()) {
      std::fprintf(stderr, "rip_pty_bench: no directory for %s\n", m.label.c_str());
      return 1;
    }
    m.save = SaveUnder(m.base);
    for (const Collection& c : collections)
      for (const Folder& f : c.folders) {
        const fs::path out = OutDir(m, c, f);
        fs::create_directories(out);
        if (!BinaryFor(m.base / ("T" + Upper(out.filename().string())), DosPath(out))) {
          std::fprintf(stderr, "rip_pty_bench: cannot make the binary for %s\n", out.c_str());
          failed = true;
        }
      }
  }

  std::vector<Job> jobs;
  for (const Collection& c : collections)
    for (Medium& m : media)
      for (Way w : {Way::Pty, Way::InProcess, Way::Floor, Way::UnnamedFloor, Way::CopyR})
        jobs.push_back({&c, &m, w, {}, {}});
  std::mt19937 rng(std::random_device{}());
  for (int r = 0; r < rounds && !failed; ++r) {
    std::vector<Job*> order;
    for (Job& j : jobs) order.push_back(&j);
    std::shuffle(order.begin(), order.end(), rng);
    for (Job* j : order) {
      const double t = RunOnce(*j);
      if (t >= 0) j->seconds.push_back(t);
      if (t < 0) {
        std::fprintf(stderr, "%s, %s: %s\n", Key(*j->c, *j->m).c_str(),
                     kWayNames[static_cast<int>(j->way)], j->why.c_str());
        failed = true;
      }
    }
    std::fprintf(stderr, "round %d of %d done\n", r + 1, rounds);
  }

  std::printf("\nrounds: %d; the save directory %d levels below /, C: mapped to /\n", rounds,
              kSaveDepth);
  std::vector<bench::Goal> goals;
  std::vector<std::string> references;
  for (const Collection& c : collections) {
    int patches = 0, waves = 0;
    for (const Folder& f : c.folders) {
      patches += f.patches;
      waves += f.waves;
    }
    for (Medium& m : media) {
      std::printf("%s (%d patches, %d files) on %s (%s):\n", c.label.c_str(), patches, waves,
                  m.label.c_str(), m.base.c_str());
      std::map<Way, Job*> by;
      for (Job& j : jobs)
        if (j.c == &c && j.m == &m) by[j.way] = &j;
      const double floorBest = Best(by[Way::Floor]->seconds);
      const double floorMedian = Median(by[Way::Floor]->seconds);
      for (Way w : {Way::Pty, Way::InProcess, Way::Floor, Way::UnnamedFloor, Way::CopyR}) {
        const std::vector<double>& s = by[w]->seconds;
        if (s.empty()) continue;
        std::printf("  %-20s best %8.1f ms  median %8.1f ms  %6.1f us a file",
                    kWayNames[static_cast<int>(w)], Best(s) * 1e3, Median(s) * 1e3,
                    Median(s) / waves * 1e6);
        if (w != Way::Floor && floorBest > 0)
          std::printf("  %5.2fx the floor (best), %5.2fx (median)", Best(s) / floorBest,
                      Median(s) / floorMedian);
        std::printf("\n");
      }
      auto goal = [&](Way w, const char* what) {
        if (floorMedian > 0 && !by[w]->seconds.empty())
          goals.push_back({Key(c, m) + ": " + what, Median(by[w]->seconds) / floorMedian, c.goal});
      };
      goal(Way::Pty, "pty rip / floor (medians)");
      if (c.label != "freepats") goal(Way::InProcess, "in-process rip / floor (medians)");
      const double unnamedMedian = Median(by[Way::UnnamedFloor]->seconds);
      if (unnamedMedian > 0 && !by[Way::Pty]->seconds.empty()) {
        char line[160];
        std::snprintf(line, sizeof line, "%s: pty rip / unnamed floor (medians) %.2f",
                      Key(c, m).c_str(), Median(by[Way::Pty]->seconds) / unnamedMedian);
        references.push_back(line);
      }
    }
  }
  if (!references.empty()) {
    std::printf("references (the floor whose outputs are unnamed until written, as ours are):\n");
    for (const std::string& r : references) std::printf("  %s\n", r.c_str());
  }
  bench::PrintGoals(goals, failed);

  for (Medium& m : media) {
    std::error_code ec;
    fs::remove_all(m.base, ec);
    if (!m.mountedAt.empty()) {
      Run({"umount", m.mountedAt.string()});
      fs::remove_all(m.image.parent_path(), ec);
    }
  }
  std::error_code ec;
  fs::remove_all(scratch, ec);
  return failed ? 1 : 0;
}
