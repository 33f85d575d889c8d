// 8.3 names: code page 437, validity, the "~N" aliases of other host names, and the cache of
// directory listings that holds them.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_set>
#include <utility>

#include "dos/dos_internal.h"
#include "host/host.h"
#include "text/codec.h"

namespace dos::detail {
namespace {

constexpr std::array<bool, 256> kNameChars = [] {
  std::array<bool, 256> t{};
  for (int c = 0x80; c < 256; ++c) t[static_cast<size_t>(c)] = true;
  for (int c = 'A'; c <= 'Z'; ++c) t[static_cast<size_t>(c)] = true;
  for (int c = 'a'; c <= 'z'; ++c) t[static_cast<size_t>(c)] = true;
  for (int c = '0'; c <= '9'; ++c) t[static_cast<size_t>(c)] = true;
  for (char c : std::string_view("!#$%&'()-@^_`{}~")) t[static_cast<unsigned char>(c)] = true;
  return t;
}();

bool IsNameChar(unsigned char c) {
  return kNameChars[c];
}

// Characters of a long name as they go into an alias: names chars upper-cased, spaces and dots
// dropped, anything else (including what code page 437 lacks) as "_"; at most `limit` of them.
std::string AliasChars(std::string_view host, size_t limit) {
  std::string out;
  out.reserve(std::min(host.size(), limit));
  size_t i = 0;
  while (i < host.size() && out.size() < limit) {
    const auto b = static_cast<unsigned char>(host[i]);
    if (b < 0x80) {  // ASCII as it is, without decoding
      ++i;
      if (b == ' ' || b == '.') continue;
      out += !IsNameChar(b)         ? '_'
             : b >= 'a' && b <= 'z' ? static_cast<char>(b - 'a' + 'A')
                                    : static_cast<char>(b);
      continue;
    }
    // Malformed bytes, over-long forms among them, are no character and go in as "_".
    const long cp = codec::DecodeUtf8(host, i);
    const int byte = cp < 0 ? -1 : codec::UnicodeToCp437High(static_cast<char32_t>(cp));
    if (byte < 0 || !IsNameChar(static_cast<unsigned char>(byte))) {
      out += '_';
    } else {
      char c = static_cast<char>(byte);
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      out += c;
    }
  }
  return out;
}

std::string AliasStem(std::string_view host, std::string& ext) {
  size_t start = host.find_first_not_of('.');
  if (start == std::string_view::npos) start = host.size();
  std::string_view rest = host.substr(start);
  size_t dot = rest.rfind('.');
  ext.clear();
  std::string_view base = rest;
  if (dot != std::string_view::npos) {
    ext = AliasChars(rest.substr(dot + 1), 3);
    base = rest.substr(0, dot);
  }
  // An alias keeps at most six characters of the stem ("ABCDEF~1").
  std::string stem = AliasChars(base, 6);
  if (stem.empty()) stem = "_";
  return stem;
}

struct CacheSlot {
  Listing listing;
};
std::unordered_map<std::string, std::unique_ptr<CacheSlot>>& Cache() {
  static std::unordered_map<std::string, std::unique_ptr<CacheSlot>> cache;
  return cache;
}
constexpr size_t kMaxCachedDirs = 64;
uint64_t gGeneration = 0;
uint64_t gReads = 0;

// Aliases handed out in this run, per host directory. A name keeps its alias while it exists,
// so a directory the program stands in keeps its DOS path when other names come and go beside
// it (a busy /tmp, say); otherwise the current directory could vanish under the program.
// Only kept for directories whose listing has left the cache: while a listing is cached, its
// own index tells the aliases.
std::unordered_map<std::string, GivenAliases>& Given() {
  static std::unordered_map<std::string, GivenAliases> given;
  return given;
}

// The aliases of a listing that is about to be dropped or read anew, into the memo, with their
// host names (the listing's go with it).
void Retire(const std::string& hostDir, Listing& l) {
  GivenAliases kept;
  kept.index.byHost.reserve(l.aliases.byHost.size());
  for (AliasRef a : l.aliases.byHost) {
    const std::string_view host(l.names.data() + a.hostAt, a.hostLen);
    a.hostAt = static_cast<uint32_t>(kept.names.size());
    kept.names.append(host);
    kept.names += '\0';
    kept.index.byHost.push_back(a);
  }
  Given()[hostDir] = std::move(kept);
  l.aliases = {};
}

void Drop(std::unordered_map<std::string, std::unique_ptr<CacheSlot>>::iterator it);

}  // namespace

bool IsValid83(std::string_view cp) {
  if (cp.empty() || cp == "." || cp == "..") return false;
  size_t dot = cp.find('.');
  std::string_view base = cp.substr(0, dot);
  std::string_view ext = dot == std::string_view::npos ? std::string_view() : cp.substr(dot + 1);
  if (base.empty() || base.size() > 8) return false;
  if (dot != std::string_view::npos && (ext.empty() || ext.size() > 3)) return false;
  for (char c : base)
    if (!IsNameChar(static_cast<unsigned char>(c))) return false;
  for (char c : ext)
    if (!IsNameChar(static_cast<unsigned char>(c))) return false;
  return true;
}

std::string UpperAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

std::string NormalizeComponent(std::string_view component) {
  if (component == "." || component == "..") return std::string(component);
  size_t dot = component.find('.');
  std::string_view base = component.substr(0, dot);
  std::string_view ext =
      dot == std::string_view::npos ? std::string_view() : component.substr(dot + 1);
  if (base.empty() || ext.find('.') != std::string_view::npos) return {};
  for (char c : base)
    if (!IsNameChar(static_cast<unsigned char>(c))) return {};
  for (char c : ext)
    if (!IsNameChar(static_cast<unsigned char>(c))) return {};
  std::string out = UpperAscii(base.substr(0, 8));
  if (!ext.empty()) out += "." + UpperAscii(ext.substr(0, 3));
  return out;
}

namespace {

// The indices 0..n-1 in byte order of their names, name(i) (all distinct). Each is keyed by the
// eight bytes after the prefix all share, read as one number; the keys are put in order a byte
// at a time (bytes all keys share are skipped), and only names with equal keys are compared whole.
template <class NameOf>
void SortedOrder(size_t n, const NameOf& name, std::vector<uint32_t>& order) {
  // Names often come in order already, or in reverse: a directory that lists its names in the
  // order they were made (or the reverse), where a rip made them in order.
  size_t ascending = 1, descending = 1;
  while (ascending < n && name(ascending - 1) < name(ascending)) ++ascending;
  while (ascending < 2 && descending < n && name(descending) < name(descending - 1)) ++descending;
  if (ascending >= n || descending >= n) {
    order.resize(n);
    for (size_t i = 0; i < n; ++i) order[i] = static_cast<uint32_t>(ascending >= n ? i : n - 1 - i);
    return;
  }
  size_t common = n == 0 ? 0 : name(0).size();
  const std::string_view first = n == 0 ? std::string_view() : name(0);
  for (size_t i = 0; i < n; ++i) {
    const std::string_view s = name(i);
    size_t k = 0;
    while (k < common && k < s.size() && s[k] == first[k]) ++k;
    common = k;
  }
  struct Key {
    uint64_t head;
    uint32_t index;
  };
  std::vector<Key> keys(n), spare(n);
  std::array<std::array<uint32_t, 256>, 8> counts{};
  for (size_t i = 0; i < n; ++i) {
    uint64_t head = 0;
    const std::string_view s = name(i);
    for (size_t k = 0; k < 8; ++k) {
      const size_t at = common + k;
      head = head << 8 | (at < s.size() ? static_cast<unsigned char>(s[at]) : 0u);
    }
    keys[i] = {head, static_cast<uint32_t>(i)};
    for (size_t d = 0; d < 8; ++d) ++counts[d][(head >> (8 * d)) & 0xFF];
  }
  for (size_t d = 0; d < 8; ++d) {
    std::array<uint32_t, 256>& c = counts[d];
    if (std::find(c.begin(), c.end(), static_cast<uint32_t>(n)) != c.end()) continue;
    uint32_t at = 0;
    for (uint32_t& k : c) at += std::exchange(k, at);
    for (const Key& k : keys) spare[c[(k.head >> (8 * d)) & 0xFF]++] = k;
    keys.swap(spare);
  }
  std::vector<Key>().swap(spare);
  for (size_t i = 0; i < keys.size();) {
    size_t j = i + 1;
    while (j < keys.size() && keys[j].head == keys[i].head) ++j;
    if (j - i > 1)
      std::sort(keys.begin() + static_cast<std::ptrdiff_t>(i),
                keys.begin() + static_cast<std::ptrdiff_t>(j),
                [&](const Key& x, const Key& y) { return name(x.index) < name(y.index); });
    i = j;
  }
  order.resize(keys.size());
  for (size_t i = 0; i < keys.size(); ++i) order[i] = keys[i].index;
}

// Whether a host name may be a valid 8.3 name at all: one with more than twelve characters
// never is, and most long names are told by that alone.
bool MayBe83(std::string_view host) {
  size_t chars = 0;
  for (char c : host)
    if (!codec::IsUtf8Continuation(static_cast<uint8_t>(c)) && ++chars > 12) return false;
  return true;
}

// A set of 8.3 names, each packed into two words with the index of the name that holds it: open
// addressing in one block, where a node per name would cost an allocation each.
class NameSet {
 public:
  static constexpr uint32_t kNone = UINT32_MAX;

  explicit NameSet(size_t expected) {
    size_t cap = 16;
    while (cap < expected * 2) cap *= 2;
    slots_.assign(cap, Slot{});
  }
  // Puts `name` in the set for `holder`; kNone when it was not there, else the index that holds
  // it. The empty name is never put in (it reads as held).
  uint32_t Claim(const Name83& name, uint32_t holder) {
    if (name.Empty()) return 0;
    if (2 * (used_ + 1) > slots_.size()) Grow();
    Slot& s = Find(Pack(name, holder));
    if (s.holder != kNone) return s.holder;
    s.holder = holder;
    ++used_;
    return kNone;
  }
  // False when the name was in the set already, and for the empty name.
  bool Insert(const Name83& name) { return Claim(name, 0) == kNone; }
  // Hands a name that is in the set to another holder.
  void Hand(const Name83& name, uint32_t holder) { Find(Pack(name, kNone)).holder = holder; }

 private:
  struct Slot {
    uint64_t head = 0;
    uint32_t tail = 0;
    uint32_t holder = kNone;
  };
  static Slot Pack(const Name83& name, uint32_t holder) {
    Slot p;
    std::memcpy(&p.head, name.c.data(), 8);
    std::memcpy(&p.tail, name.c.data() + 8, 4);
    p.holder = holder;
    return p;
  }
  // The slot of `p`'s name, or the free slot where it goes (its key then filled in).
  Slot& Find(const Slot& p) {
    // Mixed through every bit: the names of one folder differ in a few digits in the middle,
    // which a multiplication alone leaves out of the low bits the slot is taken from.
    uint64_t h = p.head ^ (uint64_t{p.tail} * 0x9E3779B97F4A7C15ull);
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53ull;
    h ^= h >> 33;
    const size_t mask = slots_.size() - 1;
    for (size_t at = static_cast<size_t>(h) & mask;; at = (at + 1) & mask) {
      Slot& s = slots_[at];
      if (s.holder == kNone) {
        s.head = p.head;
        s.tail = p.tail;
        return s;
      }
      if (s.head == p.head && s.tail == p.tail) return s;
    }
  }
  void Grow() {
    std::vector<Slot> old(slots_.size() * 2, Slot{});
    old.swap(slots_);
    for (const Slot& p : old)
      if (p.holder != kNone) Find(p).holder = p.holder;
  }
  std::vector<Slot> slots_;
  size_t used_ = 0;
};

// The 8.3 name a host name has of itself, in upper case, into `dos`: 0 when it has none, 1 when
// the host name is that name already, 2 when it is in another case. `cp` is room to work in.
uint8_t OwnName(std::string_view host, std::string& cp, Name83& dos) {
  // The usual name, ASCII of at most twelve characters, in one pass: a base of 1 to 8 name
  // characters, then a dot and 1 to 3 more (IsValid83 exactly, for these).
  const auto none = [&dos] {
    dos = Name83{};
    return uint8_t{0};
  };
  if (host.size() <= Name83::kMax) {
    size_t dot = std::string_view::npos;
    bool upper = true, plain = true;
    for (size_t i = 0; i < host.size() && plain; ++i) {
      char c = host[i];
      if (static_cast<unsigned char>(c) >= 0x80) {
        plain = false;
      } else if (c == '.') {
        if (dot != std::string_view::npos) return none();
        dot = i;
        dos.c[i] = c;
      } else {
        if (!IsNameChar(static_cast<unsigned char>(c))) return none();
        if (c >= 'a' && c <= 'z') {
          c = static_cast<char>(c - 'a' + 'A');
          upper = false;
        }
        dos.c[i] = c;
      }
    }
    if (plain) {
      const size_t base = dot == std::string_view::npos ? host.size() : dot;
      const size_t ext = dot == std::string_view::npos ? 0 : host.size() - dot - 1;
      if (base == 0 || base > 8 || (dot != std::string_view::npos && (ext == 0 || ext > 3)))
        return none();
      return upper ? 1 : 2;
    }
    dos = Name83{};
  }
  if (!MayBe83(host) || !codec::Utf8ToCp437(host, cp)) return 0;
  if (cp.size() > Name83::kMax || !IsValid83(cp)) return 0;
  bool upper = true;
  for (size_t i = 0; i < cp.size(); ++i) {
    char c = cp[i];
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
      upper = false;
    }
    dos.c[i] = c;
  }
  return upper ? 1 : 2;
}

}  // namespace

Name83 Name83::Of(std::string_view text) {
  Name83 n;
  std::memcpy(n.c.data(), text.data(), std::min(text.size(), kMax));
  return n;
}

std::string_view Name83::View() const {
  const void* end = std::memchr(c.data(), 0, kMax);
  return {c.data(), end ? static_cast<size_t>(static_cast<const char*>(end) - c.data()) : kMax};
}

bool HostNames::Add(std::string_view name) {
  if (text.size() + name.size() + 1 > UINT32_MAX) return false;
  at.push_back(static_cast<uint32_t>(text.size()));
  text.append(name.data(), name.size());
  text.push_back('\0');
  return true;
}

void AssignDosNames(HostNames hostNames, const std::vector<Kind>& kinds, Listing& l,
                    const GivenAliases* given, std::vector<uint32_t>* origin) {
  const size_t count = hostNames.Size();
  // A valid 8.3 name's upper-case form, until it is found taken (then the name gets an alias).
  std::vector<Name83> dosOf(count);
  std::vector<char> own(count, 0);  // named by its own name
  std::vector<bool> valid(count, false);
  // The names without one of their own, in byte order: the aliases they get depend on it, and
  // the index by host name keeps them so.
  std::vector<uint32_t> byHost;
  {
    std::vector<uint8_t> form(count, 0);
    std::string cp;
    for (size_t i = 0; i < count; ++i) {
      form[i] = OwnName(hostNames[i], cp, dosOf[i]);
      valid[i] = form[i] != 0;
    }
    NameSet taken(count);
    // Of host names that differ only in case ("x.smp", "X.SMP") the one already in upper case
    // keeps the 8.3 name, else the first in byte order; the others get aliases. Each name goes
    // to the best of those that want it, so that the assignment depends on the directory's
    // content only, not on the order it lists its names in.
    const auto better = [&](uint32_t a, uint32_t b) {
      if (form[a] != form[b]) return form[a] < form[b];
      return hostNames[a] < hostNames[b];
    };
    for (uint32_t i = 0; i < count; ++i) {
      if (!form[i]) continue;
      const uint32_t holder = taken.Claim(dosOf[i], i);
      if (holder == NameSet::kNone) {
        own[i] = 1;
      } else if (better(i, holder)) {
        taken.Hand(dosOf[i], i);
        own[i] = 1;
        own[holder] = 0;
      }
    }
    std::vector<uint32_t> rest;
    for (uint32_t i = 0; i < count; ++i)
      if (!own[i]) rest.push_back(i);
    SortedOrder(
        rest.size(), [&](size_t k) { return hostNames[rest[k]]; }, byHost);
    for (uint32_t& k : byHost) k = rest[k];
    std::vector<uint32_t>().swap(rest);
    std::vector<uint32_t> needAlias;
    for (const uint32_t i : byHost) {
      if (given) {
        const Name83* was = given->Find(hostNames[i]);
        if (was && taken.Insert(*was)) {
          dosOf[i] = *was;
          continue;
        }
      }
      needAlias.push_back(i);
    }
    // Next number to try per stem prefix and extension: each try either succeeds or moves past a
    // taken name, so a directory of many similar long names is named in linear time. The key
    // packs the five characters of the stem and the three of the extension (alias characters
    // are never NUL, so the padding cannot be mistaken for one).
    std::unordered_map<uint64_t, int> nextNumber;
    std::string ext, name;
    for (const uint32_t i : needAlias) {
      dosOf[i] = Name83{};
      const std::string stem = AliasStem(hostNames[i], ext);
      uint64_t key = 0;
      for (size_t k = 0; k < 5 && k < stem.size(); ++k)
        key |= uint64_t{static_cast<unsigned char>(stem[k])} << (8 * k);
      for (size_t k = 0; k < 3 && k < ext.size(); ++k)
        key |= uint64_t{static_cast<unsigned char>(ext[k])} << (8 * (5 + k));
      int& n = nextNumber.try_emplace(key, 1).first->second;
      // Past seven digits there is no alias left; such a name is not listed.
      for (; n <= 9'999'999; ++n) {
        char num[16] = {'~'};
        const size_t numLen =
            static_cast<size_t>(std::to_chars(num + 1, num + sizeof num, n).ptr - num);
        const size_t keep = 7 - std::min<size_t>(7, numLen);
        name.assign(stem, 0, keep);
        name.append(num, numLen);
        if (!ext.empty()) {
          name += '.';
          name += ext;
        }
        const Name83 candidate = Name83::Of(name);
        if (taken.Insert(candidate)) {
          dosOf[i] = candidate;
          ++n;
          break;
        }
      }
    }
  }

  // Sorted by DOS name through an index.
  std::vector<uint32_t> namedAt;
  namedAt.reserve(count);
  for (size_t i = 0; i < count; ++i)
    if (!dosOf[i].Empty()) namedAt.push_back(static_cast<uint32_t>(i));
  std::vector<uint32_t> named;
  // The names in full width: the NULs that pad them order them as their texts.
  SortedOrder(
      namedAt.size(),
      [&](size_t k) { return std::string_view(dosOf[namedAt[k]].c.data(), Name83::kMax); }, named);
  for (uint32_t& k : named) k = namedAt[k];
  std::vector<uint32_t>().swap(namedAt);

  l.aliases.byHost.clear();
  l.aliases.byHost.reserve(byHost.size());
  for (const uint32_t i : byHost)
    if (!dosOf[i].Empty())
      l.aliases.byHost.push_back(
          {hostNames.at[i], static_cast<uint16_t>(hostNames[i].size()), dosOf[i]});
  std::vector<uint32_t>().swap(byHost);
  l.entries.clear();
  l.entries.reserve(named.size());
  l.recent.clear();
  l.memos.clear();
  for (const uint32_t i : named) {
    DirEntry& e = l.entries.emplace_back();
    e.hostAt = hostNames.at[i];
    e.hostLen = static_cast<uint16_t>(hostNames[i].size());
    e.dos = dosOf[i];
    e.kind = kinds[i];
    e.alias = !own[i];
    e.valid83 = valid[i];
  }
  if (origin) *origin = std::move(named);
  l.names = std::move(hostNames.text);
}

namespace {

int64_t Ns(const timespec& t) {
  return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// File systems on which a change made after a stat gets a stamp of its own: learnt from our own
// changes, whose stamps lie closer together than the coarse clock could tell apart.
std::unordered_set<dev_t>& FineStampDevices() {
  static std::unordered_set<dev_t> fine;
  return fine;
}

int64_t CoarseTickNs() {
  static const int64_t tick = [] {
    timespec res{};
    if (clock_getres(CLOCK_REALTIME_COARSE, &res) != 0 || Ns(res) <= 0) return int64_t{10'000'000};
    return Ns(res);
  }();
  return tick;
}

// Learns from our own change of a directory: `listed` is the stamp the listing held before it,
// `before` the coarse clock read before the change, `ctime` the stamp the change left and
// `after` the coarse clock read after the stat that told it.
void LearnGranularity(dev_t dev, const timespec& listed, const timespec& before,
                      const timespec& ctime, const timespec& after) {
  if (S().faults.coarseStamps) return;
  const int64_t tick = CoarseTickNs();
  // Two changes closer together than the coarse clock could tell apart.
  const int64_t step = Ns(ctime) - Ns(listed);
  const bool close = step > 0 && step < tick / 2;
  // A stamp ahead of the coarse clock read after it came from a finer clock: the file system
  // gives a change after a stat a stamp of its own (as Linux's multigrain stamps do), however
  // long ago the change before it was. Within one tick, so that a clock set back cannot pass.
  const int64_t ahead = Ns(ctime) - Ns(after);
  const bool finer = Ns(before) <= Ns(after) && ahead > 0 && ahead < tick;
  if (close || finer) FineStampDevices().insert(dev);
}

void TakeStamps(Listing& l, const struct stat& st) {
  l.dev = st.st_dev;
  l.ino = st.st_ino;
  l.mtime = st.st_mtim;
  l.ctime = st.st_ctim;
}

bool Matches(const Listing& l, const struct stat& st) {
  return l.dev == st.st_dev && l.ino == st.st_ino && SameStamp(l.mtime, st.st_mtim) &&
         SameStamp(l.ctime, st.st_ctim);
}

}  // namespace

timespec StampClock() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return now;
}

bool StampsSettled(dev_t dev, const timespec& now, const timespec& mtime, const timespec& ctime) {
  if (FineStampDevices().count(dev) && !S().faults.coarseStamps) return true;
  // Whole seconds in both stamps: a file system that keeps no fractions (two seconds on FAT).
  // Otherwise the kernel's coarse clock is the granule, with one tick to spare.
  const int64_t granule =
      mtime.tv_nsec == 0 && ctime.tv_nsec == 0 ? int64_t{2'000'000'000} : 2 * CoarseTickNs();
  return Ns(now) - std::max(Ns(mtime), Ns(ctime)) >= granule;
}

void LearnStamp(int dirFd, const std::string& hostDir, const char* name, const struct stat& st,
                const timespec& now, StampMemo& m) {
  // A change within the time-stamp granularity would leave the change time as it is.
  m.valid = StampsSettled(st.st_dev, now, st.st_mtim, st.st_ctim);
  m.ino = st.st_ino;
  m.ctime = st.st_ctim;
  bool unsupported = false;
  m.stored = StoredTimeAt(dirFd, name, m.packed, unsupported);
  if (unsupported) {
    m.stored = ReadStoredTime(JoinHost(hostDir, name), m.packed);
  } else if (!m.stored && HasKeptTimes()) {
    m.stored = KeptTime(JoinHost(hostDir, name), m.packed);
  }
}

namespace {

constexpr size_t kPrefetchFrom = 2048;

// The stats and stored stamps of a large directory's regular files, read by a few threads while
// the directory is still being read and its names assigned: a search would otherwise take them
// one by one on its first sight of them. Names come in chunks, each handed to the threads once
// full; nothing starts before the directory proves large.
class MemoReader {
 public:
  static constexpr size_t kChunk = 512;

  MemoReader(int dirFd, const std::string& hostDir) : dirFd_(dirFd), hostDir_(hostDir) {}
  MemoReader(const MemoReader&) = delete;
  MemoReader& operator=(const MemoReader&) = delete;
  ~MemoReader() { Join(); }

  void Add(std::string_view name, Kind kind) {
    if (chunks_.empty() || chunks_.back()->kinds.size() == kChunk) {
      if (!chunks_.empty()) Seal();
      chunks_.push_back(std::make_unique<Chunk>());
      chunks_.back()->arena.reserve(kChunk * 32);
    }
    Chunk& c = *chunks_.back();
    c.arena.append(name);
    c.arena += '\0';
    c.ends.push_back(static_cast<uint32_t>(c.arena.size()));
    c.kinds.push_back(kind);
    ++count_;
    if (pool_.empty() && count_ == kPrefetchFrom) Start(4);
    if (count_ == 8192) Start(8);
  }

  // After the last name: whether memos are being read at all.
  bool Finish() {
    if (pool_.empty()) return false;
    Seal();
    Stop();
    return true;
  }

  void Join() {
    Stop();
    for (std::thread& t : pool_) t.join();
    pool_.clear();
  }

  // The memo of the i-th name added (after Join).
  const StampMemo& Of(size_t i) const { return chunks_[i / kChunk]->memos[i % kChunk]; }

 private:
  struct Chunk {
    std::string arena;  // the names, each ended by a NUL
    std::vector<uint32_t> ends;
    std::vector<Kind> kinds;
    std::vector<StampMemo> memos;
  };

  void Start(size_t threads) {
    threads = std::min<size_t>(threads, host::Cores());
    // Chunks filled before the start wait in the queue for the first thread that is free.
    if (pool_.empty())
      for (size_t i = 0; i + 1 < chunks_.size(); ++i) queue_.push_back(chunks_[i].get());
    // A thread the system refuses leaves its share to those running, or to the caller.
    while (pool_.size() < threads && host::StartThread(pool_, [this] { Work(); })) {
    }
    if (pool_.empty()) queue_.clear();  // no thread at all: the listing goes without memos
  }

  // No chunk comes after those queued: the threads end once the queue is empty.
  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      done_ = true;
    }
    ready_.notify_all();
  }

  void Seal() {
    if (pool_.empty()) return;
    {
      std::lock_guard<std::mutex> lock(mu_);
      queue_.push_back(chunks_.back().get());
    }
    ready_.notify_one();
  }

  void Work() {
    const timespec now = StampClock();  // before the stats
    // A descriptor of its own for each thread: threads sharing one contend for its count.
    const int ownFd = open(hostDir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat same {
    }, shared{};
    const bool own = ownFd >= 0 && fstat(ownFd, &same) == 0 && fstat(dirFd_, &shared) == 0 &&
                     same.st_dev == shared.st_dev && same.st_ino == shared.st_ino;
    const int dirFd = own ? ownFd : dirFd_;
    for (;;) {
      Chunk* c = nullptr;
      {
        std::unique_lock<std::mutex> lock(mu_);
        ready_.wait(lock, [this] { return !queue_.empty() || done_; });
        if (queue_.empty()) break;
        c = queue_.front();
        queue_.pop_front();
      }
      Read(*c, dirFd, now);
    }
    if (ownFd >= 0) close(ownFd);
  }

  void Read(Chunk& c, int dirFd, const timespec& now) const {
    c.memos.resize(c.kinds.size());
    for (size_t i = 0; i < c.kinds.size(); ++i) {
      if (c.kinds[i] == Kind::Dir) continue;
      const char* name = c.arena.data() + (i ? c.ends[i - 1] : 0);
      struct stat st {};
      if (fstatat(dirFd, name, &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
      LearnStamp(dirFd, hostDir_, name, st, now, c.memos[i]);
      c.memos[i].Keep(st);
    }
  }

  const int dirFd_;
  const std::string& hostDir_;
  std::vector<std::unique_ptr<Chunk>> chunks_;
  size_t count_ = 0;
  std::vector<std::thread> pool_;
  std::mutex mu_;
  std::condition_variable ready_;
  std::deque<Chunk*> queue_;
  bool done_ = false;
};

}  // namespace

uint64_t DirectoryReads() {
  return gReads;
}

namespace {

// The unattended runs open (nested) and the serial of the outermost one.
int gRunDepth = 0;
uint64_t gRunSerial = 0;
constexpr int64_t kVouchNs = 1'000'000'000;

Listing& Checked(Listing& l) {
  l.checked = VouchNow();
  return l;
}

}  // namespace

Vouch VouchNow() {
  return {gRunDepth > 0 ? gRunSerial : 0, StampClock()};
}

bool Holds(const Vouch& v) {
  if (gRunDepth == 0 || v.run != gRunSerial) return false;
  const int64_t age = Ns(StampClock()) - Ns(v.at);
  return age >= 0 && age < kVouchNs;
}

bool Vouched(const Listing& l) {
  return Holds(l.checked);
}

const Listing* ListDir(const std::string& hostDir, ListFor use) {
  const timespec now = StampClock();
  auto& cache = Cache();
  auto it = cache.find(hostDir);
  if (it != cache.end() && Vouched(it->second->listing)) return &it->second->listing;
  struct stat st {};
  if (stat(hostDir.c_str(), &st) != 0) return nullptr;
  if (!S_ISDIR(st.st_mode)) {
    errno = ENOTDIR;
    return nullptr;
  }
  if (it != cache.end()) {
    Listing& l = it->second->listing;
    if (Matches(l, st)) {
      // Unchanged stamps prove nothing while they may still be those of a later change; once
      // they are settled, a listing made after them is exact. A create needs no proof: it
      // finds out a name that came or went unseen by itself (see Create). So it also renews an
      // unattended run's trust in the listing, which our own creates keep racy all along on a
      // file system that stamps by the clock's tick: a batch that outlasts the trust keeps
      // going by the directory's descriptor instead of its path.
      if (!l.racy || use == ListFor::Create) return &Checked(l);
    }
  }

  DIR* d = opendir(hostDir.c_str());
  if (!d) return nullptr;
  // Closed after the memo threads are done with its descriptor.
  struct Closer {
    DIR* d;
    ~Closer() { closedir(d); }
  } closer{d};
  // Only a search looks at the files; a lookup or a create needs their names alone.
  std::optional<MemoReader> memos;
  if (use == ListFor::Search) memos.emplace(dirfd(d), hostDir);
  HostNames names;
  std::vector<Kind> kinds;
  std::vector<uint32_t> links;  // the indices of names that are links, or may be
  errno = 0;
  while (dirent* e = readdir(d)) {
    std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    Kind k = Kind::Other;
    unsigned char type = e->d_type;
    if (type == DT_UNKNOWN || type == DT_LNK) {
      links.push_back(static_cast<uint32_t>(names.Size()));
      struct stat es {};
      if (fstatat(dirfd(d), e->d_name, &es, 0) == 0)
        type = S_ISDIR(es.st_mode) ? DT_DIR : S_ISREG(es.st_mode) ? DT_REG : DT_UNKNOWN;
      else
        type = DT_UNKNOWN;
    }
    if (type == DT_DIR) k = Kind::Dir;
    if (type == DT_REG) k = Kind::File;
    if (!names.Add(n)) {
      if (memos) memos->Join();
      errno = ENOMEM;
      return nullptr;
    }
    kinds.push_back(k);
    if (memos) memos->Add(n, k);
    errno = 0;
  }
  if (const int readErr = errno; readErr != 0) {
    if (memos) memos->Join();
    errno = readErr;
    return nullptr;
  }
  const bool memosRead = memos && memos->Finish();

  if (cache.size() >= kMaxCachedDirs && cache.find(hostDir) == cache.end()) {
    for (const auto& [dir, old] : cache) Retire(dir, old->listing);
    cache.clear();
  }
  auto& slot = cache[hostDir];
  if (slot) Retire(hostDir, slot->listing);
  // The old names go before the new ones are assigned.
  slot = std::make_unique<CacheSlot>();
  Listing& l = slot->listing;
  std::vector<uint32_t> origin;
  const bool wantOrigin = memosRead || !links.empty();
  AssignDosNames(std::move(names), kinds, l, &Given()[hostDir], wantOrigin ? &origin : nullptr);
  if (memos) memos->Join();
  if (wantOrigin) {
    std::vector<bool> isLink(kinds.size(), false);
    for (const uint32_t i : links) isLink[i] = true;
    for (size_t k = 0; k < origin.size(); ++k) {
      DirEntry& e = l.entries[k];
      e.link = isLink[origin[k]];
      if (!memosRead) continue;
      const StampMemo& m = memos->Of(origin[k]);
      if (!m.statted) continue;
      l.memos.push_back(m);
      e.memo = static_cast<uint32_t>(l.memos.size());
    }
  }
  Given().erase(hostDir);
  // The stamps were taken before the read: a change during the read moves them, so the next use
  // reads again. Whether they can still hide a change is a matter of the file system's granule.
  TakeStamps(l, st);
  l.racy = !StampsSettled(st.st_dev, now, st.st_mtim, st.st_ctim);
  l.generation = ++gGeneration;
  l.read = ++gReads;
  return &Checked(l);
}

namespace {
void Drop(std::unordered_map<std::string, std::unique_ptr<CacheSlot>>::iterator it) {
  Retire(it->first, it->second->listing);
  Cache().erase(it);
}
}  // namespace

namespace {
const DirEntry* FindIn(const std::vector<DirEntry>& v, const Name83& dos) {
  auto at = std::lower_bound(v.begin(), v.end(), dos,
                             [](const DirEntry& a, const Name83& b) { return a.dos < b; });
  return at != v.end() && at->dos == dos ? &*at : nullptr;
}
}  // namespace

const DirEntry* FindDos(const Listing& l, std::string_view dos) {
  if (dos.empty() || dos.size() > Name83::kMax || dos.find('\0') != std::string_view::npos)
    return nullptr;
  const Name83 n = Name83::Of(dos);
  const DirEntry* e = FindIn(l.entries, n);
  return e ? e : FindIn(l.recent, n);
}

const Name83* AliasIndex::Find(std::string_view names, std::string_view host) const {
  const auto hostOf = [&](const AliasRef& a) {
    return std::string_view(names.data() + a.hostAt, a.hostLen);
  };
  auto at = std::lower_bound(byHost.begin(), byHost.end(), host,
                             [&](const AliasRef& a, std::string_view b) { return hostOf(a) < b; });
  return at != byHost.end() && hostOf(*at) == host ? &at->alias : nullptr;
}

StampMemo& Listing::MemoOf(const DirEntry& e) const {
  if (e.memo == 0) {
    memos.emplace_back();
    e.memo = static_cast<uint32_t>(memos.size());
  }
  return memos[e.memo - 1];
}

const DirEntry* FindHost(const Listing& l, std::string_view host) {
  // A name that is a valid 8.3 name and was not given an alias goes by its own name in upper
  // case, exactly as AssignDosNames tells the two apart.
  std::string cp;
  if (MayBe83(host) && codec::Utf8ToCp437(host, cp) && IsValid83(cp)) {
    const DirEntry* e = FindDos(l, UpperAscii(cp));
    if (e && l.Host(*e) == host) return e;
  }
  const Name83* alias = l.aliases.Find(l.names, host);
  return alias ? FindDos(l, alias->View()) : nullptr;
}

const Listing* CachedListing(const std::string& hostDir) {
  auto it = Cache().find(hostDir);
  return it == Cache().end() ? nullptr : &it->second->listing;
}

void InvalidateDir(const std::string& hostDir) {
  auto it = Cache().find(hostDir);
  if (it != Cache().end()) Drop(it);
  // The directory may lie on a remembered path: its names are no longer known, nor those of
  // any directory below it, which an unattended run's vouches would otherwise stand for.
  ForgetWalks();
  if (gRunDepth > 0) ++gRunSerial;
}

namespace {

// After our own change of a directory whose listing was checked against it just before (the
// lookup that led to the change); `before` is the coarse clock read before the change. The
// listing holds our change and takes the directory's new stamps. Whether a change by someone
// else right after ours could hide under the same stamps is a matter of the file system's
// granule: where it could, the listing is racy, and serves creates only until it is read again.
Listing* AfterOwnChange(const std::string& hostDir, const timespec& before, int dirFd = -1) {
  auto it = Cache().find(hostDir);
  if (it == Cache().end()) return nullptr;
  Listing& l = it->second->listing;
  const timespec now = StampClock();
  struct stat st {};
  const int rc = dirFd >= 0 ? fstat(dirFd, &st) : stat(hostDir.c_str(), &st);
  if (rc != 0 || st.st_dev != l.dev || st.st_ino != l.ino) {
    Drop(it);
    return nullptr;
  }
  LearnGranularity(st.st_dev, l.ctime, before, st.st_ctim, StampClock());
  TakeStamps(l, st);
  l.racy = !StampsSettled(st.st_dev, now, st.st_mtim, st.st_ctim);
  l.generation = ++gGeneration;
  return &l;
}

}  // namespace

void NoteCreated(const std::string& hostDir, const std::string& hostName,
                 const std::string& dosName, const timespec& before, int dirFd) {
  auto it = Cache().find(hostDir);
  if (it == Cache().end()) return;
  Listing& l = it->second->listing;
  // Already present (an outside create a moment ago): the listing no longer matches.
  if (FindDos(l, dosName)) {
    Drop(it);
    return;
  }
  if (!AfterOwnChange(hostDir, before, dirFd)) return;
  if (dosName.empty() || dosName.size() > Name83::kMax || hostName.size() > UINT16_MAX ||
      l.names.size() + hostName.size() + 1 > UINT32_MAX) {
    Drop(it);
    return;
  }
  DirEntry e;
  e.hostAt = static_cast<uint32_t>(l.names.size());
  e.hostLen = static_cast<uint16_t>(hostName.size());
  l.names.append(hostName);
  l.names += '\0';
  e.dos = Name83::Of(dosName);
  e.kind = Kind::File;
  std::string cp;
  e.valid83 = codec::Utf8ToCp437(hostName, cp) && IsValid83(cp);
  auto at = std::lower_bound(l.recent.begin(), l.recent.end(), e,
                             [](const DirEntry& a, const DirEntry& b) { return a.dos < b.dos; });
  l.recent.insert(at, e);
  // Merged in once the creates outnumber the square root of the listing: a create moves about
  // that many entries, a merge the listing from the first new name on once per that many
  // creates (only the new names themselves where they all come last, as a batch's usually do).
  const size_t n = l.entries.size();
  if (l.recent.size() * l.recent.size() > n + 4096) {
    const auto byDos = [](const DirEntry& a, const DirEntry& b) { return a.dos < b.dos; };
    const auto from = std::lower_bound(l.entries.begin(), l.entries.end(), l.recent.front(), byDos);
    std::vector<DirEntry> tail(from, l.entries.end());
    l.entries.erase(from, l.entries.end());
    std::merge(tail.begin(), tail.end(), l.recent.begin(), l.recent.end(),
               std::back_inserter(l.entries), byDos);
    l.recent.clear();
  }
}

void NoteReplaced(const std::string& hostDir, const timespec& before) {
  AfterOwnChange(hostDir, before);
}

}  // namespace dos::detail

namespace dos {
UnattendedRun::UnattendedRun() {
  if (detail::gRunDepth++ == 0) ++detail::gRunSerial;
}
UnattendedRun::~UnattendedRun() {
  if (--detail::gRunDepth == 0) detail::CloseRunDirs();
}

void FlushNameCache() {
  detail::Cache().clear();
  detail::Given().clear();
  // Learnt again in each run: a test may plan stamps as coarse for one.
  detail::FineStampDevices().clear();
  detail::ForgetWalks();
}
}  // namespace dos
