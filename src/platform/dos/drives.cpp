// Drive letters, current directories and the walk from DOS paths to host paths.
#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "dos/dos_internal.h"
#include "text/codec.h"

namespace dos::detail {

State& S() {
  static State state;
  return state;
}

namespace {

bool IsSep(char c) {
  return c == '\\' || c == '/';
}

char Upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string RealDir(const std::string& path) {
  if (path.empty()) return {};
  char buf[PATH_MAX];
  if (!realpath(path.c_str(), buf)) return {};
  struct stat st {};
  if (stat(buf, &st) != 0 || !S_ISDIR(st.st_mode)) return {};
  return buf;
}

const DirEntry* Lookup(const Listing& l, std::string_view component) {
  std::string n = NormalizeComponent(component);
  if (!n.empty()) {
    if (const DirEntry* e = FindDos(l, n)) return e;
  }
  // Not a DOS name of the directory: the host name itself, so that paths given in the host's
  // terms (an ULTRADIR set to a long name) still work.
  return FindHost(l, codec::Cp437ToUtf8(component));
}

}  // namespace

// The drive whose root holds the (real) host path most closely, and the path's components below
// it; false when no drive holds it or a component cannot be named.
bool OnDrive(const std::string& hostPath, char& letter, std::vector<PathPart>& parts) {
  const std::string* bestRoot = nullptr;
  for (auto& [l, d] : S().drives) {
    if (d.root.empty()) continue;
    bool under =
        hostPath == d.root || d.root == "/" ||
        (hostPath.size() > d.root.size() && hostPath.compare(0, d.root.size(), d.root) == 0 &&
         hostPath[d.root.size()] == '/');
    if (under && (!bestRoot || d.root.size() > bestRoot->size())) {
      bestRoot = &d.root;
      letter = l;
    }
  }
  return bestRoot && PartsUnder(*bestRoot, hostPath, parts);
}

// A DOS path as the failure report names it: with drive and directory, in upper case.
std::string Qualified(std::string_view path) {
  State& st = S();
  char letter = st.current;
  if (path.size() >= 2 && path[1] == ':') {
    letter = Upper(path[0]);
    path.remove_prefix(2);
  }
  std::string out;
  if (!path.empty() && IsSep(path[0])) {
    out = {letter, ':'};
  } else {
    auto it = st.drives.find(letter);
    out = it != st.drives.end() && !it->second.root.empty() ? DosOf(letter, it->second.cwd)
                                                            : std::string{letter, ':', '\\'};
    if (!path.empty() && out.back() != '\\') out += '\\';
  }
  for (char c : path) out += IsSep(c) ? '\\' : Upper(c);
  return out;
}

void NoteSubject(std::string_view dosPath) {
  State& st = S();
  st.subject = Qualified(dosPath);
  st.subjectIsHost = false;
}

void NoteHostSubject(const std::string& hostPath) {
  State& st = S();
  st.subject = hostPath;
  st.subjectIsHost = true;
}

namespace {

// A letter for a directory that no drive can show: the one after the last drive, so a probe
// of consecutive letters reaches it.
char FreeLetter() {
  State& st = S();
  char last = st.drives.empty() ? 'B' : st.drives.rbegin()->first;
  if (last < 'B') last = 'B';
  if (last < 'Z') return static_cast<char>(last + 1);
  for (char c = 'C'; c <= 'Z'; ++c)
    if (!st.drives.count(c)) return c;
  return 0;
}

// Drive and components of an existing host directory; gives the directory a letter of its own
// when no drive shows it within the limit of a DOS directory text.
bool PlaceHostDir(const std::string& hostDir, char& letter, std::vector<PathPart>& parts,
                  size_t limit) {
  State& st = S();
  if (OnDrive(hostDir, letter, parts) && DosOf(letter, parts).size() <= limit) return true;
  letter = FreeLetter();
  if (!letter) return false;
  st.drives[letter].root = hostDir;
  parts.clear();
  return true;
}

}  // namespace

std::string JoinHost(const std::string& dir, const std::string& name) {
  if (dir.empty() || dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

std::string HostOf(const DriveState& d, const std::vector<PathPart>& parts) {
  std::string p = d.root;
  for (const PathPart& part : parts) p = JoinHost(p, part.host);
  return p;
}

std::string DosOf(char letter, const std::vector<PathPart>& parts) {
  std::string p{letter, ':', '\\'};
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) p += '\\';
    p += parts[i].dos;
  }
  return p;
}

bool PartsUnder(const std::string& root, const std::string& hostPath, std::vector<PathPart>& out) {
  out.clear();
  if (hostPath == root) return true;
  std::string prefix = root == "/" ? "/" : root + "/";
  if (hostPath.compare(0, prefix.size(), prefix) != 0) return false;
  std::string cur = root;
  size_t pos = prefix.size();
  while (pos < hostPath.size()) {
    size_t end = hostPath.find('/', pos);
    if (end == std::string::npos) end = hostPath.size();
    std::string name = hostPath.substr(pos, end - pos);
    pos = end + 1;
    if (name.empty()) continue;
    const Listing* l = ListDir(cur);
    if (!l) return false;
    const DirEntry* found = FindHost(*l, name);
    if (!found) return false;
    out.push_back({std::string(l->Host(*found)), found->dos.Str()});
    cur = JoinHost(cur, name);
  }
  return true;
}

namespace {

// The walk of a path's directories, remembered: a save directory deep below the root is named
// again by every file created in it, and a walk lists (and so stats) every level. A memo serves
// while the path still leads to the directory the walk found (its device and inode, which the
// check of that directory's listing reads anyway), for a second at most, and until we change
// any directory's names (InvalidateDir forgets them all); a change by someone else above that
// directory that does not move it is taken up at the next walk.
struct WalkMemo {
  std::string key;  // drive, the directory walked from and the components as written
  std::vector<PathPart> parts;
  std::string hostDir;
  dev_t dev = 0;
  ino_t ino = 0;
  timespec taken{};
};
constexpr size_t kMaxWalkMemos = 8;
constexpr int64_t kWalkMemoNs = 1'000'000'000;

std::vector<WalkMemo>& WalkMemos() {
  static std::vector<WalkMemo> memos;
  return memos;
}
uint64_t gWalks = 0;

int64_t Ns(const timespec& t) {
  return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

WalkMemo* FindWalk(const std::string& key) {
  const int64_t now = Ns(StampClock());
  auto& memos = WalkMemos();
  for (auto it = memos.begin(); it != memos.end(); ++it) {
    if (it->key != key) continue;
    const int64_t age = now - Ns(it->taken);
    if (age >= 0 && age < kWalkMemoNs) return &*it;
    memos.erase(it);
    return nullptr;
  }
  return nullptr;
}

void ForgetWalk(const std::string& key) {
  auto& memos = WalkMemos();
  memos.erase(
      std::remove_if(memos.begin(), memos.end(), [&](const WalkMemo& m) { return m.key == key; }),
      memos.end());
}

void RememberWalk(std::string key, const std::vector<PathPart>& parts, const std::string& hostDir,
                  const Listing& l, const timespec& taken) {
  auto& memos = WalkMemos();
  ForgetWalk(key);
  if (memos.size() >= kMaxWalkMemos) memos.erase(memos.begin());
  memos.push_back({std::move(key), parts, hostDir, l.dev, l.ino, taken});
}

}  // namespace

uint64_t PathWalks() {
  return gWalks;
}

void ForgetWalks() {
  WalkMemos().clear();
}

int ResolvePath(std::string_view path, Resolved& out, ListFor use) {
  const std::string_view whole = path;
  State& st = S();
  out = Resolved{};
  NoteSubject(path);
  char letter = st.current;
  if (path.size() >= 2 && path[1] == ':') {
    letter = Upper(path[0]);
    if (!st.drives.count(letter)) return kInvalidDrive;
    path.remove_prefix(2);
  }
  auto dit = st.drives.find(letter);
  if (dit == st.drives.end()) return kInvalidDrive;
  const DriveState& d = dit->second;
  if (d.root.empty()) return kNotReady;

  const bool fromRoot = !path.empty() && IsSep(path[0]);
  if (fromRoot) path.remove_prefix(1);
  std::vector<std::string_view> tokens;
  tokens.reserve(16);
  while (!path.empty()) {
    size_t end = 0;
    while (end < path.size() && !IsSep(path[end])) ++end;
    tokens.push_back(path.substr(0, end));
    if (end == path.size()) break;
    path.remove_prefix(end + 1);
    if (path.empty()) tokens.push_back({});  // a trailing separator
  }
  // A path to a name in a directory below the start: the walk to that directory may be
  // remembered. The key holds the components as written (a host name may stand for one).
  const bool memoable =
      tokens.size() >= 2 && !tokens.back().empty() && tokens.back() != "." && tokens.back() != "..";
  std::string key;
  if (memoable) {
    key = {letter, fromRoot ? '\\' : '.'};
    if (!fromRoot) key += DosOf(letter, d.cwd) + '|';
    for (size_t i = 0; i + 1 < tokens.size(); ++i) {
      key.append(tokens[i]);
      key += '\\';
    }
  }
  const WalkMemo* memo = memoable ? FindWalk(key) : nullptr;

  std::vector<PathPart> parts;
  std::string last;
  if (memo) {
    parts = memo->parts;
    last = tokens.back();
  } else {
    if (!fromRoot) parts = d.cwd;
    if (tokens.size() >= 2) ++gWalks;
    for (size_t i = 0; i < tokens.size(); ++i) {
      std::string_view tok = tokens[i];
      if (tok.empty()) return kPathNotFound;
      if (tok == ".") continue;
      if (tok == "..") {
        if (!parts.empty()) parts.pop_back();
        continue;
      }
      if (i + 1 == tokens.size()) {
        last = tok;
        break;
      }
      const Listing* l = ListDir(HostOf(d, parts));
      if (!l) return FromErrno(errno, kPathNotFound);
      const DirEntry* e = Lookup(*l, tok);
      if (!e || e->kind != Kind::Dir) return kPathNotFound;
      parts.push_back({std::string(l->Host(*e)), e->dos.Str()});
    }
  }
  out.drive = letter;
  out.hostDir = memo ? memo->hostDir : HostOf(d, parts);
  out.dirParts = std::move(parts);
  out.last = last;
  if (last.empty()) {
    out.exists = true;
    out.entry.kind = Kind::Dir;
    out.hostPath = out.hostDir;
    return kOk;
  }
  out.lastDos = NormalizeComponent(last);
  const timespec listed = StampClock();
  const Listing* l = ListDir(out.hostDir, use);
  if (memo && (!l || l->dev != memo->dev || l->ino != memo->ino)) {
    // The path leads elsewhere now, or nowhere: walked again, level by level.
    ForgetWalk(key);
    return ResolvePath(whole, out, use);
  }
  if (!l) return FromErrno(errno, kPathNotFound);
  if (memoable && !memo) RememberWalk(std::move(key), out.dirParts, out.hostDir, *l, listed);
  if (const DirEntry* e = Lookup(*l, last)) {
    out.exists = true;
    out.entry = {std::string(l->Host(*e)), e->dos.Str(), e->kind, e->link};
    out.hostPath = JoinHost(out.hostDir, out.entry.host);
  } else if (!out.lastDos.empty()) {
    out.hostPath = JoinHost(out.hostDir, codec::Cp437ToUtf8(out.lastDos));
  }
  return kOk;
}

int ResolveDirPath(std::string_view path, char& drive, std::vector<PathPart>& parts) {
  Resolved r;
  if (int err = ResolvePath(path, r)) return err;
  drive = r.drive;
  parts = std::move(r.dirParts);
  if (!r.last.empty()) {
    if (!r.exists || r.entry.kind != Kind::Dir) return kPathNotFound;
    parts.push_back({r.entry.host, r.entry.dos});
  }
  return kOk;
}

}  // namespace dos::detail

namespace dos {
using namespace detail;

std::string ParseDriveMap(std::string_view text, MachineConfig& cfg) {
  std::map<char, Drive> drives;
  int floppies = cfg.floppies;
  bool floppiesGiven = false;
  while (!text.empty()) {
    size_t end = text.find(';');
    std::string_view item = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (item.empty()) continue;
    size_t eq = item.find('=');
    if (eq == std::string_view::npos) return "\"" + std::string(item) + "\" has no \"=\"";
    std::string key = UpperAscii(item.substr(0, eq));
    std::string value(item.substr(eq + 1));
    if (key == "FLOPPIES") {
      if (value.size() != 1 || value[0] < '1' || value[0] > '4')
        return "floppies must be 1 to 4, not \"" + value + "\"";
      floppies = value[0] - '0';
      floppiesGiven = true;
    } else if (key.size() == 1 && key[0] >= 'A' && key[0] <= 'Z') {
      if (!value.empty() && value[0] != '/')
        return "drive " + key + ": needs an absolute host directory, not \"" + value + "\"";
      if (drives.count(key[0])) return "drive " + key + ": is given twice";
      drives[key[0]].hostRoot = value;
    } else {
      return "unknown entry \"" + key + "\"";
    }
  }
  if (drives.empty() && !floppiesGiven) return "no drives given";
  // The program counts the floppy drives, then the letters from the one after them (C at the
  // earliest) up to the first letter that is not given; a letter beyond that is never offered.
  const char firstHard = static_cast<char>(std::max('A' + floppies, static_cast<int>('C')));
  char end = firstHard;
  while (end <= 'Z' && drives.count(end)) ++end;
  for (const auto& [letter, drive] : drives) {
    if (letter < 'A' + floppies || (letter >= firstHard && letter < end)) continue;
    const std::string name{letter, ':'};
    if (letter < firstHard)
      return "drive " + name + " is never offered (" + std::to_string(floppies) + " floppy drive" +
             (floppies == 1 ? "" : "s") + ", then " + std::string{firstHard, ':'} + ")";
    return "drive " + name + " is never offered (no drive " + std::string{end, ':'} + " before it)";
  }
  cfg.drives = std::move(drives);
  cfg.floppies = floppies;
  return {};
}

MachineConfig ConfigFromHost(int argc, char** argv, char** envp) {
  MachineConfig cfg;
  cfg.drives['A'] = Drive{};
  cfg.drives['C'] = Drive{"/"};
  for (char** e = envp; e && *e; ++e) {
    std::string_view kv = *e;
    size_t eq = kv.find('=');
    if (eq == std::string_view::npos) continue;
    cfg.env.emplace(std::string(kv.substr(0, eq)), std::string(kv.substr(eq + 1)));
  }
  auto it = cfg.env.find("TORVEK_DRIVES");
  if (it != cfg.env.end()) {
    std::string problem = ParseDriveMap(it->second, cfg);
    if (!problem.empty()) cfg.configProblem = "TORVEK_DRIVES: " + problem;
  }
  // The user's settings file lives under the home directory, also when HOME is not set.
  if (!cfg.env.count("HOME")) {
    if (const passwd* pw = getpwuid(geteuid()); pw && pw->pw_dir) cfg.env["HOME"] = pw->pw_dir;
  }
  char buf[PATH_MAX];
  if (getcwd(buf, sizeof buf)) cfg.startHostDir = buf;
  // The running executable, resolved now: a later store replaces the file under this name.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n > 0) {
    cfg.args.emplace_back(buf, static_cast<size_t>(n));
  } else {
    cfg.args.emplace_back(argc > 0 && argv[0] ? argv[0] : "");
  }
  for (int i = 1; i < argc; ++i) cfg.args.emplace_back(argv[i] ? argv[i] : "");
  return cfg;
}

void Boot(const MachineConfig& cfg) {
  ResetFiles();
  ResetSearches();
  ResetExitHooks();
  FlushNameCache();
  State& st = S();
  st = State{};
  st.cfg = cfg;
  if (st.cfg.drives.empty()) {
    st.cfg.drives['A'] = Drive{};
    st.cfg.drives['C'] = Drive{"/"};
  }
  st.cfg.floppies = std::clamp(st.cfg.floppies, 1, 4);
  for (int i = 0; i < st.cfg.floppies; ++i) st.cfg.drives.try_emplace(static_cast<char>('A' + i));
  for (auto& [letter, drive] : st.cfg.drives) st.drives[letter].root = RealDir(drive.hostRoot);

  st.current = 0;
  std::string start = RealDir(cfg.startHostDir);
  if (!start.empty()) {
    char letter = 0;
    std::vector<PathPart> parts;
    if (PlaceHostDir(start, letter, parts, kMaxDirText)) {
      st.current = letter;
      st.drives[letter].cwd = parts;
    } else {
      st.startProblem =
          "the start directory " + start + " is under no drive, and no drive letter is left for it";
    }
  }
  if (!st.current) {
    for (auto& [letter, d] : st.drives)
      if (!d.root.empty() && (!st.current || letter == 'C')) st.current = letter;
    if (!st.current) st.current = st.drives.begin()->first;
  }

  if (!st.cfg.args.empty() && !st.cfg.args[0].empty()) {
    std::string exe = st.cfg.args[0];
    if (exe[0] != '/') exe = JoinHost(cfg.startHostDir, exe);
    char buf[PATH_MAX];
    if (realpath(exe.c_str(), buf)) {
      std::string file = buf;
      st.programHostPath = file;
      size_t slash = file.rfind('/');
      std::string dir = slash == 0 ? "/" : file.substr(0, slash);
      std::string name = file.substr(slash + 1);
      char letter = 0;
      std::vector<PathPart> parts;
      const bool placed = PlaceHostDir(dir, letter, parts, 127);
      if (!placed && st.startProblem.empty())
        st.startProblem = "the program's directory " + dir +
                          " is under no drive, and no drive letter is left for it";
      if (placed) {
        const Listing* l = ListDir(dir);
        if (const DirEntry* e = l ? FindHost(*l, name) : nullptr) {
          std::string p = DosOf(letter, parts);
          if (p.back() != '\\') p += '\\';
          st.programPath = p + e->dos.Str();
        }
      }
    }
  }
}

std::string GetCurDir() {
  State& st = S();
  auto it = st.drives.find(st.current);
  if (it == st.drives.end()) return std::string{st.current, ':', '\\'};
  if (it->second.root.empty()) return std::string{st.current, ':', '\\'};
  return DosOf(st.current, it->second.cwd);
}

int ChDir(std::string_view path) {
  State& st = S();
  if (path.empty()) return kOk;
  NoteSubject(path);
  if (path.size() >= 2 && path[1] == ':') {
    char letter = Upper(path[0]);
    if (!st.drives.count(letter)) return kInvalidDrive;
    st.current = letter;
    path.remove_prefix(2);
    if (path.empty()) return kOk;
  }
  char letter = 0;
  std::vector<PathPart> parts;
  if (int err = ResolveDirPath(path, letter, parts)) return err;
  if (DosOf(letter, parts).size() > kMaxDirText) return kPathNotFound;
  const std::string host = HostOf(st.drives[letter], parts);
  struct stat sb {};
  if (stat(host.c_str(), &sb) != 0 || !S_ISDIR(sb.st_mode)) return kPathNotFound;
  // A directory that cannot be listed, or whose files cannot be reached, is no place to stand:
  // the listing would be empty and the drive's letter alone would lead back into it.
  if (faccessat(AT_FDCWD, host.c_str(), R_OK | X_OK, AT_EACCESS) != 0) return kAccessDenied;
  st.drives[letter].cwd = std::move(parts);
  return kOk;
}

HostDir DosPathOfHostDir(std::string_view hostPath, std::string& dosPath) {
  dosPath.clear();
  std::string host;
  if (hostPath.substr(0, 2) == "~/") {
    host = GetEnv("HOME");
    if (host.empty()) return HostDir::Missing;
    hostPath.remove_prefix(1);
  }
  host += codec::Cp437ToUtf8(hostPath);
  NoteHostSubject(host);
  char buf[PATH_MAX];
  if (!realpath(host.c_str(), buf))
    return errno == ENOTDIR ? HostDir::NotADirectory : HostDir::Missing;
  struct stat st {};
  if (stat(buf, &st) != 0) return HostDir::Missing;
  if (!S_ISDIR(st.st_mode)) return HostDir::NotADirectory;
  char letter = 0;
  std::vector<PathPart> parts;
  if (!OnDrive(buf, letter, parts)) return HostDir::UnderNoDrive;
  std::string dos = DosOf(letter, parts);
  if (dos.size() > kMaxDirText) return HostDir::TooLong;
  dosPath = std::move(dos);
  return HostDir::Ok;
}

bool CanCreateIn(std::string_view dosDir) {
  char letter = 0;
  std::vector<PathPart> parts;
  if (ResolveDirPath(dosDir, letter, parts) != kOk) return false;
  const std::string host = HostOf(S().drives[letter], parts);
  return faccessat(AT_FDCWD, host.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

std::string RunErrorDetail(int code) {
  const char* reason = nullptr;
  bool aboutFile = true;
  switch (code) {
    case kFileNotFound:
      reason = "file not found";
      break;
    case kPathNotFound:
      reason = "path not found";
      break;
    case kTooManyOpenFiles:
      reason = "too many open files";
      break;
    case kAccessDenied:
      reason = "access denied";
      break;
    case kInvalidHandle:
      reason = "invalid file handle";
      break;
    case kInvalidDrive:
      reason = "no such drive";
      break;
    case kNotSameDevice:
      reason = "not the same drive";
      break;
    case kNoMoreFiles:
      reason = "no such file";
      break;
    case kNotReady:
      reason = "drive not ready (no medium)";
      break;
    case kWriteFault:
      reason = "write fault";
      break;
    case kReadFault:
      reason = "read fault";
      break;
    case kDiskRead:
      reason = "read past the end of the file";
      break;
    case kDiskWrite:
      reason = "disk full";
      break;
    case kInsufficientMemory:
    case kHeapOverflow:
      reason = "out of memory";
      aboutFile = false;
      break;
    default:
      return {};
  }
  const State& st = S();
  if (!aboutFile || st.subject.empty()) return reason;
  std::string subject = st.subject;
  if (st.subjectIsHost) {
    char letter = 0;
    std::vector<PathPart> parts;
    if (OnDrive(subject, letter, parts)) subject = DosOf(letter, parts);
  }
  // Typed text and host names reach the console; none of their bytes may act as a control.
  for (char& c : subject)
    if (static_cast<unsigned char>(c) < 0x20) c = '?';
  return std::string(reason) + ": " + subject;
}

std::string StartProblem() {
  return S().startProblem;
}

std::string HostPathOf(std::string_view dosPath) {
  Resolved r;
  if (ResolvePath(dosPath, r) != kOk || !r.exists) return {};
  return r.hostPath;
}

}  // namespace dos

namespace dos {
using namespace detail;

std::string DosNameOf(const std::string& hostDir, const std::string& hostName) {
  const Listing* l = ListDir(hostDir);
  const DirEntry* e = l ? FindHost(*l, hostName) : nullptr;
  return e ? e->dos.Str() : std::string();
}

std::string HostNameOfNew(std::string_view dosName) {
  return codec::Cp437ToUtf8(NormalizeComponent(dosName));
}

std::string PlaceDirectory(const std::string& hostDir) {
  if (hostDir.empty()) return {};
  std::string dir = RealDir(hostDir[0] == '/' ? hostDir : JoinHost(S().cfg.startHostDir, hostDir));
  if (dir.empty()) return {};
  char letter = 0;
  std::vector<PathPart> parts;
  if (!PlaceHostDir(dir, letter, parts, kMaxDirText)) return {};
  return DosOf(letter, parts);
}

bool PlaceFile(const std::string& hostFile, std::string& dosDir, std::string& dosName) {
  const size_t slash = hostFile.rfind('/');
  const std::string name = slash == std::string::npos ? hostFile : hostFile.substr(slash + 1);
  std::string dir = slash == std::string::npos ? "." : hostFile.substr(0, slash + 1);
  if (name.empty() || name == "." || name == "..") return false;
  dir = RealDir(dir[0] == '/' ? dir : JoinHost(S().cfg.startHostDir, dir));
  if (dir.empty()) return false;
  struct stat st {};
  if (::stat(JoinHost(dir, name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  dosName = DosNameOf(dir, name);
  if (dosName.empty()) return false;
  dosDir = PlaceDirectory(dir);
  return !dosDir.empty();
}

}  // namespace dos
