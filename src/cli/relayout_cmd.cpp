// `torvek bank CONFIG --to pat`: a patch set read in one layout (timidity.cfg, ULTRASND.INI,
// DMXGUS) and written in another, each patch as it is, once however many entries play it.
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <tuple>

#include "authoring/set_layouts.h"
#include "cli/commands.h"
#include "host/host.h"
#include "instrument/layouts.h"
#include "instrument/outputs.h"

namespace cli {

namespace {

std::string Stem(const std::string& path) {
  return std::filesystem::path(path).stem().string();
}

// The config options a bank entry of the timidity layout can say again; `lost` tells what it
// cannot (pan was read into another scale).
std::string OptionsOf(const inst::ToneOptions& t, bool& lost) {
  std::string s;
  const auto add = [&s](const std::string& o) { s += (s.empty() ? "" : " ") + o; };
  if (t.amp >= 0) add("amp=" + std::to_string(t.amp));
  if (t.note >= 0) add("note=" + std::to_string(t.note));
  if (t.stripLoop >= 0) add(t.stripLoop ? "strip=loop" : "keep=loop");
  if (t.stripEnvelope >= 0) add(t.stripEnvelope ? "strip=env" : "keep=env");
  if (t.stripTail == 1) add("strip=tail");
  if (t.tune != 0) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "tune=%g", t.tune);
    add(buf);
  }
  lost = t.pan >= 0;
  return s;
}

}  // namespace

bool IsPatchSetConfig(const std::string& path) {
  std::string ext = std::filesystem::path(path).extension().string();
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext != ".sf2" && ext != ".sf3" && ext != ".sfz" && ext != ".wav" &&
         host::Inspect(path).kind == host::Kind::File;
}

int RunBankRelayout(const BankOptions& o) {
  inst::BankConfig cfg;
  inst::BankLayout from = inst::BankLayout::Timidity;
  const std::string why = inst::ReadAnyBank(o.config, o.gusMemory, cfg, from);
  for (const std::string& p : cfg.problems) Complain(Clean(p));
  for (const std::string& m : cfg.missing) Complain(Clean(m));
  if (!why.empty()) {
    Complain(Clean(o.config) + ": " + why);
    return 1;
  }
  authoring::SetLayout layout = authoring::SetLayout::Timidity;
  authoring::ParseSetLayout(o.layout, layout);
  // A later line for the same program or drum replaces an earlier one, as in TiMidity++.
  std::map<std::tuple<bool, int, int>, const inst::BankEntry*> last;
  for (const inst::BankEntry& e : cfg.entries) last[{e.drum, e.bank, e.program}] = &e;
  std::vector<inst::OutFile> files;
  std::map<std::string, std::string> placed;  // a source patch, and its name in the set
  std::vector<authoring::SetEntry> entries;
  std::map<std::pair<bool, int>, int> leftOut;
  bool failed = false;
  for (const auto& [key, e] : last) {
    authoring::SetEntry s{e->drum, e->bank, e->program, "", "", Stem(e->file)};
    bool panLost = false;
    // The DOS drivers played drums with their loops and envelopes; TiMidity++ keeps them only
    // when told.
    s.options = from == inst::BankLayout::Timidity ? OptionsOf(e->options, panLost)
                : e->drum                          ? "keep=loop keep=env"
                                                   : "";
    if (panLost) Complain(Clean(e->where) + ": pan= is not carried into the new layout");
    if (layout == authoring::SetLayout::Ultrasnd && !s.options.empty()) {
      if (from == inst::BankLayout::Timidity)
        Complain(Clean(e->where) + ": " + s.options + ": ULTRASND.INI holds no options");
      s.options.clear();
    }
    const auto done = placed.find(e->file);
    if (done != placed.end()) {
      s.file = done->second;
    } else {
      const std::string name = authoring::LayoutPatchName(layout, s);
      if (name.empty()) {
        ++leftOut[{s.drum, s.bank}];
        continue;
      }
      // Copied as it is written, not held.
      inst::FileBody copy;
      if (const std::string copyErr = inst::CopyOfFile(e->file, copy); !copyErr.empty()) {
        Complain(Clean(e->file) + ": cannot be read (" + copyErr + ")");
        failed = true;
        continue;
      }
      files.push_back({name, std::move(copy)});
      placed[e->file] = name;
      s.file = name;
    }
    entries.push_back(s);
  }
  for (const auto& [which, count] : leftOut)
    Complain(Clean(o.config) + ": " + (which.first ? "drumset " : "bank ") +
             std::to_string(which.second) + ": " + authoring::LeftOutReason(layout) + "; its " +
             std::to_string(count) + (count == 1 ? " patch" : " patches") + " left out");
  const size_t patches = files.size();
  for (const authoring::LayoutFile& f :
       authoring::LayoutFiles(layout, entries, std::filesystem::path(o.config).filename().string()))
    files.push_back({f.path, inst::FileBody({f.text.begin(), f.text.end()})});
  // All of the set or nothing: every file is staged before any is moved into place.
  if (const std::string werr = inst::WriteOutputs(o.out, files, o.force); !werr.empty()) {
    Complain(Clean(werr));
    return 1;
  }
  // The patches are copied as they are: a report has no term to name.
  if (o.report && !o.quiet) Complain("--report: the patches are copied whole, nothing is lost");
  if (o.report && o.json)
    host::WriteOut(
        1, nlohmann::json(
               {{"kind", "pat"}, {"patches", nlohmann::json::array()}, {"carried", 0}, {"lost", 0}})
                   .dump(2) +
               "\n");
  if (!o.quiet)
    Complain("wrote " + Count(files.size(), "file", "files") + ": " +
             Count(patches, "patch", "patches") + " for " +
             Count(entries.size(), "entry", "entries") + ", " +
             Count(cfg.missing.size() + (failed ? 1 : 0), "failure", "failures"));
  return failed || !cfg.missing.empty() ? 1 : 0;
}

}  // namespace cli
