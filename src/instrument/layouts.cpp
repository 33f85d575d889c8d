/*
 * Recognises which of three bank layouts a text file uses and turns two of them, the sectioned
 * Ultrasnd one and the comma-separated Dmxgus one, into a BankConfig; the third goes to
 * ReadBankConfig. ReadAnyBank drives this: it reads the file, lets LayoutOfText choose, then calls
 * the matching reader with the file's own directory. Both readers resolve patch names through a
 * PatchFinder built once per call and pass the results to Add, which files each as an entry or as
 * missing. Lines that cannot be used become problems tagged with file and line number, and reading
 * goes on.
 */
#include "instrument/layouts.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

namespace inst {
namespace fs = std::filesystem;
namespace {

std::string Lower(std::string s) {
  // The character goes through unsigned char because std::tolower is undefined for negative values
  // other than EOF, which bytes above 127 would be where char is signed.
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// Removing the carriage return matters: std::getline splits at the line feed only, so a CRLF file
// would otherwise leave one on the last field of each line.
std::string Trim(const std::string& s) {
  const size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string::npos) return "";
  return s.substr(a, s.find_last_not_of(" \t\r") - a + 1);
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Accepts one to four digits and nothing else, so a sign or a space fails and std::stoi cannot
// overflow (9999 is the largest). On failure v keeps its old value.
bool Number(const std::string& s, int& v) {
  if (s.empty() || s.size() > 4 ||
      !std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c) != 0; }))
    return false;
  v = std::stoi(s);
  return true;
}

// DOS names are any case on the host: the directory's entries, by their lower-case names.
class Folder {
 public:
  // The error codes keep the listing from throwing: a directory that cannot be read gives an empty
  // Folder, and every lookup then returns "". Of names that differ only in case, the last one
  // listed is kept.
  explicit Folder(const std::string& dir) {
    std::error_code ec;
    for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::end(it); it.increment(ec)) {
      std::error_code fe;
      if (it->is_regular_file(fe)) files_[Lower(it->path().filename().string())] = it->path();
      if (it->is_directory(fe)) dirs_[Lower(it->path().filename().string())] = it->path();
    }
  }
  std::string File(const std::string& name) const {
    const auto it = files_.find(Lower(name));
    return it == files_.end() ? "" : it->second.string();
  }
  std::string Dir(const std::string& name) const {
    const auto it = dirs_.find(Lower(name));
    return it == dirs_.end() ? "" : it->second.string();
  }

 private:
  std::map<std::string, fs::path> files_, dirs_;
};

// A patch named as the DOS drivers name them: NAME, NAME.PAT, MIDI\NAME.PAT, any case.
class PatchFinder {
 public:
  explicit PatchFinder(const std::string& dir) : top_(dir) {
    const std::string midi = top_.Dir("midi");
    if (!midi.empty()) midi_.emplace_back(midi);
  }
  std::string Find(std::string name) const {
    std::replace(name.begin(), name.end(), '\\', '/');
    // The prefix is dropped because the midi folder is searched anyway. A slash still left after
    // this names some other directory, and the search gives up.
    if (name.rfind("midi/", 0) == 0 || name.rfind("MIDI/", 0) == 0) name = name.substr(5);
    if (name.find('/') != std::string::npos || name.empty()) return "";
    const std::string withExt =
        Lower(name).size() > 4 && Lower(name).substr(name.size() - 4) == ".pat" ? name
                                                                                : name + ".pat";
    // The midi folder wins over the config's own directory when both hold the file.
    for (const Folder& f : midi_)
      if (const std::string p = f.File(withExt); !p.empty()) return p;
    return top_.File(withExt);
  }

 private:
  Folder top_;
  // Holds one Folder, or none when there is no midi directory.
  std::vector<Folder> midi_;
};

// Expects bank and program already checked by the caller. A drum's program number is also the key
// it sounds on; a melodic entry gets -1.
void Add(BankConfig& out, const PatchFinder& finder, bool drum, int bank, int program,
         const std::string& name, const std::string& where) {
  BankEntry e;
  e.drum = drum;
  e.bank = bank;
  e.program = program;
  e.where = where;
  e.options.drum = drum;
  e.options.drumKey = drum ? program : -1;
  e.file = finder.Find(name);
  if (e.file.empty())
    out.missing.push_back(where + ": " + name + " not found");
  else
    out.entries.push_back(e);
}

}  // namespace

// The first line left after cutting comments decides alone. Both comment signs are cut, since the
// layout is not known yet. "0, 2, 1, 1, 1, piano" has six fields with five numbers and gives
// Dmxgus; "bank 0" is a single field and gives Timidity, as does a text with no such line.
BankLayout LayoutOfText(const std::string& text) {
  for (const std::string& raw : Lines(text)) {
    const std::string line = Trim(raw.substr(0, raw.find_first_of("#;")));
    if (line.empty()) continue;
    if (line.front() == '[') return BankLayout::Ultrasnd;
    // DMXGUS: six comma-separated fields, the first five numbers.
    std::vector<std::string> f;
    std::istringstream fields(line);
    for (std::string x; std::getline(fields, x, ',');) f.push_back(Trim(x));
    int n = 0;
    if (f.size() == 6 &&
        std::all_of(f.begin(), f.begin() + 5, [&n](const std::string& s) { return Number(s, n); }))
      return BankLayout::Dmxgus;
    return BankLayout::Timidity;
  }
  return BankLayout::Timidity;
}

void ReadUltrasndText(const std::string& text, const std::string& where, const std::string& dir,
                      BankConfig& out) {
  const PatchFinder finder(dir);
  // Sections: [Melodic Patches] and [Drum Patches]; the later drivers' [Melodic Bank N] and
  // [Drum Bank N] too. Other sections hold the driver's settings.
  enum { None, Melodic, Drums } section = None;
  int bank = 0, no = 0;
  for (const std::string& raw : Lines(text)) {
    ++no;
    const std::string at = where + ":" + std::to_string(no);
    const std::string line = Trim(raw.substr(0, raw.find(';')));
    if (line.empty()) continue;
    if (line.front() == '[') {
      const std::string s = Lower(Trim(line.substr(1, line.find(']') - 1)));
      int n = 0;
      // Cleared before the name is examined, so the lines under an unknown header, or under a bank
      // header without a valid number, are skipped. "[Drum Bank 12]" sets Drums and bank 12.
      section = None;
      if (s == "melodic patches" || s == "drum patches") {
        section = s[0] == 'm' ? Melodic : Drums;
        bank = 0;
      } else if ((s.rfind("melodic bank ", 0) == 0 && Number(s.substr(13), n)) ||
                 (s.rfind("drum bank ", 0) == 0 && Number(s.substr(10), n))) {
        section = s[0] == 'm' ? Melodic : Drums;
        bank = n;
      }
      continue;
    }
    if (section == None) continue;
    const size_t eq = line.find('=');
    int key = 0;
    if (eq == std::string::npos || !Number(Trim(line.substr(0, eq)), key)) {
      // Without an equals sign eq is npos and the whole line is compared. A patchdir setting is
      // passed over silently; other lines without a numeric key are reported.
      if (Lower(Trim(line.substr(0, eq))) != "patchdir")
        out.problems.push_back(at + ": \"" + line + "\" is not carried");
      continue;
    }
    const std::string name = Trim(line.substr(eq + 1));
    if (key > 127 || bank > 127) {
      out.problems.push_back(at + ": " + std::to_string(key) + " lies outside 0-127");
      continue;
    }
    // A key with nothing after the equals sign is an unassigned slot, not a problem.
    if (name.empty()) continue;
    Add(out, finder, section == Drums, bank, key, name, at);
  }
}

void ReadDmxgusText(const std::string& text, const std::string& where, const std::string& dir,
                    int gusMemoryKb, BankConfig& out) {
  const PatchFinder finder(dir);
  // Field 0 is the instrument and field 5 the name, so the clamp keeps the column on the four
  // patch numbers between them: 512 KB gives 2, 1024 KB gives 4, and 0 or 8192 KB end at 1 and 4.
  const size_t column = static_cast<size_t>(std::clamp(gusMemoryKb / 256, 1, 4));
  // An instrument plays the patch of its column's number; that patch's file is named by the
  // first line that maps to the number (as the DOS library did it).
  std::map<int, std::string> nameOf;
  int no = 0;
  for (const std::string& raw : Lines(text)) {
    ++no;
    const std::string at = where + ":" + std::to_string(no);
    const std::string line = Trim(raw.substr(0, raw.find('#')));
    if (line.empty()) continue;
    std::vector<std::string> f;
    std::istringstream fields(line);
    for (std::string x; std::getline(fields, x, ',');) f.push_back(Trim(x));
    int id = 0, patch = 0;
    // The field count is tested first, which keeps the indexing that follows in range.
    if (f.size() != 6 || !Number(f[0], id) || !Number(f[column], patch) || f[5].empty()) {
      out.problems.push_back(at + ": \"" + line + "\" is not carried");
      continue;
    }
    if (id > 255) {
      out.problems.push_back(at + ": instrument " + std::to_string(id) + " lies outside 0-255");
      continue;
    }
    // emplace leaves an existing name alone. If patch 3 was first named "a", a later line that
    // maps to 3 with name "b" also plays "a".
    const std::string name = nameOf.emplace(patch, f[5]).first->second;
    // Instruments 128 to 255 are drums, and the low seven bits give the key: 163 becomes drum key
    // 35.
    Add(out, finder, id >= 128, 0, id & 0x7F, name, at);
  }
}

// Returns "" on success, else the reason as a phrase. When the file cannot be opened, out and
// layout are left untouched.
std::string ReadAnyBank(const std::string& hostPath, int gusMemoryKb, BankConfig& out,
                        BankLayout& layout) {
  std::ifstream in(hostPath, std::ios::binary);
  if (!in) return "cannot be opened";
  std::string text;
  // A layout file is small; its first 64 KB tell which it is.
  text.resize(65536);
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<size_t>(in.gcount()));
  layout = LayoutOfText(text);
  if (layout == BankLayout::Timidity) return ReadBankConfig(hostPath, out);
  // A full first block without end of file means more may follow, and the readers need the whole
  // text; a shorter read has already hit the end.
  if (in.gcount() == 65536 && !in.eof())
    text.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  // Only bad() counts, because reading a file shorter than the block sets the eof and fail bits as
  // a matter of course.
  if (in.bad()) return "cannot be read";
  out = BankConfig{};
  const std::string dir = fs::path(hostPath).parent_path().string();
  if (layout == BankLayout::Ultrasnd)
    ReadUltrasndText(text, hostPath, dir.empty() ? "." : dir, out);
  else
    ReadDmxgusText(text, hostPath, dir.empty() ? "." : dir, gusMemoryKb, out);
  // Single missing patches are only listed in out.missing; the bank fails when not one was found,
  // and the first of them is quoted.
  if (out.entries.empty())
    return "names no patch that could be found" +
           (out.missing.empty() ? "" : " (" + out.missing.front() + ")");
  return "";
}

}  // namespace inst
