#include "host/host.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <map>
#include <system_error>

namespace host {

PathInfo Inspect(const std::string& path) {
  PathInfo info;
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) {
    info.err = errno;
    return info;
  }
  info.link = S_ISLNK(st.st_mode);
  if (info.link && stat(path.c_str(), &st) != 0) {
    info.err = errno;
    info.kind = Kind::Other;  // a dangling link
    return info;
  }
  info.kind = S_ISREG(st.st_mode) ? Kind::File : S_ISDIR(st.st_mode) ? Kind::Dir : Kind::Other;
  info.size = static_cast<uint64_t>(st.st_size);
  return info;
}

bool NameExists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

std::string ErrorText(int err) {
  return strerror(err);
}

int ListNames(const std::string& dir, std::vector<std::string>& names) {
  names.clear();
  DIR* d = opendir(dir.c_str());
  if (!d) return errno;
  errno = 0;
  while (dirent* e = readdir(d)) {
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
    errno = 0;
  }
  const int err = errno;
  closedir(d);
  std::sort(names.begin(), names.end());
  return err;
}

int ListEntries(const std::string& dir, std::vector<Entry>& entries) {
  entries.clear();
  DIR* d = opendir(dir.c_str());
  if (!d) return errno;
  // Without search permission every look at an entry fails, and Inspect says how.
  const bool searchable = faccessat(dirfd(d), ".", X_OK, AT_EACCESS) == 0;
  errno = 0;
  while (dirent* e = readdir(d)) {
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) {
      Entry entry{e->d_name};
      const bool shortPath = dir.size() + 1 + entry.name.size() < PATH_MAX - 1;
      if (searchable && shortPath && e->d_type == DT_REG) entry.kind = Kind::File;
      if (searchable && shortPath && e->d_type == DT_DIR) entry.kind = Kind::Dir;
      entries.push_back(std::move(entry));
    }
    errno = 0;
  }
  const int err = errno;
  closedir(d);
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.name < b.name; });
  return err;
}

int MakeDirs(const std::string& dir) {
  if (dir.empty()) return ENOENT;
  struct stat st {};
  if (stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
  const size_t slash = dir.find_last_of('/', dir.size() > 1 ? dir.size() - 2 : 0);
  if (slash != std::string::npos && slash > 0) {
    if (int err = MakeDirs(dir.substr(0, slash))) return err;
  }
  if (mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) return errno;
  return 0;
}

std::string MakeDirsBelow(const std::string& root, const std::string& rel) {
  std::string path = root.empty() ? "." : root;
  size_t at = 0;
  while (at < rel.size()) {
    size_t end = rel.find('/', at);
    if (end == std::string::npos) end = rel.size();
    if (end > at) {
      path += (path.back() == '/' ? "" : "/") + rel.substr(at, end - at);
      struct stat st {};
      if (lstat(path.c_str(), &st) != 0) {
        if (errno != ENOENT) return path + ": " + strerror(errno);
        if (mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) return path + ": " + strerror(errno);
        if (lstat(path.c_str(), &st) != 0) return path + ": " + strerror(errno);
      }
      if (S_ISLNK(st.st_mode)) return path + ": a symbolic link; nothing is written through one";
      if (!S_ISDIR(st.st_mode)) return path + ": " + strerror(ENOTDIR);
    }
    at = end + 1;
  }
  return "";
}

int MakeTempDir(const std::string& parent, const std::string& prefix, std::string& made) {
  std::string templ = parent + "/" + prefix + "XXXXXX";
  if (!mkdtemp(templ.data())) return errno;
  made = templ;
  return 0;
}

int RemoveFile(const std::string& path) {
  return unlink(path.c_str()) == 0 ? 0 : errno;
}

int MoveInto(const std::string& from, const std::string& to, bool replace) {
  if (replace) return rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without the no-replace rename: a second hard link fails on any existing
  // name just as well.
  if (link(from.c_str(), to.c_str()) != 0) return errno;
  unlink(from.c_str());
  return 0;
}

int WriteNewFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return errno;
  size_t done = 0;
  int err = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      err = n < 0 ? errno : ENOSPC;
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (close(fd) != 0 && err == 0) err = errno;
  if (err != 0) unlink(path.c_str());
  return err;
}

namespace {
constexpr std::string_view kStagePrefix = ".torvek-";
}  // namespace

bool IsStageName(const std::string& name) {
  return name.rfind(kStagePrefix, 0) == 0;
}

std::string StageName(const std::string& dir) {
  static std::atomic<uint64_t> made{0};
  const std::string name = std::string(kStagePrefix) + std::to_string(ProcessId()) + "-" +
                           std::to_string(++made) + ".tmp";
  return dir.empty() ? name : dir.back() == '/' ? dir + name : dir + "/" + name;
}

int Stage(const std::string& dir, const std::vector<uint8_t>& bytes, std::string& staged) {
  staged = StageName(dir);
  return WriteNewFile(staged, bytes);
}

int Place(const std::string& staged, const std::string& final, bool replace) {
  const int err = MoveInto(staged, final, replace);
  if (err != 0) unlink(staged.c_str());
  return err;
}

namespace {

char g_guarded[PATH_MAX + 1];
volatile sig_atomic_t g_guarding = 0;

void RemoveGuarded(int sig) {
  if (g_guarding) unlink(g_guarded);
  signal(sig, SIG_DFL);
  raise(sig);
}

}  // namespace

void GuardFile(const std::string& path) {
  static bool installed = false;
  if (!installed) {
    struct sigaction sa {};
    sa.sa_handler = &RemoveGuarded;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
    FailWritesPastSizeLimit();
    installed = true;
  }
  g_guarding = 0;
  if (path.empty() || path.size() > PATH_MAX) return;
  memcpy(g_guarded, path.c_str(), path.size() + 1);
  g_guarding = 1;
}

namespace {
thread_local sigset_t g_heldFrom;  // the mask before the outermost hold
thread_local int g_holds = 0;
}  // namespace

EndSignalsHeld::EndSignalsHeld() {
  if (g_holds++ > 0) return;
  sigset_t ends;
  sigemptyset(&ends);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&ends, sig);
  pthread_sigmask(SIG_BLOCK, &ends, &g_heldFrom);
}

EndSignalsHeld::~EndSignalsHeld() {
  if (--g_holds > 0) return;
  pthread_sigmask(SIG_SETMASK, &g_heldFrom, nullptr);
}

void FailWritesPastSizeLimit() {
  signal(SIGXFSZ, SIG_IGN);
}

std::string RealPath(const std::string& path, int* err) {
  char buf[PATH_MAX];
  if (!realpath(path.c_str(), buf)) {
    if (err) *err = errno;
    return {};
  }
  if (err) *err = 0;
  return buf;
}

bool LocaleIsUtf8() {
  // Read without setlocale, which would change the whole process's behaviour.
  const char* v = nullptr;
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    v = getenv(name);
    if (v && *v) break;
  }
  if (!v || !*v) return false;
  std::string s(v);
  for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s.find("utf-8") != std::string::npos || s.find("utf8") != std::string::npos;
}

bool IsTerminal(int fd) {
  return isatty(fd) == 1;
}

int TerminalColumns(int fd) {
  winsize ws{};
  if (ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 80;
}

void WriteOut(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t w = write(fd, text.data() + done, text.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    done += static_cast<size_t>(w);
  }
}

int WriteAll(int fd, const std::vector<uint8_t>& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t w = write(fd, bytes.data() + done, bytes.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return errno;
    if (w == 0) return EIO;
    done += static_cast<size_t>(w);
  }
  return 0;
}

int ReadWhole(const std::string& path, uint64_t limit, std::vector<uint8_t>& bytes) {
  bytes.clear();
  const int fd = path == "-" ? dup(0) : open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  int err = 0;
  char buf[65536];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      err = errno;
      break;
    }
    if (n == 0) break;
    if (bytes.size() + static_cast<uint64_t>(n) > limit) {
      err = EFBIG;
      break;
    }
    bytes.insert(bytes.end(), buf, buf + n);
  }
  close(fd);
  if (err) bytes.clear();
  return err;
}

unsigned Cores() {
  // The processors this process may run on: a container or taskset may allow fewer than the
  // machine has.
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
    return static_cast<unsigned>(CPU_COUNT(&set));
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<unsigned>(n) : 1u;
}

long ProcessId() {
  return static_cast<long>(getpid());
}

double Seconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

namespace {
std::atomic<int> g_threadFailure{0};
}  // namespace

bool StartThread(std::vector<std::thread>& pool, std::function<void()> body) {
  try {
    pool.emplace_back(std::move(body));
    return true;
  } catch (const std::system_error& e) {
    NoteThreadStartFailure(e.code().value() ? e.code().value() : EAGAIN);
    return false;
  }
}

void NoteThreadStartFailure(int err) {
  int expected = 0;
  g_threadFailure.compare_exchange_strong(expected, err);
}

int ThreadStartFailure() {
  return g_threadFailure.load();
}

namespace {

// Frames on a worker's pipe: 'S' index (it starts on it), 'R' index length bytes (its result).
bool WriteFrame(int fd, const void* p, size_t n) {
  const auto* b = static_cast<const uint8_t*>(p);
  while (n > 0) {
    ssize_t w = write(fd, b, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    b += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

struct Worker {
  pid_t pid = -1;
  int fd = -1;
  std::string buffer;
  bool holding = false;
  uint64_t held = 0;
};

// Takes the complete frames at the front of a worker's buffer.
void TakeFrames(Worker& w, const std::function<void(size_t, std::string&&, bool)>& arrived) {
  for (;;) {
    if (w.buffer.size() < 9) return;
    uint64_t index;
    memcpy(&index, w.buffer.data() + 1, 8);
    if (w.buffer[0] == 'S') {
      w.holding = true;
      w.held = index;
      w.buffer.erase(0, 9);
      continue;
    }
    if (w.buffer.size() < 17) return;
    uint64_t len;
    memcpy(&len, w.buffer.data() + 9, 8);
    if (w.buffer.size() < 17 + len) return;
    std::string result = w.buffer.substr(17, len);
    w.buffer.erase(0, 17 + len);
    w.holding = false;
    arrived(static_cast<size_t>(index), std::move(result), false);
  }
}

}  // namespace

int RunWorkers(size_t count, unsigned workers, const std::function<std::string(size_t)>& work,
               const std::function<void(size_t, std::string&&, bool crashed)>& arrived,
               const std::function<void()>& finish, unsigned* started) {
  if (started) *started = 0;
  if (count == 0) return 0;
  workers = std::max(1u, std::min<unsigned>(workers, static_cast<unsigned>(count)));
  void* shared = mmap(nullptr, sizeof(std::atomic<uint64_t>), PROT_READ | PROT_WRITE,
                      MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared == MAP_FAILED) return errno;
  auto* next = new (shared) std::atomic<uint64_t>(0);

  std::vector<Worker> pool;
  int startErr = 0;
  for (unsigned k = 0; k < workers; ++k) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
      startErr = errno;
      break;
    }
    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
      startErr = errno;
      close(fds[0]);
      close(fds[1]);
      break;
    }
    if (pid == 0) {
      close(fds[0]);
      for (Worker& w : pool) close(w.fd);
      signal(SIGPIPE, SIG_DFL);
      for (;;) {
        const uint64_t i = next->fetch_add(1);
        if (i >= count) break;
        char start[9] = {'S'};
        memcpy(start + 1, &i, 8);
        if (!WriteFrame(fds[1], start, sizeof start)) _exit(1);
        const std::string result = work(static_cast<size_t>(i));
        char head[17] = {'R'};
        const uint64_t len = result.size();
        memcpy(head + 1, &i, 8);
        memcpy(head + 9, &len, 8);
        if (!WriteFrame(fds[1], head, sizeof head) ||
            !WriteFrame(fds[1], result.data(), result.size()))
          _exit(1);
      }
      if (finish) finish();
      _exit(0);
    }
    close(fds[1]);
    Worker w;
    w.pid = pid;
    w.fd = fds[0];
    pool.push_back(std::move(w));
  }
  if (pool.empty()) {
    munmap(shared, sizeof(std::atomic<uint64_t>));
    return startErr ? startErr : EAGAIN;
  }
  // With fewer workers than asked the ones that started share out all the work.
  if (started) *started = static_cast<unsigned>(pool.size());

  size_t open = pool.size();
  std::vector<pollfd> fds;
  while (open > 0) {
    fds.clear();
    for (const Worker& w : pool)
      if (w.fd >= 0) fds.push_back({w.fd, POLLIN, 0});
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (Worker& w : pool) {
      if (w.fd < 0) continue;
      auto it = std::find_if(fds.begin(), fds.end(), [&](const pollfd& p) { return p.fd == w.fd; });
      if (it == fds.end() || it->revents == 0) continue;
      char buf[65536];
      ssize_t n = read(w.fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n > 0) {
        w.buffer.append(buf, static_cast<size_t>(n));
        TakeFrames(w, arrived);
        continue;
      }
      close(w.fd);
      w.fd = -1;
      --open;
      int status = 0;
      while (waitpid(w.pid, &status, 0) < 0 && errno == EINTR) {
      }
      if (w.holding) arrived(static_cast<size_t>(w.held), std::string(), true);
    }
  }
  for (Worker& w : pool) {
    if (w.fd >= 0) {
      close(w.fd);
      int status = 0;
      waitpid(w.pid, &status, 0);
      if (w.holding) arrived(static_cast<size_t>(w.held), std::string(), true);
    }
  }
  munmap(shared, sizeof(std::atomic<uint64_t>));
  return 0;
}

}  // namespace host
