// The 8.3 names and "~N" aliases over arbitrary host names (UTF-8 or not): the pure
// assignment, and the same names as real files seen through the DOS layer.
//
// Property: no crash and no read outside a name; every host name gets exactly one DOS name,
// unique in its directory, a valid upper-case 8.3 name that a lookup takes as it stands; a host
// name that is a valid 8.3 name in code page 437 keeps it (upper-cased) unless a name that
// differs only in case has it; every other name gets an alias whose base has at most 7
// characters; the assignment does not depend on the order the directory lists its names in; a
// name taken as code page 437 text turns back into the same host bytes; and through the DOS
// layer the search lists each file once under that name, and opening the name (in either case)
// opens that file.
#include <algorithm>
#include <map>
#include <set>

#include "dos/dos_internal.h"
#include "fuzz_support.h"
#include "text/codec.h"

namespace fuzz {
namespace {

using dos::detail::DirEntry;
using dos::detail::Kind;
using dos::detail::Listing;

Listing ListingOf(const std::vector<std::string>& names) {
  dos::detail::HostNames host;
  for (const std::string& n : names) host.Add(n);
  Listing l;
  dos::detail::AssignDosNames(std::move(host), std::vector<Kind>(names.size(), Kind::File), l);
  return l;
}

std::map<std::string, std::string> ByHost(const Listing& l) {
  std::map<std::string, std::string> m;
  l.InOrder([&](const DirEntry& e) { m[std::string(l.Host(e))] = e.dos.Str(); });
  return m;
}

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

}  // namespace

int DosNames(const uint8_t* data, size_t size) {
  namespace fs = std::filesystem;
  namespace d = dos::detail;
  if (size == 0) return 0;
  const bool throughDos = (data[0] & 1) != 0;
  std::set<std::string> unique;
  std::string cur;
  for (size_t i = 1; i <= size; ++i) {
    if (i == size || data[i] == 0 || data[i] == '/') {
      if (!cur.empty() && cur != "." && cur != ".." && cur.size() <= 255) unique.insert(cur);
      cur.clear();
      if (unique.size() == 12) break;
    } else {
      cur.push_back(static_cast<char>(data[i]));
    }
  }
  const std::vector<std::string> names(unique.begin(), unique.end());
  const Listing listing = ListingOf(names);
  Require(listing.Size() == names.size(), "not one DOS name per host name");
  const std::map<std::string, std::string> byHost = ByHost(listing);
  Require(byHost.size() == names.size(), "a host name is missing or doubled");

  std::set<std::string> dosNames;
  std::map<std::string, int> upperOfValid;  // upper-cased valid 8.3 names and their count
  for (const std::string& h : names) {
    std::string cp;
    if (codec::Utf8ToCp437(h, cp) && d::IsValid83(cp)) ++upperOfValid[d::UpperAscii(cp)];
  }
  for (const std::string& h : names) {
    const std::string& dn = byHost.at(h);
    Require(dosNames.insert(dn).second, "DOS name given twice: " + dn);
    Require(d::IsValid83(dn), "not a valid 8.3 name: " + dn);
    Require(d::UpperAscii(dn) == dn, "not upper case: " + dn);
    Require(d::NormalizeComponent(dn) == dn, "a lookup does not take " + dn + " as it stands");
    std::string cp;
    const bool isCp = codec::Utf8ToCp437(h, cp);
    if (isCp) Require(codec::Cp437ToUtf8(cp) == h, "code page 437 text does not turn back: " + dn);
    if (isCp && d::IsValid83(cp)) {
      const std::string upper = d::UpperAscii(cp);
      Require(dn == upper || upperOfValid.at(upper) > 1,
              "a valid 8.3 name lost its name without a case twin: " + dn);
      if (dn == upper) continue;
    }
    const size_t tilde = dn.find('~');
    Require(tilde != std::string::npos, "an alias without ~N: " + dn);
    Require(dn.find('.') == std::string::npos ? dn.size() <= 7 : dn.find('.') <= 7,
            "an alias base longer than 7: " + dn);
  }
  // A lookup by host name finds each name's own entry, and nothing for a name not listed.
  for (const std::string& h : names) {
    const DirEntry* e = d::FindHost(listing, h);
    Require(e && listing.Host(*e) == h, "the lookup by host name misses " + h);
  }
  // The input may list any name, this one included: the probe is made longer until it is not.
  std::string absent = "\x01not listed";
  while (unique.count(absent)) absent += '~';
  Require(!d::FindHost(listing, absent), "the lookup by host name finds a name not listed");

  std::vector<std::string> reversed(names.rbegin(), names.rend());
  Require(ByHost(ListingOf(reversed)) == byHost, "the names depend on the listing order");

  if (!throughDos) return 0;
  const fs::path root = CleanDir("dos_names");
  for (size_t i = 0; i < names.size(); ++i) {
    WriteHostFile(root / names[i], {static_cast<uint8_t>(i)});
  }
  Fresh(Machine(root), {});
  dos::FlushNameCache();
  std::set<std::string> listed;
  dos::SearchRec rec;
  for (int err = dos::FindFirst("*.*", dos::kAnyFile, rec); err == 0; err = dos::FindNext(rec)) {
    Require(listed.insert(rec.name).second, "listed twice: " + rec.name);
  }
  dos::FindClose(rec);
  Require(listed == dosNames, "the search lists other names than the assignment");
  std::set<int> opened;
  for (const std::string& h : names) {
    for (const std::string& asked : {byHost.at(h), Lower(byHost.at(h))}) {
      dos::Handle fh = dos::kNoHandle;
      Require(dos::OpenRead(asked, fh) == 0, "cannot open " + asked);
      uint8_t b = 0xFF;
      Require(dos::Read(fh, &b, 1) == 0, "cannot read " + asked);
      Require(dos::Close(fh) == 0, "cannot close " + asked);
      Require(names.at(b) == h, asked + " opens another file");
    }
  }
  return 0;
}

}  // namespace fuzz
