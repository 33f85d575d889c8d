// `torvek convert`: every waveform of every patch through the full screen's writers.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>

#include "cli/commands.h"
#include "dos/dos.h"
#include "export/convert.h"
#include "export/export.h"
#include "host/host.h"
#include "patch/patch.h"

namespace cli {

namespace {

struct PatchResult {
  uint32_t written = 0;
  uint64_t bytes = 0;
  uint32_t failures = 0;
  std::vector<std::string> errors;  // standard error, in order
  std::vector<std::string> lines;   // standard output (--dry-run, --report)
  uint32_t carried = 0, lost = 0;   // wave-header fields, by the instrument kinds
  std::vector<std::string> report;  // --report --json: one document per patch
  int threadErr = 0;                // a thread the worker could not start (errno)
};

std::string Encode(const PatchResult& r) {
  nlohmann::json j = {{"w", r.written}, {"b", r.bytes},  {"f", r.failures},
                      {"e", r.errors},  {"l", r.lines},  {"c", r.carried},
                      {"o", r.lost},    {"r", r.report}, {"t", r.threadErr}};
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

PatchResult Decode(const std::string& s) {
  PatchResult r;
  const nlohmann::json j = nlohmann::json::parse(s);
  r.written = j.at("w").get<uint32_t>();
  r.bytes = j.at("b").get<uint64_t>();
  r.failures = j.at("f").get<uint32_t>();
  r.errors = j.at("e").get<std::vector<std::string>>();
  r.lines = j.at("l").get<std::vector<std::string>>();
  r.carried = j.at("c").get<uint32_t>();
  r.lost = j.at("o").get<uint32_t>();
  r.report = j.at("r").get<std::vector<std::string>>();
  r.threadErr = j.at("t").get<int>();
  return r;
}

std::string JoinPath(const std::string& a, const std::string& b) {
  if (b.empty()) return a;
  return a.empty() || a.back() == '/' ? a + b : a + "/" + b;
}

// One process's conversions. The files of whole-patch kinds are made as new hidden files beside
// their places and renamed there once complete, whatever way a kind writes them.
class Converter {
 public:
  Converter(const ConvertOptions& o, const OutputKind& kind) : o_(o), kind_(kind) {}

  PatchResult Convert(const Input& in, const std::string& outDir);

 private:
  const ConvertOptions& o_;
  const OutputKind& kind_;
  Machine machine_;
  // The output directory of the patches being converted, held open while they are (see
  // host::OutputDir): one at a time, since a tree has any number of them.
  host::OutputDir held_;

  void Fail(PatchResult& r, const Input& in, const std::string& what) {
    ++r.failures;
    r.errors.push_back(Clean(in.Path()) + ": " + what);
  }
  void ConvertWaves(PatchResult& r, const Input& in, const ReadPatch& p, const std::string& outDir);
  // The directory `path` held open: 0 or errno.
  int Hold(const std::string& path) {
    if (held_.IsOpen() && held_.Path() == path && held_.Check() == 0) return 0;
    return held_.Open(path);
  }
};

PatchResult Converter::Convert(const Input& in, const std::string& outDir) {
  PatchResult r;
  machine_.Mount(in.Dir(), o_.names == NameStyle::Dos ? outDir : std::string());
  const ReadPatch p = Read(in, machine_);
  if (!p.error.empty()) {
    Fail(r, in, p.error);
    return r;
  }
  const std::vector<patchfile::Finding> findings = patchfile::Validate(p.layout);
  // Only what stops the reading: a file that is no patch of this version.
  for (const patchfile::Finding& f : findings) {
    if (f.wave == 0 && f.severity == patchfile::Severity::Error && f.code != "no-waveforms") {
      Fail(r, in, f.message);
      return r;
    }
    if (f.code == "old-version" && !o_.quiet)
      r.errors.push_back(Clean(in.Path()) + ": warning: " + f.message);
  }
  if (kind_.perWave) {
    ConvertWaves(r, in, p, outDir);
    return r;
  }
  const PatchJob job{in, p, o_.names};
  std::vector<PlannedOutput> planned;
  try {
    planned = kind_.plan(job);
  } catch (const OutputFailure& f) {
    Fail(r, in, f.reason);
    return r;
  }
  InstrumentReport rep;
  if (kind_.report) {
    kind_.report(job, o_.json, rep);
    if (o_.report) (o_.json ? r.report : r.lines) = rep.lines;
  }
  // A patch's files are written whole or not at all: an SFZ never names samples that are not
  // there. Any output that exists (without --force) or fails stops them all.
  std::vector<std::string> finals;
  bool blocked = false;
  for (const PlannedOutput& out : planned) {
    finals.push_back(JoinPath(outDir, out.hostName));
    if (!o_.force && host::NameExists(finals.back())) {
      Fail(r, in, Clean(finals.back()) + ": exists (--force replaces it)");
      blocked = true;
    }
  }
  if (blocked) return r;
  if (o_.dryRun) {
    for (const std::string& f : finals) r.lines.push_back(Clean(f));
    if (r.failures == 0) {
      r.carried += rep.carried;
      r.lost += rep.lost;
    }
    return r;
  }
  if (const int err = Hold(outDir)) {
    Fail(r, in, "cannot write to " + Clean(outDir) + ": " + host::ErrorText(err));
    return r;
  }
  const host::OutputDir& top = held_;
  // Each file is staged in the output directory, unnamed until the patch's files are placed
  // together where the file system allows it, so that even a run killed meanwhile leaves
  // nothing.
  std::vector<std::unique_ptr<host::StagedFile>> staged;
  for (size_t k = 0; k < planned.size(); ++k) {
    staged.push_back(std::make_unique<host::StagedFile>());
    int err = staged.back()->Create(top);
    try {
      if (err == 0) kind_.produce(job, planned[k], *staged.back());
    } catch (const OutputFailure& f) {
      Fail(r, in, Clean(finals[k]) + ": " + f.reason + "; nothing written");
      return r;  // the staged files go with them
    }
    if (err == 0) err = staged.back()->Close();
    if (err != 0) {
      Fail(r, in, Clean(finals[k]) + ": " + host::ErrorText(err) + "; nothing written");
      return r;
    }
  }
  // A patch's files go into place together, also when an end signal comes. An instrument's
  // samples go to a folder of their own beside it, a real one, held open too, made only now.
  const host::EndSignalsHeld together;
  std::map<std::string, host::OutputDir> folders;
  std::vector<std::pair<const host::OutputDir*, std::string>> places;  // folder, file name
  for (size_t k = 0; k < planned.size(); ++k) {
    const std::string& name = planned[k].hostName;
    const size_t slash = name.rfind('/');
    const host::OutputDir* dir = &top;
    std::string why;
    if (slash != std::string::npos) {
      const std::string folder = name.substr(0, slash);
      auto it = folders.find(folder);
      if (it == folders.end()) {
        why = top.MakeFolders(folder);
        host::OutputDir sub;
        if (why.empty())
          if (const int err = sub.OpenBelow(top, folder))
            why = top.PathOf(folder) + ": " + host::ErrorText(err);
        if (why.empty()) it = folders.emplace(folder, std::move(sub)).first;
      }
      if (why.empty()) dir = &it->second;
    }
    places.emplace_back(dir, slash == std::string::npos ? name : name.substr(slash + 1));
    const uint64_t size = staged[k]->Size();
    const int err = why.empty() ? staged[k]->Place(*dir, places[k].second, o_.force) : 0;
    if (err != 0)
      why = finals[k] + ": " +
            (err == EEXIST ? std::string("exists (--force replaces it)") : host::ErrorText(err));
    if (!why.empty()) {
      // Those placed already go again; an earlier file a --force run replaced stays replaced.
      for (size_t m = 0; m < k; ++m) places[m].first->Remove(places[m].second);
      r.written = 0;
      r.bytes = 0;
      Fail(r, in, Clean(why) + "; nothing written");
      return r;
    }
    ++r.written;
    r.bytes += size;
  }
  // The summary counts the fields of the instruments written (or, dry, that would be).
  if (r.written > 0) {
    r.carried += rep.carried;
    r.lost += rep.lost;
  }
  return r;
}

void Converter::ConvertWaves(PatchResult& r, const Input& in, const ReadPatch& p,
                             const std::string& outDir) {
  if (int err = dos::ChDir("D:\\")) {
    Fail(r, in, DosErrorText(err));
    return;
  }
  bool holding = false;  // the output directory, from the patch's first file on
  // The output names as the full screen builds them; the files themselves are opened here.
  BeginHeadlessExport(p.dosName, "F:\\");

  const std::vector<patchfile::Wave>& waves = p.layout.waves;
  for (size_t i = 0; i < waves.size(); ++i) {
    const patchfile::Wave& w = waves[i];
    const int number = static_cast<int>(i + 1);
    const std::string which = "waveform " + std::to_string(number);
    if (!w.dataInside) {
      Fail(r, in, which + ": its data runs past the end of the file; nothing written");
      continue;
    }
    SelectWave(number, w.header, static_cast<uint32_t>(w.dataAt));
    MakeOutputName(kind_.sample);
    if (Export.OutputName.empty()) {
      Fail(r, in, which + ": only waveforms 1 to 36 have output names; not written");
      continue;
    }
    // With DOS names the frame creates the file itself, as the full screen does: a file of the
    // name in any case is the one replaced. Host names are made here as new files (never through
    // a link). Either way a failed output is removed again, and the signal guard removes one
    // that a signal interrupts, so no half-written output is left.
    const bool dosNames = o_.names == NameStyle::Dos;
    std::string final, rel;  // its path, and its name in the output directory
    if (dosNames) {
      final = dos::HostPathOf("F:\\" + Export.OutputName);
      if (final.empty()) final = JoinPath(outDir, dos::HostNameOfNew(Export.OutputName));
      rel = final.substr(final.rfind('/') + 1);
    } else {
      rel = HostOutputName(in.name, number, kind_.hostExt);
      final = JoinPath(outDir, rel);
    }
    // A new file of a host name fails on an existing one by itself.
    if (!o_.force && (dosNames || o_.dryRun) && host::NameExists(final)) {
      Fail(r, in, Clean(final) + ": exists (--force replaces it)");
      continue;
    }
    if (o_.dryRun) {
      r.lines.push_back(Clean(final));
      continue;
    }
    // The directory as it was when the patch began: it takes no file once it is renamed or gone.
    if (!holding) {
      holding = true;
      if (const int err = Hold(outDir)) {
        Fail(r, in, "cannot write to " + Clean(outDir) + ": " + host::ErrorText(err));
        return;
      }
    } else if (held_.Check() == host::kDirMoved) {
      Fail(r, in,
           "cannot write to " + Clean(outDir) + ": " + host::ErrorText(host::kDirMoved) +
               "; nothing written");
      return;
    }
    const host::OutputDir& dir = held_;
    // Created and guarded with the end signals held, so an interrupt cannot leave it unguarded.
    std::optional<host::EndSignalsHeld> hold(std::in_place);
    if (!dosNames) {
      if (o_.force && host::NameExists(final)) {
        if (int err = dir.Remove(rel)) {
          Fail(r, in, Clean(final) + ": cannot replace it: " + host::ErrorText(err));
          continue;
        }
      }
      if (int err = dos::CreateNew(final, Export.PreparedOutput)) {
        if (host::NameExists(final)) {
          Fail(r, in, Clean(final) + ": exists (--force replaces it)");
          continue;
        }
        // The directory takes no new file: the patch's other waveforms would fare the same.
        Fail(r, in, "cannot write to " + Clean(outDir) + ": " + DosErrorText(err));
        return;
      }
    }
    host::GuardFile(dir, rel);
    hold.reset();
    bool done = false, created = !dosNames;
    try {
      ConvertCurrentWave(kind_.sample);
      done = Export.PreparedOutput == dos::kNoHandle;  // a writer took it
      if (!done) Fail(r, in, which + ": not written");
    } catch (const dos::ProgramEnd& e) {
      created = created || Export.OutputFile != dos::kNoHandle;
      Fail(r, in, which + ": " + DosErrorText(e.code) + "; nothing written");
    }
    if (!done) {
      for (dos::Handle* h : {&Patch.SourceFile, &Export.OutputFile, &Export.PreparedOutput}) {
        if (*h != dos::kNoHandle) dos::Close(*h);
        *h = dos::kNoHandle;
      }
      if (created) dir.Remove(rel);
    } else if (host::Settle(dir, rel) == host::kDirMoved) {
      // Written into a directory that was renamed meanwhile: not where it was asked for, and
      // gone from where it went.
      Fail(r, in, Clean(final) + ": " + host::ErrorText(host::kDirMoved) + "; nothing written");
    } else {
      ++r.written;
      r.bytes += host::Inspect(final).size;
    }
    host::Unguard();
  }
  if (p.layout.chainCut)
    Fail(r, in,
         "waveforms " + std::to_string(waves.size() + 1) + " to " +
             std::to_string(p.layout.header.waveforms) +
             ": their headers lie past the end of the file; nothing written");
}

std::string Megabytes(uint64_t bytes) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f MB", static_cast<double>(bytes) / 1e6);
  return buf;
}

// Progress on a terminal: one line on standard error, redrawn in place.
class Progress {
 public:
  Progress(bool on, uint64_t total) : on_(on), total_(total) {}
  void Show(uint64_t waves, uint64_t bytes, const std::string& current) {
    if (!on_) return;
    std::string line = "[" + std::to_string(waves);
    if (total_) line += "/" + std::to_string(total_);
    line += " waveforms, " + Megabytes(bytes) + "] " + Clean(current);
    const size_t cols = static_cast<size_t>(host::TerminalColumns(2));
    if (line.size() >= cols) line.resize(cols > 1 ? cols - 1 : 0);
    host::WriteOut(2, "\r" + line + "\x1b[K");
    shown_ = true;
  }
  void Clear() {
    if (shown_) host::WriteOut(2, "\r\x1b[K");
    shown_ = false;
  }

 private:
  bool on_;
  uint64_t total_;
  bool shown_ = false;
};

// Makes the output directory and tries a new file in it: "" or the reason it takes none.
std::string TryOutputDir(const std::string& dir) {
  if (const int err = host::MakeDirs(dir))
    return "cannot make " + Clean(dir) + ": " + host::ErrorText(err);
  host::OutputDir held;
  host::StagedFile probe;
  int err = held.Open(dir);
  if (err == 0) err = probe.Create(held);
  if (err != 0) return "cannot write to " + Clean(dir) + ": " + host::ErrorText(err);
  return {};
}

// The inputs that may not be converted because an earlier input (in the order given) owns the
// names of their outputs, each with its message. Every output name of a patch follows from one
// key in its output directory: with host names its file stem, with the full screen's names the
// name of its first waveform (the names of two patches agree for all waveforms or none).
std::vector<std::optional<PatchResult>> ClaimNames(const std::vector<Input>& files,
                                                   const std::vector<std::string>& outDirs,
                                                   const ConvertOptions& o,
                                                   const OutputKind& kind) {
  std::vector<std::optional<PatchResult>> refused(files.size());
  std::map<std::string, size_t> owner;
  const bool dosNames = kind.perWave && o.names == NameStyle::Dos;
  Machine m;
  for (size_t i = 0; i < files.size(); ++i) {
    const Input& in = files[i];
    std::string key = HostStem(in.name);
    if (dosNames) {
      m.Mount(in.Dir());
      const std::string dosName = m.DosName(in.name);
      if (dosName.empty()) continue;  // said when it is read
      // The output directory is a DOS drive: names are one whatever their case.
      key = conv::OutputBaseFor(dosName, conv::WaveSuffix(1));
      std::transform(key.begin(), key.end(), key.begin(),
                     [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    }
    const auto [it, fresh] = owner.emplace(outDirs[i] + '\0' + key, i);
    if (fresh) continue;
    const Input& first = files[it->second];
    PatchResult r;
    if (first.Dir() == in.Dir() && first.name == in.name) {
      r.errors.push_back(Clean(in.Path()) + ": named more than once; converted once");
    } else {
      r.failures = 1;
      r.errors.push_back(Clean(in.Path()) + ": not converted: its outputs in " + Clean(outDirs[i]) +
                         " would have the names of " + Clean(first.Path()) +
                         "'s (give each its own -o, or rename one)");
    }
    refused[i] = std::move(r);
  }
  return refused;
}

// The conversion of the inputs into the directory o.outDir.
int ConvertInto(const ConvertOptions& o, const Inputs& inputs, double start) {
  const OutputKind* kind = FindKind(o.to);
  uint32_t failures = 0;
  for (const std::string& f : inputs.failures) {
    Complain(Clean(f));
    ++failures;
  }

  // Output directories, made and tried before any work starts, so that workers never race for
  // them and a directory that takes no file stops the run once, before anything is written.
  std::vector<std::string> outDirs(inputs.files.size());
  std::set<std::string> triedDirs;
  uint32_t badDirs = 0;
  if (!o.dryRun) host::CleanUpOnEndSignals();
  for (size_t i = 0; i < inputs.files.size(); ++i) {
    outDirs[i] = JoinPath(o.outDir, inputs.files[i].RelDir());
    if (o.dryRun || !triedDirs.insert(outDirs[i]).second) continue;
    if (const std::string why = TryOutputDir(outDirs[i]); !why.empty()) {
      Complain(why);
      ++badDirs;
    }
  }
  if (badDirs) {
    failures += badDirs;
    if (!o.quiet)
      Complain("wrote nothing of " + Count(inputs.files.size(), "patch", "patches") + ", " +
               Count(failures, "failure", "failures"));
    return 1;
  }

  // Every output name is settled here, before any is written: an input whose outputs would
  // take the names of an earlier input's is not converted, whatever the number of jobs.
  std::vector<std::optional<PatchResult>> refused = ClaimNames(inputs.files, outDirs, o, *kind);

  const bool progressOn = !o.quiet && host::IsTerminal(2);
  uint64_t totalWaves = 0;
  if (progressOn && kind->perWave) {
    // The header counts, for "n of total"; only worth reading when someone watches.
    Machine m;
    for (const Input& in : inputs.files) {
      m.Mount(in.Dir());
      const ReadPatch p = Read(in, m);
      totalWaves += p.layout.waves.size();
    }
  }
  Progress progress(progressOn, totalWaves);

  std::vector<std::optional<PatchResult>> results(inputs.files.size());
  size_t nextToPrint = 0;
  uint64_t waves = 0, bytes = 0, carried = 0, lost = 0;
  auto flush = [&] {
    while (nextToPrint < results.size() && results[nextToPrint]) {
      const PatchResult& r = *results[nextToPrint];
      if (!r.errors.empty()) progress.Clear();
      for (const std::string& e : r.errors) Complain(e);
      // With a JSON report, standard output is that one document: the files a dry run would
      // write go into it.
      if (!(o.report && o.json))
        for (const std::string& l : r.lines) host::WriteOut(1, l + "\n");
      ++nextToPrint;
    }
  };
  auto arrived = [&](size_t i, PatchResult&& r) {
    waves += r.written;
    bytes += r.bytes;
    failures += r.failures;
    carried += r.carried;
    lost += r.lost;
    results[i] = std::move(r);
    flush();
    progress.Show(waves, bytes, inputs.files[i].Path());
  };

  // By default one process per core, up to 8: beyond that the file system's directory locks,
  // not the cores, set the pace.
  const unsigned jobs = o.jobs ? o.jobs : std::min(host::Cores(), 8u);
  bool ran = false;
  if (jobs > 1 && inputs.files.size() > 1) {
    std::unique_ptr<Converter> conv;
    unsigned started = 0;
    const int err = host::RunWorkers(
        inputs.files.size(), jobs,
        [&](size_t i) {
          if (refused[i]) return Encode(*refused[i]);
          if (!conv) conv = std::make_unique<Converter>(o, *kind);
          PatchResult r = conv->Convert(inputs.files[i], outDirs[i]);
          r.threadErr = host::ThreadStartFailure();
          return Encode(r);
        },
        [&](size_t i, std::string&& s, bool crashed) {
          PatchResult r;
          if (crashed) {
            r.failures = 1;
            r.errors.push_back(Clean(inputs.files[i].Path()) + ": the conversion crashed");
          } else {
            r = Decode(s);
            if (r.threadErr) host::NoteThreadStartFailure(r.threadErr);
          }
          arrived(i, std::move(r));
        },
        {}, &started);
    ran = err == 0;
    const unsigned asked = static_cast<unsigned>(std::min<size_t>(jobs, inputs.files.size()));
    if (!ran)
      Complain("the system would start no worker process (" + host::ErrorText(err) +
               "); converting one patch at a time");
    else if (started < asked)
      Complain("the system would start only " + std::to_string(started) + " of the " +
               std::to_string(asked) + " worker processes asked for; they shared the work");
  }
  if (!ran) {
    Converter conv(o, *kind);
    for (size_t i = 0; i < inputs.files.size(); ++i) {
      if (results[i]) continue;
      if (refused[i]) {
        arrived(i, std::move(*refused[i]));
        continue;
      }
      arrived(i, conv.Convert(inputs.files[i], outDirs[i]));
    }
  }
  for (size_t i = 0; i < results.size(); ++i) {
    if (results[i]) continue;
    PatchResult r;
    r.failures = 1;
    r.errors.push_back(Clean(inputs.files[i].Path()) + ": not converted (a worker ended early)");
    arrived(i, std::move(r));
  }
  progress.Clear();
  if (o.report && o.json) {
    nlohmann::json doc = {
        {"kind", o.to}, {"carried", carried}, {"lost", lost}, {"patches", nlohmann::json::array()}};
    for (const auto& r : results)
      if (r)
        for (const std::string& d : r->report) doc["patches"].push_back(nlohmann::json::parse(d));
    if (o.dryRun) {
      doc["would write"] = nlohmann::json::array();
      for (const auto& r : results)
        if (r)
          for (const std::string& l : r->lines) doc["would write"].push_back(l);
    }
    host::WriteOut(1, doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
  }
  if (!o.quiet) {
    char secs[32];
    std::snprintf(secs, sizeof secs, "%.2f s", host::Seconds() - start);
    std::string line =
        (o.dryRun ? "would write " : "wrote ") +
        Count(waves, kind->perWave ? "waveform" : "file", kind->perWave ? "waveforms" : "files") +
        " of " + Count(inputs.files.size(), "patch", "patches") + ", " + Megabytes(bytes) +
        ", in " + secs + ", " + Count(failures, "failure", "failures");
    if (kind->report)
      line += "; wave-header fields: " + std::to_string(carried) + " carried, " +
              std::to_string(lost) + " lost";
    if (o.dryRun) {
      size_t planned = 0;
      for (const auto& r : results) planned += r ? r->lines.size() : 0;
      line = "would write " + Count(planned, "file", "files") + " of " +
             Count(inputs.files.size(), "patch", "patches") + ", " +
             Count(failures, "failure", "failures");
    }
    Complain(line);
  }
  return failures ? 1 : 0;
}

// `-o -`: the one file of one patch, made in a private directory and then copied to standard
// output, so that nothing reaches the stream unless the whole file was made.
int ConvertToStdout(const ConvertOptions& o, const Inputs& inputs, double start) {
  const OutputKind* kind = FindKind(o.to);
  for (const std::string& f : inputs.failures) Complain(Clean(f));
  if (!inputs.failures.empty()) return 1;
  if (inputs.files.size() != 1) {
    Complain("-o -: standard output takes the file of one patch; " +
             Count(inputs.files.size(), "patch was", "patches were") + " given");
    return 2;
  }
  const Input& in = inputs.files[0];
  if (kind->perWave || kind->name == "sample") {
    Machine m;
    m.Mount(in.Dir());
    const ReadPatch p = Read(in, m);
    if (p.error.empty() && p.layout.waves.size() != 1) {
      Complain("-o -: " + Clean(in.Path()) + " has " +
               Count(p.layout.waves.size(), "waveform", "waveforms") + ", so --to " +
               std::string(kind->name) + " makes as many files; standard output takes one");
      return 1;
    }
  }
  std::string dir;
  if (const int err = MakePrivateDir(dir)) {
    Complain("-o -: cannot make a private directory: " + host::ErrorText(err));
    return 1;
  }
  ConvertOptions into = o;
  into.outDir = dir;
  int code = ConvertInto(into, inputs, start);
  std::vector<std::string> made;
  std::error_code ec;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir, ec))
    if (e.is_regular_file(ec)) made.push_back(e.path().string());
  if (code == 0 && made.size() == 1) {
    std::vector<uint8_t> bytes;
    int err = host::ReadWhole(made[0], UINT64_MAX, bytes);
    if (!err) err = host::WriteAll(1, bytes);
    if (err) {
      Complain("standard output: " + host::ErrorText(err));
      code = 1;
    }
  } else if (code == 0) {
    Complain("-o -: " + Clean(in.Path()) + " gave " + Count(made.size(), "file", "files") +
             "; standard output takes one");
    code = 1;
  }
  std::filesystem::remove_all(dir, ec);
  return code;
}

}  // namespace

int RunConvert(const ConvertOptions& o) {
  if (o.to == "pat") return RunConvertToPat(o);
  const double start = host::Seconds();
  const Inputs inputs = Gather(o.paths, o.recursive);
  return o.outDir == "-" ? ConvertToStdout(o, inputs, start) : ConvertInto(o, inputs, start);
}

}  // namespace cli
