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
// Staging: an output is written whole under a hidden name of its own in the directory it goes
// to, then moved to its final name, so that no reader ever sees half a file and a failure leaves
// nothing behind.
//
// A hidden name in `dir` (".torvek-<pid>-<n>.tmp") that no other call of any process gives.
std::string StageName(const std::string& dir);
// Whether a file name (no directory) is one StageName gives, of this or another process.
bool IsStageName(const std::string& name);
// Writes `bytes` as a new file under StageName(`dir`) (as WriteNewFile); `staged` is its name.
// 0 or errno.
int Stage(const std::string& dir, const std::vector<uint8_t>& bytes, std::string& staged);
// Moves a staged file to `final` (as MoveInto); a failed move removes the staged file. 0 or
// errno.
int Place(const std::string& staged, const std::string& final, bool replace);
// The file being written: SIGINT, SIGTERM or SIGHUP removes it before the program ends with
// the signal, so an interrupted run leaves no half-written file. Empty: none. From the first
// call on, a file-size limit makes writes fail rather than end the program.
void GuardFile(const std::string& path);
// While one lives, SIGINT, SIGTERM and SIGHUP are held back (delivered when it ends), so that a
// file is created and guarded in one step: no signal can fall between the two and leave it.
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
// Reads a file of any kind (a pipe, a device, "/dev/stdin") to its end, at most `limit` bytes:
// 0, EFBIG when there is more, or errno.
int ReadWhole(const std::string& path, uint64_t limit, std::vector<uint8_t>& bytes);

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
// next index when it is free) and calls arrived(i, result) in this process as each result
// comes in, in any order. A worker that dies gives the result "" for the index it held, with
// `crashed` set. Each worker runs finish() when no work is left. Returns 0 or errno (no worker
// could be started: nothing ran). `started`, when given, takes the number of workers that ran
// (fewer than asked when the system refused more).
int RunWorkers(size_t count, unsigned workers, const std::function<std::string(size_t)>& work,
               const std::function<void(size_t, std::string&&, bool crashed)>& arrived,
               const std::function<void()>& finish, unsigned* started = nullptr);

}  // namespace host
