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
// Moves the file `from` to the name `to` on the same file system. With `replace` an existing
// entry of that name is replaced (a link is replaced, never written through); without it the
// move fails with EEXIST. 0 or errno.
int MoveInto(const std::string& from, const std::string& to, bool replace);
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

// Staging: an output is written whole under a hidden name of its own in the directory it goes
// to, then moved to its final name, so that no reader ever sees half a file and a failure leaves
// nothing behind. The directory is held open for the run and every file is created, moved and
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

// A hidden name (".torvek-<run>-<pid>-<n>.tmp", or with `tag` in place of the counter) that no
// other call of any process gives: <run> is the process that started the run, <pid> the one
// making the name (a worker process of the run, or the same).
std::string StageName(const std::string& tag = "");
// Whether a file name (no directory) is one StageName gives, of this or another process.
bool IsStageName(const std::string& name);

// Writes `bytes` as a new file under StageName(`tag`) in `dir` (as WriteNewFile); `name` is its
// name there. 0 or errno; a failure leaves nothing.
int Stage(const OutputDir& dir, const std::vector<uint8_t>& bytes, std::string& name,
          const std::string& tag = "");
// The same for a file written block by block: `fill` writes it through `write` (each 0 or
// errno) and returns 0 or errno. A failure, or an exception out of `fill`, leaves nothing.
using WriteBlock = std::function<int(const uint8_t* bytes, size_t n)>;
int StageBlocks(const OutputDir& dir, const std::function<int(const WriteBlock& write)>& fill,
                std::string& name);
// Moves the staged file `name` in `dir` to `final` (relative to `dir`, possibly in a folder
// below it; as MoveInto), once Check finds the directory still in its place. Move leaves the
// staged file where it is on failure; Place removes it. 0, kDirMoved or errno.
int Move(const OutputDir& dir, const std::string& name, const std::string& final, bool replace);
int Place(const OutputDir& dir, const std::string& name, const std::string& final, bool replace);

// A file written in place at `rel` in `dir` (not staged) is complete: 0 while the directory is
// still the one at its path; otherwise the file is removed from wherever the directory went and
// the result is kDirMoved.
int Settle(const OutputDir& dir, const std::string& rel);
// For tests: runs each time an output is complete and about to go into place (Move, Settle),
// where another process could rename its directory. Empty: none.
void SetBeforePlaceHook(std::function<void()> hook);

// How a StagedFile is named.
struct StageStyle {
  // Where the file system has unnamed files (O_TMPFILE), the file gets a name only when it is
  // placed, so that even a process killed while writing leaves nothing behind.
  bool unnamed = false;
  // Its hidden name: `prefix` and six random letters; "" for StageName's.
  std::string prefix;
  unsigned mode = 0666;  // less the umask
};

// A new file being written in an OutputDir under a hidden name (or none yet), for outputs made
// piece by piece. Destroyed unplaced, it is removed.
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
  // Gives an unnamed file its hidden name now (Close and Place do it when needed). 0 or errno.
  int GiveName();
  // Closes the file, which stays staged: 0 or the close's errno (a late write error).
  int Close();
  // Gives it a hidden name when it has none, moves it to `final` (relative to the directory, as
  // Move) and closes it; a failure removes it. 0, kDirMoved or errno.
  int Place(const std::string& final, bool replace);
  // Removes it and closes it.
  void Discard();

 private:
  const OutputDir* dir_ = nullptr;
  int fd_ = -1;
  std::string name_, prefix_;
  uint64_t size_ = 0;
  bool placed_ = false;
};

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
// result) in this process as each result comes in, in any order. A worker that dies gives the
// result "" for the index it held, with `crashed` set. Each worker runs finish() when no work is
// left. Returns 0 or errno (no worker could be started: nothing ran). `started`, when given, takes
// the number of workers that ran (fewer than asked when the system refused more).
int RunWorkers(size_t count, unsigned workers, const std::function<std::string(size_t)>& work,
               const std::function<void(size_t, std::string&&, bool crashed)>& arrived,
               const std::function<void()>& finish, unsigned* started = nullptr);

}  // namespace host
