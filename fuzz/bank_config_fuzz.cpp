// The bank's config reader and the bank built from what it accepts, over arbitrary config text.
// The text follows a `dir` line naming a folder with one small patch, so that entries find it.
//
// Property: no crash and no undefined behaviour (signed overflow, float-to-int conversions of
// out-of-range or NaN values, which the sanitizers catch); every entry the reader keeps has its
// numbers in the ranges TiMidity++ accepts; a message quotes at most a bounded part of a line;
// the bank either is built or is refused with a reason and no files.
#include <cmath>
#include <string>

#include "fuzz_support.h"
#include "instrument/bank.h"
#include "patchgen.h"

namespace fuzz {

int BankConfig(const uint8_t* data, size_t size) {
  static const std::filesystem::path dir = [] {
    const std::filesystem::path d = CleanDir("bank_config");
    patchgen::PatchSpec p;
    patchgen::WaveSpec w;
    w.data = patchgen::Sine(64, 2, 0);
    p.waves = {w, w};
    p.waves[1].modes = 0x44;  // looped with its envelope
    p.waves[1].loopEnd = 60;
    WriteHostFile(d / "p.pat", patchgen::Build(p));
    return d;
  }();
  const std::string text =
      "dir " + dir.string() + "\n" + std::string(reinterpret_cast<const char*>(data), size);
  WriteHostFile(dir / "b.cfg", std::vector<uint8_t>(text.begin(), text.end()));
  inst::BankConfig cfg;
  (void)inst::ReadBankConfig((dir / "b.cfg").string(), cfg);
  const size_t longest = dir.string().size() + 400;
  for (const auto* list : {&cfg.problems, &cfg.missing})
    for (const std::string& m : *list) Require(m.size() <= longest, "a message quotes too much");
  for (const inst::BankEntry& e : cfg.entries) {
    Require(0 <= e.bank && e.bank <= 127 && 0 <= e.program && e.program <= 127, "bank numbers");
    const inst::ToneOptions& o = e.options;
    Require(o.note >= -1 && o.note <= 127 && o.pan >= -1 && o.pan <= 127, "note or pan");
    Require(o.amp >= -1 && o.amp <= 800 && std::isfinite(o.tune), "amp or tune");
  }
  if (cfg.entries.size() > 64) return 0;  // each entry is built; keep a run quick
  for (inst::InstrumentKind k : {inst::InstrumentKind::Sf2, inst::InstrumentKind::Sfz}) {
    const inst::BankResult r = inst::BuildBank(cfg, k, (dir / "out.sf2").string());
    Require(r.refusal.empty() || r.files.empty(), "a refused bank with files");
    for (const inst::OutFile& f : r.files) Require(f.body.Size() != 0, "an empty file");
  }
  return 0;
}

}  // namespace fuzz
