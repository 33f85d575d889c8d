// `torvek convert --to pat` and `torvek bank SOURCE --to pat`: GF1 patches made from
// SoundFonts, SFZ and WAV files. Every output name is decided before any work starts; the
// patches are made in worker processes, each written as a new hidden file beside its place
// and moved there once all is done, so an interruption or a failure leaves nothing half-written.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <tuple>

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
  authoring::KeySpan keys;
  std::string name;           // relative to the output directory
  authoring::SetEntry entry;  // a drum's for each key of the span
};

struct Made {
  // The finished file as it was handed on (host::StagedFile::HandOn), "" when none was written;
  // taken over by the placing process as `file`.
  std::string temp;
  std::shared_ptr<host::StagedFile> file;
  uint64_t size = 0, hash = 0, hash2 = 0;
  bool envelope = false, loop = false;
  uint32_t carried = 0, lost = 0;
  std::vector<std::string> errors, report;
};

std::string Encode(const Made& m) {
  nlohmann::json j = {{"t", m.temp},     {"s", m.size},  {"h", m.hash},    {"g", m.hash2},
                      {"e", m.envelope}, {"l", m.loop},  {"c", m.carried}, {"o", m.lost},
                      {"x", m.errors},   {"r", m.report}};
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Made Decode(const std::string& s) {
  const nlohmann::json j = nlohmann::json::parse(s);
  Made m;
  m.temp = j.at("t").get<std::string>();
  m.size = j.at("s").get<uint64_t>();
  m.hash = j.at("h").get<uint64_t>();
  m.hash2 = j.at("g").get<uint64_t>();
  m.envelope = j.at("e").get<bool>();
  m.loop = j.at("l").get<bool>();
  m.carried = j.at("c").get<uint32_t>();
  m.lost = j.at("o").get<uint32_t>();
  m.errors = j.at("x").get<std::vector<std::string>>();
  m.report = j.at("r").get<std::vector<std::string>>();
  return m;
}

// Two 64-bit hashes of the bytes, eight at a time, with different mixes: patches equal in both
// and in size are the same patch.
std::pair<uint64_t, uint64_t> Hash(const std::vector<uint8_t>& b) {
  uint64_t h1 = 0x9E3779B97F4A7C15ull ^ b.size(), h2 = 0xC2B2AE3D27D4EB4Full + b.size();
  auto mix = [&h1, &h2](uint64_t w) {
    h1 = (h1 ^ w) * 0x100000001B3ull;
    h1 ^= h1 >> 29;
    h2 += w * 0xFF51AFD7ED558CCDull;
    h2 = (h2 << 31 | h2 >> 33) * 0xC4CEB9FE1A85EC53ull;
  };
  size_t i = 0;
  for (; i + 8 <= b.size(); i += 8) {
    uint64_t w;
    std::memcpy(&w, b.data() + i, 8);  // only compared within the run
    mix(w);
  }
  uint64_t w = 0;
  for (size_t k = 0; i < b.size(); ++i, ++k) w |= static_cast<uint64_t>(b[i]) << (8 * k);
  mix(w);
  return {h1, h2};
}

struct Settings {
  std::string outDir;
  authoring::PatchChoice choice;
  bool force = false, dryRun = false, quiet = false, report = false, json = false;
  bool shared = false;  // a set: identical patches are one file
  unsigned jobs = 0;
};

// Makes every job's patch in worker processes (results in job order) and moves the finished
// ones into place. Patches identical to one placed before are not written again: the entry
// refers to that one. Returns the failures.
class Maker {
 public:
  Maker(const Settings& s, const std::vector<std::unique_ptr<authoring::Source>>& sources)
      : s_(s), sources_(sources) {}

  // The output directory, held open from before the first patch is made (see host::OutputDir).
  const host::OutputDir& Dir() const { return dir_; }

  std::vector<Made> Run(std::vector<Job>& jobs) {
    std::vector<std::optional<Made>> results(jobs.size());
    // The patches are made in the output directory; each folder of the set is made when its
    // first patch is moved there.
    if (!s_.dryRun && !jobs.empty()) {
      int err = host::MakeDirs(s_.outDir.empty() ? "." : s_.outDir);
      if (err == 0) err = dir_.Open(s_.outDir);
      if (err != 0) {
        std::vector<Made> out(jobs.size());
        for (size_t i = 0; i < jobs.size(); ++i)
          out[i].errors.push_back(Where(jobs[i]) + ": cannot make " + Clean(s_.outDir) + ": " +
                                  host::ErrorText(err));
        return out;
      }
    }
    // One worker's task is one preset: it is built once for all its patches (a kit's spans).
    std::vector<std::pair<size_t, size_t>> groups;  // [first, end) of the jobs
    for (size_t i = 0; i < jobs.size(); ++i)
      if (groups.empty() || jobs[i].source != jobs[i - 1].source ||
          jobs[i].preset != jobs[i - 1].preset)
        groups.push_back({i, i + 1});
      else
        groups.back().second = i + 1;
    // The largest first (a kit's many patches), so that no worker is left with one at the end;
    // the results keep the jobs' order whatever the order of the work.
    std::stable_sort(groups.begin(), groups.end(), [](const auto& a, const auto& b) {
      return a.second - a.first > b.second - b.first;
    });
    auto work = [&](size_t g) {
      made_.clear();  // what a result hands on is taken over with that result only
      const Job& first = jobs[groups[g].first];
      const authoring::Preset built = sources_[first.source]->Build(first.preset);
      nlohmann::json all = nlohmann::json::array();
      for (size_t i = groups[g].first; i < groups[g].second; ++i)
        all.push_back(Encode(Make(jobs[i], built)));
      return all.dump();
    };
    auto take = [&](size_t g, const std::string& r) {
      const nlohmann::json all = nlohmann::json::parse(r);
      std::map<std::string, std::shared_ptr<host::StagedFile>> files;  // a set's patch, once
      for (size_t k = 0; k < all.size(); ++k) {
        Made m = Decode(all[k].get<std::string>());
        if (!m.temp.empty()) {
          std::shared_ptr<host::StagedFile>& file = files[m.temp];
          if (!file) {
            file = std::make_shared<host::StagedFile>();
            if (const int err = file->TakeOver(dir_, m.temp)) {
              m.errors.push_back(Clean(JoinPath(s_.outDir, jobs[groups[g].first + k].name)) + ": " +
                                 host::ErrorText(err));
              file.reset();
            }
          }
          m.file = file;
          if (!m.file) m.temp.clear();
        }
        results[groups[g].first + k] = std::move(m);
      }
    };
    const unsigned workers = s_.jobs ? s_.jobs : std::min(host::Cores(), 8u);
    bool ran = false;
    if (workers > 1 && groups.size() > 1) {
      ran = host::RunWorkers(groups.size(), workers, work,
                             [&](size_t g, std::string&& r, bool crashed) {
                               if (!crashed) return take(g, r);
                               for (size_t i = groups[g].first; i < groups[g].second; ++i) {
                                 Made m;
                                 m.errors.push_back(Where(jobs[i]) + ": the conversion crashed");
                                 results[i] = std::move(m);
                               }
                             },
                             {}) == 0;
    }
    if (!ran)
      for (size_t g = 0; g < groups.size(); ++g)
        if (!results[groups[g].first]) {
          take(g, work(g));
          host::DropHandedOn();
        }
    std::vector<Made> out;
    Placed placed;
    for (size_t i = 0; i < jobs.size(); ++i) {
      Made m = results[i] ? std::move(*results[i]) : Made{};
      if (!results[i]) m.errors.push_back(Where(jobs[i]) + ": not converted");
      if (m.file) Place(jobs, i, m, placed);
      m.file.reset();  // one no job took goes with the last that could have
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
    if (j.keys.drum)
      w += j.keys.lo == j.keys.hi
               ? " key " + std::to_string(j.keys.lo)
               : " keys " + std::to_string(j.keys.lo) + "-" + std::to_string(j.keys.hi);
    return w;
  }

 private:
  const Settings& s_;
  const std::vector<std::unique_ptr<authoring::Source>>& sources_;
  host::OutputDir dir_;
  mutable std::map<std::string, std::string> made_;  // a set's staged patches by content

  Made Make(const Job& j, const authoring::Preset& p) const {
    Made m;
    const authoring::AuthoredPatch a = authoring::AuthorPatch(p, s_.choice, j.keys);
    m.errors = a.errors;
    m.carried = static_cast<uint32_t>(a.report.carried);
    m.lost = static_cast<uint32_t>(a.report.lost);
    if (s_.report) {
      if (s_.json) {
        nlohmann::json doc = authoring::ReportJson(a.report);
        doc["source"] = sources_[j.source]->path;
        doc["patch"] = j.name;
        // In a set, the place the config gives it.
        if (s_.shared && j.entry.drum) {
          doc["drumset"] = j.entry.bank;
          doc["keys"] = {j.keys.lo, j.keys.hi};
        } else if (s_.shared) {
          doc["bank"] = j.entry.bank;
          doc["program"] = j.entry.program;
        }
        m.report.push_back(doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
      } else {
        m.report.push_back(authoring::ReportText(Clean(JoinPath(s_.outDir, j.name)), a.report));
      }
    }
    m.envelope = a.usesEnvelope;
    m.loop = a.usesLoop;
    if (a.bytes.empty() || s_.dryRun) return m;
    const std::string final = JoinPath(s_.outDir, j.name);
    m.size = a.bytes.size();
    std::tie(m.hash, m.hash2) = Hash(a.bytes);
    // A set's patch that this process has made already is not written again.
    char tag[48];
    std::snprintf(tag, sizeof tag, "%016llx%016llx", static_cast<unsigned long long>(m.hash),
                  static_cast<unsigned long long>(m.hash2));
    if (const auto it = s_.shared ? made_.find(tag) : made_.end(); it != made_.end()) {
      m.temp = it->second;
      return m;
    }
    // Handed on to the process that places it, still unnamed where the file system allows.
    host::StagedFile file;
    int err = file.Create(dir_);
    if (!err) err = file.Write(a.bytes);
    if (!err) err = file.Close();
    if (!err && (m.temp = file.HandOn()).empty()) err = errno;
    if (err) {
      m.errors.push_back(Clean(final) + ": " + host::ErrorText(err));
      return m;
    }
    if (s_.shared) made_.emplace(tag, m.temp);
    return m;
  }

  using Placed = std::map<std::tuple<uint64_t, uint64_t, uint64_t>, size_t>;
  void Place(std::vector<Job>& jobs, size_t i, Made& m, Placed& placed) {
    const auto key = std::make_tuple(m.size, m.hash, m.hash2);
    if (const auto it = s_.shared ? placed.find(key) : placed.end(); it != placed.end()) {
      m.temp.clear();
      m.size = 0;
      jobs[i].entry.file = jobs[it->second].name;
      return;
    }
    const std::string& name = jobs[i].name;
    const std::string final = JoinPath(s_.outDir, name);
    if (const size_t slash = name.rfind('/'); slash != std::string::npos) {
      if (const std::string why = dir_.MakeFolders(name.substr(0, slash)); !why.empty()) {
        m.temp.clear();
        m.errors.push_back(Clean(why));
        return;
      }
    }
    // Another job of a set's patch may still take it when this one fails; one that no job
    // takes goes when the last of them is done with it.
    if (const int err =
            s_.shared ? m.file->TryPlace(name, s_.force) : m.file->Place(name, s_.force)) {
      m.temp.clear();
      m.errors.push_back(
          Clean(final) + ": " +
          (err == EEXIST ? std::string("exists (--force replaces it)") : host::ErrorText(err)));
      return;
    }
    jobs[i].entry.file = jobs[i].name;
    placed.emplace(key, i);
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
  host::KeepFreedMemory();  // each preset's samples and patches, one after another
  if (!o.dryRun) host::CleanUpOnEndSignals();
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

namespace {

// The spans of every kit (bank 128) of the sources, each with the name of its patch: the
// sample of its first region. Each kit's regions are built (without their sample data) in a
// worker process of its own; a kit whose worker crashed is named in `failures`.
using Spans = std::vector<std::pair<authoring::KeySpan, std::string>>;
std::map<std::pair<size_t, size_t>, Spans> KitSpans(
    const std::vector<std::unique_ptr<authoring::Source>>& sources, unsigned jobs,
    std::vector<std::string>& failures) {
  std::vector<std::pair<size_t, size_t>> kits;
  for (size_t i = 0; i < sources.size(); ++i)
    for (size_t p = 0; p < sources[i]->presets.size(); ++p)
      if (sources[i]->presets[p].bank == 128) kits.push_back({i, p});
  auto work = [&](size_t k) {
    const authoring::Preset kit = sources[kits[k].first]->BuildLayout(kits[k].second);
    nlohmann::json out = nlohmann::json::array();
    for (const authoring::KeySpan& span : authoring::DrumSpans(kit)) {
      std::string name = kit.name;
      for (const inst::Region& r : kit.instrument.regions)
        if (r.lokey <= span.lo && span.lo <= r.hikey && r.sample >= 0 &&
            static_cast<size_t>(r.sample) < kit.instrument.samples.size()) {
          name = kit.instrument.samples[static_cast<size_t>(r.sample)].name;
          break;
        }
      out.push_back({span.lo, span.hi, name});
    }
    return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  };
  std::map<std::pair<size_t, size_t>, Spans> spans;
  auto take = [&](size_t k, const std::string& r) {
    Spans& s = spans[kits[k]];
    for (const nlohmann::json& e : nlohmann::json::parse(r))
      s.push_back({{e[0].get<int>(), e[1].get<int>(), true}, e[2].get<std::string>()});
  };
  const unsigned workers = jobs ? jobs : std::min(host::Cores(), 8u);
  std::set<size_t> done;
  if (workers > 1 && kits.size() > 1)
    host::RunWorkers(kits.size(), workers, work,
                     [&](size_t k, std::string&& r, bool crashed) {
                       done.insert(k);
                       if (!crashed) return take(k, r);
                       spans[kits[k]];
                       failures.push_back(sources[kits[k].first]->path + ": preset \"" +
                                          sources[kits[k].first]->presets[kits[k].second].name +
                                          "\": the conversion crashed");
                     },
                     {});
  // Without workers, here.
  for (size_t k = 0; k < kits.size(); ++k)
    if (!done.count(k)) take(k, work(k));
  return spans;
}

}  // namespace

int RunBankToPat(const BankOptions& o) {
  const double start = host::Seconds();
  host::KeepFreedMemory();  // each preset's samples and patches, one after another
  Settings s;
  s.outDir = o.out;
  s.choice.velocity = o.velocity;
  s.force = o.force;
  s.quiet = o.quiet;
  s.shared = true;
  s.jobs = o.jobs;
  s.report = o.report;
  s.json = o.json;
  std::vector<std::string> files, failures, notes;
  std::vector<int> programs;
  std::error_code ec;
  const bool folder = fs::is_directory(o.config, ec);
  if (folder)
    files = ProgramFiles(o.config, programs, notes);
  else
    files.push_back(o.config);
  const auto sources = ReadSources(files, 60);
  const auto kitSpans = KitSpans(sources, o.jobs, failures);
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
        // A kit: one patch for each span of keys that lie in the same regions, named after
        // the sample of the span's first region.
        for (const auto& [span, name] : kitSpans.at({i, p})) {
          Job d = j;
          d.keys = span;
          d.entry.drum = true;
          d.entry.bank = e.program;
          d.entry.program = span.lo;
          d.entry.name = name;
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
  nlohmann::json doc = {{"kind", "pat"}, {"patches", nlohmann::json::array()}};
  for (size_t i = 0; i < made.size(); ++i) {
    const Made& m = made[i];
    for (const std::string& e : m.errors) Complain(Clean(e));
    for (const std::string& r : m.report) {
      if (o.json)
        doc["patches"].push_back(nlohmann::json::parse(r));
      else
        host::WriteOut(1, r);
    }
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
    // A drum's patch serves every key of its span.
    const int last = e.drum ? jobs[i].keys.hi : e.program;
    for (int key = e.program; key <= last; ++key) {
      e.program = key;
      if (!seen.insert({e.drum, {e.bank, e.program}}).second) {
        Complain(Clean(maker.Where(jobs[i])) + ": a second preset for " +
                 (e.drum ? "drumset " : "bank ") + std::to_string(e.bank) + " " +
                 std::to_string(e.program) + "; the first is kept in timidity.cfg");
        continue;
      }
      entries.push_back(e);
    }
  }
  for (const authoring::LayoutFile& f :
       authoring::LayoutFiles(layout, entries, fs::path(o.config).filename().string())) {
    const std::string cfgPath = JoinPath(o.out, f.path);
    host::StagedFile staged;
    int err = maker.Dir().IsOpen() ? 0 : EBADF;
    if (!err) err = staged.Create(maker.Dir());
    if (!err) err = staged.Write(f.text.data(), f.text.size());
    if (!err) err = staged.Place(f.path, o.force);
    if (err) {
      Complain(
          Clean(cfgPath) + ": " +
          (err == EEXIST ? std::string("exists (--force replaces it)") : host::ErrorText(err)));
      ++failed;
    } else {
      bytes += f.text.size();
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

}  // namespace cli
