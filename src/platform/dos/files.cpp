// File handles, their reads and writes, date and time stamps, and the replacement write.
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <map>

#include "dos/dos_internal.h"

namespace dos::detail {

// The packed DOS time, 4 bytes little-endian: time word, then date word.
const char* const kTimeXattr = "user.torvek.dostime";

namespace {

constexpr Handle kFirstHandle = 5;  // 0-4 belong to the standard devices
constexpr size_t kMaxHandles = 32;

struct OpenFile {
  int fd = -1;
  bool writable = false;
  std::string hostPath;
  std::string hostDir;
  bool stampCleared = false;  // the stored stamp has been dropped by a write on this handle
  bool stampSet = false;      // SetFTime ran after the last write
  uint16_t time = 0, date = 0;
};

std::vector<OpenFile>& Table() {
  static std::vector<OpenFile> table;
  return table;
}

// Stamps whose words could not go into an extended attribute, kept for this run so that a
// listing after the close still shows them; `mtime` tells whether the file has changed since.
struct KeptStamp {
  uint32_t packed;
  timespec mtime;
};
std::map<std::pair<dev_t, ino_t>, KeptStamp>& KeptStamps() {
  static std::map<std::pair<dev_t, ino_t>, KeptStamp> kept;
  return kept;
}

OpenFile* Find(Handle h) {
  auto& t = Table();
  if (h < kFirstHandle || static_cast<size_t>(h - kFirstHandle) >= t.size()) return nullptr;
  OpenFile& f = t[static_cast<size_t>(h - kFirstHandle)];
  if (f.fd >= 0) NoteHostSubject(f.hostPath);
  return f.fd >= 0 ? &f : nullptr;
}

int AddHandle(OpenFile f, Handle& h) {
  auto& t = Table();
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i].fd < 0) {
      t[i] = std::move(f);
      h = kFirstHandle + static_cast<Handle>(i);
      return kOk;
    }
  }
  if (t.size() >= kMaxHandles) {
    close(f.fd);
    return kTooManyOpenFiles;
  }
  t.push_back(std::move(f));
  h = kFirstHandle + static_cast<Handle>(t.size() - 1);
  return kOk;
}

std::array<uint8_t, 4> StampBytes(uint16_t time, uint16_t date) {
  return {static_cast<uint8_t>(time & 0xFF), static_cast<uint8_t>(time >> 8),
          static_cast<uint8_t>(date & 0xFF), static_cast<uint8_t>(date >> 8)};
}

uint32_t StampFromBytes(const uint8_t* b) {
  return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
         static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
}

bool ToTimespec(uint16_t time, uint16_t date, timespec& ts) {
  if (!IsValidDateTime(time, date)) return false;
  DateTime dt = UnpackDateTime(static_cast<uint32_t>(date) << 16 | time);
  tm t{};
  t.tm_year = dt.year - 1900;
  t.tm_mon = dt.month - 1;
  t.tm_mday = dt.day;
  t.tm_hour = dt.hour;
  t.tm_min = dt.minute;
  t.tm_sec = dt.second;
  t.tm_isdst = -1;
  time_t v = mktime(&t);
  if (v == static_cast<time_t>(-1)) return false;
  ts.tv_sec = v;
  ts.tv_nsec = 0;
  return true;
}

// Puts the words on an open file: exact in the attribute, as the mtime where they are a real
// date and time. Returns 0 when either part worked.
int ApplyStamp(int fd, uint16_t time, uint16_t date) {
  auto bytes = StampBytes(time, date);
  bool stored = false;
  int xattrErr = ENOTSUP;
  if (!S().faults.refuseXattrs) {
    stored = fsetxattr(fd, kTimeXattr, bytes.data(), bytes.size(), 0) == 0;
    xattrErr = errno;
  }
  bool timed = false;
  timespec ts{};
  if (ToTimespec(time, date, ts)) {
    timespec times[2] = {{0, UTIME_OMIT}, ts};
    timed = futimens(fd, times) == 0;
  }
  struct stat st {};
  if (fstat(fd, &st) == 0) {
    auto key = std::make_pair(st.st_dev, st.st_ino);
    if (stored)
      KeptStamps().erase(key);
    else
      KeptStamps()[key] = {static_cast<uint32_t>(date) << 16 | time, st.st_mtim};
    if (!stored) return kOk;
  }
  if (stored || timed) return kOk;
  return FromErrno(xattrErr);
}

void DropStamp(OpenFile& f) {
  f.stampSet = false;
  if (f.stampCleared) return;
  f.stampCleared = true;
  if (fremovexattr(f.fd, kTimeXattr) == 0) InvalidateDir(f.hostDir);
  struct stat st {};
  if (fstat(f.fd, &st) == 0) KeptStamps().erase({st.st_dev, st.st_ino});
}

bool NextWriteFails(uint32_t n) {
  FaultPlan& p = S().faults;
  bool fail = false;
  if (p.failWriteAfter >= 0) {
    if (p.failWriteAfter == 0) {
      fail = true;
      p.failWriteAfter = -1;
    } else {
      --p.failWriteAfter;
    }
  }
  if (p.failWriteOfSize >= 0 && static_cast<int64_t>(n) == p.failWriteOfSize) fail = true;
  return fail;
}

// Writes all of buf; 0, 101 for a full disk, or another DOS error.
int WriteAll(int fd, const uint8_t* buf, uint32_t n) {
  if (NextWriteFails(n)) {
    const FaultPlan& p = S().faults;
    if (p.writeShort && n > 1) (void)!write(fd, buf, n / 2);
    return p.writeError;
  }
  uint32_t done = 0;
  while (done < n) {
    ssize_t w = write(fd, buf + done, n - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      if (errno == EIO) return kWriteFault;
      return FromErrno(errno);
    }
    if (w == 0) return kDiskWrite;
    done += static_cast<uint32_t>(w);
  }
  return kOk;
}

bool SamePath(std::string_view planned, const Resolved& target) {
  if (planned.empty()) return false;
  Resolved r;
  if (ResolvePath(planned, r) != kOk) return false;
  return !r.hostPath.empty() && r.hostPath == target.hostPath;
}

int OpenExisting(std::string_view path, bool write, Handle& h) {
  h = kNoHandle;
  Resolved r;
  if (int err = ResolvePath(path, r)) return err;
  if (!r.exists) return r.lastDos.empty() && r.last.size() ? kPathNotFound : kFileNotFound;
  if (r.entry.kind != Kind::File) return kAccessDenied;
  if (SamePath(S().faults.failOpen, r)) return S().faults.openError;
  struct stat st {};
  if (stat(r.hostPath.c_str(), &st) != 0) return FromErrno(errno);
  if (!S_ISREG(st.st_mode)) return kAccessDenied;
  if (write && IsReadOnly(r.hostPath, st.st_mode)) return kAccessDenied;
  int fd = open(r.hostPath.c_str(), (write ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return FromErrno(errno);
  OpenFile f;
  f.fd = fd;
  f.writable = write;
  f.hostPath = r.hostPath;
  f.hostDir = r.hostDir;
  return AddHandle(std::move(f), h);
}

}  // namespace

int WriteWhole(int fd, const uint8_t* buf, uint32_t n) {
  return WriteAll(fd, buf, n);
}
int StampFile(int fd, uint16_t time, uint16_t date) {
  return ApplyStamp(fd, time, date);
}

int FromErrno(int err, int notFound) {
  switch (err) {
    case 0:
      return kOk;
    case ENOENT:
      return notFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return kPathNotFound;
    case EMFILE:
    case ENFILE:
      return kTooManyOpenFiles;
    case EBADF:
      return kInvalidHandle;
    case ENOMEM:
      return kInsufficientMemory;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return kDiskWrite;
    case EXDEV:
      return kNotSameDevice;
    case ENXIO:
    case ENODEV:
    case ENOMEDIUM:
      return kNotReady;
    default:  // EACCES, EPERM, EROFS, ETXTBSY, EISDIR, EEXIST, EBUSY, ...
      return kAccessDenied;
  }
}

uint32_t PackTimespec(const timespec& ts) {
  tm t{};
  time_t v = ts.tv_sec;
  if (!localtime_r(&v, &t)) return PackDateTime(1980, 1, 1, 0, 0, 0);
  int year = t.tm_year + 1900;
  if (year < 1980) return PackDateTime(1980, 1, 1, 0, 0, 0);
  if (year > 2107) return PackDateTime(2107, 12, 31, 23, 59, 58);
  return PackDateTime(year, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
}

bool ReadStoredTime(const std::string& hostPath, uint32_t& packed) {
  uint8_t b[4];
  if (getxattr(hostPath.c_str(), kTimeXattr, b, sizeof b) == 4) {
    packed = StampFromBytes(b);
    return true;
  }
  auto& kept = KeptStamps();
  if (kept.empty()) return false;
  struct stat st {};
  if (stat(hostPath.c_str(), &st) != 0) return false;
  auto it = kept.find({st.st_dev, st.st_ino});
  if (it == kept.end()) return false;
  if (it->second.mtime.tv_sec != st.st_mtim.tv_sec ||
      it->second.mtime.tv_nsec != st.st_mtim.tv_nsec)
    return false;
  packed = it->second.packed;
  return true;
}

bool IsReadOnly(const std::string& hostPath, mode_t mode) {
  return (mode & 0222) == 0 || faccessat(AT_FDCWD, hostPath.c_str(), W_OK, AT_EACCESS) != 0;
}

void CloseAllFiles() {
  for (OpenFile& f : Table())
    if (f.fd >= 0) close(f.fd);
  Table().clear();
}

void ResetFiles() {
  CloseAllFiles();
  KeptStamps().clear();
}

}  // namespace dos::detail

namespace dos {
using namespace detail;

void PlanFaults(const FaultPlan& plan) {
  S().faults = plan;
}
FaultPlan& Faults() {
  return S().faults;
}

int Open(std::string_view path, Handle& h) {
  return OpenExisting(path, true, h);
}
int OpenRead(std::string_view path, Handle& h) {
  return OpenExisting(path, false, h);
}

int Create(std::string_view path, Handle& h) {
  h = kNoHandle;
  Resolved r;
  if (int err = ResolvePath(path, r)) return err;
  if (r.last.empty()) return kPathNotFound;
  if (SamePath(S().faults.failCreate, r)) return S().faults.createError;
  int fd = -1;
  if (r.exists) {
    if (r.entry.kind != Kind::File) return kAccessDenied;
    struct stat st {};
    if (stat(r.hostPath.c_str(), &st) != 0) return FromErrno(errno);
    if (!S_ISREG(st.st_mode) || IsReadOnly(r.hostPath, st.st_mode)) return kAccessDenied;
    fd = open(r.hostPath.c_str(), O_RDWR | O_TRUNC | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return FromErrno(errno);
    if (fremovexattr(fd, kTimeXattr) == 0) InvalidateDir(r.hostDir);
  } else {
    if (r.lastDos.empty()) return kPathNotFound;
    fd = open(r.hostPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) return FromErrno(errno, kPathNotFound);
    NoteCreated(r.hostDir, Cp437ToHost(r.lastDos), r.lastDos);
  }
  OpenFile f;
  f.fd = fd;
  f.writable = true;
  f.hostPath = r.hostPath;
  f.hostDir = r.hostDir;
  f.stampCleared = true;
  return AddHandle(std::move(f), h);
}

int Read(Handle h, void* buf, uint32_t n) {
  OpenFile* f = Find(h);
  if (!f) return kInvalidHandle;
  auto* p = static_cast<uint8_t*>(buf);
  uint32_t done = 0;
  while (done < n) {
    ssize_t r = read(f->fd, p + done, n - done);
    if (r < 0) {
      if (errno == EINTR) continue;
      return errno == EIO ? kReadFault : FromErrno(errno);
    }
    if (r == 0) return kDiskRead;
    done += static_cast<uint32_t>(r);
  }
  return kOk;
}

int Write(Handle h, const void* buf, uint32_t n) {
  OpenFile* f = Find(h);
  if (!f) return kInvalidHandle;
  if (!f->writable) return kAccessDenied;
  DropStamp(*f);
  return WriteAll(f->fd, static_cast<const uint8_t*>(buf), n);
}

int Seek(Handle h, uint32_t pos) {
  OpenFile* f = Find(h);
  if (!f) return kInvalidHandle;
  if (lseek(f->fd, static_cast<off_t>(pos), SEEK_SET) < 0) return FromErrno(errno);
  return kOk;
}

int Truncate(Handle h) {
  OpenFile* f = Find(h);
  if (!f) return kInvalidHandle;
  if (!f->writable) return kAccessDenied;
  off_t pos = lseek(f->fd, 0, SEEK_CUR);
  if (pos < 0) return FromErrno(errno);
  DropStamp(*f);
  if (ftruncate(f->fd, pos) != 0) return FromErrno(errno);
  return kOk;
}

int FileSize(Handle h, uint32_t& size) {
  OpenFile* f = Find(h);
  if (!f) return kInvalidHandle;
  struct stat st {};
  if (fstat(f->fd, &st) != 0) return FromErrno(errno);
  size = st.st_size > 0xFFFFFFFF ? 0xFFFFFFFFu : static_cast<uint32_t>(st.st_size);
  return kOk;
}

int Close(Handle h) {
  OpenFile* f = Find(h);
  if (!f) return kInvalidHandle;
  // Nothing after SetFTime may move the mtime; put the words on again in case something did.
  if (f->stampSet) ApplyStamp(f->fd, f->time, f->date);
  int rc = close(f->fd);
  int err = errno;
  f->fd = -1;
  if (rc != 0 && err != EINTR) return err == EIO ? kWriteFault : FromErrno(err);
  return kOk;
}

int Erase(std::string_view path) {
  Resolved r;
  if (int err = ResolvePath(path, r)) return err;
  if (!r.exists) return r.last.empty() ? kPathNotFound : kFileNotFound;
  if (r.entry.kind != Kind::File) return kAccessDenied;
  struct stat st {};
  if (stat(r.hostPath.c_str(), &st) != 0) return FromErrno(errno);
  if (IsReadOnly(r.hostPath, st.st_mode)) return kAccessDenied;
  int rc = unlink(r.hostPath.c_str());
  int err = errno;
  InvalidateDir(r.hostDir);
  return rc == 0 ? kOk : FromErrno(err);
}

int Rename(std::string_view from, std::string_view to) {
  Resolved a, b;
  if (int err = ResolvePath(from, a)) return err;
  if (!a.exists || a.last.empty()) return a.last.empty() ? kPathNotFound : kFileNotFound;
  if (int err = ResolvePath(to, b)) return err;
  if (b.exists || b.last.empty()) return kAccessDenied;
  if (b.lastDos.empty()) return kPathNotFound;
  if (a.drive != b.drive) return kNotSameDevice;
  int rc = rename(a.hostPath.c_str(), b.hostPath.c_str());
  int err = errno;
  InvalidateDir(a.hostDir);
  InvalidateDir(b.hostDir);
  return rc == 0 ? kOk : FromErrno(err);
}

int MkDir(std::string_view path) {
  Resolved r;
  if (int err = ResolvePath(path, r)) return err;
  if (r.last.empty() || r.exists) return kAccessDenied;
  if (r.lastDos.empty()) return kPathNotFound;
  int rc = mkdir(r.hostPath.c_str(), 0777);
  int err = errno;
  InvalidateDir(r.hostDir);
  return rc == 0 ? kOk : FromErrno(err, kPathNotFound);
}

int RmDir(std::string_view path) {
  Resolved r;
  if (int err = ResolvePath(path, r)) return err;
  if (r.last.empty() || !r.exists || r.entry.kind != Kind::Dir) return kPathNotFound;
  int rc = rmdir(r.hostPath.c_str());
  int err = errno;
  InvalidateDir(r.hostDir);
  return rc == 0 ? kOk : FromErrno(err, kPathNotFound);
}

int SetFTime(Handle h, uint16_t time, uint16_t date) {
  OpenFile* f = Find(h);
  if (!f) return kInvalidHandle;
  // No need to drop the directory's listing: a search re-reads a file's stamp whenever the
  // file's change time has moved, which setting the stamp does.
  int err = ApplyStamp(f->fd, time, date);
  if (err == kOk) {
    f->stampSet = true;
    f->stampCleared = false;
    f->time = time;
    f->date = date;
  }
  return err;
}

int GetFTime(Handle h, uint16_t& time, uint16_t& date) {
  OpenFile* f = Find(h);
  if (!f) return kInvalidHandle;
  uint32_t packed = 0;
  uint8_t b[4];
  if (fgetxattr(f->fd, kTimeXattr, b, sizeof b) == 4) {
    packed = StampFromBytes(b);
  } else if (!ReadStoredTime(f->hostPath, packed)) {
    struct stat st {};
    if (fstat(f->fd, &st) != 0) return FromErrno(errno);
    packed = PackTimespec(st.st_mtim);
  }
  time = static_cast<uint16_t>(packed & 0xFFFF);
  date = static_cast<uint16_t>(packed >> 16);
  return kOk;
}

int ReplaceFile(std::string_view dosPath, const std::vector<uint8_t>& bytes, uint16_t time,
                uint16_t date) {
  Resolved r;
  if (int err = ResolvePath(dosPath, r)) return err;
  if (!r.exists) return r.last.empty() ? kPathNotFound : kFileNotFound;
  if (r.entry.kind != Kind::File) return kAccessDenied;
  StoreOptions opt;
  opt.stamp = true;
  opt.time = time;
  opt.date = date;
  int err = StoreHostFile(r.hostPath, bytes, opt);
  InvalidateDir(r.hostDir);
  return err;
}

}  // namespace dos
