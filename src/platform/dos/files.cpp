// File handles, their reads and writes, date and time stamps, and the replacement write.
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>

#include "dos/dos_internal.h"
#include "host/host.h"
#include "text/codec.h"

namespace dos::detail {

// The packed DOS time, 4 bytes little-endian: time word, then date word.
const char* const kTimeXattr = "user.torvek.dostime";

namespace {

constexpr Handle kFirstHandle = 5;  // 0-4 belong to the standard devices
constexpr size_t kMaxHandles = 32;

// Write-behind for the files we create: writes, seeks and single fields land in one buffer,
// which goes to the file in one write when it is full, before the file is read, stamped or
// truncated below what is on disk, and at the close. A full disk must still fail the very write
// it fails without the buffer. Where the file system has plenty of room (many times what the
// buffer can hold) it cannot fill up under the buffer; with less, the room for what the buffer
// holds is reserved on the disk (fallocate) before a write is taken, and where that cannot be
// done (no room, no support, a file size limit ahead) the handle writes through from then on,
// exactly as without the buffer.
constexpr uint32_t kBehindSize = 256 * 1024;
constexpr uint64_t kReserveStep = 64 * 1024;
constexpr uint64_t kPlentyOfRoom = 64ull * 1024 * 1024;

struct Behind {
  std::unique_ptr<uint8_t[]> buf;  // kBehindSize bytes, reused from handle to handle
  uint64_t base = 0;               // file offset of buf[0]
  uint32_t len = 0;                // bytes of buf that hold data for the file
  uint64_t disk = 0;               // the file's size on disk
  uint64_t reserved = 0;           // bytes from offset 0 on for which the disk has room
  uint64_t roomy = 0;              // the file may grow to here without reserving room
  uint64_t limit = UINT64_MAX;     // the process's file size limit
  bool through = false;            // writes go straight to the file
};

// Which file a descriptor was opened on, and what the names around it were then.
struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  timespec ctime{};         // a change of mode, owner or content moves it
  uint64_t generation = 0;  // of the directory's listing when the file was opened; 0: unknown
};

// What a DOS path names depends on the current drive and its current directory.
struct Place {
  char drive = 0;
  std::vector<PathPart> cwd;
};

Place CurrentPlace() {
  const State& st = S();
  auto it = st.drives.find(st.current);
  return {st.current, it != st.drives.end() ? it->second.cwd : std::vector<PathPart>{}};
}

bool AtPlace(const Place& p) {
  const State& st = S();
  auto it = st.drives.find(st.current);
  if (p.drive != st.current || it == st.drives.end()) return false;
  const std::vector<PathPart>& cwd = it->second.cwd;
  return std::equal(p.cwd.begin(), p.cwd.end(), cwd.begin(), cwd.end(),
                    [](const PathPart& a, const PathPart& b) { return a.host == b.host; });
}

// A read-only handle's file as an unattended run sees it: its size as the open found it, and
// one read of up to kBehindSize bytes that the reads after it are served from, so that a patch
// whose headers and waveforms are read in turn comes from the file in one read.
struct ReadAhead {
  uint64_t size = 0;
  Vouch sized;
  std::unique_ptr<uint8_t[]> buf;
  uint64_t at = 0;  // file offset of buf[0]
  uint32_t len = 0;
  Vouch filled;
};

struct OpenFile {
  int fd = -1;
  bool writable = false;
  std::string hostPath;
  std::string hostDir;
  // Read-only files: the DOS path they were opened by, from where, and as a failure names it.
  std::string dosPath;
  Place place;
  std::string subject;
  ReadAhead ahead;
  uint64_t pos = 0;           // the file position; reads and writes go to it with pread/pwrite
  uint64_t size = 0;          // with write-behind: the file's size as the program sees it
  bool stampCleared = false;  // the stored stamp has been dropped by a write on this handle
  bool stampSet = false;      // SetFTime ran after the last write
  uint16_t time = 0, date = 0;
  std::unique_ptr<Behind> behind;  // created files only
  FileId id;                       // read-only files only
  // A created file that is unnamed until its close (see CreateUnnamedIn): its directory, where
  // it is then named; whether it then replaces what has the name; and what the listing learns.
  int dirFd = -1;
  bool ownDirFd = true;  // false: an unattended run's descriptor of the directory, lent
  bool replace = false;
  enum class Note { None, Created, Replaced } note = Note::None;
  std::string dosName;  // the name created, for Note::Created
};

// Buffers of closed handles, for the next created file.
std::vector<std::unique_ptr<uint8_t[]>>& SpareBuffers() {
  static std::vector<std::unique_ptr<uint8_t[]>> spare;
  return spare;
}

// The descriptor of the last read-only file closed, kept for the next open of the same name
// (a patch is opened once per waveform and again by each writer).
struct KeptReader {
  int fd = -1;
  std::string hostPath;
  std::string hostDir;
  std::string dosPath;
  Place place;
  std::string subject;
  ReadAhead ahead;
  FileId id;
};
KeptReader& Kept() {
  static KeptReader kept;
  return kept;
}
void DropKept() {
  KeptReader& k = Kept();
  if (k.fd >= 0) close(k.fd);
  if (k.ahead.buf) SpareBuffers().push_back(std::move(k.ahead.buf));
  k = KeptReader{};
}

std::vector<OpenFile>& Table() {
  static std::vector<OpenFile> table;
  return table;
}

// Descriptors of the directories an unattended run opens and creates files in, so that each
// open, create and look at the directory's stamps after a create goes by the directory itself
// instead of walking the whole path again. One stands for its path while the run vouches for
// the directory's listing, and only for the directory that listing was read from.
struct RunDir {
  std::string hostDir;
  int fd = -1;
  dev_t dev = 0;
  ino_t ino = 0;
};
constexpr size_t kMaxRunDirs = 8;
std::vector<RunDir>& RunDirs() {
  static std::vector<RunDir> dirs;
  return dirs;
}

// A run directory's descriptor lent to handles (each create's own copy would cost a dup and a
// close): how many hold it, and whether it closes when the last of them lets it go.
struct Lent {
  int holders = 0;
  bool closing = false;
};
std::unordered_map<int, Lent>& LentDirs() {
  static std::unordered_map<int, Lent> lent;
  return lent;
}

// Closes a run directory's descriptor, or once no handle holds it any longer.
void CloseRunDir(int fd) {
  auto it = LentDirs().find(fd);
  if (it != LentDirs().end() && it->second.holders > 0) {
    it->second.closing = true;
    return;
  }
  if (it != LentDirs().end()) LentDirs().erase(it);
  close(fd);
}

// A handle lets go of its directory's descriptor.
void ReleaseDirFd(OpenFile& f) {
  const int fd = f.dirFd;
  f.dirFd = -1;
  if (fd < 0) return;
  if (f.ownDirFd) {
    close(fd);
    return;
  }
  auto it = LentDirs().find(fd);
  if (it == LentDirs().end() || --it->second.holders > 0) return;
  const bool closing = it->second.closing;
  LentDirs().erase(it);
  if (closing) close(fd);
}

// The descriptor standing for `hostDir`, opened on first use; -1 where none may.
int RunDirFd(const std::string& hostDir) {
  const Listing* l = CachedListing(hostDir);
  if (!l || !Vouched(*l)) return -1;
  auto& dirs = RunDirs();
  for (auto it = dirs.begin(); it != dirs.end(); ++it) {
    if (it->hostDir != hostDir) continue;
    if (it->dev == l->dev && it->ino == l->ino) return it->fd;
    CloseRunDir(it->fd);
    dirs.erase(it);
    break;
  }
  const int fd = open(hostDir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st {};
  if (fstat(fd, &st) != 0 || st.st_dev != l->dev || st.st_ino != l->ino) {
    close(fd);
    return -1;
  }
  if (dirs.size() >= kMaxRunDirs) {
    CloseRunDir(dirs.front().fd);
    dirs.erase(dirs.begin());
  }
  dirs.push_back({hostDir, fd, st.st_dev, st.st_ino});
  return fd;
}

// Opens the file `r` names: by its directory's descriptor where one stands for the path.
int OpenResolved(const Resolved& r, int flags, int dirFd) {
  if (dirFd < 0) return open(r.hostPath.c_str(), flags, 0666);
  const size_t slash = r.hostPath.rfind('/');
  return openat(dirFd, r.hostPath.c_str() + slash + 1, flags, 0666);
}

// A file about to be written by us: what the readers of it read ahead, or learnt of its size,
// no longer holds.
void ForgetAheadOf(const std::string& hostPath) {
  auto forget = [](ReadAhead& a) {
    a.sized = {};
    a.filled = {};
  };
  if (Kept().hostPath == hostPath) forget(Kept().ahead);
  for (OpenFile& f : Table())
    if (f.fd >= 0 && !f.writable && f.hostPath == hostPath) forget(f.ahead);
}

// Serves a read of `n` bytes at the handle's position from what it read ahead, reading ahead
// first where that does not hold it; false (nothing read) outside an unattended run, for a read
// larger than what is read ahead, and where the file ends or fails before it (the caller's own
// read then meets the end or the error).
bool ReadFromAhead(OpenFile& f, uint8_t* p, uint32_t n) {
  if (n > kBehindSize || VouchNow().run == 0) return false;
  ReadAhead& a = f.ahead;
  if (!(Holds(a.filled) && f.pos >= a.at && f.pos + n <= a.at + a.len)) {
    if (!a.buf) {
      auto& spare = SpareBuffers();
      if (!spare.empty()) {
        a.buf = std::move(spare.back());
        spare.pop_back();
      } else {
        a.buf = std::make_unique<uint8_t[]>(kBehindSize);
      }
    }
    a.filled = {};
    ssize_t r = 0;
    do {
      r = pread(f.fd, a.buf.get(), kBehindSize, static_cast<off_t>(f.pos));
    } while (r < 0 && errno == EINTR);
    if (r < static_cast<ssize_t>(n)) return false;
    a.at = f.pos;
    a.len = static_cast<uint32_t>(r);
    a.filled = VouchNow();
  }
  std::memcpy(p, a.buf.get() + (f.pos - a.at), n);
  f.pos += n;
  return true;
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
    ReleaseDirFd(f);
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
  // Words kept for this run only are dropped or noted by the file's identity.
  struct stat st {};
  if ((!stored || !KeptStamps().empty()) && fstat(fd, &st) == 0) {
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

int WriteError(int err) {
  return err == EIO ? kWriteFault : FromErrno(err);
}

// Writes all of buf at `at`; 0, 101 for a full disk, or another DOS error.
int PwriteAll(int fd, const uint8_t* buf, uint64_t n, uint64_t at) {
  uint64_t done = 0;
  while (done < n) {
    ssize_t w = pwrite(fd, buf + done, n - done, static_cast<off_t>(at + done));
    if (w < 0) {
      if (errno == EINTR) continue;
      return WriteError(errno);
    }
    if (w == 0) return kDiskWrite;
    done += static_cast<uint64_t>(w);
  }
  return kOk;
}

// Writes all of buf at the descriptor's own position (the replacement write).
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

// What the write-behind asks of the process and the file system, asked once rather than for
// every created file: the file size limit and the user once per run (Boot), the room on the disk
// once per directory while there is plenty of it. A measure of the room serves for a second at
// most and until we have written a quarter of it; with less room than a wide margin, every
// create measures again.
struct RoomMemo {
  std::string dir;
  uint64_t room = 0;
  int64_t takenNs = 0;
  uint64_t written = 0;  // by files we created in the directory since
};
constexpr uint64_t kRoomMemoFrom = 4 * kPlentyOfRoom;
constexpr int64_t kRoomMemoNs = 1'000'000'000;
constexpr size_t kMaxRoomMemos = 8;

struct RunFacts {
  bool known = false;
  uint64_t fileSizeLimit = UINT64_MAX;
  bool root = false;
  std::vector<RoomMemo> rooms;
};
RunFacts& Facts() {
  static RunFacts facts;
  return facts;
}

const RunFacts& KnownFacts() {
  RunFacts& f = Facts();
  if (!f.known) {
    rlimit lim{};
    f.fileSizeLimit = getrlimit(RLIMIT_FSIZE, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY
                          ? UINT64_MAX
                          : static_cast<uint64_t>(lim.rlim_cur);
    f.root = geteuid() == 0;
    f.known = true;
  }
  return f;
}

int64_t NowNs() {
  const timespec t = StampClock();
  return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// The room on the disk of the directory `dir` for the file open as `fd`; false when unknown.
bool RoomFor(int fd, const std::string& dir, uint64_t& room) {
  RunFacts& facts = Facts();
  const int64_t now = NowNs();
  for (auto it = facts.rooms.begin(); it != facts.rooms.end(); ++it) {
    if (it->dir != dir) continue;
    const int64_t age = now - it->takenNs;
    if (age >= 0 && age < kRoomMemoNs && it->written < it->room / 4) {
      room = it->room - it->written;
      return true;
    }
    facts.rooms.erase(it);
    break;
  }
  struct statvfs vfs {};
  if (fstatvfs(fd, &vfs) != 0) return false;
  const uint64_t blocks = KnownFacts().root ? vfs.f_bfree : vfs.f_bavail;
  room = blocks * vfs.f_frsize;
  if (room >= kRoomMemoFrom) {
    if (facts.rooms.size() >= kMaxRoomMemos) facts.rooms.erase(facts.rooms.begin());
    facts.rooms.push_back({dir, room, now, 0});
  }
  return true;
}

// A created file of `dir` has ended at `bytes`: that much less room than the measure said.
void NoteWritten(const std::string& dir, uint64_t bytes) {
  for (RoomMemo& m : Facts().rooms)
    if (m.dir == dir) m.written += bytes;
}

void StartBehind(OpenFile& f) {
  auto b = std::make_unique<Behind>();
  auto& spare = SpareBuffers();
  if (!spare.empty()) {
    b->buf = std::move(spare.back());
    spare.pop_back();
  } else {
    b->buf = std::make_unique<uint8_t[]>(kBehindSize);
  }
  b->limit = KnownFacts().fileSizeLimit;
  uint64_t room = 0;
  if (!S().faults.scarceRoom && RoomFor(f.fd, f.hostDir, room) && room >= kPlentyOfRoom)
    b->roomy = room / 2;
  f.behind = std::move(b);
  f.size = 0;
}

// Puts what the buffer holds into the file.
int FlushBehind(OpenFile& f) {
  Behind* b = f.behind.get();
  if (!b || b->len == 0) return kOk;
  int err = PwriteAll(f.fd, b->buf.get(), b->len, b->base);
  if (err == kOk) b->disk = std::max(b->disk, b->base + b->len);
  b->len = 0;
  return err;
}

// Gives back the room reserved past the file's end (it would count as used space for ever).
// Moves the modification time, so it runs before a stamp is set, never after.
int ReleaseReserve(OpenFile& f) {
  Behind* b = f.behind.get();
  if (!b || b->reserved <= b->disk) return kOk;
  if (ftruncate(f.fd, static_cast<off_t>(b->disk)) != 0) return FromErrno(errno);
  b->reserved = b->disk;
  return kOk;
}

// The file as the program sees it, on disk: nothing left in the buffer or reserved past the end.
int Settle(OpenFile& f) {
  if (int err = FlushBehind(f)) return err;
  return ReleaseReserve(f);
}

// From now on this handle writes straight to the file.
int GoThrough(OpenFile& f) {
  int err = FlushBehind(f);
  f.behind->through = true;
  return err;
}

// Makes sure the disk has room for the file up to `end`; false when it cannot be promised.
bool Reserve(OpenFile& f, uint64_t end) {
  Behind* b = f.behind.get();
  if (end > b->limit) return false;
  if (end <= b->reserved || end <= b->roomy) return true;
  uint64_t want = std::min((end + kReserveStep - 1) / kReserveStep * kReserveStep, b->limit);
  for (;;) {
    if (fallocate(f.fd, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(b->reserved),
                  static_cast<off_t>(want - b->reserved)) == 0) {
      b->reserved = want;
      return true;
    }
    if (errno == EINTR) continue;
    if (want > end) {  // room for the step is lacking; perhaps there is for what is asked
      want = end;
      continue;
    }
    return false;
  }
}

// A write of a created file at its position: into the buffer where it fits and the disk has
// room, else straight to the file.
int WriteBehind(OpenFile& f, const uint8_t* p, uint32_t n) {
  Behind* b = f.behind.get();
  const uint64_t end = f.pos + n;
  if (!b->through) {
    const bool inWindow = b->len == 0 || (f.pos >= b->base && f.pos <= b->base + b->len);
    if (!inWindow || end - (b->len ? b->base : f.pos) > kBehindSize) {
      if (int err = FlushBehind(f)) return err;
    }
    if (n <= kBehindSize && !Reserve(f, end)) {
      if (int err = GoThrough(f)) return err;
    }
  }
  if (b->through || n > kBehindSize) {
    if (!b->through) {
      if (int err = FlushBehind(f)) return err;
    }
    int err = PwriteAll(f.fd, p, n, f.pos);
    if (err == kOk) {
      b->disk = std::max(b->disk, end);
      b->reserved = std::max(b->reserved, end);
      f.pos = end;
      f.size = std::max(f.size, end);
    }
    return err;
  }
  if (b->len == 0) b->base = f.pos;
  std::memcpy(b->buf.get() + (f.pos - b->base), p, n);
  b->len = static_cast<uint32_t>(std::max<uint64_t>(b->len, end - b->base));
  f.pos = end;
  f.size = std::max(f.size, end);
  return kOk;
}

// Cuts a created file at its position.
int TruncateBehind(OpenFile& f) {
  Behind* b = f.behind.get();
  const uint64_t at = f.pos;
  if (at > f.size) {  // growing the file: its new bytes read as zeros
    if (int err = FlushBehind(f)) return err;
    if (ftruncate(f.fd, static_cast<off_t>(at)) != 0) return FromErrno(errno);
    b->disk = at;
    b->reserved = std::max(b->reserved, at);
    f.size = at;
    return kOk;
  }
  if (b->len && b->base + b->len > at)
    b->len = at > b->base ? static_cast<uint32_t>(at - b->base) : 0;
  if (b->disk > at) {
    if (ftruncate(f.fd, static_cast<off_t>(at)) != 0) return FromErrno(errno);
    b->disk = at;
    b->reserved = std::min(b->reserved, at);
  }
  f.size = at;
  return kOk;
}

// Closes a handle's descriptor; a read-only one is kept for the next open of its name.
int CloseDescriptor(OpenFile& f) {
  int fd = f.fd;
  f.fd = -1;
  if (!f.writable) {
    DropKept();
    KeptReader& k = Kept();
    k.fd = fd;
    k.hostPath = std::move(f.hostPath);
    k.hostDir = std::move(f.hostDir);
    k.dosPath = std::move(f.dosPath);
    k.place = std::move(f.place);
    k.subject = std::move(f.subject);
    k.ahead = std::move(f.ahead);
    k.id = f.id;
    return kOk;
  }
  if (close(fd) != 0 && errno != EINTR) return WriteError(errno);
  return kOk;
}

// Gives an unnamed created file its name, now that it is complete: a name there is replaced
// (through a hidden name and a rename, never written through) where the create replaces.
int NameCreated(OpenFile& f) {
  const size_t slash = f.hostPath.rfind('/');
  const std::string name = slash == std::string::npos ? f.hostPath : f.hostPath.substr(slash + 1);
  const timespec before = StampClock();
  int err = host::LinkUnnamed(f.fd, f.dirFd, name);
  const bool clash = err == EEXIST;
  if (clash && f.replace) {
    const std::string hidden = host::StageName();
    err = host::LinkUnnamed(f.fd, f.dirFd, hidden);
    if (err == 0 && renameat(f.dirFd, hidden.c_str(), f.dirFd, name.c_str()) != 0) {
      err = errno;
      unlinkat(f.dirFd, hidden.c_str(), 0);
    }
  }
  ReleaseDirFd(f);
  // A name the listing did not know of (another program's new file) makes it stale.
  if (err != 0 || (clash && f.note == OpenFile::Note::Created)) {
    InvalidateDir(f.hostDir);
  } else if (f.note == OpenFile::Note::Created) {
    NoteCreated(f.hostDir, name, f.dosName, before, RunDirFd(f.hostDir));
  } else if (f.note == OpenFile::Note::Replaced) {
    NoteReplaced(f.hostDir, before);
  }
  return err == 0 ? kOk : FromErrno(err, kPathNotFound);
}

// Ends a handle: the buffer to the file, the room past its end given back, an unnamed file
// named, the descriptor closed.
int EndHandle(OpenFile& f) {
  int err = kOk;
  if (f.behind) {
    err = Settle(f);
    NoteWritten(f.hostDir, std::max(f.behind->disk, f.behind->reserved));
    SpareBuffers().push_back(std::move(f.behind->buf));
    f.behind.reset();
  }
  if (f.dirFd >= 0) {
    const int nameErr = NameCreated(f);
    if (err == kOk) err = nameErr;
  }
  int closeErr = CloseDescriptor(f);
  return err ? err : closeErr;
}

bool SamePath(std::string_view planned, const Resolved& target) {
  if (planned.empty()) return false;
  Resolved r;
  if (ResolvePath(planned, r) != kOk) return false;
  return !r.hostPath.empty() && r.hostPath == target.hostPath;
}

// The kept reader as a new handle, taking with it what it read ahead.
int Reopen(OpenFile f, Handle& h) {
  KeptReader& k = Kept();
  f.fd = k.fd;
  f.id = k.id;
  f.ahead = std::move(k.ahead);
  k = KeptReader{};
  return AddHandle(std::move(f), h);
}

// An open for reading by the name the kept reader was opened by, from the same place, in an
// unattended run whose listing of its directory has not changed since: it is the same file, and
// no lookup is needed to tell. Returns -1 where that does not hold.
int ReopenByName(std::string_view path, Handle& h) {
  KeptReader& k = Kept();
  if (k.fd < 0 || k.id.generation == 0 || k.dosPath != path || !S().faults.failOpen.empty() ||
      !AtPlace(k.place))
    return -1;
  const Listing* dir = CachedListing(k.hostDir);
  if (!dir || !Vouched(*dir) || dir->generation != k.id.generation) return -1;
  State& st = S();
  st.subject = k.subject;  // the same path from the same place: the same name
  st.subjectIsHost = false;
  OpenFile f;
  f.hostPath = std::move(k.hostPath);
  f.hostDir = std::move(k.hostDir);
  f.dosPath = std::move(k.dosPath);
  f.place = std::move(k.place);
  f.subject = std::move(k.subject);
  return Reopen(std::move(f), h);
}

int OpenExisting(std::string_view path, bool write, Handle& h) {
  h = kNoHandle;
  if (!write) {
    if (const int err = ReopenByName(path, h); err >= 0) return err;
  }
  Resolved r;
  if (int err = ResolvePath(path, r)) return err;
  if (!r.exists) return r.lastDos.empty() && r.last.size() ? kPathNotFound : kFileNotFound;
  if (r.entry.kind != Kind::File) return kAccessDenied;
  OpenFile f;
  if (!write) {
    f.dosPath = path;
    f.place = CurrentPlace();
    f.subject = S().subject;
  }
  if (SamePath(S().faults.failOpen, r)) return S().faults.openError;
  if (write) ForgetAheadOf(r.hostPath);
  f.writable = write;
  f.hostPath = r.hostPath;
  f.hostDir = r.hostDir;
  // The descriptor kept from the last read-only close, while the name still leads to that file:
  // the directory's names have not changed since it was opened (the lookup has just checked
  // them; a symbolic link's target may have changed all the same), or the name leads to the
  // same file, unchanged.
  const Listing* dir = CachedListing(r.hostDir);
  const uint64_t generation =
      dir && (!dir->racy || Vouched(*dir)) && !r.entry.link ? dir->generation : 0;
  KeptReader& k = Kept();
  if (!write && k.fd >= 0 && k.hostPath == r.hostPath) {
    bool same = generation != 0 && k.id.generation == generation;
    if (!same) {
      struct stat st {};
      same = stat(r.hostPath.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == k.id.dev &&
             st.st_ino == k.id.ino && SameStamp(st.st_ctim, k.id.ctime);
    }
    if (same) {
      k.id.generation = generation;
      return Reopen(std::move(f), h);
    }
  }
  // Non-blocking, and checked once open: a FIFO or device put in the file's place between the
  // listing and the open must not hang the program.
  int fd = OpenResolved(r, (write ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_CLOEXEC | O_NOCTTY,
                        RunDirFd(r.hostDir));
  if (fd < 0) return FromErrno(errno);
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    int err = errno;
    close(fd);
    return FromErrno(err);
  }
  if (!S_ISREG(st.st_mode) || (write && (st.st_mode & 0222) == 0)) {
    close(fd);
    return kAccessDenied;
  }
  f.fd = fd;
  f.id = {st.st_dev, st.st_ino, st.st_ctim, generation};
  f.ahead.size = static_cast<uint64_t>(std::max<off_t>(st.st_size, 0));
  f.ahead.sized = VouchNow();
  return AddHandle(std::move(f), h);
}

}  // namespace

int WriteWhole(int fd, const uint8_t* buf, uint32_t n) {
  return WriteAll(fd, buf, n);
}
int StampFile(int fd, uint16_t time, uint16_t date) {
  return ApplyStamp(fd, time, date);
}

uint32_t PackSecond(time_t v);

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
  // The files of one directory mostly share a few seconds; the local time of the last one is
  // kept per thread (a search examines a large directory on several at once, and the local time
  // conversion serialises them on the time zone's lock).
  thread_local time_t lastSecond = -1;
  thread_local uint32_t lastPacked = 0;
  if (ts.tv_sec == lastSecond) return lastPacked;
  lastPacked = PackSecond(ts.tv_sec);
  lastSecond = ts.tv_sec;
  return lastPacked;
}

uint32_t PackSecond(time_t v) {
  tm t{};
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
  return KeptTime(hostPath, packed);
}

bool StoredTimeAt(int dirFd, const char* name, uint32_t& packed, bool& unsupported) {
  unsupported = false;
#ifdef __linux__
  // getxattrat (Linux 6.13): the attribute by a name relative to the directory, without a walk
  // of the whole path; older kernels fall back to the path.
  constexpr long kGetXattrAt = 464;
  struct XattrArgs {
    uint64_t value;
    uint32_t size;
    uint32_t flags;
  };
  static std::atomic<bool> missing{false};
  if (!missing.load(std::memory_order_relaxed)) {
    uint8_t b[4];
    XattrArgs args{reinterpret_cast<uintptr_t>(b), sizeof b, 0};
    long n = syscall(kGetXattrAt, dirFd, name, 0, kTimeXattr, &args, sizeof args);
    if (n == 4) {
      packed = StampFromBytes(b);
      return true;
    }
    if (n >= 0 || errno == ENODATA || errno == ENOTSUP || errno == ERANGE) return false;
    if (errno == ENOSYS) missing.store(true, std::memory_order_relaxed);
  }
#endif
  unsupported = true;
  return false;
}

bool HasKeptTimes() {
  return !KeptStamps().empty();
}

bool KeptTime(const std::string& hostPath, uint32_t& packed) {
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
  // What the program wrote stays written, as DOS leaves it when a program ends.
  for (OpenFile& f : Table())
    if (f.fd >= 0) EndHandle(f);
  Table().clear();
  DropKept();
}

void CloseRunDirs() {
  for (const RunDir& d : RunDirs()) CloseRunDir(d.fd);
  RunDirs().clear();
}

void ResetFiles() {
  CloseAllFiles();
  CloseRunDirs();
  KeptStamps().clear();
  SpareBuffers().clear();
  Facts() = RunFacts{};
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

namespace {

// The listing a create went by missed a change made a moment before (a name that came or went
// unseen); it has been dropped.
constexpr int kListingMissed = -1;

// A new file for `hostDir` without a name yet, where the file system has unnamed files: it is
// named at its close, so that a program killed while writing it leaves nothing. Its descriptor
// (and the directory's in `f.dirFd`: the handle's own, or lent by the run), or -1 with `err`: 0
// where there are no unnamed files (make a named one), else the errno.
int CreateUnnamedIn(const std::string& hostDir, OpenFile& f, int& err) {
  f.dirFd = -1;
  err = 0;
  if (S().faults.refuseUnnamed) return -1;
  const int runDir = RunDirFd(hostDir);
  const int d = runDir >= 0 ? runDir : open(hostDir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (d < 0) {
    err = errno;
    return -1;
  }
  const int fd = host::CreateUnnamed(d, 0666);
  if (fd < 0) {
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) err = errno;
    if (runDir < 0) close(d);
    return -1;
  }
  f.dirFd = d;
  f.ownDirFd = runDir < 0;
  if (!f.ownDirFd) ++LentDirs()[d].holders;
  return fd;
}

int CreateOnce(std::string_view path, Handle& h, bool lastTry) {
  h = kNoHandle;
  Resolved r;
  if (int err = ResolvePath(path, r, ListFor::Create)) return err;
  if (r.last.empty()) return kPathNotFound;
  if (SamePath(S().faults.failCreate, r)) return S().faults.createError;
  // An existing name is replaced, never what it leads to, and another link to the old file
  // keeps the old content. The new file is unnamed until its close where the file system
  // allows it, and replaces the name then (the old file stays whole until that moment);
  // elsewhere the name is removed and a new file made in its place, which O_EXCL and O_NOFOLLOW
  // make sure of even when a link appears in between.
  const int flags = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;
  const timespec before = StampClock();
  ForgetAheadOf(r.hostPath);
  if (r.exists) {
    if (r.entry.kind != Kind::File) return kAccessDenied;
    // The file the name leads to decides, as DOS sees it: a read-only one is not replaced.
    struct stat st {};
    if (stat(r.hostPath.c_str(), &st) != 0) {
      const int err = errno;
      InvalidateDir(r.hostDir);
      return err == ENOENT && !lastTry ? kListingMissed : FromErrno(err);
    }
    if (!S_ISREG(st.st_mode) || IsReadOnly(r.hostPath, st.st_mode)) return kAccessDenied;
  } else if (r.lastDos.empty()) {
    return kPathNotFound;
  }
  OpenFile f;
  int unnamedErr = 0;
  int fd = CreateUnnamedIn(r.hostDir, f, unnamedErr);
  if (unnamedErr != 0) {
    if (r.exists) InvalidateDir(r.hostDir);
    return FromErrno(unnamedErr, kPathNotFound);
  }
  if (fd >= 0) {
    f.note = r.exists ? OpenFile::Note::Replaced : OpenFile::Note::Created;
    f.dosName = r.lastDos;
  } else if (r.exists) {
    if (unlink(r.hostPath.c_str()) != 0 && errno != ENOENT) {
      int err = errno;
      InvalidateDir(r.hostDir);
      return FromErrno(err);
    }
    fd = open(r.hostPath.c_str(), flags, 0666);
    if (fd < 0) {
      int err = errno;
      InvalidateDir(r.hostDir);
      return FromErrno(err, kPathNotFound);
    }
    NoteReplaced(r.hostDir, before);
  } else {
    const int dirFd = RunDirFd(r.hostDir);
    fd = OpenResolved(r, flags, dirFd);
    if (fd < 0) {
      int err = errno;
      if (err != EEXIST) return FromErrno(err, kPathNotFound);
      InvalidateDir(r.hostDir);
      return lastTry ? FromErrno(err) : kListingMissed;
    }
    NoteCreated(r.hostDir, codec::Cp437ToUtf8(r.lastDos), r.lastDos, before, dirFd);
  }
  f.fd = fd;
  // A create replaces what has the name, also a file another program made meanwhile.
  f.replace = true;
  f.writable = true;
  f.hostPath = r.hostPath;
  f.hostDir = r.hostDir;
  f.stampCleared = true;
  StartBehind(f);
  return AddHandle(std::move(f), h);
}

}  // namespace

int Create(std::string_view path, Handle& h) {
  // Once more on a fresh listing when the one the create went by had missed a change.
  const int err = CreateOnce(path, h, false);
  return err == kListingMissed ? CreateOnce(path, h, true) : err;
}

int CreateNew(const std::string& hostPath, Handle& h) {
  h = kNoHandle;
  const size_t slash = hostPath.rfind('/');
  OpenFile f;
  f.hostDir = slash == std::string::npos ? "." : slash == 0 ? "/" : hostPath.substr(0, slash);
  // An entry of that name, a link included, is never opened or replaced: where the file stays
  // unnamed until its close, a name there then fails the close; otherwise O_EXCL and O_NOFOLLOW
  // fail the create.
  int err = 0;
  int fd = CreateUnnamedIn(f.hostDir, f, err);
  if (err != 0) return FromErrno(err, kPathNotFound);
  struct stat there {};
  if (fd >= 0 && lstat(hostPath.c_str(), &there) == 0) {
    close(fd);
    ReleaseDirFd(f);
    return kAccessDenied;
  }
  if (fd < 0)
    fd =
        open(hostPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) return FromErrno(errno, kPathNotFound);
  f.fd = fd;
  f.writable = true;
  f.hostPath = hostPath;
  f.stampCleared = true;
  StartBehind(f);
  return AddHandle(std::move(f), h);
}

bool Unnamed(Handle h) {
  const OpenFile* f = Find(h);
  return f && f->dirFd >= 0;
}

int Read(Handle h, void* buf, uint32_t n) {
  OpenFile* f = Find(h);
  if (!f) return kInvalidHandle;
  if (int err = FlushBehind(*f)) return err;
  auto* p = static_cast<uint8_t*>(buf);
  if (!f->writable && ReadFromAhead(*f, p, n)) return kOk;
  uint32_t done = 0;
  while (done < n) {
    ssize_t r = pread(f->fd, p + done, n - done, static_cast<off_t>(f->pos));
    if (r < 0) {
      if (errno == EINTR) continue;
      return errno == EIO ? kReadFault : FromErrno(errno);
    }
    if (r == 0) return kDiskRead;
    done += static_cast<uint32_t>(r);
    f->pos += static_cast<uint64_t>(r);
  }
  return kOk;
}

int Write(Handle h, const void* buf, uint32_t n) {
  OpenFile* f = Find(h);
  if (!f) return kInvalidHandle;
  if (!f->writable) return kAccessDenied;
  DropStamp(*f);
  auto* p = static_cast<const uint8_t*>(buf);
  uint32_t count = n;
  int planned = kOk;
  if (NextWriteFails(n)) {
    const FaultPlan& plan = S().faults;
    count = plan.writeShort && n > 1 ? n / 2 : 0;
    planned = plan.writeError;
  }
  int err = kOk;
  if (count > 0) {
    if (f->behind) {
      err = WriteBehind(*f, p, count);
    } else {
      err = PwriteAll(f->fd, p, count, f->pos);
      if (err == kOk) f->pos += count;
    }
  }
  return planned ? planned : err;
}

int Seek(Handle h, uint32_t pos) {
  OpenFile* f = Find(h);
  if (!f) return kInvalidHandle;
  f->pos = pos;
  return kOk;
}

int Truncate(Handle h) {
  OpenFile* f = Find(h);
  if (!f) return kInvalidHandle;
  if (!f->writable) return kAccessDenied;
  DropStamp(*f);
  if (f->behind) return TruncateBehind(*f);
  if (ftruncate(f->fd, static_cast<off_t>(f->pos)) != 0) return FromErrno(errno);
  return kOk;
}

int FileSize(Handle h, uint32_t& size) {
  OpenFile* f = Find(h);
  if (!f) return kInvalidHandle;
  uint64_t bytes = 0;
  if (f->behind) {
    bytes = f->size;
  } else if (!f->writable && Holds(f->ahead.sized)) {
    bytes = f->ahead.size;
  } else {
    struct stat st {};
    if (fstat(f->fd, &st) != 0) return FromErrno(errno);
    bytes = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
    if (!f->writable) {
      f->ahead.size = bytes;
      f->ahead.sized = VouchNow();
    }
  }
  size = bytes > 0xFFFFFFFF ? 0xFFFFFFFFu : static_cast<uint32_t>(bytes);
  return kOk;
}

int Close(Handle h) {
  OpenFile* f = Find(h);
  if (!f) return kInvalidHandle;
  // The stamp was set after the last write and the file settled before it: nothing moves the
  // modification time any more.
  return EndHandle(*f);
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
  // file's change time has moved, which setting the stamp does. The file goes to the disk first,
  // so that no later write moves its modification time off the words.
  if (int err = Settle(*f)) return err;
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
  if (int err = Settle(*f)) return err;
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
