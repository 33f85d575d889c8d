#include "host/host.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <malloc.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/random.h>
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
#include <utility>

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
  if (err == kDirMoved) return "its directory was renamed or removed during the run";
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
  OutputDir dir;
  if (const int err = dir.Open(root)) return (root.empty() ? "." : root) + ": " + strerror(err);
  return dir.MakeFolders(rel);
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

namespace {

int MoveAt(int fromDir, const std::string& from, int toDir, const std::string& to, bool replace) {
  if (replace) return renameat(fromDir, from.c_str(), toDir, to.c_str()) == 0 ? 0 : errno;
  if (renameat2(fromDir, from.c_str(), toDir, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without the no-replace rename: a second hard link fails on any existing
  // name just as well.
  if (linkat(fromDir, from.c_str(), toDir, to.c_str(), 0) != 0) return errno;
  unlinkat(fromDir, from.c_str(), 0);
  return 0;
}

int WriteFd(int fd, const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  size_t done = 0;
  while (done < size) {
    const ssize_t n = write(fd, p + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : ENOSPC;
    done += static_cast<size_t>(n);
  }
  return 0;
}

int WriteNewFileAt(int dir, const std::string& path, const std::vector<uint8_t>& bytes) {
  const int fd =
      openat(dir, path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return errno;
  int err = WriteFd(fd, bytes.data(), bytes.size());
  if (close(fd) != 0 && err == 0) err = errno;
  if (err != 0) unlinkat(dir, path.c_str(), 0);
  return err;
}

}  // namespace

int MoveInto(const std::string& from, const std::string& to, bool replace) {
  return MoveAt(AT_FDCWD, from, AT_FDCWD, to, replace);
}

int WriteNewFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  return WriteNewFileAt(AT_FDCWD, path, bytes);
}

namespace {

constexpr std::string_view kStagePrefix = ".torvek-";
// The process that started the run; the worker processes it starts inherit it.
const long g_run = static_cast<long>(getpid());

// The directories held open, as descriptor + 1 (0: a free place): plain values the end-signal
// cleanup can read at any moment.
constexpr size_t kHeldMax = 64;
std::atomic<int> g_held[kHeldMax];

int TakeHeldSlot(int fd) {
  for (size_t i = 0; i < kHeldMax; ++i) {
    int free = 0;
    if (g_held[i].compare_exchange_strong(free, fd + 1)) return static_cast<int>(i);
  }
  return -1;  // still usable; only an end signal does not clean it
}

std::string RandomLetters(size_t count) {
  static constexpr char kLetters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::vector<unsigned char> r(count);
  if (getrandom(r.data(), r.size(), 0) != static_cast<ssize_t>(r.size())) {
    static unsigned counter = 0;
    unsigned seed = static_cast<unsigned>(getpid()) * 2654435761u + ++counter * 40503u;
    for (auto& b : r) b = static_cast<unsigned char>(seed >>= 3);
  }
  std::string s;
  for (unsigned char b : r) s += kLetters[b % (sizeof kLetters - 1)];
  return s;
}

}  // namespace

OutputDir::~OutputDir() {
  Close();
}

OutputDir::OutputDir(OutputDir&& other) noexcept {
  *this = std::move(other);
}

OutputDir& OutputDir::operator=(OutputDir&& other) noexcept {
  if (this == &other) return *this;
  Close();
  fd_ = std::exchange(other.fd_, -1);
  slot_ = std::exchange(other.slot_, -1);
  path_ = std::move(other.path_);
  dev_ = other.dev_;
  ino_ = other.ino_;
  return *this;
}

void OutputDir::Close() {
  if (fd_ < 0) return;
  if (slot_ >= 0) g_held[slot_].store(0);  // before the descriptor can be another file's
  close(fd_);
  fd_ = slot_ = -1;
}

namespace {
int Identify(int fd, uint64_t& dev, uint64_t& ino) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return errno;
  dev = static_cast<uint64_t>(st.st_dev);
  ino = static_cast<uint64_t>(st.st_ino);
  return 0;
}
}  // namespace

int OutputDir::Open(const std::string& path) {
  Close();
  const int fd = open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  if (const int err = Identify(fd, dev_, ino_)) {
    close(fd);
    return err;
  }
  fd_ = fd;
  path_ = path;
  slot_ = TakeHeldSlot(fd);
  return 0;
}

int OutputDir::OpenBelow(const OutputDir& parent, const std::string& rel) {
  Close();
  const int fd = openat(parent.fd_, rel.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno;
  if (const int err = Identify(fd, dev_, ino_)) {
    close(fd);
    return err;
  }
  fd_ = fd;
  path_ = parent.PathOf(rel);
  slot_ = TakeHeldSlot(fd);
  return 0;
}

std::string OutputDir::PathOf(const std::string& rel) const {
  if (path_.empty()) return rel;
  return path_.back() == '/' ? path_ + rel : path_ + "/" + rel;
}

int OutputDir::Check() const {
  if (fd_ < 0) return EBADF;
  struct stat st {};
  if (stat(path_.empty() ? "." : path_.c_str(), &st) != 0)
    return errno == ENOENT || errno == ENOTDIR ? kDirMoved : errno;
  return static_cast<uint64_t>(st.st_dev) == dev_ && static_cast<uint64_t>(st.st_ino) == ino_
             ? 0
             : kDirMoved;
}

std::string OutputDir::MakeFolders(const std::string& rel) const {
  if (const int err = Check()) return path_ + ": " + ErrorText(err);
  std::string sub;
  size_t at = 0;
  while (at < rel.size()) {
    size_t end = rel.find('/', at);
    if (end == std::string::npos) end = rel.size();
    if (end > at) {
      sub += (sub.empty() ? "" : "/") + rel.substr(at, end - at);
      struct stat st {};
      if (fstatat(fd_, sub.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) return PathOf(sub) + ": " + strerror(errno);
        if (mkdirat(fd_, sub.c_str(), 0777) != 0 && errno != EEXIST)
          return PathOf(sub) + ": " + strerror(errno);
        if (fstatat(fd_, sub.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
          return PathOf(sub) + ": " + strerror(errno);
      }
      if (S_ISLNK(st.st_mode))
        return PathOf(sub) + ": a symbolic link; nothing is written through one";
      if (!S_ISDIR(st.st_mode)) return PathOf(sub) + ": " + strerror(ENOTDIR);
    }
    at = end + 1;
  }
  return "";
}

int OutputDir::Remove(const std::string& rel) const {
  return unlinkat(fd_, rel.c_str(), 0) == 0 ? 0 : errno;
}

int OutputDir::Sync() const {
  return fsync(fd_) == 0 ? 0 : errno;
}

bool IsStageName(const std::string& name) {
  return name.rfind(kStagePrefix, 0) == 0;
}

std::string StageName(const std::string& tag) {
  static std::atomic<uint64_t> made{0};
  return std::string(kStagePrefix) + std::to_string(g_run) + "-" + std::to_string(ProcessId()) +
         "-" + (tag.empty() ? std::to_string(++made) : tag) + ".tmp";
}

int Stage(const OutputDir& dir, const std::vector<uint8_t>& bytes, std::string& name,
          const std::string& tag) {
  name = StageName(tag);
  // Nothing new goes into a directory that has been moved away.
  if (const int err = dir.Check()) return err;
  return WriteNewFileAt(dir.Descriptor(), name, bytes);
}

int StageBlocks(const OutputDir& dir, const std::function<int(const WriteBlock& write)>& fill,
                std::string& name) {
  name = StageName();
  if (const int err = dir.Check()) return err;
  const int fd = openat(dir.Descriptor(), name.c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return errno;
  int err = 0;
  try {
    err = fill([fd](const uint8_t* p, size_t n) { return WriteFd(fd, p, n); });
  } catch (...) {
    close(fd);
    unlinkat(dir.Descriptor(), name.c_str(), 0);
    throw;
  }
  if (close(fd) != 0 && err == 0) err = errno;
  if (err != 0) unlinkat(dir.Descriptor(), name.c_str(), 0);
  return err;
}

namespace {
int64_t MtimeNs(const struct stat& st) {
  return int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec;
}
}  // namespace

InputFile::~InputFile() {
  Close();
}

int InputFile::Open(const std::string& path) {
  Close();
  // A FIFO or a device put at the name never blocks the open.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno;
  struct stat st {};
  const int err = fstat(fd, &st) != 0 ? errno : !S_ISREG(st.st_mode) ? EINVAL : 0;
  if (err != 0) {
    close(fd);
    return err;
  }
  fd_ = fd;
  size_ = static_cast<uint64_t>(st.st_size);
  dev_ = static_cast<uint64_t>(st.st_dev);
  ino_ = static_cast<uint64_t>(st.st_ino);
  mtimeNs_ = MtimeNs(st);
  return 0;
}

bool InputFile::Changed() const {
  struct stat st {};
  return fd_ < 0 || fstat(fd_, &st) != 0 || static_cast<uint64_t>(st.st_size) != size_ ||
         MtimeNs(st) != mtimeNs_;
}

void InputFile::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

int InputFile::ReadAt(uint64_t at, uint8_t* buf, size_t n) const {
  if (fd_ < 0) return EBADF;
  size_t done = 0;
  while (done < n) {
    const ssize_t r = pread(fd_, buf + done, n - done, static_cast<off_t>(at + done));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return errno;
    if (r == 0) return EIO;
    done += static_cast<size_t>(r);
  }
  return 0;
}

namespace {
std::function<void()> g_beforePlace;
}  // namespace

void SetBeforePlaceHook(std::function<void()> hook) {
  g_beforePlace = std::move(hook);
}

int Move(const OutputDir& dir, const std::string& name, const std::string& final, bool replace) {
  if (g_beforePlace) g_beforePlace();
  if (const int err = dir.Check()) return err;
  return MoveAt(dir.Descriptor(), name, dir.Descriptor(), final, replace);
}

int Place(const OutputDir& dir, const std::string& name, const std::string& final, bool replace) {
  const int err = Move(dir, name, final, replace);
  if (err != 0) dir.Remove(name);
  return err;
}

int Settle(const OutputDir& dir, const std::string& rel) {
  if (g_beforePlace) g_beforePlace();
  // A directory that cannot be looked up any more says nothing of where the file is.
  if (dir.Check() != kDirMoved) return 0;
  dir.Remove(rel);
  return kDirMoved;
}

StagedFile::~StagedFile() {
  Discard();
}

int StagedFile::Create(const OutputDir& dir, const StageStyle& style) {
  Discard();
  dir_ = &dir;
  prefix_ = style.prefix;
  size_ = 0;
  placed_ = false;
  if (const int err = dir.Check()) return err;
  const mode_t mode = static_cast<mode_t>(style.mode);
  if (style.unnamed) {
    fd_ = openat(dir.Descriptor(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
    if (fd_ >= 0) return 0;
  }
  constexpr int kFlags = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  for (int tries = 0; tries < 100; ++tries) {
    std::string name = prefix_.empty() ? StageName() : prefix_ + RandomLetters(6);
    fd_ = openat(dir.Descriptor(), name.c_str(), kFlags, mode);
    if (fd_ >= 0) {
      name_ = std::move(name);
      return 0;
    }
    if (errno != EEXIST) break;
  }
  return errno;
}

int StagedFile::GiveName() {
  if (!name_.empty()) return 0;
  if (fd_ < 0) return EBADF;
  const std::string self = "/proc/self/fd/" + std::to_string(fd_);
  for (int tries = 0; tries < 100; ++tries) {
    std::string name = prefix_.empty() ? StageName() : prefix_ + RandomLetters(6);
    if (linkat(AT_FDCWD, self.c_str(), dir_->Descriptor(), name.c_str(), AT_SYMLINK_FOLLOW) == 0 ||
        (errno == ENOENT &&
         linkat(fd_, "", dir_->Descriptor(), name.c_str(), AT_EMPTY_PATH) == 0)) {
      name_ = std::move(name);
      return 0;
    }
    if (errno != EEXIST) break;
  }
  return errno;
}

int StagedFile::Write(const void* data, size_t size) {
  if (fd_ < 0) return EBADF;
  const int err = WriteFd(fd_, data, size);
  if (err == 0) size_ += size;
  return err;
}

int StagedFile::Close() {
  if (fd_ < 0) return 0;
  // An unnamed file would be gone with its last descriptor.
  if (const int err = GiveName()) return err;
  const int err = close(fd_) == 0 ? 0 : errno;
  fd_ = -1;
  return err;
}

int StagedFile::Place(const std::string& final, bool replace) {
  if (!dir_ || (fd_ < 0 && name_.empty())) return EBADF;
  int err = GiveName();
  if (err == 0) err = Move(*dir_, name_, final, replace);
  if (err != 0) {
    Discard();
    return err;
  }
  placed_ = true;
  name_.clear();
  if (fd_ >= 0) close(fd_);  // after the move: a lock on it holds until then
  fd_ = -1;
  return 0;
}

void StagedFile::Discard() {
  if (!name_.empty() && !placed_ && dir_) dir_->Remove(name_);
  name_.clear();
  if (fd_ >= 0) close(fd_);  // after the unlink: a lock keeps the name ours until then
  fd_ = -1;
}

namespace {

volatile sig_atomic_t g_guardDir = -1;
char g_guarded[PATH_MAX + 1];
volatile sig_atomic_t g_guarding = 0;

// What an end-signal handler may call only: no allocation, no locks.
size_t PutNumber(char* out, long v) {
  char digits[24];
  size_t n = 0;
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v > 0 && n < sizeof digits);
  for (size_t i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
  return n;
}

// Removes the entries of the directory `fd` whose names begin with `prefix`.
void RemoveNamesIn(int fd, const char* prefix, size_t len) {
  // A description of its own: the held one is shared with the run's other processes.
  const int d = openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (d < 0) return;
  alignas(8) static char buf[32768];
  // Removing while reading may skip entries: again until a pass removes nothing.
  for (int pass = 0; pass < 8; ++pass) {
    bool removed = false;
    lseek(d, 0, SEEK_SET);
    for (;;) {
      const ssize_t n = getdents64(d, buf, sizeof buf);
      if (n <= 0) break;
      // struct linux_dirent64: inode (8), offset (8), record length (2), type (1), name.
      for (ssize_t at = 0; at + 19 < n;) {
        uint16_t reclen;
        memcpy(&reclen, buf + at + 16, sizeof reclen);
        if (reclen == 0) break;
        const char* name = buf + at + 19;
        if (strncmp(name, prefix, len) == 0 && unlinkat(d, name, 0) == 0) removed = true;
        at += reclen;
      }
    }
    if (!removed) break;
  }
  close(d);
}

void OnEndSignal(int sig) {
  if (g_guarding) unlinkat(g_guardDir, g_guarded, 0);
  // The run's staged files; a worker process's own only, since its parent may still place
  // those of the others.
  char prefix[80];
  size_t len = kStagePrefix.size();
  memcpy(prefix, kStagePrefix.data(), len);
  len += PutNumber(prefix + len, g_run);
  prefix[len++] = '-';
  const long self = static_cast<long>(getpid());
  if (self != g_run) {
    len += PutNumber(prefix + len, self);
    prefix[len++] = '-';
  }
  prefix[len] = '\0';
  for (const std::atomic<int>& held : g_held)
    if (const int v = held.load(); v > 0) RemoveNamesIn(v - 1, prefix, len);
  signal(sig, SIG_DFL);
  raise(sig);
}

}  // namespace

void CleanUpOnEndSignals() {
  static bool installed = false;
  if (installed) return;
  struct sigaction sa {};
  sa.sa_handler = &OnEndSignal;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&sa.sa_mask, sig);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
  FailWritesPastSizeLimit();
  installed = true;
}

void GuardFile(const OutputDir& dir, const std::string& rel) {
  CleanUpOnEndSignals();
  g_guarding = 0;
  if (rel.empty() || rel.size() > PATH_MAX) return;
  memcpy(g_guarded, rel.c_str(), rel.size() + 1);
  g_guardDir = dir.Descriptor();
  g_guarding = 1;
}

void Unguard() {
  g_guarding = 0;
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
  return WriteAll(fd, bytes.data(), bytes.size());
}

int WriteAll(int fd, const uint8_t* bytes, size_t n) {
  size_t done = 0;
  while (done < n) {
    const ssize_t w = write(fd, bytes + done, n - done);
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
  // A file's size taken once, as far as the limit allows (and at most a gigabyte ahead of what
  // is read: the size is no promise).
  struct stat st {};
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
    bytes.reserve(static_cast<size_t>(
        std::min({static_cast<uint64_t>(st.st_size), limit, uint64_t{1} << 30})));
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

ReadOnlyFile::~ReadOnlyFile() {
  if (fd_ >= 0) close(fd_);
}

int ReadOnlyFile::Open(const std::string& path) {
  if (fd_ >= 0) close(fd_);
  fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) return errno;
  struct stat st {};
  int err = fstat(fd_, &st) != 0 ? errno : S_ISREG(st.st_mode) ? 0 : ENOTSUP;
  if (err) {
    close(fd_);
    fd_ = -1;
    return err;
  }
  size_ = static_cast<uint64_t>(st.st_size);
  return 0;
}

int ReadOnlyFile::ReadAt(uint64_t at, size_t n, uint8_t* out) const {
  if (fd_ < 0) return EBADF;
  while (n > 0) {
    const ssize_t got = pread(fd_, out, n, static_cast<off_t>(at));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno;
    if (got == 0) return EIO;
    out += got;
    at += static_cast<uint64_t>(got);
    n -= static_cast<size_t>(got);
  }
  return 0;
}

void KeepFreedMemory() {
  // Allocations up to 256 MiB come from the heap, and the heap's top is not trimmed below 1 GiB.
  mallopt(M_MMAP_THRESHOLD, 256 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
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
    const pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0) {
      startErr = errno;
      close(fds[0]);
      close(fds[1]);
      break;
    }
    if (pid == 0) {
      // A worker ends with its parent (its end-signal cleanup then removes what it staged), so
      // that no orphan goes on writing outputs for a run that has ended.
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (getppid() != parent) _exit(1);
      close(fds[0]);
      for (Worker& w : pool) close(w.fd);
      // A pipe its parent no longer reads means the run has ended: the worker ends as the end
      // signal would end it, removing what it staged, instead of dying of SIGPIPE without a word.
      signal(SIGPIPE, SIG_IGN);
      const auto parentGone = [] {
        raise(SIGTERM);
        _exit(1);
      };
      for (;;) {
        const uint64_t i = next->fetch_add(1);
        if (i >= count) break;
        char start[9] = {'S'};
        memcpy(start + 1, &i, 8);
        if (!WriteFrame(fds[1], start, sizeof start)) parentGone();
        const std::string result = work(static_cast<size_t>(i));
        char head[17] = {'R'};
        const uint64_t len = result.size();
        memcpy(head + 1, &i, 8);
        memcpy(head + 9, &len, 8);
        if (!WriteFrame(fds[1], head, sizeof head) ||
            !WriteFrame(fds[1], result.data(), result.size()))
          parentGone();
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
