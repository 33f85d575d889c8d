#include "instrument/bank.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "common/version.h"
#include "instrument/writers.h"

namespace inst {
namespace fs = std::filesystem;
namespace {

struct Reader {
  BankConfig& out;
  std::vector<std::string> dirs;
  bool drum = false;
  int bank = 0;
  int depth = 0;

  std::string Find(const std::string& name) const {
    std::vector<std::string> tries{name};
    if (name.size() < 4 || name.substr(name.size() - 4) != ".pat") tries.push_back(name + ".pat");
    for (const std::string& t : tries) {
      if (fs::path(t).is_absolute()) {
        if (fs::is_regular_file(t)) return t;
        continue;
      }
      // The dir lines added last are searched first.
      for (auto d = dirs.rbegin(); d != dirs.rend(); ++d) {
        const fs::path p = fs::path(*d) / t;
        if (fs::is_regular_file(p)) return p.string();
      }
    }
    return "";
  }

  static bool Int(const std::string& s, int& v) {
    char* end = nullptr;
    const long n = std::strtol(s.c_str(), &end, 10);
    if (s.empty() || *end != '\0') return false;
    v = static_cast<int>(n);
    return true;
  }

  void Option(const std::string& opt, BankEntry& e) {
    const size_t eq = opt.find('=');
    const std::string key = opt.substr(0, eq),
                      val = eq == std::string::npos ? "" : opt.substr(eq + 1);
    int n = 0;
    ToneOptions& o = e.options;
    if (key == "amp" && Int(val, n)) {
      o.amp = std::clamp(n, 0, 800);
    } else if (key == "note" && Int(val, n)) {
      o.note = n & 0x7F;
    } else if (key == "pan") {
      if (val == "center")
        o.pan = 64;
      else if (val == "left")
        o.pan = 0;
      else if (val == "right")
        o.pan = 127;
      else if (Int(val, n))
        o.pan = std::clamp((n + 100) * 100 / 157, 0, 127);
      else
        out.problems.push_back(e.where + ": pan=" + val + " not understood");
    } else if (key == "keep" && (val == "loop" || val == "env")) {
      (val == "loop" ? o.stripLoop : o.stripEnvelope) = 0;
    } else if (key == "strip" && (val == "loop" || val == "env" || val == "tail")) {
      (val == "loop" ? o.stripLoop : val == "env" ? o.stripEnvelope : o.stripTail) = 1;
    } else if (key == "tune") {
      char* end = nullptr;
      const double t = std::strtod(val.c_str(), &end);
      if (val.empty() || *end != '\0')
        out.problems.push_back(e.where + ": tune=" + val + " not understood");
      else
        o.tune = t;
    } else {
      out.problems.push_back(e.where + ": option " + opt + " is not carried");
    }
  }

  std::string Read(const std::string& path) {
    if (++depth > 16) return path + ": sources nest too deep";
    std::ifstream in(path);
    if (!in) return path + ": cannot be opened";
    std::string line;
    int no = 0;
    while (std::getline(in, line)) {
      ++no;
      const std::string where = path + ":" + std::to_string(no);
      const size_t hash = line.find('#');
      if (hash != std::string::npos) line.resize(hash);
      std::istringstream words(line);
      std::vector<std::string> w;
      for (std::string x; words >> x;) w.push_back(x);
      if (w.empty()) continue;
      int n = 0;
      if (w[0] == "dir" && w.size() >= 2) {
        dirs.push_back(w[1]);
      } else if ((w[0] == "bank" || w[0] == "drumset") && w.size() >= 2 && Int(w[1], n)) {
        drum = w[0] == "drumset";
        bank = n;
      } else if (w[0] == "source" && w.size() >= 2) {
        const std::string why = Read(w[1]);
        if (!why.empty()) out.problems.push_back(where + ": " + why);
      } else if (Int(w[0], n) && w.size() >= 2) {
        BankEntry e;
        e.drum = drum;
        e.bank = bank;
        e.program = n & 0x7F;
        e.where = where;
        e.options.drum = drum;
        e.options.drumKey = drum ? e.program : -1;
        for (size_t i = 2; i < w.size(); ++i) Option(w[i], e);
        e.file = Find(w[1]);
        if (e.file.empty())
          out.missing.push_back(where + ": " + w[1] + " not found");
        else
          out.entries.push_back(e);
      } else {
        out.problems.push_back(where + ": \"" + w[0] + "\" is not carried");
      }
    }
    --depth;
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
  Reader r{out, {fs::path(hostPath).parent_path().string()}};
  std::ifstream probe(hostPath);
  if (!probe) return "cannot be opened";
  const std::string why = r.Read(hostPath);
  if (!why.empty()) return why;
  if (out.entries.empty())
    return "names no patch that could be found" +
           (out.missing.empty() ? "" : " (" + out.missing.front() + ")");
  return "";
}

BankResult BuildBank(const BankConfig& cfg, InstrumentKind kind, const std::string& outName) {
  BankResult res;
  // Every instrument lives until the files are built; a preset refers to its parts.
  std::vector<std::unique_ptr<Instrument>> keep;
  std::vector<std::unique_ptr<PatchImage>> images;
  struct Group {
    std::string name;
    uint16_t bank, program;
    bool drum;
    std::vector<const Instrument*> parts;
    std::vector<const PatchImage*> images;
  };
  std::map<std::pair<int, int>, Group> groups;  // (SF2 bank, program)
  for (const BankEntry& e : cfg.entries) {
    auto img = std::make_unique<PatchImage>();
    const std::string why = LoadPatchImage(e.file, *img);
    if (!why.empty()) {
      res.failures.push_back(e.file + ": " + why);
      continue;
    }
    if (img->magic == "GF1PATCH100")
      res.warnings.push_back(e.file + ": warning: " + patchfile::kOldVersionText);
    auto in = std::make_unique<Instrument>(BuildInstrument(*img, e.options));
    for (const std::string& n : in->notes) res.notes.push_back(e.where + ": " + n);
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
      res.notes.push_back(e.where + ": replaces an earlier patch for bank " +
                          std::to_string(e.bank) + " program " + std::to_string(e.program));
      g.parts.clear();
      g.images.clear();
      g.name = StemOf(e.file);
    }
    g.parts.push_back(in.get());
    g.images.push_back(img.get());
    keep.push_back(std::move(in));
    images.push_back(std::move(img));
  }
  res.presets = static_cast<int>(groups.size());
  if (kind == InstrumentKind::Sf2) {
    std::vector<Sf2Preset> presets;
    for (const auto& [key, g] : groups) presets.push_back({g.name, g.bank, g.program, g.parts});
    res.files.push_back(
        {fs::path(outName).filename().string(), BuildSf2(StemOf(outName), presets)});
    return res;
  }
  for (const auto& [key, g] : groups) {
    const std::string base =
        g.drum ? "drumset-" + std::to_string(g.program)
               : "bank" + std::to_string(g.bank) + "-" + Three(g.program) + "-" + g.name;
    std::string text = "// " + base + ", made by TORVEK " TORVEK_VERSION " from GF1 patches\n\n";
    for (size_t p = 0; p < g.parts.size(); ++p) {
      const Instrument& in = *g.parts[p];
      std::vector<std::string> paths;
      for (size_t i = 0; i < in.samples.size(); ++i) {
        const Sample& s = in.samples[i];
        const std::string rel =
            "samples/" + base + "-" + std::to_string(p + 1) + "-" + s.name + ".wav";
        const bool eight = !g.images[p]->waves[static_cast<size_t>(s.wave - 1)].SixteenBit();
        res.files.push_back({rel, BuildWav(ProcessedWav(s, eight, in, static_cast<int>(i)))});
        paths.push_back(rel);
      }
      text += BuildSfz(in, paths, "");
    }
    res.files.push_back({base + ".sfz", std::vector<uint8_t>(text.begin(), text.end())});
  }
  return res;
}

}  // namespace inst
