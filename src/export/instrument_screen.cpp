/*
 * Saves the current patch as an SF2 and an SFZ with its samples, and tells the user how it went.
 * Both paths are resolved, the patch is loaded and both sets of output are planned before one call
 * writes them together. Each stage hands back a reason, empty on success; the first failure shows
 * its reason, waits for a key and ends the export with false.
 */
#include "export/instrument_screen.h"

#include "common/current_patch.h"
#include "common/print_ops.h"
#include "console/crt.h"
#include "dos/dos.h"
#include "export/export.h"
#include "instrument/outputs.h"
#include "settings/savedirs.h"

namespace {

void ShowFailure(const std::string& name, const std::string& reason) {
  crt::ClrScr();
  crt::WriteLn();
  PrintKey(name);
  PrintKey(" cannot be saved as an Instrument:");
  crt::WriteLn();
  PrintValue(reason);
  crt::WriteLn();
  PrintValue("Nothing is written. Press any key ");
  crt::ReadKey();
}

// Below this the export takes a moment and shows nothing: the screen it was called from stays.
constexpr uint64_t kProgressFrom = uint64_t{32} << 20;

std::string Megabytes(uint64_t bytes) {
  // Adding half a megabyte (2^19) before the shift rounds to the nearest: 1572864 bytes (1.5 MB)
  // becomes 2, 524287 becomes 0.
  return std::to_string((bytes + (1u << 19)) >> 20);
}

// The export's progress in the active window: what is being saved, then how much is written,
// redrawn in place as the files are written.
class ExportProgress {
 public:
  ExportProgress(const std::string& name, uint64_t total) : on_(total >= kProgressFrom) {
    if (!on_) return;
    crt::ClrScr();
    crt::WriteLn();
    crt::TextColor(crt::kYellow);
    crt::Write("Saving ");
    PrintKey(name);
    crt::TextColor(crt::kYellow);
    crt::WriteLn(" as an Instrument (SF2, and SFZ with its Samples)");
    crt::WriteLn();
    row_ = crt::WhereY();
    Show(0, total);
  }
  void Show(uint64_t done, uint64_t total) {
    if (!on_) return;
    // Integer division rounds down, so 100 appears only once done reaches total; 48 MB of 64 MB
    // gives 75.
    const int percent = total == 0 ? 100 : static_cast<int>(done * 100 / total);
    // Calls that leave the percentage unchanged draw nothing, however often the writer reports.
    if (percent == shown_) return;
    shown_ = percent;
    crt::GotoXY(1, row_);
    crt::ClrEol();
    PrintLabel("Written: ");
    PrintValue(Megabytes(done) + " of " + Megabytes(total) + " MB (" + std::to_string(percent) +
               "%)");
    crt::Flush();
  }

 private:
  bool on_;
  int row_ = 1;
  // No real percentage is -1, so the constructor's Show(0, total) does draw.
  int shown_ = -1;
};

}  // namespace

std::string InstrumentBase(const std::string& dosName) {
  // Without a dot, find gives npos and the whole name is kept; "PIANO.PAT" gives "PIANO".
  return dosName.substr(0, dosName.find('.'));
}

bool ExportInstrument() {
  const std::string& name = CurrentPatchName();
  const std::string patchPath = dos::HostPathOf(name);
  const std::string dir = dos::HostPathOf(Settings.SaveDirs.WavDir);
  if (patchPath.empty() || dir.empty()) {
    // When both are missing, only the patch is named.
    ShowFailure(name, patchPath.empty()
                          ? "the patch file is not found"
                          : "the WAV save directory " + Settings.SaveDirs.WavDir + " is not found");
    return false;
  }
  inst::PatchImage img;
  if (const std::string why = inst::LoadPatchImage(patchPath, img); !why.empty()) {
    ShowFailure(name, why);
    return false;
  }
  const std::string base = InstrumentBase(name);
  std::vector<inst::OutFile> files;
  // The instrument ends with this lambda while files lives on, so no planned body may refer back
  // to it.
  if (const std::string why = inst::Guarded([&] {
        const inst::Instrument in = inst::BuildInstrument(img);
        files = inst::PlanInstrument(img, in, base, inst::InstrumentKind::Sf2);
        for (inst::OutFile& f : inst::PlanInstrument(img, in, base, inst::InstrumentKind::Sfz))
          files.push_back(std::move(f));
      });
      !why.empty()) {
    ShowFailure(name, why);
    return false;
  }
  uint64_t total = 0;
  // Summed over both formats, so one percentage covers the whole export.
  for (const inst::OutFile& f : files) total += f.body.Size();
  ExportProgress progress(name, total);
  // As every writer of the full screen, an existing output is replaced.
  if (const std::string why = inst::WriteOutputs(
          dir, files, true, [&progress](uint64_t done, uint64_t all) { progress.Show(done, all); });
      !why.empty()) {
    ShowFailure(name, why);
    return false;
  }
  Export.Written = "Saved " + base + ".sf2 and " + base + ".sfz (its samples in " + base +
                   "/) in " + Settings.SaveDirs.WavDir;
  return true;
}
