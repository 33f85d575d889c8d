// Crash-safe replacement of whole host files (the executable with its settings record, the
// user's settings file), and the program's two settings homes.
//
// A store never opens the old file for writing: the new content goes into a file of its own in
// the same directory (the host's staging service, with a name scheme of its own), is synced,
// and is renamed over the old name, so every moment leaves either the old or the new file whole.
// The new content is written into an unnamed file (O_TMPFILE) where the file system has them, so
// a store killed while writing leaves nothing behind; it gets its hidden name (".NAME.XXXXXX")
// only once it is complete, and keeps a lock on it until the rename. A hidden file that nobody
// holds locked is the leftover of a store that died and is removed by the next store.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "dos/dos_internal.h"
#include "host/host.h"
#include "text/codec.h"

namespace dos::detail {
namespace {

constexpr size_t kSuffix = 6;  // the random letters the staging service puts after the prefix

std::string DirOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool IsSuffix(std::string_view s) {
  if (s.size() != kSuffix) return false;
  for (char c : s) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!ok) return false;
  }
  return true;
}

mode_t CurrentUmask() {
  mode_t m = umask(022);
  umask(m);
  return m;
}

// A failure of the host's staging service as a DOS error code.
int FromStaging(int err, int notFound = kFileNotFound) {
  return err == host::kDirMoved ? kPathNotFound : FromErrno(err, notFound);
}

}  // namespace

std::string StoreTempPrefix(const std::string& name) {
  // "." + name + "." + 6 letters must stay a valid file name, also for the longest names.
  constexpr size_t kKeep = NAME_MAX - 2 - kSuffix;
  std::string base = name;
  if (base.size() > kKeep) {
    size_t cut = kKeep;
    while (cut > 0 && codec::IsUtf8Continuation(static_cast<uint8_t>(base[cut]))) --cut;
    base.resize(cut);
  }
  return "." + base + ".";
}

void RemoveStoreLeftovers(const std::string& dir, const std::string& name) {
  const std::string prefix = StoreTempPrefix(name);
  DIR* d = opendir(dir.c_str());
  if (!d) return;
  bool removed = false;
  while (dirent* e = readdir(d)) {
    std::string_view n = e->d_name;
    if (n.size() != prefix.size() + kSuffix || n.substr(0, prefix.size()) != prefix) continue;
    if (!IsSuffix(n.substr(prefix.size()))) continue;
    int fd = openat(dirfd(d), e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    // Only our own regular files, and only when no running store holds them.
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
        flock(fd, LOCK_EX | LOCK_NB) == 0) {
      removed = unlinkat(dirfd(d), e->d_name, 0) == 0 || removed;
    }
    close(fd);
  }
  closedir(d);
  if (removed) InvalidateDir(dir);
}

int StoreHostFile(const std::string& given, const std::vector<uint8_t>& bytes,
                  const StoreOptions& opt) {
  if (bytes.size() > 0xFFFFFFFFu) return kDiskWrite;
  // Through a symbolic link to the file itself, so the link stays a link.
  std::string path = given;
  char real[PATH_MAX];
  struct stat ls {};
  if (lstat(path.c_str(), &ls) == 0 && S_ISLNK(ls.st_mode) && realpath(path.c_str(), real))
    path = real;
  NoteHostSubject(path);
  const std::string dir = DirOf(path);
  const std::string name = NameOf(path);
  struct stat old {};
  bool exists = lstat(path.c_str(), &old) == 0;
  if (!exists && errno != ENOENT) return FromErrno(errno, kPathNotFound);
  if (exists && !S_ISREG(old.st_mode)) return kAccessDenied;
  if (!exists && !opt.mayCreate) return kFileNotFound;
  if (exists && IsReadOnly(path, old.st_mode)) return kAccessDenied;
  const mode_t mode = exists ? (old.st_mode & 07777) : (0666 & ~CurrentUmask());

  RemoveStoreLeftovers(dir, name);
  host::OutputDir held;
  if (const int err = held.Open(dir)) return FromStaging(err, kPathNotFound);
  host::StageStyle style;
  style.unnamed = !S().faults.refuseUnnamed;
  style.prefix = StoreTempPrefix(name);
  style.mode = 0600;
  host::StagedFile copy;
  if (const int err = copy.Create(held, style)) return FromStaging(err, kPathNotFound);
  if (!copy.Name().empty()) InvalidateDir(dir);  // a hidden name from the start, locked at once
  auto fail = [&](int err) {
    copy.Discard();  // the unlink before the close: the lock keeps the name ours until then
    InvalidateDir(dir);
    return err;
  };
  const int fd = copy.Descriptor();
  if (flock(fd, LOCK_EX) != 0) return fail(FromErrno(errno));
  if (fchmod(fd, mode) != 0) return fail(FromErrno(errno));
  if (exists && geteuid() == 0) (void)!fchown(fd, old.st_uid, old.st_gid);
  if (int err = WriteWhole(fd, bytes.data(), static_cast<uint32_t>(bytes.size()))) return fail(err);
  if (opt.stamp) StampFile(fd, opt.time, opt.date);
  if (fsync(fd) != 0) return fail(errno == EIO ? kWriteFault : FromErrno(errno));
  if (const int err = copy.GiveName())
    return fail(err == EEXIST ? kAccessDenied : FromStaging(err, kPathNotFound));
  if (int err = S().faults.failReplaceRename) return fail(err);
  // The lock goes with the descriptor, after the rename; fsync has reported the data's fate.
  if (const int err = copy.Place(name, true)) return fail(FromStaging(err));
  InvalidateDir(dir);
  held.Sync();
  return kOk;
}

int ReadHostFile(const std::string& path, std::vector<uint8_t>& bytes, uint64_t limit) {
  bytes.clear();
  NoteHostSubject(path);
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return FromErrno(errno);
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return kAccessDenied;
  }
  if (static_cast<uint64_t>(st.st_size) > limit) {
    close(fd);
    return kOk;
  }
  uint8_t buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      close(fd);
      return err == EIO ? kReadFault : FromErrno(err);
    }
    if (n == 0) break;
    bytes.insert(bytes.end(), buf, buf + n);
  }
  close(fd);
  return kOk;
}

bool HostFileWritable(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || IsReadOnly(path, st.st_mode))
    return false;
  // The store renames a new copy over the name: that needs the directory, too.
  const std::string dir = DirOf(path);
  struct stat ds {};
  if (stat(dir.c_str(), &ds) != 0) return false;
  if (faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) != 0) return false;
  uid_t me = geteuid();
  if ((ds.st_mode & S_ISVTX) && me != 0 && me != st.st_uid && me != ds.st_uid) return false;
  return true;
}

}  // namespace dos::detail

namespace dos {
using namespace detail;

int ReadProgramFile(std::vector<uint8_t>& bytes) {
  const std::string& path = S().programHostPath;
  if (path.empty()) return kFileNotFound;
  // A planned open fault on the program's DOS path holds for these reads as for Open.
  const FaultPlan& plan = S().faults;
  Resolved r;
  if (!plan.failOpen.empty() && ResolvePath(plan.failOpen, r) == kOk && r.hostPath == path) {
    bytes.clear();
    NoteHostSubject(path);
    return plan.openError;
  }
  return ReadHostFile(path, bytes);
}

bool ProgramFileWritable() {
  const std::string& path = S().programHostPath;
  return !path.empty() && HostFileWritable(path);
}

int StoreProgramFile(const std::vector<uint8_t>& bytes, uint16_t time, uint16_t date) {
  const std::string& path = S().programHostPath;
  if (path.empty()) return kFileNotFound;
  StoreOptions opt;
  opt.stamp = true;
  opt.time = time;
  opt.date = date;
  return StoreHostFile(path, bytes, opt);
}

std::string UserSettingsPath() {
  // As the XDG base directories say: a relative XDG_CONFIG_HOME is ignored.
  std::string base = GetEnv("XDG_CONFIG_HOME");
  if (base.empty() || base[0] != '/') {
    std::string home = GetEnv("HOME");
    if (home.empty() || home[0] != '/') return {};
    base = JoinHost(home, ".config");
  }
  return JoinHost(JoinHost(base, "torvek"), "savedirs");
}

constexpr uint64_t kUserSettingsMax = 4096;

int ReadUserSettings(std::vector<uint8_t>& bytes) {
  bytes.clear();
  std::string path = UserSettingsPath();
  if (path.empty()) return kFileNotFound;
  // The file holds one record; a larger one (a link to some huge file) is no settings file and
  // is not read at all.
  return ReadHostFile(path, bytes, kUserSettingsMax);
}

int StoreUserSettings(const std::vector<uint8_t>& bytes) {
  std::string path = UserSettingsPath();
  if (path.empty()) {
    NoteHostSubject("~/.config/torvek/savedirs");
    return kPathNotFound;
  }
  // The directories a missing home gets, private as the XDG base directories ask.
  std::string dir = DirOf(path);
  for (const std::string& d : {DirOf(dir), dir}) {
    NoteHostSubject(d);
    if (mkdir(d.c_str(), 0700) != 0 && errno != EEXIST) return FromErrno(errno, kPathNotFound);
  }
  StoreOptions opt;
  opt.mayCreate = true;
  return StoreHostFile(path, bytes, opt);
}

}  // namespace dos
