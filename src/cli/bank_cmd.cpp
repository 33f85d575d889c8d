// `torvek bank`: a whole General MIDI bank from a timidity-style config.
#include <cstdio>

#include "cli/commands.h"
#include "cli/kinds.h"
#include "host/host.h"
#include "instrument/bank.h"
#include "instrument/layouts.h"

namespace cli {

// Works in stages: the source is read into cfg, BuildBank turns cfg into output files, and the
// writing comes last. Returns 1 when a stage fails, and also when a bank was written but some
// patches failed or were missing.
int RunBank(const BankOptions& o) {
  if (o.to == "pat") return IsPatchSetConfig(o.config) ? RunBankRelayout(o) : RunBankToPat(o);
  const double start = host::Seconds();
  host::KeepFreedMemory();  // each file's blocks, one file after another
  inst::BankConfig cfg;
  const bool folder = host::Inspect(o.config).kind == host::Kind::Dir;
  std::string numbering;
  inst::BankLayout layout = inst::BankLayout::Timidity;
  const std::string why = folder ? inst::BankFromDirectory(o.config, cfg, numbering)
                                 : inst::ReadAnyBank(o.config, o.gusMemory, cfg, layout);
  // What the config asks and the bank does not carry is said, not silently dropped, also when
  // it leaves nothing to write.
  for (const std::string& p : cfg.problems) Complain(Clean(p));
  for (const std::string& m : cfg.missing) Complain(Clean(m));
  if (!why.empty()) {
    Complain(Clean(o.config) + ": " + why);
    return 1;
  }
  // The numbering text comes only from a folder, so it is passed on only there.
  if (folder && !o.quiet) Complain(Clean(o.config) + ": " + numbering);
  inst::InstrumentKind kind;
  // The result is not looked at: the option parser lets through only sf2, sfz, xi, iti and pat,
  // and pat has already returned above.
  inst::ParseInstrumentKind(o.to, kind);
  // On standard output the bank is named after its config or folder.
  const bool toStdout = o.out == "-";
  // Tested before BuildBank, so that a wrong -o is reported before the work of building.
  if (!toStdout && kind == inst::InstrumentKind::Sf2 &&
      host::Inspect(o.out).kind == host::Kind::Dir) {
    Complain(Clean(o.out) + ": is a directory; -o names the .sf2 file to write");
    return 1;
  }
  std::string name = o.out;
  if (toStdout) {
    // Trailing slashes go first, as nothing would follow the last slash of "sets/gm/". That folder
    // yields "gm", and a config "sets/gm.cfg" yields "gm.cfg" for HostStem.
    std::string base = o.config;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    base = base.substr(base.rfind('/') == std::string::npos ? 0 : base.rfind('/') + 1);
    name = HostStem(base) + ".sf2";
  }
  const inst::BankResult r = inst::BuildBank(cfg, kind, name);
  for (const std::string& f : r.failures) Complain(Clean(f));
  if (!o.quiet)
    for (const std::string& w : r.warnings) Complain(Clean(w));
  for (const std::string& n : r.replaced) Complain(Clean(n));
  if (!r.refusal.empty()) {
    Complain(Clean(o.out) + ": " + r.refusal + "; nothing written");
    return 1;
  }
  if (toStdout) {
    // One file is the whole output here, because Run turns down -o - for the kinds that make a
    // folder.
    if (const std::string werr = inst::WriteBody(
            r.files.at(0).body, [](const uint8_t* p, size_t n) { return host::WriteAll(1, p, n); });
        !werr.empty()) {
      Complain("standard output: " + Clean(werr));
      return 1;
    }
  } else {
    std::string dir = o.out;
    if (kind == inst::InstrumentKind::Sf2) {
      const size_t slash = o.out.rfind('/');
      // "gm.sf2" gives ".", "out/gm.sf2" gives "out", and "/gm.sf2" gives "/", where a plain cut
      // at the slash would leave an empty name.
      dir = slash == std::string::npos ? "." : o.out.substr(0, slash == 0 ? 1 : slash);
    }
    const std::string werr = inst::WriteOutputs(dir, r.files, o.force);
    if (!werr.empty()) {
      Complain(Clean(werr));
      return 1;
    }
  }
  // Goes to standard error through Complain, so it cannot mix with a SoundFont on standard output.
  // Sizes are decimal: 2500000 bytes print as 2.5 MB.
  if (!o.quiet) {
    uint64_t bytes = 0;
    for (const inst::OutFile& f : r.files) bytes += f.body.Size();
    char size[64];
    std::snprintf(size, sizeof size, "%.1f MB, in %.2f s", static_cast<double>(bytes) / 1e6,
                  host::Seconds() - start);
    Complain("wrote " + Count(r.files.size(), "file", "files") + ": " +
             Count(static_cast<uint64_t>(r.presets), "preset", "presets") + " of " +
             Count(static_cast<uint64_t>(r.patches), "patch", "patches") + ", " +
             Count(static_cast<uint64_t>(r.waves), "waveform", "waveforms") + ", " + size + ", " +
             Count(r.failures.size() + cfg.missing.size(), "failure", "failures"));
  }
  return r.failures.empty() && cfg.missing.empty() ? 0 : 1;
}

}  // namespace cli
