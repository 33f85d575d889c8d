// `torvek bank`: a whole General MIDI bank from a timidity-style config.
#include <cstdio>

#include "cli/commands.h"
#include "host/host.h"
#include "instrument/bank.h"

namespace cli {

int RunBank(const BankOptions& o) {
  if (o.to == "pat") return RunBankToPat(o);
  const double start = host::Seconds();
  inst::BankConfig cfg;
  const std::string why = inst::ReadBankConfig(o.config, cfg);
  // What the config asks and the bank does not carry is said, not silently dropped, also when
  // it leaves nothing to write.
  for (const std::string& p : cfg.problems) Complain(Clean(p));
  for (const std::string& m : cfg.missing) Complain(Clean(m));
  if (!why.empty()) {
    Complain(Clean(o.config) + ": " + why);
    return 1;
  }
  inst::InstrumentKind kind;
  inst::ParseInstrumentKind(o.to, kind);
  if (kind == inst::InstrumentKind::Sf2 && host::Inspect(o.out).kind == host::Kind::Dir) {
    Complain(Clean(o.out) + ": is a directory; -o names the .sf2 file to write");
    return 1;
  }
  const inst::BankResult r = inst::BuildBank(cfg, kind, o.out);
  for (const std::string& f : r.failures) Complain(Clean(f));
  if (!o.quiet)
    for (const std::string& w : r.warnings) Complain(Clean(w));
  for (const std::string& n : r.replaced) Complain(Clean(n));
  if (!r.refusal.empty()) {
    Complain(Clean(o.out) + ": " + r.refusal + "; nothing written");
    return 1;
  }
  std::string dir = o.out;
  if (kind == inst::InstrumentKind::Sf2) {
    const size_t slash = o.out.rfind('/');
    dir = slash == std::string::npos ? "." : o.out.substr(0, slash == 0 ? 1 : slash);
  }
  const std::string werr = inst::WriteOutputs(dir, r.files, o.force);
  if (!werr.empty()) {
    Complain(Clean(werr));
    return 1;
  }
  if (!o.quiet) {
    uint64_t bytes = 0;
    for (const inst::OutFile& f : r.files) bytes += f.bytes.size();
    char line[256];
    std::snprintf(
        line, sizeof line,
        "wrote %zu files: %d presets of %d patches, %d waveforms, %.1f MB, in %.2f s, %zu %s",
        r.files.size(), r.presets, r.patches, r.waves, static_cast<double>(bytes) / 1e6,
        host::Seconds() - start, r.failures.size() + cfg.missing.size(),
        r.failures.size() + cfg.missing.size() == 1 ? "failure" : "failures");
    Complain(line);
  }
  return r.failures.empty() && cfg.missing.empty() ? 0 : 1;
}

}  // namespace cli
