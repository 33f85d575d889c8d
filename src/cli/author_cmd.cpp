// `torvek convert --to pat` and `torvek bank SOURCE --to pat`: GF1 patches made from
// SoundFonts, SFZ and WAV files. Every output name is decided before any work starts; the
// patches are made in worker processes, each written as a new hidden file beside its place
// and moved there once all is done, so an interruption or a failure leaves nothing half-written.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>

#include "authoring/patch_set.h"
#include "authoring/set_layouts.h"
#include "authoring/source.h"
#include "cli/commands.h"
#include "host/host.h"

namespace cli {
namespace {

namespace fs = std::filesystem;

std::string JoinPath(const std::string& a, const std::string& b) {
  return a.empty() || a == "." ? b : a.back() == '/' ? a + b : a + "/" + b;
}

// One patch to make: a preset (a drum key of it, for a kit in a set) and the name it gets.
struct Job {
  size_t source = 0, preset = 0;
  int drumKey = -1;
  std::string name;  // relative to the output directory
  authoring::SetEntry entry;
};

struct Made {
  std::string temp;  // the finished hidden file; "" when none was written
  uint64_t size = 0, hash = 0;
  bool envelope = false, loop = false;
  uint32_t carried = 0, lost = 0;
  std::vector<std::string> errors, report;
};

std::string Encode(const Made& m) {
  nlohmann::json j = {{"t", m.temp},     {"s", m.size},   {"h", m.hash},
                      {"e", m.envelope}, {"l", m.loop},   {"c", m.carried},
                      {"o", m.lost},     {"x", m.errors}, {"r", m.report}};
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Made Decode(const std::string& s) {
  const nlohmann::json j = nlohmann::json::parse(s);
  Made m;
  m.temp = j.at("t").get<std::string>();
  m.size = j.at("s").get<uint64_t>();
  m.hash = j.at("h").get<uint64_t>();
  m.envelope = j.at("e").get<bool>();
  m.loop = j.at("l").get<bool>();
  m.carried = j.at("c").get<uint32_t>();
  m.lost = j.at("o").get<uint32_t>();
  m.errors = j.at("x").get<std::vector<std::string>>();
  m.report = j.at("r").get<std::vector<std::string>>();
  return m;
}

uint64_t Fnv(const std::vector<uint8_t>& b) {
  uint64_t h = 1469598103934665603ull;
  for (uint8_t c : b) h = (h ^ c) * 1099511628211ull;
  return h;
}

bool SameBytes(const std::string& a, const std::string& b) {
  std::error_code ec;
  if (fs::file_size(a, ec) != fs::file_size(b, ec) || ec) return false;
  std::FILE* fa = std::fopen(a.c_str(), "rb");
  std::FILE* fb = std::fopen(b.c_str(), "rb");
  bool same = fa && fb;
  std::vector<char> x(1 << 16), y(1 << 16);
  while (same) {
    const size_t n = std::fread(x.data(), 1, x.size(), fa),
                 m = std::fread(y.data(), 1, y.size(), fb);
    same = n == m && std::equal(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(n), y.begin());
    if (n == 0) break;
  }
  if (fa) std::fclose(fa);
  if (fb) std::fclose(fb);
  return same;
}

struct Settings {
  std::string outDir;
  authoring::PatchChoice choice;
  bool force = false, dryRun = false, quiet = false, report = false, json = false;
  unsigned jobs = 0;
};

// Makes every job's patch in worker processes (results in job order) and moves the finished
// ones into place. Patches identical to one placed before are not written again: the entry
// refers to that one. Returns the failures.
class Maker {
 public:
  Maker(const Settings& s, const std::vector<std::unique_ptr<authoring::Source>>& sources)
      : s_(s), sources_(sources) {}

  std::vector<Made> Run(std::vector<Job>& jobs) {
    std::vector<std::optional<Made>> results(jobs.size());
    std::set<std::string> dirs;
    for (const Job& j : jobs) {
      const size_t slash = j.name.rfind('/');
      dirs.insert(JoinPath(s_.outDir, slash == std::string::npos ? "" : j.name.substr(0, slash)));
    }
    std::map<std::string, int> dirErr;
    if (!s_.dryRun)
      for (const std::string& d : dirs) dirErr[d] = host::MakeDirs(d.empty() ? "." : d);
    // Presets are built one per job; a kit's keys share the build of their preset.
    size_t builtFor = SIZE_MAX;
    std::optional<authoring::Preset> built;
    auto work = [&](size_t i) {
      const Job& j = jobs[i];
      if (builtFor != j.source * 100000 + j.preset) {
        built = sources_[j.source]->Build(j.preset);
        builtFor = j.source * 100000 + j.preset;
      }
      return Encode(Make(j, *built));
    };
    const unsigned workers = s_.jobs ? s_.jobs : std::min(host::Cores(), 8u);
    bool ran = false;
    if (workers > 1 && jobs.size() > 1) {
      ran = host::RunWorkers(jobs.size(), workers, work,
                             [&](size_t i, std::string&& r, bool crashed) {
                               if (crashed) {
                                 Made m;
                                 m.errors.push_back(Where(jobs[i]) + ": the conversion crashed");
                                 results[i] = std::move(m);
                               } else {
                                 results[i] = Decode(r);
                               }
                             },
                             {}) == 0;
    }
    if (!ran)
      for (size_t i = 0; i < jobs.size(); ++i)
        if (!results[i]) results[i] = Decode(work(i));
    std::vector<Made> out;
    std::map<uint64_t, std::vector<size_t>> byHash;  // placed patches
    for (size_t i = 0; i < jobs.size(); ++i) {
      Made m = results[i] ? std::move(*results[i]) : Made{};
      if (!results[i]) m.errors.push_back(Where(jobs[i]) + ": not converted");
      if (!m.temp.empty()) Place(jobs, i, m, byHash);
      out.push_back(std::move(m));
    }
    return out;
  }

  std::string Where(const Job& j) const {
    const authoring::Source& src = *sources_[j.source];
    std::string w = src.path;
    if (src.presets.size() > 1 || src.format == authoring::Format::Sf2 ||
        src.format == authoring::Format::Sf3)
      w += ": preset \"" + src.presets[j.preset].name + "\"";
    if (j.drumKey >= 0) w += " key " + std::to_string(j.drumKey);
    return w;
  }

 private:
  const Settings& s_;
  const std::vector<std::unique_ptr<authoring::Source>>& sources_;

  Made Make(const Job& j, const authoring::Preset& p) const {
    Made m;
    const authoring::AuthoredPatch a = authoring::AuthorPatch(p, s_.choice, j.drumKey);
    m.errors = a.errors;
    m.carried = static_cast<uint32_t>(a.report.carried);
    m.lost = static_cast<uint32_t>(a.report.lost);
    if (s_.report) {
      if (s_.json) {
        nlohmann::json doc = authoring::ReportJson(a.report);
        doc["source"] = sources_[j.source]->path;
        doc["patch"] = j.name;
        m.report.push_back(doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
      } else {
        m.report.push_back(authoring::ReportText(Clean(JoinPath(s_.outDir, j.name)), a.report));
      }
    }
    m.envelope = a.usesEnvelope;
    m.loop = a.usesLoop;
    if (a.bytes.empty() || s_.dryRun) return m;
    const std::string final = JoinPath(s_.outDir, j.name);
    const size_t slash = final.rfind('/');
    std::string temp;
    if (const int err =
            host::Stage(slash == std::string::npos ? std::string() : final.substr(0, slash + 1),
                        a.bytes, temp)) {
      m.errors.push_back(Clean(final) + ": " + host::ErrorText(err));
      return m;
    }
    m.temp = temp;
    m.size = a.bytes.size();
    m.hash = Fnv(a.bytes);
    return m;
  }

  void Place(std::vector<Job>& jobs, size_t i, Made& m,
             std::map<uint64_t, std::vector<size_t>>& byHash) {
    for (size_t k : byHash[m.hash]) {
      if (SameBytes(m.temp, JoinPath(s_.outDir, jobs[k].name))) {
        host::RemoveFile(m.temp);
        m.temp.clear();
        m.size = 0;
        jobs[i].entry.file = jobs[k].name;
        return;
      }
    }
    const std::string final = JoinPath(s_.outDir, jobs[i].name);
    if (const int err = host::Place(m.temp, final, s_.force)) {
      m.temp.clear();
      m.errors.push_back(
          Clean(final) + ": " +
          (err == EEXIST ? std::string("exists (--force replaces it)") : host::ErrorText(err)));
      return;
    }
    jobs[i].entry.file = jobs[i].name;
    byHash[m.hash].push_back(i);
  }
};

std::string Megabytes(uint64_t bytes) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f MB", static_cast<double>(bytes) / 1e6);
  return buf;
}

bool IsSourceName(const std::string& name) {
  std::string ext = fs::path(name).extension().string();
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == ".sf2" || ext == ".sf3" || ext == ".sfz" || ext == ".wav";
}

// The files of the arguments: a file as it is, a directory's SoundFonts, SFZ and WAV files
// (with -r its whole tree), in sorted order.
std::vector<std::string> SourceFiles(const std::vector<std::string>& paths, bool recursive,
                                     std::vector<std::string>& failures) {
  std::vector<std::string> out;
  for (const std::string& p : paths) {
    std::error_code ec;
    if (fs::is_directory(p, ec)) {
      std::vector<std::string> found;
      if (recursive) {
        for (auto it = fs::recursive_directory_iterator(p, ec); !ec && it != fs::end(it);
             it.increment(ec))
          if (it->is_regular_file(ec) && IsSourceName(it->path().filename().string()))
            found.push_back(it->path().string());
      } else {
        for (auto it = fs::directory_iterator(p, ec); !ec && it != fs::end(it); it.increment(ec))
          if (it->is_regular_file(ec) && IsSourceName(it->path().filename().string()))
            found.push_back(it->path().string());
      }
      if (ec) failures.push_back(p + ": " + ec.message());
      std::sort(found.begin(), found.end());
      out.insert(out.end(), found.begin(), found.end());
    } else if (fs::exists(p, ec)) {
      out.push_back(p);
    } else {
      failures.push_back(p + ": no such file or directory");
    }
  }
  return out;
}

std::vector<std::unique_ptr<authoring::Source>> ReadSources(const std::vector<std::string>& files,
                                                            int root) {
  authoring::HostLoader loader;
  authoring::ReadOptions ro;
  ro.root = root;
  std::vector<std::unique_ptr<authoring::Source>> out;
  for (const std::string& f : files) out.push_back(authoring::ReadSource(f, loader, ro));
  return out;
}

// A name not taken yet: "-2", "-3" ... before the extension.
std::string Unique(const std::string& name, std::set<std::string>& taken) {
  std::string n = name;
  for (int k = 2; !taken.insert(n).second; ++k) {
    const size_t dot = name.rfind('.');
    n = name.substr(0, dot) + "-" + std::to_string(k) + name.substr(dot);
  }
  return n;
}

void Summary(const Settings& s, size_t patches, size_t presets, uint64_t bytes, double start,
             size_t failures, uint64_t carried, uint64_t lost) {
  if (s.quiet) return;
  char secs[32];
  std::snprintf(secs, sizeof secs, "%.2f s", host::Seconds() - start);
  Complain(std::string(s.dryRun ? "would write " : "wrote ") + std::to_string(patches) +
           (patches == 1 ? " patch" : " patches") + " of " + std::to_string(presets) +
           (presets == 1 ? " preset, " : " presets, ") + Megabytes(bytes) + ", in " + secs + ", " +
           std::to_string(failures) + (failures == 1 ? " failure" : " failures") +
           "; region terms: " + std::to_string(carried) + " carried, " + std::to_string(lost) +
           " lost");
}

}  // namespace

int RunConvertToPat(const ConvertOptions& o) {
  const double start = host::Seconds();
  std::vector<std::string> failures;
  const std::vector<std::string> files = SourceFiles(o.paths, o.recursive, failures);
  const auto sources = ReadSources(files, o.root);
  Settings s;
  s.outDir = o.outDir;
  s.choice.velocity = o.velocity;
  s.force = o.force;
  s.dryRun = o.dryRun;
  s.quiet = o.quiet;
  s.report = o.report;
  s.json = o.json;
  s.jobs = o.jobs;
  // Names first, in the order of the inputs and their presets.
  std::vector<Job> jobs;
  std::set<std::string> taken;
  size_t presets = 0;
  for (size_t i = 0; i < sources.size(); ++i) {
    const authoring::Source& src = *sources[i];
    for (const std::string& e : src.errors) failures.push_back(e);
    for (const std::string& n : src.notes)
      if (!o.quiet) Complain(Clean(n));
    const bool soundFont =
        src.format == authoring::Format::Sf2 || src.format == authoring::Format::Sf3;
    for (size_t p = 0; p < src.presets.size(); ++p) {
      const auto& e = src.presets[p];
      Job j;
      j.source = i;
      j.preset = p;
      j.name = Unique(soundFont ? authoring::PresetPatchName(e.bank, e.program, e.name)
                                : authoring::FileWord(fs::path(src.path).stem().string()) + ".pat",
                      taken);
      jobs.push_back(j);
      ++presets;
    }
  }
  for (const std::string& f : failures) Complain(Clean(f));
  size_t failed = failures.size();
  Maker maker(s, sources);
  const std::vector<Made> made = maker.Run(jobs);
  uint64_t bytes = 0, carried = 0, lost = 0;
  size_t written = 0;
  nlohmann::json doc = {{"kind", "pat"}, {"patches", nlohmann::json::array()}};
  for (size_t i = 0; i < made.size(); ++i) {
    const Made& m = made[i];
    for (const std::string& e : m.errors) Complain(Clean(e));
    failed += m.errors.empty() ? 0 : 1;
    if (m.errors.empty()) {
      ++written;
      bytes += m.size;
      if (o.dryRun) host::WriteOut(1, Clean(JoinPath(o.outDir, jobs[i].name)) + "\n");
    }
    carried += m.carried;
    lost += m.lost;
    for (const std::string& r : m.report) {
      if (o.json)
        doc["patches"].push_back(nlohmann::json::parse(r));
      else
        host::WriteOut(1, r);
    }
  }
  if (o.report && o.json) {
    doc["carried"] = carried;
    doc["lost"] = lost;
    host::WriteOut(1, doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
  }
  Summary(s, written, presets, bytes, start, failed, carried, lost);
  return failed ? 1 : 0;
}

namespace {

// A folder of SFZ files named by program ("000_Piano.sfz", "12.sfz"): melodic bank 0.
std::vector<std::string> ProgramFiles(const std::string& dir, std::vector<int>& programs,
                                      std::vector<std::string>& notes) {
  std::vector<std::string> names;
  std::error_code ec;
  for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::end(it); it.increment(ec)) {
    const std::string n = it->path().filename().string();
    if (it->is_regular_file(ec) && IsSourceName(n)) names.push_back(n);
  }
  std::sort(names.begin(), names.end());
  std::vector<std::string> out;
  for (const std::string& n : names) {
    size_t k = 0;
    while (k < n.size() && k < 3 && std::isdigit(static_cast<unsigned char>(n[k]))) ++k;
    const int program = k ? std::stoi(n.substr(0, k)) : -1;
    if (program < 0 || program > 127) {
      notes.push_back(JoinPath(dir, n) +
                      ": its name begins with no program number 0-127; left out");
      continue;
    }
    out.push_back(JoinPath(dir, n));
    programs.push_back(program);
  }
  return out;
}

}  // namespace

int RunBankToPat(const BankOptions& o) {
  const double start = host::Seconds();
  Settings s;
  s.outDir = o.out;
  s.choice.velocity = o.velocity;
  s.force = o.force;
  s.quiet = o.quiet;
  s.jobs = o.jobs;
  std::vector<std::string> files, failures, notes;
  std::vector<int> programs;
  std::error_code ec;
  const bool folder = fs::is_directory(o.config, ec);
  if (folder)
    files = ProgramFiles(o.config, programs, notes);
  else
    files.push_back(o.config);
  const auto sources = ReadSources(files, 60);
  authoring::SetLayout layout = authoring::SetLayout::Timidity;
  authoring::ParseSetLayout(o.layout, layout);
  std::vector<Job> jobs;
  std::set<std::string> taken = {"timidity.cfg", "ULTRASND.INI", "DMXGUS"};
  // A layout of GUS names has one place per program and drum: a second preset for it, or one
  // of another bank, is said and left out.
  std::map<std::pair<bool, int>, int> leftOut;  // (drums, bank): patches
  const auto nameFor = [&](const Job& j) -> std::string {
    if (layout == authoring::SetLayout::Timidity)
      return Unique(authoring::SetPatchName(j.entry), taken);
    const std::string n = authoring::LayoutPatchName(layout, j.entry);
    const std::string what = std::string(j.entry.drum ? "drumset " : "bank ") +
                             std::to_string(j.entry.bank) + " " + std::to_string(j.entry.program) +
                             " (" + j.entry.name + ")";
    if (n.empty())
      ++leftOut[{j.entry.drum, j.entry.bank}];
    else if (!taken.insert(n).second)
      notes.push_back(o.config + ": " + what + ": a second preset for it; the first is kept");
    else
      return n;
    return "";
  };
  size_t presets = 0;
  for (size_t i = 0; i < sources.size(); ++i) {
    const authoring::Source& src = *sources[i];
    for (const std::string& e : src.errors) failures.push_back(e);
    for (const std::string& n : src.notes) notes.push_back(n);
    if (!folder && src.format != authoring::Format::Sf2 && src.format != authoring::Format::Sf3 &&
        src.errors.empty())
      failures.push_back(src.path +
                         ": a patch set is made from a SoundFont or a folder of SFZ "
                         "files named by program");
    if (!folder && src.format != authoring::Format::Sf2 && src.format != authoring::Format::Sf3)
      continue;
    for (size_t p = 0; p < src.presets.size(); ++p) {
      const auto& e = src.presets[p];
      ++presets;
      Job j;
      j.source = i;
      j.preset = p;
      j.entry.name = e.name;
      if (folder) {
        j.entry.program = programs[i];
      } else if (e.bank == 128) {
        // A kit: one patch per key it plays.
        const authoring::Preset kit = src.Build(p);
        for (int key : authoring::DrumKeys(kit)) {
          Job d = j;
          d.drumKey = key;
          d.entry.drum = true;
          d.entry.bank = e.program;
          d.entry.program = key;
          d.name = nameFor(d);
          if (!d.name.empty()) jobs.push_back(d);
        }
        continue;
      } else {
        j.entry.bank = e.bank;
        j.entry.program = e.program;
      }
      j.name = nameFor(j);
      if (!j.name.empty()) jobs.push_back(j);
    }
  }
  for (const auto& [which, count] : leftOut)
    notes.push_back(o.config + ": " + (which.first ? "drumset " : "bank ") +
                    std::to_string(which.second) + ": " + authoring::LeftOutReason(layout) +
                    "; its " + std::to_string(count) + (count == 1 ? " patch" : " patches") +
                    " left out");
  for (const std::string& n : notes)
    if (!o.quiet) Complain(Clean(n));
  for (const std::string& f : failures) Complain(Clean(f));
  if (jobs.empty()) {
    if (failures.empty()) Complain(Clean(o.config) + ": no preset to make a patch of");
    return 1;
  }
  Maker maker(s, sources);
  const std::vector<Made> made = maker.Run(jobs);
  size_t failed = failures.size(), written = 0;
  uint64_t bytes = 0, carried = 0, lost = 0;
  std::vector<authoring::SetEntry> entries;
  std::set<std::pair<bool, std::pair<int, int>>> seen;
  for (size_t i = 0; i < made.size(); ++i) {
    const Made& m = made[i];
    for (const std::string& e : m.errors) Complain(Clean(e));
    failed += m.errors.empty() ? 0 : 1;
    carried += m.carried;
    lost += m.lost;
    if (!m.errors.empty() || jobs[i].entry.file.empty()) continue;
    if (m.size) ++written;
    bytes += m.size;
    authoring::SetEntry e = jobs[i].entry;
    // Drums are played without their loops and envelopes unless the config keeps them.
    if (e.drum)
      e.options = std::string(m.loop ? "keep=loop" : "") + (m.loop && m.envelope ? " " : "") +
                  (m.envelope ? "keep=env" : "");
    if (!seen.insert({e.drum, {e.bank, e.program}}).second) {
      Complain(Clean(maker.Where(jobs[i])) + ": a second preset for " +
               (e.drum ? "drumset " : "bank ") + std::to_string(e.bank) + " " +
               std::to_string(e.program) + "; the first is kept in timidity.cfg");
      continue;
    }
    entries.push_back(e);
  }
  for (const authoring::LayoutFile& f :
       authoring::LayoutFiles(layout, entries, fs::path(o.config).filename().string())) {
    const std::string cfgPath = JoinPath(o.out, f.path);
    std::string temp;
    int err = host::Stage(o.out, std::vector<uint8_t>(f.text.begin(), f.text.end()), temp);
    if (!err) err = host::Place(temp, cfgPath, o.force);
    if (err) {
      Complain(
          Clean(cfgPath) + ": " +
          (err == EEXIST ? std::string("exists (--force replaces it)") : host::ErrorText(err)));
      ++failed;
    } else {
      bytes += f.text.size();
    }
  }
  Summary(s, written, presets, bytes, start, failed, carried, lost);
  return failed ? 1 : 0;
}

}  // namespace cli
