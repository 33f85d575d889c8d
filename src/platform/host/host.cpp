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
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <deque>
#include <map>
#include <mutex>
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

std::string StageName() {
  static std::atomic<uint64_t> made{0};
  return std::string(kStagePrefix) + std::to_string(g_run) + "-" + std::to_string(ProcessId()) +
         "-" + std::to_string(++made) + ".tmp";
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

int Settle(const OutputDir& dir, const std::string& rel) {
  if (g_beforePlace) g_beforePlace();
  // A directory that cannot be looked up any more says nothing of where the file is.
  if (dir.Check() != kDirMoved) return 0;
  dir.Remove(rel);
  return kDirMoved;
}

namespace {

// Whether unnamed files can be given a name later: through /proc/self/fd, which needs no
// privilege (a link by the descriptor itself, AT_EMPTY_PATH, needs CAP_DAC_READ_SEARCH). The
// tests' knob TORVEK_TEST_NAMED_STAGING makes every file system look like one without them.
std::atomic<bool> g_withoutUnnamed{false};

bool UnnamedFilesUsable() {
  static const bool usable =
      getenv("TORVEK_TEST_NAMED_STAGING") == nullptr && access("/proc/self/fd", X_OK) == 0;
  return usable && !g_withoutUnnamed.load(std::memory_order_relaxed);
}

}  // namespace

int LinkUnnamed(int fd, int dir, const std::string& name) {
  // By the descriptor itself where the process may (it takes CAP_DAC_READ_SEARCH): a third of
  // the cost of the look-up through /proc, which works for everyone. A refusal is ENOENT, and
  // is remembered.
  static std::atomic<bool> byDescriptor{true};
  if (byDescriptor.load(std::memory_order_relaxed)) {
    if (linkat(fd, "", dir, name.c_str(), AT_EMPTY_PATH) == 0) return 0;
    if (errno != ENOENT) return errno;
    byDescriptor = false;
  }
  char self[40];
  snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
  return linkat(AT_FDCWD, self, dir, name.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

int CreateUnnamed(int dir, unsigned mode) {
  if (!UnnamedFilesUsable()) {
    errno = EOPNOTSUPP;
    return -1;
  }
  return openat(dir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, static_cast<mode_t>(mode));
}

namespace {

// Raises the soft limit of open descriptors to the hard one, once: a patch's or a bank's files
// are held open until they are placed together.
bool RaiseDescriptorLimit() {
  static std::atomic<bool> raised{false};
  if (raised.exchange(true)) return false;
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur >= lim.rlim_max) return false;
  lim.rlim_cur = lim.rlim_max;
  return setrlimit(RLIMIT_NOFILE, &lim) == 0;
}

// The unnamed files whose writing has ended, which hold a descriptor each until placed.
std::mutex g_finishedLock;
std::vector<StagedFile*> g_finished;
long g_finishedBy = 0;  // the process they belong to: a forked worker starts with none

}  // namespace

void StageAsWithoutUnnamedFiles(bool without) {
  g_withoutUnnamed = without;
}

bool StagedFile::NameFinished() {
  // Under the lock: a file's owner takes it off the list before it places or drops it.
  const std::lock_guard<std::mutex> lock(g_finishedLock);
  if (g_finishedBy != ProcessId()) g_finished.clear();
  for (StagedFile* f : g_finished) {
    f->listed_ = false;
    // Its late error is told when it is placed.
    if (const int err = f->NameNow()) f->lateErr_ = err;
    if (f->fd_ >= 0 && close(f->fd_) != 0 && f->lateErr_ == 0) f->lateErr_ = errno;
    f->fd_ = -1;
  }
  const bool any = !g_finished.empty();
  g_finished.clear();
  return any;
}

void StagedFile::List() {
  const std::lock_guard<std::mutex> lock(g_finishedLock);
  if (g_finishedBy != ProcessId()) {
    g_finished.clear();
    g_finishedBy = ProcessId();
  }
  if (!listed_) g_finished.push_back(this);
  listed_ = true;
}

void StagedFile::Unlist() {
  const std::lock_guard<std::mutex> lock(g_finishedLock);
  if (!listed_) return;
  if (g_finishedBy == ProcessId()) std::erase(g_finished, this);
  listed_ = false;
}

StagedFile::~StagedFile() {
  Discard();
}

int StagedFile::Create(const OutputDir& dir, const StageStyle& style) {
  Discard();
  dir_ = &dir;
  prefix_ = style.prefix;
  size_ = 0;
  lateErr_ = 0;
  placed_ = false;
  if (const int err = dir.Check()) return err;
  const mode_t mode = static_cast<mode_t>(style.mode);
  // Short of descriptors: a higher limit, then the finished files named and closed.
  const auto opened = [](int fd) {
    return fd >= 0 || errno != EMFILE || !(RaiseDescriptorLimit() || NameFinished());
  };
  if (style.unnamed && UnnamedFilesUsable()) {
    do fd_ = CreateUnnamed(dir.Descriptor(), mode);
    while (!opened(fd_));
    if (fd_ >= 0) return 0;
    // A file system without them (some FUSE and network ones), or a kernel without them.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return errno;
  }
  constexpr int kFlags = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  for (int tries = 0; tries < 100; ++tries) {
    std::string name = prefix_.empty() ? StageName() : prefix_ + RandomLetters(6);
    do fd_ = openat(dir.Descriptor(), name.c_str(), kFlags, mode);
    while (!opened(fd_));
    if (fd_ >= 0) {
      name_ = std::move(name);
      return 0;
    }
    if (errno != EEXIST) break;
  }
  return errno;
}

int StagedFile::NameNow() {
  if (!name_.empty()) return 0;
  if (fd_ < 0) return EBADF;
  for (int tries = 0; tries < 100; ++tries) {
    std::string name = prefix_.empty() ? StageName() : prefix_ + RandomLetters(6);
    const int err = LinkUnnamed(fd_, dir_->Descriptor(), name);
    if (err == 0) {
      name_ = std::move(name);
      return 0;
    }
    if (err != EEXIST) return err;
  }
  return EEXIST;
}

int StagedFile::GiveName() {
  Unlist();
  return NameNow();
}

int StagedFile::Write(const void* data, size_t size) {
  if (fd_ < 0) return EBADF;
  const int err = WriteFd(fd_, data, size);
  if (err == 0) size_ += size;
  return err;
}

int StagedFile::Close() {
  if (fd_ < 0) return lateErr_;
  if (name_.empty()) {
    List();
    return 0;
  }
  const int err = close(fd_) == 0 ? 0 : errno;
  fd_ = -1;
  return err;
}

int StagedFile::Place(const std::string& final, bool replace) {
  if (!dir_) return EBADF;
  return PlaceIn(*dir_, final, replace, false);
}

int StagedFile::Place(const OutputDir& into, const std::string& final, bool replace) {
  return PlaceIn(into, final, replace, false);
}

int StagedFile::TryPlace(const std::string& final, bool replace) {
  if (!dir_) return EBADF;
  return PlaceIn(*dir_, final, replace, true);
}

int StagedFile::PlaceIn(const OutputDir& into, const std::string& final, bool replace, bool keep) {
  Unlist();
  if (!dir_ || (fd_ < 0 && name_.empty())) return EBADF;
  int err = lateErr_;
  if (err == 0 && g_beforePlace) g_beforePlace();
  if (err == 0) err = dir_->Check();
  if (err == 0 && &into != dir_) err = into.Check();
  const int from = dir_->Descriptor(), to = into.Descriptor();
  if (err == 0 && name_.empty()) {
    // No moment at which a name shows part of it, or nothing of ours at all.
    err = LinkUnnamed(fd_, to, final);
    if (err == EEXIST && replace) {
      err = NameNow();
      if (err == 0) err = MoveAt(from, name_, to, final, true);
    } else if (err == 0) {
      placed_ = true;
    }
  } else if (err == 0) {
    err = MoveAt(from, name_, to, final, replace);
  }
  if (err != 0) {
    if (keep && !placed_ && (fd_ >= 0 || !name_.empty())) {
      if (fd_ >= 0 && name_.empty()) List();
    } else {
      Discard();
    }
    return err;
  }
  placed_ = true;
  name_.clear();
  if (fd_ >= 0) close(fd_);  // after the move: a lock on it holds until then
  fd_ = -1;
  return 0;
}

void StagedFile::Discard() {
  Unlist();
  if (!name_.empty() && !placed_ && dir_) dir_->Remove(name_);
  name_.clear();
  if (fd_ >= 0) close(fd_);  // after the unlink: a lock keeps the name ours until then
  fd_ = -1;
}

namespace {
// The files handed on with the result in hand: in a worker, those work(i) handed on, sent with
// its result; in the one taking the result, those that came with it (-1 once taken over).
std::vector<int> g_handedOn;
constexpr char kHandedMark = '#';
}  // namespace

std::string StagedFile::HandOn() {
  Unlist();
  if (lateErr_ != 0 || (fd_ < 0 && name_.empty())) {
    errno = lateErr_ != 0 ? lateErr_ : EBADF;
    return "";
  }
  placed_ = true;  // the taker's to place or drop now
  if (!name_.empty()) {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    return std::exchange(name_, std::string());
  }
  g_handedOn.push_back(std::exchange(fd_, -1));
  return kHandedMark + std::to_string(g_handedOn.size() - 1);
}

int StagedFile::TakeOver(const OutputDir& dir, const std::string& token) {
  Discard();
  dir_ = &dir;
  prefix_.clear();
  size_ = 0;
  lateErr_ = 0;
  placed_ = false;
  if (token.empty()) return EBADF;
  if (token[0] != kHandedMark) {
    name_ = token;
  } else {
    const size_t k = static_cast<size_t>(strtoul(token.c_str() + 1, nullptr, 10));
    if (k >= g_handedOn.size() || g_handedOn[k] < 0) return EBADF;
    fd_ = std::exchange(g_handedOn[k], -1);
    List();
  }
  struct stat st {};
  if (fd_ >= 0 ? fstat(fd_, &st) == 0 : fstatat(dir.Descriptor(), name_.c_str(), &st, 0) == 0)
    size_ = static_cast<uint64_t>(st.st_size);
  return 0;
}

void DropHandedOn() {
  for (const int fd : g_handedOn)
    if (fd >= 0) close(fd);
  g_handedOn.clear();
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

// 'F' count: the next `count` descriptors that came over the socket are files the result that
// follows hands on; they travel with this frame, at most this many at once.
constexpr size_t kFilesPerFrame = 250;

// Sends the files handed on with the result in hand, and closes them here. false when the
// parent is gone.
bool SendHandedOn(int fd) {
  bool sent = true;
  for (size_t at = 0; at < g_handedOn.size() && sent; at += kFilesPerFrame) {
    const size_t n = std::min(kFilesPerFrame, g_handedOn.size() - at);
    char frame[9] = {'F'};
    const uint64_t count = n;
    memcpy(frame + 1, &count, 8);
    iovec iov{frame, sizeof frame};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kFilesPerFrame)] = {};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = CMSG_SPACE(sizeof(int) * n);
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int) * n);
    memcpy(CMSG_DATA(c), g_handedOn.data() + at, sizeof(int) * n);
    ssize_t w;
    do w = sendmsg(fd, &msg, 0);
    while (w < 0 && errno == EINTR);
    // The descriptors went with the first byte; the rest of the frame follows as it can.
    sent = w > 0 && (static_cast<size_t>(w) == sizeof frame ||
                     WriteFrame(fd, frame + w, sizeof frame - static_cast<size_t>(w)));
  }
  DropHandedOn();
  return sent;
}

struct Worker {
  pid_t pid = -1;
  int fd = -1;
  std::string buffer;
  bool holding = false;
  uint64_t held = 0;
  std::deque<int> received;  // descriptors come in, not yet claimed by an 'F' frame
  std::vector<int> pending;  // those of the result to come
};

void CloseAll(Worker& w) {
  for (const int fd : w.received) close(fd);
  for (const int fd : w.pending)
    if (fd >= 0) close(fd);
  w.received.clear();
  w.pending.clear();
}

// Reads what a worker sent, the descriptors that came with it included: the byte count, 0 at
// the end, or -1 with errno.
ssize_t ReadWorker(Worker& w, char* buf, size_t size) {
  iovec iov{buf, size};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kFilesPerFrame)];
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  const ssize_t n = recvmsg(w.fd, &msg, MSG_CMSG_CLOEXEC);
  if (n < 0) return n;
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (size_t k = 0; k < count; ++k) {
      int fd;
      memcpy(&fd, CMSG_DATA(c) + k * sizeof(int), sizeof fd);
      w.received.push_back(fd);
    }
  }
  return n;
}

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
    if (w.buffer[0] == 'F') {
      // Those that did not come (the descriptors ran short here) cannot be taken over.
      for (uint64_t k = 0; k < index; ++k) {
        w.pending.push_back(w.received.empty() ? -1 : w.received.front());
        if (!w.received.empty()) w.received.pop_front();
      }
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
    g_handedOn = std::move(w.pending);
    w.pending.clear();
    arrived(static_cast<size_t>(index), std::move(result), false);
    DropHandedOn();
  }
}

}  // namespace

int RunWorkers(size_t count, unsigned workers, const std::function<std::string(size_t)>& work,
               const std::function<void(size_t, std::string&&, bool crashed)>& arrived,
               const std::function<void()>& finish, unsigned* started) {
  if (started) *started = 0;
  if (count == 0) return 0;
  // The files the workers hand on are held open here until they are placed.
  RaiseDescriptorLimit();
  workers = std::max(1u, std::min<unsigned>(workers, static_cast<unsigned>(count)));
  void* shared = mmap(nullptr, sizeof(std::atomic<uint64_t>), PROT_READ | PROT_WRITE,
                      MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared == MAP_FAILED) return errno;
  auto* next = new (shared) std::atomic<uint64_t>(0);

  std::vector<Worker> pool;
  int startErr = 0;
  for (unsigned k = 0; k < workers; ++k) {
    int fds[2];
    // A socket rather than a pipe: the files a result hands on travel with it.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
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
      for (Worker& w : pool) {
        close(w.fd);
        CloseAll(w);
      }
      DropHandedOn();  // the parent's, not this worker's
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
        if (!SendHandedOn(fds[1])) parentGone();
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
      ssize_t n = ReadWorker(w, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n > 0) {
        w.buffer.append(buf, static_cast<size_t>(n));
        TakeFrames(w, arrived);
        continue;
      }
      close(w.fd);
      CloseAll(w);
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
      CloseAll(w);
      int status = 0;
      waitpid(w.pid, &status, 0);
      if (w.holding) arrived(static_cast<size_t>(w.held), std::string(), true);
    }
  }
  munmap(shared, sizeof(std::atomic<uint64_t>));
  return 0;
}

}  // namespace host
