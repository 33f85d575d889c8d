// The one validation over arbitrary bytes, read in memory and through the command line's reader
// on the DOS layer.
//
// Property: no crash and no read outside a buffer; both readings give the same layout; the
// waveforms found follow the chain of wave headers, never more than the header counts, each with
// its header inside the file and its data marked inside exactly when it is; a waveform whose data
// lies outside, a wrong magic or a cut chain is an error; every finding names a waveform that
// exists (or the next one, for a cut chain) in printable ASCII.
#include <algorithm>

#include "cli/inputs.h"
#include "fuzz_support.h"
#include "patch/fix.h"
#include "patch/layout.h"

namespace fuzz {

int PatchCheck(const uint8_t* data, size_t size) {
  using namespace patchfile;
  Input in(data, size);
  const std::vector<uint8_t> bytes = in.Rest();
  const Layout l = ReadLayout(bytes);
  const std::vector<Finding> findings = Validate(l);

  Require(l.fileSize == bytes.size(), "file size");
  Require(l.waves.size() <= l.header.waveforms, "more waveforms than the header counts");
  uint64_t at = kFirstWaveHeaderAt;
  for (const Wave& w : l.waves) {
    Require(w.headerAt == at, "waveform off the chain");
    Require(w.headerAt + kWaveHeaderSize <= bytes.size(), "header past the end");
    Require(w.dataAt == w.headerAt + kWaveHeaderSize, "data offset");
    Require(w.dataInside == (w.dataAt + w.header.size <= bytes.size()), "inside flag");
    Require(DecodeWaveHeader(std::span<const uint8_t, kWaveHeaderSize>(bytes.data() + w.headerAt,
                                                                       kWaveHeaderSize))
                    .size == w.header.size,
            "size field");
    at = w.dataAt + w.header.size;
  }
  const bool anyOutside =
      std::any_of(l.waves.begin(), l.waves.end(), [](const Wave& w) { return !w.dataInside; });
  // Older patches are read as the players read them.
  const bool magic = l.hasHeader && (HasMagic110(l.header) || HasMagic100(l.header));
  Require(!anyOutside || HasError(findings), "data outside without an error");
  Require(magic || HasError(findings), "a wrong magic without an error");
  Require(!l.chainCut || HasError(findings), "a cut chain without an error");
  if (l.hasHeader && !magic) Require(findings.size() == 1, "more than one finding for no patch");
  for (const Finding& f : findings) {
    Require(f.wave >= 0 && static_cast<size_t>(f.wave) <= l.waves.size() + 1, "finding's waveform");
    for (char c : f.message + f.code)
      Require(c >= 0x20 && c < 0x7F, "a finding's text is not printable ASCII");
  }

  // Mending: a mended file is mended already, and what is left is its own validation.
  const Mended mended = MendPatch(bytes);
  const std::vector<uint8_t> mendedBytes = MendedBytes(mended, bytes);
  Require(mended.mends.empty() == (mendedBytes == bytes), "mends without a change, or back");
  Require(mendedBytes.size() == mended.Size(), "the pieces' size");
  Require(mended.left == Validate(ReadLayout(mendedBytes)), "the findings left");
  const Mended again = MendPatch(mendedBytes);
  Require(again.mends.empty() && MendedBytes(again, mendedBytes) == mendedBytes,
          "a second mend changed the file");

  // The same file through the DOS layer.
  const std::filesystem::path dir = CleanDir("patch_check");
  WriteHostFile(dir / "p.pat", bytes);
  cli::Machine m;
  m.Mount(dir.string());
  const cli::ReadPatch p = cli::Read(
      {std::make_shared<const cli::InputDir>(cli::InputDir{dir.string(), dir.string(), ""}),
       "p.pat"},
      m);
  Require(p.error.empty(), "the DOS reading failed: " + p.error);
  Require(p.dosName == "P.PAT", "DOS name");
  Require(p.layout.waves.size() == l.waves.size() && p.layout.chainCut == l.chainCut &&
              p.layout.hasFirstHeaders == l.hasFirstHeaders,
          "the DOS reading differs");
  for (size_t i = 0; i < l.waves.size(); ++i)
    Require(p.layout.waves[i].dataAt == l.waves[i].dataAt &&
                p.layout.waves[i].dataInside == l.waves[i].dataInside,
            "the DOS reading differs at a waveform");
  return 0;
}

}  // namespace fuzz
