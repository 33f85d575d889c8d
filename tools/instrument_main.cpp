// instrument: a test driver of the instrument exports.
//   instrument --to sample|sfz|sf2 [-o DIR] [--force] [--report] PATCH...
//   instrument bank CONFIG -o OUT --to sf2|sfz [--force]
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "instrument/bank.h"
#include "instrument/outputs.h"
#include "instrument/report.h"

namespace fs = std::filesystem;

// The exit status is 2 for a command line that cannot be used, 1 when a patch, the bank or an
// output failed, and 0 otherwise.
int main(int argc, char** argv) {
  std::vector<std::string> a(argv + 1, argv + argc), inputs;
  std::string out = ".", to, config;
  bool force = false, report = false, bank = false;
  // An option that needs a value counts only when an argument follows it, so a final "-o" ends up
  // among the inputs. "bank" selects the bank mode only as the first argument; further on it is
  // taken as a patch path.
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] == "-o" && i + 1 < a.size())
      out = a[++i];
    else if (a[i] == "--to" && i + 1 < a.size())
      to = a[++i];
    else if (a[i] == "--force")
      force = true;
    else if (a[i] == "--report")
      report = true;
    else if (a[i] == "bank" && i == 0)
      bank = true;
    else
      inputs.push_back(a[i]);
  }
  inst::InstrumentKind kind;
  if (!inst::ParseInstrumentKind(to, kind)) {
    std::fprintf(stderr,
                 "usage: instrument --to sample|sfz|sf2 [-o DIR] PATCH... | instrument bank CONFIG "
                 "-o OUT --to sf2|sfz\n");
    return 2;
  }
  int failures = 0;
  if (bank) {
    // The bank mode takes exactly one input, the configuration; the patches are named inside it.
    if (inputs.size() != 1) return 2;
    inst::BankConfig cfg;
    const std::string why = inst::ReadBankConfig(inputs[0], cfg);
    if (!why.empty()) {
      std::fprintf(stderr, "%s: %s\n", inputs[0].c_str(), why.c_str());
      return 1;
    }
    for (const auto& p : cfg.problems) std::fprintf(stderr, "%s\n", p.c_str());
    inst::BankResult r = inst::BuildBank(cfg, kind, out);
    for (const auto& f : r.failures) std::fprintf(stderr, "%s\n", f.c_str());
    // For sf2, -o names the bank file, so the outputs go to its parent: "banks/gm.sf2" gives
    // "banks", and a bare "gm.sf2" gives an empty parent, which becomes "." below. For sfz, -o is
    // already the directory.
    const std::string dir =
        kind == inst::InstrumentKind::Sf2 ? fs::path(out).parent_path().string() : out;
    const std::string werr = inst::WriteOutputs(dir.empty() ? "." : dir, r.files, force);
    if (!werr.empty()) {
      std::fprintf(stderr, "%s\n", werr.c_str());
      return 1;
    }
    std::fprintf(stderr, "%d presets, %d patches, %d waveforms\n", r.presets, r.patches, r.waves);
    // Patches that failed do not keep the bank from being written, but they still make the status
    // 1.
    return r.failures.empty() ? 0 : 1;
  }
  // A patch that cannot be read or written is counted and skipped, so the ones after it are still
  // converted.
  for (const std::string& p : inputs) {
    inst::PatchImage img;
    const std::string why = inst::LoadPatchImage(p, img);
    if (!why.empty()) {
      std::fprintf(stderr, "%s: %s\n", p.c_str(), why.c_str());
      ++failures;
      continue;
    }
    const inst::Instrument in = inst::BuildInstrument(img);
    const auto files = inst::PlanInstrument(img, in, fs::path(p).stem().string(), kind);
    const std::string werr = inst::WriteOutputs(out, files, force);
    if (!werr.empty()) {
      std::fprintf(stderr, "%s: %s\n", p.c_str(), werr.c_str());
      ++failures;
      continue;
    }
    if (report) std::fputs(inst::ReportText(p, in).c_str(), stdout);
  }
  return failures == 0 ? 0 : 1;
}
