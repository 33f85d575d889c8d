// DOS file, directory, environment and process services on the host file system.
//
// Drive letters map to host directories; names are 8.3 DOS names in code page 437 (upper case,
// with stable "~N" aliases for host names that are not valid 8.3 names). Every operation that
// can fail returns a DOS error number, 0 on success. Callers that do not handle a failure pass
// the result to Check(), which ends the program with the run-time error stop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dos {

// DOS error numbers used by the program.
enum : int {
  kOk = 0,
  kFileNotFound = 2,
  kPathNotFound = 3,
  kTooManyOpenFiles = 4,
  kAccessDenied = 5,
  kInvalidHandle = 6,
  kInsufficientMemory = 8,
  kInvalidDrive = 15,
  kNotSameDevice = 17,
  kNoMoreFiles = 18,
  kNotReady = 21,
  kWriteFault = 29,
  kReadFault = 30,
  kDiskRead = 100,   // a read got fewer bytes than asked
  kDiskWrite = 101,  // a write wrote fewer bytes than asked (disk full)
  kHeapOverflow = 203,
};

// Attribute bits of directory entries.
enum : uint8_t {
  kReadOnly = 0x01,
  kHidden = 0x02,
  kSystem = 0x04,
  kVolumeId = 0x08,
  kDirectory = 0x10,
  kArchive = 0x20,
  kAnyFile = 0x3F,
};

struct Drive {
  std::string hostRoot;  // empty: a drive with no medium (e.g. an empty floppy drive)
};

// The machine the program runs on: set once before the program starts (from the environment
// by the real binary, directly by tests).
struct MachineConfig {
  std::map<char, Drive> drives;   // upper-case letters
  int floppies = 1;               // 1-4, as the BIOS equipment word reports
  std::string startHostDir;       // host directory the program starts in
  std::vector<std::string> args;  // args[0] is the program's host path
  std::map<std::string, std::string> env;
  std::string configProblem;  // what is wrong with TORVEK_DRIVES; empty when it was taken
};

// Parses a drive map in the TORVEK_DRIVES format ("floppies=2;A=;B=/mnt/fl;C=/;D=/media/cd": an
// empty value is a drive with no medium). On success replaces cfg.drives and cfg.floppies and
// returns ""; otherwise leaves cfg alone and returns what is wrong.
std::string ParseDriveMap(std::string_view text, MachineConfig& cfg);

// Reads the drive map and floppy count from TORVEK_DRIVES (see README), the host's current
// directory, argv and the environment.
MachineConfig ConfigFromHost(int argc, char** argv, char** envp);

// Resets all DOS state (drives, current directories, open handles, exit hooks) to `cfg`.
void Boot(const MachineConfig& cfg);

// The longest text of a directory with its drive ("C:\DIR\SUB"), as DOS keeps it.
constexpr size_t kMaxDirText = 67;

// Current drive and directory.
std::string GetCurDir();           // "C:\DIR\SUB", at most kMaxDirText characters
int ChDir(std::string_view path);  // rules of the DOS service; "" succeeds without change

struct SearchRec {
  std::string name;  // 8.3, at most 12 characters
  uint8_t attr = 0;
  uint32_t time = 0;  // packed: time in the low word, date in the high word
  int32_t size = 0;
  // The host name when it is no valid 8.3 name (else empty), in code page 437 with "?" for a
  // character it lacks and for control characters.
  std::string longName;
  // Internal iteration state.
  std::vector<SearchRec>* results = nullptr;
  size_t next = 0;
  uint64_t serial = 0;
};
int FindFirst(std::string_view pattern, uint8_t attrMask, SearchRec& rec);
int FindNext(SearchRec& rec);
void FindClose(SearchRec& rec);

using Handle = int;
constexpr Handle kNoHandle = -1;

int Open(std::string_view path, Handle& h);      // read and write
int OpenRead(std::string_view path, Handle& h);  // read only
int Create(std::string_view path, Handle& h);    // replaces an existing file
// A new file at a host path, for a file that is moved into place once complete; fails when any
// entry of the name exists (a link included).
int CreateNew(const std::string& hostPath, Handle& h);
int Read(Handle h, void* buf, uint32_t n);         // short read: 100
int Write(Handle h, const void* buf, uint32_t n);  // short write: 101
int Seek(Handle h, uint32_t pos);
int Truncate(Handle h);  // at the current position
int FileSize(Handle h, uint32_t& size);
int Close(Handle h);
int Erase(std::string_view path);
int Rename(std::string_view from, std::string_view to);
int SetFTime(Handle h, uint16_t time, uint16_t date);
int GetFTime(Handle h, uint16_t& time, uint16_t& date);

// Replaces the existing file `dosPath` by `bytes` without ever opening it for writing (the
// running executable cannot be): writes a complete copy beside it with the old permission bits
// and the date and time words, syncs it and renames it over the old file. On failure the old file
// is untouched, the copy is removed and the DOS error number is returned.
int ReplaceFile(std::string_view dosPath, const std::vector<uint8_t>& bytes, uint16_t time,
                uint16_t date);

// The program's own file, as found when the program started: reads and stores go to exactly
// that host file, never to a file found again by its DOS name. A store replaces it crash-safely
// as ReplaceFile does. Without a file (gone, or never found): 2.
int ReadProgramFile(std::vector<uint8_t>& bytes);
// Its last `n` bytes only (all of it when it is shorter), where a record at its end is all that
// is wanted.
int ReadProgramTail(uint32_t n, std::vector<uint8_t>& bytes);
int StoreProgramFile(const std::vector<uint8_t>& bytes, uint16_t time, uint16_t date);
// Whether this user can store the program's file (it and its directory are writable).
bool ProgramFileWritable();

// The user's own settings file, $XDG_CONFIG_HOME/torvek/savedirs (~/.config/... when that is
// unset or relative), for a program file the user cannot write. Reading a missing file gives 2;
// a store creates the file and its directories, and replaces it crash-safely.
std::string UserSettingsPath();  // host path; "" when there is no home directory
int ReadUserSettings(std::vector<uint8_t>& bytes);
int StoreUserSettings(const std::vector<uint8_t>& bytes);

// Creates or removes a directory (the DOS services MkDir and RmDir).
int MkDir(std::string_view path);
int RmDir(std::string_view path);

// Host path of a DOS path (for the few host-level jobs: error messages in tests, replacing the
// running executable). Empty when it does not resolve.
std::string HostPathOf(std::string_view dosPath);
// The DOS name that the file or directory `hostName` in the host directory `hostDir` (a real
// path) has there (its 8.3 name or alias); empty when there is no such entry.
std::string DosNameOf(const std::string& hostDir, const std::string& hostName);
// The DOS path of an existing host directory (a relative path from the start directory), giving it
// a drive letter of its own when no drive shows it within 67 characters, as for the start
// directory. Empty when it is not a directory.
std::string PlaceDirectory(const std::string& hostDir);
// The same for an existing host file: the DOS path of its directory, placed as PlaceDirectory
// places one, and the file's DOS name there. False when it is not a file or has no place.
bool PlaceFile(const std::string& hostFile, std::string& dosDir, std::string& dosName);
// The host name that Create gives a new file of the DOS name `dosName` (no directory part).
std::string HostNameOfNew(std::string_view dosName);

// What a host directory is to the DOS services.
enum class HostDir { Ok, Missing, NotADirectory, UnderNoDrive, TooLong };
// The DOS path that reaches a host directory through the drive map: on the drive whose root
// holds it most closely, within the 67 characters of a DOS directory text. `hostPath` is code
// page 437 text as typed, beginning with "/" or with "~/" (the directory HOME names).
HostDir DosPathOfHostDir(std::string_view hostPath, std::string& dosPath);
// Whether the user can create files in the existing directory `dosDir`.
bool CanCreateIn(std::string_view dosDir);

// The reason for a run-time error with number `code` in words, with the DOS path of the file or
// directory that the failed operation worked on, e.g. "access denied: C:\OUT\PIANO0.WAV".
std::string RunErrorDetail(int code);

// What keeps the machine booted last from running the program ("" when nothing does): the
// start directory or the program's own directory under no drive, with no letter left for it.
std::string StartProblem();

std::string GetEnv(std::string_view name);
std::string ParamStr(int i);  // 0: the program's own path as a DOS path; "" when absent
int ParamCount();
int FloppyCount();

// Packed DOS date/time helpers. Years 1980-2107; seconds are stored halved.
uint32_t PackDateTime(int year, int month, int day, int hour, int minute, int second);
struct DateTime {
  int year, month, day, hour, minute, second;
};
DateTime UnpackDateTime(uint32_t packed);
// True when the words name a real local date and time (the day exists in its month).
bool IsValidDateTime(uint16_t time, uint16_t date);

// Exit hooks: run on every end, the last registered first.
using ExitHook = std::function<void()>;
int AddExitHook(ExitHook hook);  // returns an id
void RemoveExitHook(int id);
void RunExitHooks();

// Thrown to unwind to the program's one end point. Never caught elsewhere.
struct ProgramEnd {
  int code;
  bool runtimeError;
};
[[noreturn]] void Halt(int code);
[[noreturn]] void RunError(int code);
// The run-time error stop for a failure of something other than a file or directory, which
// the report names instead (e.g. "the terminal").
[[noreturn]] void RunErrorOn(int code, std::string_view what);
// Ends the program with the run-time error stop when `err` is not 0.
void Check(int err);

}  // namespace dos

namespace dos {

// Faults for tests of the layers above: the plan is checked by every Write (and the writes of
// ReplaceFile), Create and Open. Boot clears it.
struct FaultPlan {
  int failWriteAfter = -1;       // >= 0: that many writes succeed, the next one fails
  int64_t failWriteOfSize = -1;  // >= 0: every write of exactly this many bytes fails
  bool writeShort = false;       // a failing write first writes half its bytes (else none)
  int writeError = kDiskWrite;   // the result of a failing write
  std::string failCreate;        // DOS path whose Create fails (case and aliases resolved)
  int createError = kAccessDenied;
  std::string failOpen;  // DOS path whose Open and OpenRead fail
  int openError = kAccessDenied;
  int failReplaceRename = 0;   // non-zero: ReplaceFile's final rename fails with this error
  bool refuseXattrs = false;   // act as a file system without extended attributes
  bool refuseUnnamed = false;  // act as a file system without unnamed files (O_TMPFILE)
  bool scarceRoom = false;     // act as a file system short of room: created files reserve ahead
  bool coarseStamps = false;   // act as a file system stamping changes by the clock's tick only
};
void PlanFaults(const FaultPlan& plan);
FaultPlan& Faults();

// Forgets the cached directory listings (they are re-read on the next lookup).
void FlushNameCache();

// A run of calls that nobody acts on in between (a batch conversion, from its key to its end):
// while one is open, a directory's listing, once checked against the directory, serves the
// run's later lookups for up to a second without another check, as though a change someone else
// makes meanwhile had come a moment later. Our own changes join the listings as always. Runs
// nest; the checks resume when the outermost one ends.
class UnattendedRun {
 public:
  UnattendedRun();
  ~UnattendedRun();
  UnattendedRun(const UnattendedRun&) = delete;
  UnattendedRun& operator=(const UnattendedRun&) = delete;
};

// Runs `body` as the whole program: every end (return, Halt, RunError) runs the exit hooks, a
// run-time error writes its "Runtime error N" line to the console, and the exit code is
// returned. A hook that itself ends the program does not stop the later hooks.
int RunProgram(const std::function<void()>& body);
}  // namespace dos
