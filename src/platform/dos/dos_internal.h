// Shared state and helpers of the DOS services; not for use outside src/platform/dos.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <array>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "dos/dos.h"

namespace dos::detail {

// ---- Names (names.cpp) ----

// A valid 8.3 name in code page 437 (either case), not "." or "..".
bool IsValid83(std::string_view cp);
// ASCII letters to upper case; the other code page 437 bytes stay.
std::string UpperAscii(std::string_view s);
// The name a DOS caller means by `component`: upper case, base cut to 8 and extension to 3
// characters as DOS does. Empty when the text cannot be a DOS name (wildcards, bad characters).
std::string NormalizeComponent(std::string_view component);

enum class Kind : uint8_t { File, Dir, Other };

// What a search last learnt of a file's stored stamp; still true while the file's inode and
// change time are the same (setting or removing the attribute moves the change time).
struct StampMemo {
  bool valid = false;
  ino_t ino = 0;
  timespec ctime{};
  bool stored = false;
  uint32_t packed = 0;
  // The rest of the stat the listing's own read took of a regular file, for the search that
  // read the listing (and only for that one: it is as old as the listing).
  bool statted = false;
  mode_t mode = 0;
  uid_t uid = 0;
  gid_t gid = 0;
  dev_t dev = 0;
  off_t size = 0;
  timespec mtime{};

  void Keep(const struct stat& st) {
    statted = true;
    mode = st.st_mode;
    uid = st.st_uid;
    gid = st.st_gid;
    dev = st.st_dev;
    size = st.st_size;
    mtime = st.st_mtim;
  }
  // What Keep kept, with the inode and change time (the fields a search reads).
  struct stat Kept() const {
    struct stat st {};
    st.st_mode = mode;
    st.st_uid = uid;
    st.st_gid = gid;
    st.st_dev = dev;
    st.st_ino = ino;
    st.st_size = size;
    st.st_mtim = mtime;
    st.st_ctim = ctime;
    return st;
  }
};

// An 8.3 name (code page 437, upper case) in fixed width, padded with NULs, which no name holds:
// two of them compare as their texts do.
struct Name83 {
  static constexpr size_t kMax = 12;  // "BASENAME.EXT"
  std::array<char, kMax> c{};

  // `text` has at most kMax characters (a name that cannot be 8.3 is never stored).
  static Name83 Of(std::string_view text);
  std::string_view View() const;
  std::string Str() const { return std::string(View()); }
  bool Empty() const { return c[0] == 0; }
  friend bool operator==(const Name83& a, const Name83& b) { return a.c == b.c; }
  friend bool operator<(const Name83& a, const Name83& b) {
    return std::memcmp(a.c.data(), b.c.data(), kMax) < 0;
  }
};

// Host names one after another, each ended by a NUL (so a name is also a C string), and where
// each begins: one block for a whole directory instead of a string per name.
struct HostNames {
  std::string text;
  std::vector<uint32_t> at;

  // False when the block would pass 4 GiB.
  bool Add(std::string_view name);
  size_t Size() const { return at.size(); }
  std::string_view operator[](size_t i) const {
    return {text.data() + at[i], (i + 1 < at.size() ? at[i + 1] : text.size()) - at[i] - 1};
  }
};

struct DirEntry {
  uint32_t hostAt = 0;  // the host file name, in the listing's names
  uint16_t hostLen = 0;
  Kind kind = Kind::Other;
  bool link = false;     // a symbolic link (or not known not to be one): its target may change
  bool alias = false;    // named by an alias, not by its own name in upper case
  bool valid83 = false;  // the host name itself is a valid 8.3 name (in some case)
  Name83 dos;            // its 8.3 name
  // 1 + the index of what a search learnt of the file in the listing's memos; 0: nothing yet.
  mutable uint32_t memo = 0;
};

// A host name given an alias, and the alias.
struct AliasRef {
  uint32_t hostAt = 0;
  uint16_t hostLen = 0;
  Name83 alias;
};

// Host names with their aliases, sorted by host name (byte order), over a block of names.
struct AliasIndex {
  std::vector<AliasRef> byHost;

  // The alias of `host`, whose names are `names`; nullptr when it has none here.
  const Name83* Find(std::string_view names, std::string_view host) const;
};

// A moment of an unattended run (see dos::UnattendedRun): what was learnt of the host then
// stands for it unchecked while that run lasts, for up to a second.
struct Vouch {
  uint64_t run = 0;  // 0: learnt outside any run
  timespec at{};
};
// Now, as a vouch for what is being learnt.
Vouch VouchNow();
bool Holds(const Vouch& v);

// The aliases handed out in a directory whose listing has gone, with names of their own.
struct GivenAliases {
  std::string names;
  AliasIndex index;

  const Name83* Find(std::string_view host) const { return index.Find(names, host); }
};

// The names of one host directory, by DOS name.
struct Listing {
  std::string names;  // the host names, each ended by a NUL; entries and aliases point into it
  // Sorted by DOS name. Our own creates go to `recent` (also sorted), which is merged in once it
  // grows past about the square root of the whole, so that a create never moves half the listing.
  std::vector<DirEntry> entries;
  std::vector<DirEntry> recent;
  // The entries named by an alias, by host name: the others are found by their own name in
  // upper case, so that every lookup by host name is a search, never a scan.
  AliasIndex aliases;
  // What searches learnt of the files (see DirEntry::memo).
  mutable std::vector<StampMemo> memos;
  // What the listing was made from, to notice changes made behind our back.
  dev_t dev = 0;
  ino_t ino = 0;
  timespec mtime{};
  timespec ctime{};
  bool racy = false;  // the directory changed too recently for its stamps to prove anything
  // Moves on whenever the names are read anew or changed by us: equal generations of a listing
  // that is not racy mean the directory's names have stayed as they were in between.
  uint64_t generation = 0;
  // Which read of a directory made it (see DirectoryReads).
  uint64_t read = 0;
  // The last check against the directory, or read of it, in an unattended run.
  Vouch checked;

  size_t Size() const { return entries.size() + recent.size(); }
  std::string_view Host(const DirEntry& e) const { return {names.data() + e.hostAt, e.hostLen}; }
  const char* HostC(const DirEntry& e) const { return names.data() + e.hostAt; }
  // The memo of `e`, made empty on first use; not while other threads use the memos.
  StampMemo& MemoOf(const DirEntry& e) const;
  // Calls f(entry) for every entry, in DOS-name order.
  template <class F>
  void InOrder(F&& f) const {
    auto a = entries.begin(), b = recent.begin();
    while (a != entries.end() || b != recent.end()) {
      if (b == recent.end() || (a != entries.end() && a->dos < b->dos))
        f(*a++);
      else
        f(*b++);
    }
  }
};

// Whether stamps `a` and `b` of a file are the same.
inline bool SameStamp(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}
// The coarse clock the kernel stamps files with, read before the file's stat.
timespec StampClock();
// True when a change of the file after time `now` can no longer leave its change time at `ctime`
// (nor its modification time at `mtime`): `now` lies past the stamps' granule on that file
// system, or the file system is known to give a change after a stat a stamp of its own.
bool StampsSettled(dev_t dev, const timespec& now, const timespec& mtime, const timespec& ctime);
// Reads the stored stamp of the regular file `name` in `hostDir` (open as `dirFd`), whose stat
// is `st`, into `m`, with what tells later whether it still holds; `now` was read before `st`.
void LearnStamp(int dirFd, const std::string& hostDir, const char* name, const struct stat& st,
                const timespec& now, StampMemo& m);

// The entry of `l` whose DOS name is `dos`; nullptr when there is none.
const DirEntry* FindDos(const Listing& l, std::string_view dos);
// The entry of `l` whose host name is `host`; nullptr when there is none.
const DirEntry* FindHost(const Listing& l, std::string_view host);

// Assigns the DOS names of a directory's host names (pure; `kinds` parallels `hostNames`) and
// makes them `l`'s names, entries and aliases. `given`: aliases handed out before, kept where
// still free. `origin`, when given, receives the index into `hostNames` of each entry.
void AssignDosNames(HostNames hostNames, const std::vector<Kind>& kinds, Listing& l,
                    const GivenAliases* given = nullptr, std::vector<uint32_t>* origin = nullptr);

// What a listing is asked for: a lookup of any kind; the lookup of a name about to be created,
// which also takes a listing whose stamps cannot yet prove it exact (a create finds out itself
// that a name came or went unseen); or a search, for which a listing read anew also takes the
// stats of its files, read while the names are (a search looks at every file).
enum class ListFor { Lookup, Create, Search };
// The cached listing of a host directory; nullptr (and errno set) when it cannot be read.
const Listing* ListDir(const std::string& hostDir, ListFor use = ListFor::Lookup);
// Whether `l` was checked against its directory lately enough in the unattended run under way
// to stand for it unchecked.
bool Vouched(const Listing& l);
// How many times a directory has been read so far: a listing whose `read` is above an earlier
// count was read since.
uint64_t DirectoryReads();
void InvalidateDir(const std::string& hostDir);
// The cached listing of `hostDir` as the last lookup left it, unchecked (for use right after a
// lookup that has checked it); nullptr when there is none.
const Listing* CachedListing(const std::string& hostDir);
// Our own create of a new file in `hostDir`, which the cached listing (if any) takes in place.
// Call it right after a lookup has checked the listing against the directory; `before` is the
// coarse clock (StampClock) read before the create; `dirFd`, where not -1, a descriptor that
// stands for the directory (see RunDirFd).
void NoteCreated(const std::string& hostDir, const std::string& hostName,
                 const std::string& dosName, const timespec& before, int dirFd = -1);
// Our own replacement of an existing name of `hostDir` by a new file of the same name: the
// names stay, only the directory's stamps move.
void NoteReplaced(const std::string& hostDir, const timespec& before);

// ---- Paths (drives.cpp) ----

struct PathPart {
  std::string host;
  std::string dos;
};

struct DriveState {
  std::string root;           // host directory, real path; empty: no medium
  std::vector<PathPart> cwd;  // current directory below the root
};
std::string HostOf(const DriveState& d, const std::vector<PathPart>& parts);
std::string DosOf(char letter, const std::vector<PathPart>& parts);

// What a lookup found, kept beyond the listing's next change.
struct FoundEntry {
  std::string host;
  std::string dos;
  Kind kind = Kind::Other;
  bool link = false;
};

struct Resolved {
  char drive = 0;
  std::vector<PathPart> dirParts;  // the directory that holds the last component
  std::string hostDir;             // its host path
  std::string last;      // the last component as the caller wrote it ("" for a directory path)
  std::string lastDos;   // NormalizeComponent(last)
  bool exists = false;   // the last component names an entry
  FoundEntry entry;      // that entry
  std::string hostPath;  // host path of the last component (for a new file: the name it gets)
};

std::string JoinHost(const std::string& dir, const std::string& name);
// Splits a DOS path and walks its directories. Returns 0 or the DOS error (3 for a missing
// directory, 15 for no such drive, 21 for a drive without medium). A path that ends in a
// directory (".", "..", "\") leaves `last` empty and names that directory.
// `use` is what the listing of the last component's directory is asked for.
int ResolvePath(std::string_view path, Resolved& out, ListFor use = ListFor::Lookup);
// How many walks of a path's directories, level by level, have been taken so far (a path whose
// walk is remembered takes none).
uint64_t PathWalks();
// Forgets the remembered walks; after any change of a directory's names by us.
void ForgetWalks();
// Walks a path that must name a directory.
int ResolveDirPath(std::string_view path, char& drive, std::vector<PathPart>& parts);
// The components of a host path under a drive's root; false when it is not under the root or a
// component cannot be listed or named.
bool PartsUnder(const std::string& root, const std::string& hostPath, std::vector<PathPart>& out);
// The drive whose root holds a real host path most closely, and the path's components below it.
bool OnDrive(const std::string& hostPath, char& letter, std::vector<PathPart>& parts);
// A host file's attribute byte, packed time and size.
struct FileInfo {
  Kind kind = Kind::Other;
  uint8_t attr = 0;
  uint32_t time = 0;
  int32_t size = 0;
};
// The attribute read-only holds: no write bit at all, or the user cannot write it.
bool IsReadOnly(const std::string& hostPath, mode_t mode);

// ---- Time (files.cpp) ----
extern const char* const kTimeXattr;
uint32_t PackTimespec(const timespec& ts);
// The exact words stored on a file; false when it has none.
bool ReadStoredTime(const std::string& hostPath, uint32_t& packed);
// The words kept for this run only, where the file system took no attribute; false when none.
bool KeptTime(const std::string& hostPath, uint32_t& packed);
bool HasKeptTimes();
// The attribute's 4 bytes of the entry `name` of the open directory `dirFd`; false when it has
// none or it cannot be read that way (then `unsupported` is set).
bool StoredTimeAt(int dirFd, const char* name, uint32_t& packed, bool& unsupported);

// ---- Whole-file stores (store.cpp; the writes and stamps of files.cpp) ----
// Writes all of buf, with the fault plan's faults; 0, 101 for a full disk, or another error.
int WriteWhole(int fd, const uint8_t* buf, uint32_t n);
// Puts the DOS words on an open file; 0 when the attribute or the mtime took them.
int StampFile(int fd, uint16_t time, uint16_t date);
struct StoreOptions {
  bool mayCreate = false;  // a missing file is created (0666 less the umask)
  bool stamp = false;      // the DOS date and time words to put on the new file
  uint16_t time = 0, date = 0;
};
// Replaces the host file `path` by `bytes` without opening it for writing: a complete copy is
// written and synced beside it, then renamed over it; a symbolic link at `path` stays a link and
// its target is replaced. The old permission bits stay. On failure the old file is untouched and
// no copy is left. Leftover copies of stores that died are removed first.
int StoreHostFile(const std::string& path, const std::vector<uint8_t>& bytes,
                  const StoreOptions& opt);
// "." + the name (cut to fit the file-name limit) + "."; a copy's name adds 6 letters.
std::string StoreTempPrefix(const std::string& name);
// Removes the hidden copies of `name` in `dir` that no running store holds.
void RemoveStoreLeftovers(const std::string& dir, const std::string& name);
// A regular file whole; one larger than `limit` bytes reads as empty, unread.
int ReadHostFile(const std::string& path, std::vector<uint8_t>& bytes, uint64_t limit = UINT64_MAX);
// The last `n` bytes of a regular file (all of it when it is shorter).
int ReadHostTail(const std::string& path, uint32_t n, std::vector<uint8_t>& bytes);
// Whether a store could replace the file: it and its directory are writable for this user.
bool HostFileWritable(const std::string& path);

// ---- Errors ----
int FromErrno(int err, int notFound = kFileNotFound);

// ---- Search (search.cpp) ----
void ResetSearches();

// ---- Whole state ----
struct State {
  MachineConfig cfg;
  std::map<char, DriveState> drives;
  char current = 'C';
  std::string programPath;      // ParamStr(0)
  std::string programHostPath;  // the running executable as found at start; stores go here
  FaultPlan faults;
  // The file or directory the last operation worked on, for the run-time error report: a DOS
  // path, or the host path of an open file's handle.
  std::string subject;
  bool subjectIsHost = false;
  std::string startProblem;  // see StartProblem()
};
State& S();
// Records the subject of the operation under way (drives.cpp).
void NoteSubject(std::string_view dosPath);
void NoteHostSubject(const std::string& hostPath);
void ResetFiles();
void CloseAllFiles();  // as DOS does when a program ends
void CloseRunDirs();   // the directory descriptors of an unattended run, at its end
void ResetExitHooks();

}  // namespace dos::detail
