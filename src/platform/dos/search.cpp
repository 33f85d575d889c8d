// Directory search: FindFirst/FindNext over the cached, name-sorted listing.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <ctime>
#include <memory>
#include <thread>

#include "dos/dos_internal.h"
#include "host/host.h"
#include "text/codec.h"

namespace dos::detail {
namespace {

// Searches in progress. A caller may stop early without FindClose, so the oldest are dropped
// once there are many; their records then simply end.
struct Search {
  uint64_t serial;
  std::unique_ptr<std::vector<SearchRec>> results;
};
std::vector<Search>& Searches() {
  static std::vector<Search> searches;
  return searches;
}
uint64_t gNextSerial = 1;

// A host name as a row can show it: each character in code page 437 where it has one, else "?"
// (and each byte that is no UTF-8 character a "?" of its own).
std::string ShownName(std::string_view host) {
  std::string out;
  out.reserve(host.size());
  size_t i = 0;
  while (i < host.size()) {
    auto lead = static_cast<unsigned char>(host[i]);
    if (lead < 0x80) {
      // A run of printable ASCII at once: most names are nothing else.
      size_t j = i;
      while (j < host.size() && host[j] >= 0x20 && host[j] < 0x7F) ++j;
      if (j > i) {
        out.append(host, i, j - i);
        i = j;
        continue;
      }
      out += '?';
      ++i;
      continue;
    }
    // Above 0x7F every byte of code page 437 is a printable glyph.
    const long cp = codec::DecodeUtf8(host, i);
    const int b = cp < 0 ? -1 : codec::UnicodeToCp437High(static_cast<char32_t>(cp));
    out += b < 0 ? '?' : static_cast<char>(b);
  }
  return out;
}

constexpr size_t kMaxSearches = 16;

// The serial tells a live search from a dropped one whose memory has been reused.
bool Owned(const SearchRec& rec) {
  for (auto& s : Searches())
    if (s.serial == rec.serial && s.results.get() == rec.results) return true;
  return false;
}

void Release(const SearchRec& rec) {
  auto& all = Searches();
  all.erase(std::remove_if(all.begin(), all.end(),
                           [&](const Search& s) { return s.serial == rec.serial; }),
            all.end());
}

using Field = std::array<char, 11>;

// The 11-character name field of a directory entry: base padded to 8, extension to 3.
Field FieldOf(std::string_view name) {
  Field f;
  f.fill(' ');
  size_t dot = name == "." || name == ".." ? std::string_view::npos : name.find('.');
  std::string_view base = name.substr(0, dot);
  std::string_view ext = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
  for (size_t i = 0; i < base.size() && i < 8; ++i) f[i] = base[i];
  for (size_t i = 0; i < ext.size() && i < 3; ++i) f[8 + i] = ext[i];
  return f;
}

// A search pattern as DOS expands it: "*" fills the rest of its field with "?".
Field PatternOf(std::string_view pattern) {
  Field f;
  f.fill(' ');
  std::string up = UpperAscii(pattern);
  size_t dot = up == "." || up == ".." ? std::string::npos : up.find('.');
  std::string base = up.substr(0, dot);
  std::string ext = dot == std::string::npos ? std::string() : up.substr(dot + 1);
  auto fill = [&](const std::string& part, size_t at, size_t width) {
    for (size_t i = 0; i < width && i < part.size(); ++i) {
      if (part[i] == '*') {
        for (size_t k = i; k < width; ++k) f[at + k] = '?';
        return;
      }
      f[at + i] = part[i];
    }
  };
  fill(base, 0, 8);
  fill(ext, 8, 3);
  return f;
}

bool Matches(const Field& pattern, const Field& name) {
  for (size_t i = 0; i < pattern.size(); ++i)
    if (pattern[i] != '?' && pattern[i] != name[i]) return false;
  return true;
}

// Hidden, system and directory entries need their bit in the mask; the others always pass.
bool Admitted(uint8_t attr, uint8_t mask) {
  return (attr & (kHidden | kSystem | kDirectory) & ~mask) == 0;
}

// Who may write what, worked out once per search so that a large directory costs one stat per
// entry; only a file the mode bits deny is asked about again (an ACL may still allow it).
struct Access {
  uid_t uid = geteuid();
  std::vector<gid_t> groups;
  bool readOnlyFs = false;
  timespec now = StampClock();  // before any of the stats

  explicit Access(int dirFd) {
    int n = getgroups(0, nullptr);
    if (n > 0) {
      groups.resize(static_cast<size_t>(n));
      n = getgroups(n, groups.data());
      groups.resize(n > 0 ? static_cast<size_t>(n) : 0);
    }
    groups.push_back(getegid());
    struct statvfs vfs {};
    readOnlyFs = fstatvfs(dirFd, &vfs) == 0 && (vfs.f_flag & ST_RDONLY);
  }
  bool ReadOnly(int dirFd, const char* name, const struct stat& st) const {
    if (readOnlyFs || (st.st_mode & 0222) == 0) return true;
    bool writable;
    if (uid == 0) {
      writable = true;
    } else if (st.st_uid == uid) {
      writable = st.st_mode & 0200;
    } else if (std::find(groups.begin(), groups.end(), st.st_gid) != groups.end()) {
      writable = st.st_mode & 0020;
    } else {
      writable = st.st_mode & 0002;
    }
    return !writable && faccessat(dirFd, name, W_OK, AT_EACCESS) != 0;
  }
};

// `justListed`: the listing was read by this search, so the stats its read took are as new as
// any this search could take.
// `m` is the entry's memo, `name` its host name.
bool ExamineAt(int dirFd, const std::string& hostDir, const char* name, StampMemo& m,
               const Access& access, bool justListed, FileInfo& info) {
  struct stat st {};
  if (justListed && m.statted) {
    st = m.Kept();
  } else if (fstatat(dirFd, name, &st, 0) != 0) {
    return false;
  }
  uint8_t hidden = name[0] == '.' ? kHidden : 0;
  if (S_ISDIR(st.st_mode)) {
    info.kind = Kind::Dir;
    info.attr = kDirectory | hidden;
    info.time = PackTimespec(st.st_mtim);
    info.size = 0;
    return true;
  }
  if (!S_ISREG(st.st_mode)) return false;
  info.kind = Kind::File;
  info.attr = kArchive | hidden | (access.ReadOnly(dirFd, name, st) ? kReadOnly : 0);
  if (!m.valid || m.ino != st.st_ino || m.ctime.tv_sec != st.st_ctim.tv_sec ||
      m.ctime.tv_nsec != st.st_ctim.tv_nsec) {
    LearnStamp(dirFd, hostDir, name, st, access.now, m);
  }
  info.time = m.stored ? m.packed : PackTimespec(st.st_mtim);
  info.size = st.st_size > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(st.st_size);
  return true;
}

bool DirTime(const std::string& hostPath, uint32_t& time) {
  struct stat st {};
  if (stat(hostPath.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  time = PackTimespec(st.st_mtim);
  return true;
}

void Fill(SearchRec& rec, const SearchRec& from) {
  rec.name = from.name;
  rec.attr = from.attr;
  rec.time = from.time;
  rec.size = from.size;
  rec.longName = from.longName;
}

}  // namespace

void ResetSearches() {
  Searches().clear();
}

}  // namespace dos::detail

namespace dos {
using namespace detail;

int FindFirst(std::string_view pattern, uint8_t attrMask, SearchRec& rec) {
  FindClose(rec);
  const uint64_t readsBefore = DirectoryReads();
  Resolved r;
  if (int err = ResolvePath(pattern, r, ListFor::Search)) return err;
  if (r.last.empty()) return kNoMoreFiles;
  const Listing* l = ListDir(r.hostDir, ListFor::Search);
  if (!l) return FromErrno(errno, kPathNotFound);
  const bool justListed = l->read > readsBefore;
  int dirFd = open(r.hostDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return FromErrno(errno, kPathNotFound);
  Access access(dirFd);

  Field pat = PatternOf(r.last);
  auto results = std::make_unique<std::vector<SearchRec>>();
  if (!r.dirParts.empty() && (attrMask & kDirectory)) {
    std::string parent = r.hostDir.substr(0, r.hostDir.rfind('/'));
    if (parent.empty()) parent = "/";
    const std::pair<const char*, const std::string*> dots[] = {{".", &r.hostDir}, {"..", &parent}};
    for (auto [name, host] : dots) {
      if (!Matches(pat, FieldOf(name))) continue;
      SearchRec e;
      if (!DirTime(*host, e.time)) continue;
      e.name = name;
      e.attr = kDirectory;
      results->push_back(std::move(e));
    }
  }
  std::vector<const DirEntry*> candidates;
  l->InOrder([&](const DirEntry& de) {
    if (de.kind != Kind::Other && Matches(pat, FieldOf(de.dos.View()))) candidates.push_back(&de);
  });
  // Every candidate's memo is made before the threads share the memos.
  std::vector<StampMemo*> memos(candidates.size());
  for (size_t i = 0; i < candidates.size(); ++i) l->MemoOf(*candidates[i]);
  for (size_t i = 0; i < candidates.size(); ++i) memos[i] = &l->MemoOf(*candidates[i]);
  std::vector<FileInfo> infos(candidates.size());
  std::vector<char> seen(candidates.size(), 0);
  auto examine = [&](size_t from, size_t to, bool first) {
    // A descriptor of its own for each further thread: threads sharing one contend for its
    // count. It must lead to the directory the search opened.
    int fd = dirFd;
    if (!first) {
      const int own = open(r.hostDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      struct stat a {
      }, b{};
      if (own >= 0 && fstat(own, &a) == 0 && fstat(dirFd, &b) == 0 && a.st_dev == b.st_dev &&
          a.st_ino == b.st_ino) {
        fd = own;
      } else if (own >= 0) {
        close(own);
      }
    }
    for (size_t i = from; i < to; ++i)
      seen[i] = ExamineAt(fd, r.hostDir, l->HostC(*candidates[i]), *memos[i], access, justListed,
                          infos[i]);
    if (fd != dirFd) close(fd);
  };
  // One stat (and on first sight one attribute read) per entry, but for those the listing's own
  // read has just taken; a large directory is examined by a few threads at once, each on its
  // own slice.
  size_t toStat = candidates.size();
  if (justListed)
    toStat = static_cast<size_t>(
        std::count_if(memos.begin(), memos.end(), [](const StampMemo* m) { return !m->statted; }));
  size_t threads = std::min<size_t>(8, host::Cores());
  if (toStat < 2048) threads = 1;
  if (toStat < 8192) threads = std::min<size_t>(threads, 4);
  std::vector<std::thread> pool;
  size_t slice = (candidates.size() + threads - 1) / threads;
  size_t started = 1;
  while (started < threads && host::StartThread(pool, [&examine, &candidates, slice, t = started] {
           examine(t * slice, std::min(candidates.size(), (t + 1) * slice), false);
         }))
    ++started;
  examine(0, std::min(candidates.size(), slice), true);
  // The slices of threads the system would not start.
  for (size_t t = started; t < threads; ++t)
    examine(std::min(candidates.size(), t * slice), std::min(candidates.size(), (t + 1) * slice),
            false);
  for (std::thread& t : pool) t.join();

  results->reserve(results->size() + candidates.size());
  for (size_t i = 0; i < candidates.size(); ++i) {
    if (!seen[i] || !Admitted(infos[i].attr, attrMask)) continue;
    SearchRec e;
    e.name = candidates[i]->dos.Str();
    e.attr = infos[i].attr;
    e.time = infos[i].time;
    e.size = infos[i].size;
    if (!candidates[i]->valid83) e.longName = ShownName(l->Host(*candidates[i]));
    results->push_back(std::move(e));
  }
  close(dirFd);
  if (results->empty()) return kNoMoreFiles;

  auto& all = Searches();
  if (all.size() >= kMaxSearches) all.erase(all.begin());
  Fill(rec, results->front());
  rec.results = results.get();
  rec.next = 1;
  rec.serial = gNextSerial++;
  all.push_back({rec.serial, std::move(results)});
  return kOk;
}

int FindNext(SearchRec& rec) {
  if (!rec.results || !Owned(rec)) {
    rec.results = nullptr;
    return kNoMoreFiles;
  }
  if (rec.next >= rec.results->size()) {
    FindClose(rec);
    return kNoMoreFiles;
  }
  Fill(rec, (*rec.results)[rec.next++]);
  return kOk;
}

void FindClose(SearchRec& rec) {
  if (rec.results) Release(rec);
  rec.results = nullptr;
  rec.next = 0;
  rec.serial = 0;
}

}  // namespace dos
