#include "instrument/bank.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include "common/version.h"
#include "instrument/writers.h"

namespace inst {
namespace fs = std::filesystem;
namespace {

constexpr int kMaxSourceDepth = 16;
// A config line is quoted in a message up to this many bytes.
constexpr size_t kQuoteMax = 80;

std::string Quoted(const std::string& word) {
  return word.size() <= kQuoteMax ? word : word.substr(0, kQuoteMax) + "...";
}

// Config lines are short; one past this is refused rather than held in memory.
constexpr size_t kLineMax = 65536;

// The next line, at most kLineMax bytes of it; `cut` tells that more followed.
bool ReadLine(std::istream& in, std::string& line, bool& cut) {
  line.clear();
  cut = false;
  int c = in.get();
  if (c == std::char_traits<char>::eof()) return false;
  for (; c != std::char_traits<char>::eof() && c != '\n'; c = in.get()) {
    if (line.size() < kLineMax)
      line.push_back(static_cast<char>(c));
    else
      cut = true;
  }
  return true;
}

struct Reader {
  BankConfig& out;
  std::vector<std::string> dirs;
  std::set<std::string> unsearchable;  // dirs already named as skipped
  bool drum = false;
  int bank = 0;
  int depth = 0;

  // A file of that name in one of the dirs, or "" with the reason in `why` when a look-up
  // failed for a reason other than the name not being there.
  std::string Find(const std::string& name, std::string& why) {
    std::vector<std::string> tries{name};
    if (name.size() < 4 || name.substr(name.size() - 4) != ".pat") tries.push_back(name + ".pat");
    auto look = [](const fs::path& p, std::error_code& ec) {
      const bool file = fs::is_regular_file(p, ec);
      if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory)
        ec.clear();
      return file && !ec;
    };
    for (const std::string& t : tries) {
      std::error_code ec;
      if (fs::path(t).is_absolute()) {
        if (look(t, ec)) return t;
        if (ec && why.empty()) why = ec.message();
        continue;
      }
      // The dir lines added last are searched first.
      for (auto d = dirs.rbegin(); d != dirs.rend(); ++d) {
        if (unsearchable.count(*d) != 0) continue;
        const fs::path p = fs::path(*d) / t;
        if (look(p, ec)) return p.string();
        if (!ec) continue;
        // A name too long for the file system fails in every directory alike; a directory that
        // cannot be searched (no permission, a loop of links) fails every name: it is named
        // once and left out.
        std::error_code dirEc;
        (void)fs::status(*d, dirEc);
        if (ec == std::errc::filename_too_long && !dirEc) {
          if (why.empty()) why = ec.message();
          continue;
        }
        unsearchable.insert(*d);
        out.problems.push_back("dir " + Quoted(*d) + ": cannot be searched (" +
                               (dirEc ? dirEc : ec).message() + "); skipped");
      }
    }
    return "";
  }

  // A whole decimal number in [lo, hi].
  static bool Int(const std::string& s, int& v, long lo = INT_MIN, long hi = INT_MAX) {
    if (s.empty()) return false;
    char* end = nullptr;
    errno = 0;
    const long long n = std::strtoll(s.c_str(), &end, 10);
    if (*end != '\0' || errno == ERANGE || n < lo || n > hi) return false;
    v = static_cast<int>(n);
    return true;
  }
  // A word that reads as a whole number, in range or not.
  static bool Number(const std::string& s) {
    const size_t digits = !s.empty() && s[0] == '-' ? 1 : 0;
    return s.size() > digits && s.find_first_not_of("0123456789", digits) == std::string::npos;
  }

  void Refuse(const std::string& where, const std::string& why) {
    out.problems.push_back(where + ": " + why);
  }

  void Option(const std::string& opt, BankEntry& e) {
    const size_t eq = opt.find('=');
    const std::string key = opt.substr(0, eq),
                      val = eq == std::string::npos ? "" : opt.substr(eq + 1);
    int n = 0;
    ToneOptions& o = e.options;
    const std::string given = " (" + Quoted(opt) + " ignored)";
    if (key == "amp") {
      if (Int(val, n, 0, 800))
        o.amp = n;
      else
        Refuse(e.where, "amp= must be a number from 0 to 800" + given);
    } else if (key == "note") {
      if (Int(val, n, 0, 127))
        o.note = n;
      else
        Refuse(e.where, "note= must be a key from 0 to 127" + given);
    } else if (key == "pan") {
      if (val == "center")
        o.pan = 64;
      else if (val == "left")
        o.pan = 0;
      else if (val == "right")
        o.pan = 127;
      else if (Int(val, n, -100, 100))
        o.pan = std::clamp((n + 100) * 100 / 157, 0, 127);
      else
        Refuse(e.where, "pan= must be left, right, center or from -100 to 100" + given);
    } else if (key == "keep" && (val == "loop" || val == "env")) {
      (val == "loop" ? o.stripLoop : o.stripEnvelope) = 0;
    } else if (key == "strip" && (val == "loop" || val == "env" || val == "tail")) {
      (val == "loop" ? o.stripLoop : val == "env" ? o.stripEnvelope : o.stripTail) = 1;
    } else if (key == "tune") {
      char* end = nullptr;
      const double t = std::strtod(val.c_str(), &end);
      // Past 10 octaves no key sounds; infinities and NaN are no tuning.
      if (val.empty() || *end != '\0' || !std::isfinite(t) || std::abs(t) > 120)
        Refuse(e.where, "tune= must be a number of semitones from -120 to 120" + given);
      else
        o.tune = t;
    } else {
      out.problems.push_back(e.where + ": option " + Quoted(opt) + " is not carried");
    }
  }

  // Sets the bank of the lines that follow, as TiMidity++ does only for a number in range.
  void Bank(const std::vector<std::string>& w, const std::string& where) {
    const bool isDrum = w[0] == "drumset";
    int n = 0;
    // "bank MAPTYPE N" names a map of another synthesizer mode; the number is the last word.
    const std::string& num = w.back();
    if (!Int(num, n, 0, 127)) {
      Refuse(where, std::string(isDrum ? "the drumset" : "the tone bank") +
                        " must be a number from 0 to 127 (" + Quoted(num) +
                        " ignored; the lines that follow stay in " + (drum ? "drumset " : "bank ") +
                        std::to_string(bank) + ")");
      return;
    }
    drum = isDrum;
    bank = n;
  }

  void Entry(const std::vector<std::string>& w, const std::string& where) {
    int n = 0;
    if (!Int(w[0], n, 0, 127)) {
      Refuse(where, std::string(drum ? "a drum key" : "a program") + " must be from 0 to 127 (" +
                        Quoted(w[0]) + " " + Quoted(w[1]) + " ignored)");
      return;
    }
    BankEntry e;
    e.drum = drum;
    e.bank = bank;
    e.program = n;
    e.where = where;
    e.options.drum = drum;
    e.options.drumKey = drum ? e.program : -1;
    for (size_t i = 2; i < w.size(); ++i) Option(w[i], e);
    std::string why;
    e.file = Find(w[1], why);
    if (e.file.empty())
      out.missing.push_back(where + ": " + Quoted(w[1]) + " not found" +
                            (why.empty() ? "" : " (" + why + ")"));
    else
      out.entries.push_back(e);
  }

  std::string Read(const std::string& path) {
    // A file that cannot be opened takes no level: only open files nest.
    // A device or a pipe could be endless.
    std::error_code ec;
    if (fs::exists(path, ec) && !fs::is_regular_file(path, ec))
      return Quoted(path) + ": not a regular file";
    std::ifstream in(path);
    if (!in) return Quoted(path) + ": cannot be opened";
    if (depth >= kMaxSourceDepth) return Quoted(path) + ": sources nest too deep";
    ++depth;
    std::string line;
    int no = 0, fonts = 0;
    bool cut = false;
    while (ReadLine(in, line, cut)) {
      ++no;
      const std::string where = Quoted(path) + ":" + std::to_string(no);
      if (cut) {
        Refuse(where, "longer than " + std::to_string(kLineMax) + " bytes; ignored");
        continue;
      }
      const size_t hash = line.find('#');
      if (hash != std::string::npos) line.resize(hash);
      std::istringstream words(line);
      std::vector<std::string> w;
      for (std::string x; words >> x;) w.push_back(x);
      if (w.empty()) continue;
      // SoundFont presets and SoundFonts (TiMidity++ plays them too) are no patches.
      if (w[0] == "soundfont" || w[0] == "font" || (w.size() >= 2 && w[1] == "%font")) {
        ++fonts;
      } else if (w[0] == "dir" && w.size() >= 2) {
        // Every word is a directory, searched after those of later lines.
        for (size_t i = 1; i < w.size(); ++i) dirs.push_back(w[i]);
      } else if ((w[0] == "bank" || w[0] == "drumset") && w.size() >= 2) {
        Bank(w, where);
      } else if (w[0] == "source" && w.size() >= 2) {
        for (size_t i = 1; i < w.size(); ++i) {
          const std::string why = Read(w[i]);
          if (!why.empty()) out.problems.push_back(where + ": " + why);
        }
      } else if (Number(w[0]) && w.size() >= 2) {
        Entry(w, where);
      } else {
        out.problems.push_back(where + ": \"" + Quoted(w[0]) + "\" is not carried");
      }
    }
    if (fonts) {
      out.problems.push_back(Quoted(path) + ": " + std::to_string(fonts) +
                             (fonts == 1 ? " line names a SoundFont" : " lines name SoundFonts") +
                             " (%font, soundfont), not patches: skipped");
      out.fontLines += fonts;
    }
    --depth;
    if (in.bad()) return Quoted(path) + ": cannot be read";
    return "";
  }
};

std::string Three(int n) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%03d", n);
  return buf;
}

std::string StemOf(const std::string& path) {
  return fs::path(path).stem().string();
}

}  // namespace

std::string ReadBankConfig(const std::string& hostPath, BankConfig& out) {
  out = BankConfig{};
  Reader r{out, {fs::path(hostPath).parent_path().string()}, {}};
  std::ifstream probe(hostPath);
  if (!probe) return "cannot be opened";
  const std::string why = r.Read(hostPath);
  if (!why.empty()) return why;
  if (out.entries.empty() && out.missing.empty() && out.fontLines)
    return "names no patch, only SoundFonts";
  if (out.entries.empty())
    return "names no patch that could be found" +
           (out.missing.empty() ? "" : " (" + out.missing.front() + ")");
  return "";
}

std::string BankFromDirectory(const std::string& dir, BankConfig& out, std::string& howNumbered) {
  out = BankConfig{};
  std::error_code ec;
  std::vector<std::string> names;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::string ext = it->path().extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::error_code kindErr;
    if (ext == ".pat" && fs::is_regular_file(it->path(), kindErr)) names.push_back(name);
  }
  if (ec) return ec.message();
  if (names.empty()) return "no patches in it";
  std::sort(names.begin(), names.end());
  // freepats names its patches "000_Acoustic_Grand_Piano.pat": the number is the program.
  std::vector<int> numbers;
  std::vector<bool> taken(128, false);
  bool numbered = true;
  for (const std::string& n : names) {
    size_t digits = 0;
    while (digits < n.size() && std::isdigit(static_cast<unsigned char>(n[digits]))) ++digits;
    const int v = digits && digits <= 3 ? std::stoi(n.substr(0, digits)) : -1;
    if (v < 0 || v > 127 || taken[static_cast<size_t>(v)]) {
      numbered = false;
      break;
    }
    taken[static_cast<size_t>(v)] = true;
    numbers.push_back(v);
  }
  howNumbered = numbered
                    ? "programs from the numbers the patch names begin with"
                    : "programs 0 to " + std::to_string(std::min<size_t>(names.size(), 128) - 1) +
                          " in name order";
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string path = (fs::path(dir) / names[i]).string();
    if (!numbered && i >= 128) {
      out.missing.push_back(path + ": past program 127, not carried");
      continue;
    }
    BankEntry e;
    e.program = numbered ? numbers[i] : static_cast<int>(i);
    e.file = path;
    e.where = path;
    out.entries.push_back(e);
  }
  return "";
}

BankResult BuildBank(const BankConfig& cfg, InstrumentKind kind, const std::string& outName) {
  BankResult res;
  // Each patch file is read once, however many entries name it; every instrument lives until
  // the files are built, since a preset refers to its parts.
  struct Loaded {
    std::unique_ptr<PatchImage> image;
    std::string why;
  };
  std::map<std::string, Loaded> images;
  std::vector<std::unique_ptr<Instrument>> keep;
  std::map<std::string, const Instrument*> instruments;  // by file and options
  struct Group {
    std::string name;
    uint16_t bank, program;
    bool drum;
    std::vector<const Instrument*> parts;
    std::vector<const PatchImage*> images;
    std::vector<std::string> stems;
  };
  std::map<std::pair<int, int>, Group> groups;  // (SF2 bank, program)
  for (const BankEntry& e : cfg.entries) {
    Loaded& loaded = images[e.file];
    if (!loaded.image) {
      loaded.image = std::make_unique<PatchImage>();
      loaded.why = LoadPatchImage(e.file, *loaded.image);
    }
    if (!loaded.why.empty()) {
      res.failures.push_back(e.file + ": " + loaded.why);
      continue;
    }
    const PatchImage* img = loaded.image.get();
    // The same patch with the same options is one instrument, however many programs name it.
    const ToneOptions& o = e.options;
    char opts[160];
    std::snprintf(opts, sizeof opts, "|%d|%d|%d|%d|%d|%d|%d|%d|%a", o.drum, o.drumKey, o.amp,
                  o.note, o.pan, o.stripLoop, o.stripEnvelope, o.stripTail, o.tune);
    const Instrument*& built = instruments[e.file + opts];
    const bool again = built != nullptr;
    auto in = std::make_unique<Instrument>();
    if (!again) {
      if (const std::string why = Guarded([&] { *in = BuildInstrument(*img, e.options); });
          !why.empty()) {
        res.failures.push_back(e.where + ": " + e.file + ": " + why);
        continue;
      }
    }
    const Instrument* part = again ? built : in.get();
    if (part->samples.empty()) {
      res.failures.push_back(e.where + ": " + e.file + ": " + kNothingPlays);
      continue;
    }
    if (img->magic == "GF1PATCH100")
      res.warnings.push_back(e.file + ": warning: " + patchfile::kOldVersionText);
    for (const std::string& n : part->notes) res.notes.push_back(e.where + ": " + n);
    res.patches++;
    res.waves += static_cast<int>(img->waves.size());
    const int sfBank = e.drum ? 128 : e.bank;
    const int program = e.drum ? e.bank : e.program;
    Group& g = groups[{sfBank, program}];
    if (g.parts.empty()) {
      g.name = e.drum ? "Drumset " + std::to_string(e.bank) : StemOf(e.file);
      g.bank = static_cast<uint16_t>(sfBank);
      g.program = static_cast<uint16_t>(program);
      g.drum = e.drum;
    } else if (!e.drum) {
      res.replaced.push_back(e.where + ": replaces an earlier patch for bank " +
                             std::to_string(e.bank) + " program " + std::to_string(e.program));
      g.parts.clear();
      g.images.clear();
      g.stems.clear();
      g.name = StemOf(e.file);
    }
    g.parts.push_back(part);
    g.images.push_back(img);
    g.stems.push_back(StemOf(e.file));
    if (!again) {
      built = in.get();
      keep.push_back(std::move(in));
    }
  }
  res.presets = static_cast<int>(groups.size());
  const std::string why = Guarded([&] {
    if (kind == InstrumentKind::Sf2) {
      std::vector<Sf2Preset> presets;
      for (const auto& [key, g] : groups) presets.push_back({g.name, g.bank, g.program, g.parts});
      res.files.push_back(
          {fs::path(outName).filename().string(), Sf2Body(StemOf(outName), presets)});
      return;
    }
    if (kind == InstrumentKind::Xi || kind == InstrumentKind::Iti) {
      // A tracker instrument is one patch: a program each, and each drum of a drumset.
      for (const auto& [key, g] : groups)
        for (size_t p = 0; p < g.parts.size(); ++p) {
          const std::string base =
              g.drum ? "drumset-" + std::to_string(g.program) + "-" + g.stems[p]
                     : "bank" + std::to_string(g.bank) + "-" + Three(g.program) + "-" + g.name;
          for (OutFile& f : PlanInstrument(*g.images[p], *g.parts[p], base, kind))
            res.files.push_back(std::move(f));
        }
      return;
    }
    // An instrument that several programs or drumsets play has its samples written once, named
    // after the first of them; the others refer to those files.
    std::map<const Instrument*, std::vector<std::string>> samplePaths;
    for (const auto& [key, g] : groups) {
      const std::string base =
          g.drum ? "drumset-" + std::to_string(g.program)
                 : "bank" + std::to_string(g.bank) + "-" + Three(g.program) + "-" + g.name;
      std::string text =
          "// " + CommentText(base) + ", made by TORVEK " TORVEK_VERSION " from GF1 patches\n\n";
      for (size_t p = 0; p < g.parts.size(); ++p) {
        const Instrument& in = *g.parts[p];
        auto [paths, fresh] = samplePaths.try_emplace(&in);
        for (size_t i = 0; fresh && i < in.samples.size(); ++i) {
          const Sample& s = in.samples[i];
          const std::string rel =
              "samples/" + SfzSafeName(base + "-" + std::to_string(p + 1) + "-" + s.name + ".wav");
          const bool eight = !g.images[p]->waves[static_cast<size_t>(s.wave - 1)].SixteenBit();
          res.files.push_back({rel, WavBody(ProcessedWav(s, eight, in, static_cast<int>(i)))});
          paths->second.push_back(rel);
        }
        text += BuildSfz(in, paths->second, "");
      }
      res.files.push_back({base + ".sfz", FileBody({text.begin(), text.end()})});
    }
  });
  if (!why.empty()) {
    // A bank is written whole or not at all.
    res.files.clear();
    res.refusal = why;
  }
  return res;
}

}  // namespace inst
