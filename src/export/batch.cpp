#include <optional>

#include "common/current_patch.h"
#include "common/print_ops.h"
#include "common/text.h"
#include "console/crt.h"
#include "dos/dos.h"
#include "export/export.h"
#include "export/instrument_screen.h"
#include "patch/patch.h"
#include "selector/filelist.h"
#include "selector/selector_screen.h"

namespace {

void KeyLine(const char* key, const char* text) {
  PrintKeyHelp(key, text);
  crt::WriteLn();
}

// The batch's kinds: the three sample kinds, or the whole patch as an instrument.
struct BatchKind {
  bool instrument = false;
  SampleKind sample = SampleKind::Raw;
};

std::optional<BatchKind> AskKind() {
  crt::ClrScr();
  crt::GotoXY(1, 5);
  crt::TextColor(crt::kYellow);
  crt::WriteLn("Pick a sample-type to rip all tagged Patches to.");
  crt::WriteLn();
  KeyLine("R", "' to save this waveform as a 8-bit RAW Signed Sample (FASTTRACKER-type)");
  KeyLine("S", "' to save this waveform as a 8-bit Scream Tracker III/Digiplayer Sample");
  KeyLine("W", "' to save this waveform as a 16-bit WAV-file (Easy to Convert)");
  KeyLine("E", "' to save each Patch as an Instrument (SF2, and SFZ with its Samples)");
  crt::TextColor(crt::kLightCyan);
  crt::WriteLn("Any other key returns to FileSelector");
  switch (UpCase(crt::ReadKey())) {
    case 'R':
      return BatchKind{false, SampleKind::Raw};
    case 'S':
      return BatchKind{false, SampleKind::St3};
    case 'W':
      return BatchKind{false, SampleKind::Wav};
    case 'E':
      return BatchKind{true, SampleKind::Wav};
    default:
      return std::nullopt;
  }
}

// The sample kinds run unattended from the key on: nobody acts on the files until the batch
// ends, but for a message that waits for a key, after which the run starts afresh so that what
// was changed meanwhile is seen.
class Unattended {
 public:
  explicit Unattended(bool on) {
    if (on) run_.emplace();
  }
  void AfterMessage() {
    if (!run_) return;
    run_.reset();
    run_.emplace();
  }

 private:
  std::optional<dos::UnattendedRun> run_;
};

}  // namespace

void BatchRip() {
  if (Selector.TaggedCount == 0) return;
  const std::optional<BatchKind> kind = AskKind();
  Unattended unattended(kind && !kind->instrument);
  int lastTagged = -1;
  for (int i = 0; i <= Selector.LastIndex; ++i)
    if (Selector.FileList[i].TagMark == kTagged) lastTagged = i;
  for (int i = 0; i <= Selector.LastIndex; ++i) {
    if (Selector.FileList[i].TagMark != kTagged) continue;
    Selector.CurrentIndex = static_cast<int16_t>(i);
    SelectPatch(Selector.FileList[i].Name);
    Patch.WaveDataOffset = patchfile::kFirstWaveDataAt;
    OpenPatch();
    // A file that fails the patch check has no waveforms of its own to convert.
    if (Patch.LastOpenRejected) unattended.AfterMessage();
    if (Patch.LastOpenRejected || !kind) continue;
    if (kind->instrument) {
      ExportInstrument();
      continue;
    }
    // Each waveform by its own width: a patch may mix 8- and 16-bit waveforms. After the last
    // one NextWave wraps to waveform 1 (for a one-waveform patch it does nothing); the next
    // patch's open replaces all that the wrap reads, so only the batch's last patch takes it.
    // A waveform whose data or header lies outside the file is reported and skipped; the
    // chain of headers beyond it cannot be followed, so the batch goes on with the next patch.
    const uint16_t count = Patch.PatchInfo.WaveCount();
    uint64_t size = 0;
    dos::Check(CurrentPatchSize(size));
    for (uint32_t w = 0; w < count; ++w) {
      ConvertCurrentWave(kind->sample);
      if (Export.WaveRefused) {
        unattended.AfterMessage();
        break;
      }
      if (w + 1 < count && !NextWaveHeaderInside(size)) {
        ReportUnreadableWave(Patch.WaveNumber + 1);
        unattended.AfterMessage();
        break;
      }
      if (w + 1 == count && i != lastTagged) break;
      NextWave();
    }
  }
  for (int i = 0; i <= Selector.LastIndex; ++i) Selector.FileList[i].TagMark = 0x20;
  RedrawSelector();
  Selector.TaggedCount = 0;
}
