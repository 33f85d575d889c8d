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

}  // namespace

std::string InstrumentBase(const std::string& dosName) {
  return dosName.substr(0, dosName.find('.'));
}

bool ExportInstrument() {
  const std::string& name = CurrentPatchName();
  const std::string patchPath = dos::HostPathOf(name);
  const std::string dir = dos::HostPathOf(Settings.SaveDirs.WavDir);
  if (patchPath.empty() || dir.empty()) {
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
  // As every writer of the full screen, an existing output is replaced.
  if (const std::string why = inst::WriteOutputs(dir, files, true); !why.empty()) {
    ShowFailure(name, why);
    return false;
  }
  Export.Written = "Saved " + base + ".sf2 and " + base + ".sfz (its samples in " + base +
                   "/) in " + Settings.SaveDirs.WavDir;
  return true;
}
