// Host file system, terminal and process services for the command-line face, which works on
// host paths and needs no drive letters: kinds and sizes of paths, sorted directory listings,
// directories made and removed, a file moved into place without ever writing through a link,
// the terminal on a standard stream, and worker processes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace host {

enum class Kind { Missing, File, Dir, Other };
struct PathInfo {
  Kind kind = Kind::Missing;
  uint64_t size = 0;
  bool link = false;  // the name itself is a symbolic link
  int err = 0;        // errno of a failed look-up (ENOENT for a missing path)
};
// Follows links for the kind and size; `link` tells whether the name is one.
PathInfo Inspect(const std::string& path);
// Whether any entry has this name (a dangling link included).
bool NameExists(const std::string& path);
std::string ErrorText(int err);

// The names in a directory (not "." and ".."), sorted bytewise. 0 or errno.
int ListNames(const std::string& dir, std::vector<std::string>& names);
// The same names, each with its kind when the listing alone says for certain what Inspect
// would (a regular file or a directory, no link, in a directory whose entries can be looked
// at, by a path within the system's limit); Kind::Missing otherwise: Inspect those.
struct Entry {
  std::string name;
  Kind kind = Kind::Missing;
};
int ListEntries(const std::string& dir, std::vector<Entry>& entries);
// Creates a directory and its missing parents (mode 0777 less the umask). 0 or errno.
int MakeDirs(const std::string& dir);
// Creates the folders of `rel` ('/' separated) below `root`, which must exist. An existing
// name on the way must be a real directory: a link is never followed, since a link planted at a
// sample folder's name would send the files elsewhere. Returns "" or "PATH: reason".
std::string MakeDirsBelow(const std::string& root, const std::string& rel);
// A new private directory `parent`/`prefix`XXXXXX. 0 or errno.
int MakeTempDir(const std::string& parent, const std::string& prefix, std::string& made);
int RemoveFile(const std::string& path);
// Creates `path` as a new file holding `bytes` (mode 0666 less the umask). Any entry of that
// name, a link included, makes it fail with EEXIST, so nothing is ever written through a link.
// A failed write removes the file again. 0 or errno.
int WriteNewFile(const std::string& path, const std::vector<uint8_t>& bytes);
// A file read at given offsets; a short read is EIO.
class InputFile {
 public:
  InputFile() = default;
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  int Open(const std::string& path);  // 0 or errno
  void Close();
  bool IsOpen() const { return fd_ >= 0; }
  int ReadAt(uint64_t at, uint8_t* buf, size_t n) const;  // all n bytes: 0 or errno
  uint64_t Size() const { return size_; }
  // The file's identity (device and inode): a name opened again is the same file only when
  // these agree.
  uint64_t Device() const { return dev_; }
  uint64_t Inode() const { return ino_; }
  // Whether the open file's size or modification time is no longer what it was when opened (it
  // was written to meanwhile), or cannot be told.
  bool Changed() const;

 private:
  int fd_ = -1;
  uint64_t size_ = 0, dev_ = 0, ino_ = 0;
  int64_t mtimeNs_ = 0;
};

// Staging: an output is written whole into a file of its own in the directory it goes to, then
// given its final name, so that no reader ever sees half a file and a failure leaves nothing
// behind. Where the file system has unnamed files (O_TMPFILE) the file has no name at all until
// it is placed, so that even a process killed while writing (SIGKILL, a power cut of the
// process) leaves nothing; elsewhere it has a hidden name (StageName) that the end signals'
// cleanup removes. The directory is held open for the run and every file is created, placed and
// removed relative to it: when the directory is renamed or removed mid-run, cleanup still
// reaches our files wherever it went, and nothing is placed in it any more.

// Not an errno: the directory of an output is no longer the one at its path (renamed or
// removed while the run used it). ErrorText says so.
inline constexpr int kDirMoved = -1;

// A directory held open for the outputs of a run. Movable, not copyable; a worker process
// started by RunWorkers inherits the ones its parent holds.
class OutputDir {
 public:
  OutputDir() = default;
  ~OutputDir();
  OutputDir(OutputDir&& other) noexcept;
  OutputDir& operator=(OutputDir&& other) noexcept;
  OutputDir(const OutputDir&) = delete;
  OutputDir& operator=(const OutputDir&) = delete;

  // Holds the existing directory `path` ("" is the current one; a link to one is followed).
  // 0 or errno.
  int Open(const std::string& path);
  // Holds the existing folder `rel` below `parent`, never through a link. 0 or errno.
  int OpenBelow(const OutputDir& parent, const std::string& rel);
  bool IsOpen() const { return fd_ >= 0; }
  const std::string& Path() const { return path_; }
  // The path of the entry `rel` inside it, for messages.
  std::string PathOf(const std::string& rel) const;
  // 0 while the directory is still the one at its path; kDirMoved once it is not; or errno.
  int Check() const;
  // Creates the folders of `rel` ('/' separated) inside it. An existing name on the way must be
  // a real directory: a link is never followed. Returns "" or "PATH: reason".
  std::string MakeFolders(const std::string& rel) const;
  // Removes the file `rel` inside it, wherever the directory is now. 0 or errno.
  int Remove(const std::string& rel) const;
  // Commits the directory's entries to the disk (fsync). 0 or errno.
  int Sync() const;
  int Descriptor() const { return fd_; }

 private:
  void Close();
  int fd_ = -1;
  int slot_ = -1;  // its place in the table the end-signal cleanup scans
  std::string path_;
  uint64_t dev_ = 0, ino_ = 0;
};

// A hidden name (".torvek-<run>-<pid>-<n>.tmp") that no other call of any process gives: <run>
// is the process that started the run, <pid> the one making the name (a worker process of the
// run, or the same).
std::string StageName();
// Whether a file name (no directory) is one StageName gives, of this or another process.
bool IsStageName(const std::string& name);

// A file written in place at `rel` in `dir` (not staged) is complete: 0 while the directory is
// still the one at its path; otherwise the file is removed from wherever the directory went and
// the result is kDirMoved.
int Settle(const OutputDir& dir, const std::string& rel);
// For tests: runs each time an output is complete and about to go into place (Place, Settle),
// where another process could rename its directory. Empty: none.
void SetBeforePlaceHook(std::function<void()> hook);

// Unnamed files for the platform layers' own outputs. A new unnamed file (O_TMPFILE) in the
// directory open as `dir`, of `mode` less the umask: its descriptor, or -1 with errno (EOPNOTSUPP,
// EISDIR or EINVAL where the file system, or this process, has no unnamed files).
int CreateUnnamed(int dir, unsigned mode);
// Gives the unnamed file `fd` the name `name` in the directory open as `dir`: 0 or errno (EEXIST
// for any entry of that name, a link included).
int LinkUnnamed(int fd, int dir, const std::string& name);

// For tests: staging acts as on a file system without unnamed files (true) or as it finds them
// (false). The environment's TORVEK_TEST_NAMED_STAGING does the first for a whole run.
void StageAsWithoutUnnamedFiles(bool without);

// How a StagedFile is named.
struct StageStyle {
  // Unnamed until placed where the file system allows it (see above); false: a hidden name
  // from the start.
  bool unnamed = true;
  // Its hidden name: `prefix` and six random letters; "" for StageName's.
  std::string prefix;
  unsigned mode = 0666;  // less the umask
};

// An output being written in an OutputDir, unnamed or under a hidden name, until it is placed.
// Destroyed unplaced, it is removed.
class StagedFile {
 public:
  StagedFile() = default;
  ~StagedFile();
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;

  // Creates the file in `dir`, which must outlive it. 0 or errno.
  int Create(const OutputDir& dir, const StageStyle& style = {});
  // The open file, for the platform layers' own writes, locks and stamps; -1 once closed.
  int Descriptor() const { return fd_; }
  // Its hidden name in the directory; "" while it has none.
  const std::string& Name() const { return name_; }
  // Writes all of the bytes: 0 or errno (ENOSPC, EFBIG past the file-size limit).
  int Write(const void* data, size_t size);
  int Write(const std::vector<uint8_t>& bytes) { return Write(bytes.data(), bytes.size()); }
  uint64_t Size() const { return size_; }  // the bytes Write has written
  // Gives an unnamed file its hidden name now (Place does it when it must). 0 or errno.
  int GiveName();
  // Ends the writing; the file stays staged. A named file is closed: 0 or the close's errno (a
  // late write error). An unnamed one keeps its descriptor, without which it would be gone,
  // until it is placed; only when the process runs short of descriptors is it given its hidden
  // name and closed.
  int Close();
  // Puts it at `final` (relative to the directory, possibly in a folder below it) and closes
  // it, once the directory is found still in its place. An unnamed file is linked there
  // directly; an existing name there (a link too) makes it fail with EEXIST, or with `replace`
  // is replaced (never written through) by a rename from a hidden name. A failure removes it.
  // 0, kDirMoved or errno.
  int Place(const std::string& final, bool replace);
  // The same into another directory held open on the same file system (a folder below), which
  // is then made only once there is something to place in it.
  int Place(const OutputDir& into, const std::string& final, bool replace);
  // Removes it and closes it.
  void Discard();
  // The same, but a failure leaves it staged, to be placed under another name or dropped.
  int TryPlace(const std::string& final, bool replace);

  // Hands the file, written and closed, on to the process that takes the result of the work in
  // hand (RunWorkers' `arrived`; in one process, whoever takes the result next), unnamed or
  // under its hidden name as it is: this one no longer removes it. Returns the token by which
  // the taker takes it over, or "" (with errno) when it cannot be handed on.
  std::string HandOn();
  // Takes over, for the directory `dir` it was made in, the file handed on by `token` with the
  // result being taken. 0 or errno (EBADF: no such file, or taken already).
  int TakeOver(const OutputDir& dir, const std::string& token);

 private:
  // Gives the finished unnamed files their names and closes them, to free descriptors: false
  // when there were none.
  static bool NameFinished();
  int NameNow();
  void List();
  void Unlist();
  int PlaceIn(const OutputDir& into, const std::string& final, bool replace, bool keep);
  const OutputDir* dir_ = nullptr;
  int fd_ = -1;
  std::string name_, prefix_;
  uint64_t size_ = 0;
  int lateErr_ = 0;  // of a close done to free a descriptor
  bool placed_ = false, listed_ = false;
};

// Ends the result being taken: the files handed on with it and not taken over are dropped.
void DropHandedOn();

// From now on SIGINT, SIGTERM and SIGHUP first remove the guarded file and the staged files of
// this run in every directory held open (a worker process: its own ones), then end the program
// with the signal, so an interrupted run leaves nothing half-written or hidden behind; and a
// write past the file-size limit fails rather than ending the program. Idempotent.
void CleanUpOnEndSignals();
// The file `rel` in `dir` being written in place: an end signal removes it (see
// CleanUpOnEndSignals, which this calls). Unguard: none.
void GuardFile(const OutputDir& dir, const std::string& rel);
void Unguard();
// While one lives, SIGINT, SIGTERM and SIGHUP are held back (delivered when it ends), so that a
// file is created and guarded in one step, or a set of files placed together.
class EndSignalsHeld {
 public:
  EndSignalsHeld();
  ~EndSignalsHeld();
  EndSignalsHeld(const EndSignalsHeld&) = delete;
  EndSignalsHeld& operator=(const EndSignalsHeld&) = delete;
};
// From now on a write past the file-size limit (ulimit -f) fails with EFBIG, to be reported
// and cleaned up like a full disk, instead of killing the program with SIGXFSZ.
void FailWritesPastSizeLimit();
// The absolute form of a path, with "." and ".." and links resolved; empty when it fails.
std::string RealPath(const std::string& path, int* err = nullptr);  // *err: errno

// Whether the user's locale (LC_ALL, LC_CTYPE, LANG) encodes text as UTF-8.
bool LocaleIsUtf8();
// Standard streams: 0, 1, 2.
bool IsTerminal(int fd);
int TerminalColumns(int fd);  // 80 when unknown
// Writes all bytes to a standard stream, ignoring failures (a closed pipe ends the program
// with the usual SIGPIPE only when that is what the stream's reader wants).
void WriteOut(int fd, const std::string& text);

// Writes all of `bytes` to a standard stream: 0 or errno (a full disk, a closed pipe when
// SIGPIPE is ignored).
int WriteAll(int fd, const std::vector<uint8_t>& bytes);
int WriteAll(int fd, const uint8_t* bytes, size_t n);
// Reads a file of any kind (a pipe, a device, "/dev/stdin") to its end, at most `limit` bytes:
// 0, EFBIG when there is more, or errno.
int ReadWhole(const std::string& path, uint64_t limit, std::vector<uint8_t>& bytes);

// Bytes kept aside in a temporary file of their own in $TMPDIR (absolute; else /tmp), for output
// that goes out in another order than it is made. The file has no name, or loses it as it is
// created, so nothing of it stays behind however the run ends; it is made on the first Append.
class ScratchFile {
 public:
  ScratchFile() = default;
  ~ScratchFile();
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;
  int Append(const void* data, size_t n);  // 0 or errno
  uint64_t Size() const { return size_; }
  // Writes all that was appended to the stream `fd`, a block at a time. 0 or errno.
  int CopyTo(int fd) const;
  // The directory it is made in, for messages.
  const std::string& Dir() const { return dir_; }

 private:
  int Create();
  int fd_ = -1;
  uint64_t size_ = 0;
  std::string dir_;
};

// A shared library opened when a command first needs it (and kept for the run), for one that
// a single rare command uses: every other run starts without loading it and all it depends on.
class SharedLibrary {
 public:
  // "" or why it cannot be loaded.
  std::string Open(const std::string& soname);
  // The address of the symbol `name`; nullptr when it has none (or is not open).
  void* Symbol(const char* name) const;

 private:
  void* handle_ = nullptr;
};

// A regular file read at any offset, for sources too large to hold whole: each read is a
// pread, so one open file serves every thread and worker process.
class ReadOnlyFile {
 public:
  ReadOnlyFile() = default;
  ~ReadOnlyFile();
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
  // 0 or errno; ENOTSUP for anything but a regular file (a pipe, a device: read those whole).
  int Open(const std::string& path);
  uint64_t Size() const { return size_; }
  // Reads `n` bytes at `at` into `out`: 0, errno, or EIO when the file ends first (it was cut
  // while being read).
  int ReadAt(uint64_t at, size_t n, uint8_t* out) const;

 private:
  int fd_ = -1;
  uint64_t size_ = 0;
};

// From now on memory freed is kept for the next allocation instead of given back to the system:
// a run that makes buffers of megabytes one after another would otherwise have each one's pages
// cleared and mapped anew.
void KeepFreedMemory();

// The processors this process may run on, at least 1.
unsigned Cores();
long ProcessId();
double Seconds();  // a monotonic clock

// Starts a thread running `body` onto `pool`. Where the system refuses one (a process limit
// reached) it returns false, the caller does the work itself, and ThreadStartFailure() tells
// it from then on.
bool StartThread(std::vector<std::thread>& pool, std::function<void()> body);
// 0, or the errno of the first thread that could not be started (here, or in a worker that
// told of it through NoteThreadStartFailure).
int ThreadStartFailure();
void NoteThreadStartFailure(int err);

// Runs work(i) for every i in [0, count) in `workers` child processes (fork; each takes the
// next index when it is free; each gets SIGTERM when this process ends) and calls arrived(i,
// result) in this process as each result comes in, in any order, with the files work(i) handed
// on (StagedFile::HandOn) to be taken over. A worker that dies gives the
// result "" for the index it held, with `crashed` set. Each worker runs finish() when no work is
// left. Returns 0 or errno (no worker could be started: nothing ran). `started`, when given, takes
// the number of workers that ran (fewer than asked when the system refused more).
int RunWorkers(size_t count, unsigned workers, const std::function<std::string(size_t)>& work,
               const std::function<void(size_t, std::string&&, bool crashed)>& arrived,
               const std::function<void()>& finish, unsigned* started = nullptr);

}  // namespace host
