#include "detail/detail.h"

#include <array>
#include <string>

#include "common/current_patch.h"
#include "common/print_ops.h"
#include "common/text.h"
#include "console/crt.h"
#include "console/keys.h"
#include "detail/play_screen.h"
#include "detail/wave_view.h"
#include "dos/dos.h"
#include "export/export.h"
#include "export/instrument_screen.h"
#include "patch/layout.h"
#include "patch/patch.h"
#include "ultrasound/card.h"

namespace {

constexpr uint8_t kCtrlZ = 26;

constexpr std::string_view kLabels[] = {
    "FileName of this PatchFile          : ", "Patch Description (Copyrightmessage): ",
    "Instruments in Patch(normal=1)      : ", "Number of Wave-Forms in Patch       : ",
    "Current Wave-Form number            : ", "Instrument Name (mostly empty)      : ",
    "Name of this Wave ('noname')        : ", "Wave Sample Rate                    : ",
    "MODE status byte                    : ", "Wave-Form Size in Bytes             : ",
};
constexpr bool AllLabelsAre38() {
  for (auto l : kLabels)
    if (l.size() != 38) return false;
  return true;
}
static_assert(AllLabelsAre38(), "values start in column 39");

// A name field as shown: it ends at its first NUL.
template <size_t N>
std::string_view Name(const std::array<uint8_t, N>& a) {
  std::string_view all(reinterpret_cast<const char*>(a.data()), N);
  return all.substr(0, all.find('\0'));
}

// On a 24-row terminal the screen begins one row higher, so the key help keeps its last row.
int LeadRows() {
  return crt::ScreenRows() >= crt::kRows ? 1 : 0;
}

void DrawDetails() {
  const PatchInfoRec& info = Patch.PatchInfo;
  crt::ClrScr();
  if (LeadRows() > 0) crt::WriteLn();
  PrintLabel(kLabels[0]);
  PrintValue(CurrentPatchName());
  PrintLabel(kLabels[1]);
  crt::WriteLn();
  PrintValue(DescriptionForDisplay());
  PrintLabel(kLabels[2]);
  PrintNumber(info.InstrumentCount());
  PrintLabel(kLabels[3]);
  PrintNumber(info.WaveCount());
  PrintLabel(kLabels[4]);
  PrintNumber(Patch.WaveNumber);
  PrintLabel(kLabels[5]);
  PrintValue(Name(info.InstrumentName));
  PrintLabel(kLabels[6]);
  PrintValue(Name(info.WaveName));
  PrintLabel(kLabels[7]);
  PrintNumber(info.SampleRate);
  PrintLabel(kLabels[8]);
  DescribeModes();
  PrintLabel(kLabels[9]);
  PrintNumber(static_cast<int32_t>(info.WaveSize));

  crt::GotoXY(1, 16 + LeadRows());
  PrintKeyHelp("N", "' to select the next Wave-form");
  crt::TextColor(crt::kLightGreen);
  crt::Write(" (Wave-Form ");
  crt::WriteNum(Patch.WaveNumber);
  crt::Write(" of ");
  crt::WriteNum(info.WaveCount());
  crt::WriteLn(")");
  PrintKeyHelp("P", "' to PLAY this waveform on a GUS (quicky fix so enjoy the CLICKS)");
  crt::WriteLn();
  PrintKeyHelp("R", "' to save this waveform as a 8-bit RAW Signed Sample (FASTTRACKER-type)");
  crt::WriteLn();
  PrintKeyHelp("S", "' to save this waveform as a 8-bit Scream Tracker III/Digiplayer Sample");
  crt::WriteLn();
  PrintKeyHelp("W", "' to save this waveform as a 16-bit WAV-File (Easy to Convert)");
  crt::WriteLn();
  PrintKeyHelp("E", "' to save this patch as an Instrument (SF2, and SFZ with its Samples)");
  crt::WriteLn();
  crt::TextColor(crt::kYellow);
  crt::Write("[ESC] will EXIT back to the File-Selector");
  // A taller terminal has room for the play key under the others, and for the rest of the
  // waveform's fields.
  if (24 + LeadRows() <= crt::ScreenRows() - 2) {
    crt::GotoXY(1, 24 + LeadRows());
    PrintKeyHelp("K", "' to play this patch on the keyboard as an instrument");
  }
  DrawMoreFields(25 + LeadRows());
}

}  // namespace

std::string DescriptionForDisplay() {
  const std::span<const uint8_t> stored = Patch.PatchInfo.Description();
  std::string d(stored.begin(), stored.end());
  const size_t z = d.find(static_cast<char>(kCtrlZ));
  if (z != std::string::npos) d.replace(z, std::string::npos, d.size() - z, ' ');
  return d;
}

void DescribeModes() {
  crt::TextColor(crt::kBrown);
  crt::WriteLn(patchfile::ModeWords(Patch.PatchInfo.ModeFlags));
}

namespace {

// NextWave, unless the next wave header lies past the end of the file (a cut download): then
// the message row, and the screen stays on the waveform it shows.
void StepOn() {
  uint64_t size = 0;
  dos::Check(CurrentPatchSize(size));
  if (Patch.WaveNumber < Patch.PatchInfo.WaveCount() && !NextWaveHeaderInside(size)) {
    ReportUnreadableWave(Patch.WaveNumber + 1);
    return;
  }
  NextWave();
}

// Why the play key could not play, until the next key.
std::string PlayRefused;

// What the last command wrote, or why it could not play, on the free row above the key help.
void ShowWritten() {
  const bool refused = !PlayRefused.empty();
  if (Export.Written.empty() && !refused) return;
  crt::GotoXY(1, 14 + LeadRows());
  crt::TextColor(refused ? crt::kLightRed : crt::kLightGreen);
  crt::WriteGlyphs(
      Cut(refused ? PlayRefused : Export.Written, static_cast<size_t>(crt::ScreenCols() - 1)));
}

}  // namespace

bool ConvertWaveform(void (*from16)(), void (*from8)()) {
  // One key press converts the waveform on the screen once, by its own width, then steps on
  // (or leaves a one-waveform patch): it never converts a waveform the user has not seen.
  const uint16_t count = Patch.PatchInfo.WaveCount();
  if (count == 0) return false;
  Export.WaveRefused = false;
  Export.OutputName.clear();
  ((Patch.PatchInfo.ModeFlags & patchfile::kWave16Bit) != 0 ? from16 : from8)();
  // A waveform outside its file was reported and not written; the screen stays on it.
  if (Export.WaveRefused) return false;
  // A waveform above 36 has no name and is not written.
  if (!Export.OutputName.empty()) {
    const std::string& path = Export.OutputPath;
    Export.Written = "Saved " + Export.OutputName + " in " + path.substr(0, path.rfind('\\'));
  }
  if (count == 1) return true;
  StepOn();
  return Patch.LastOpenRejected;
}

void PreviewWave() {
  if (Card.CardUnavailable) return;
  Patch.SourceFile = dos::kNoHandle;
  int err = dos::OpenRead(CurrentPatchName(), Patch.SourceFile);
  uint32_t size = 0;
  if (err == dos::kOk) err = dos::FileSize(Patch.SourceFile, size);
  if (err == dos::kOk &&
      !patchfile::WaveDataInside(Patch.WaveDataOffset, Patch.PatchInfo.WaveSize, size)) {
    dos::Check(dos::Close(Patch.SourceFile));
    Patch.SourceFile = dos::kNoHandle;
    ReportUnreadableWave(Patch.WaveNumber);
    return;
  }
  if (err == dos::kOk) err = dos::Seek(Patch.SourceFile, Patch.WaveDataOffset);
  if (err != dos::kOk) {
    if (Patch.SourceFile != dos::kNoHandle) dos::Close(Patch.SourceFile);
    Patch.SourceFile = dos::kNoHandle;
    dos::Check(err);
  }
  PlayWave();  // closes SourceFile
}

bool RunDetailCommand(int code) {
  switch (UpCase(code)) {
    case 'N':
      StepOn();
      // The wrap reads the header anew; a file that now fails the check leaves the screen.
      return Patch.LastOpenRejected;
    case 'P':
      PreviewWave();
      return false;
    case 'R':
      return ConvertWaveform(WriteRawFrom16, WriteRawFrom8);
    case 'S':
      return ConvertWaveform(WriteSt3From16, WriteSt3From8);
    case 'W':
      return ConvertWaveform(WriteWav, WriteWav);  // one writer serves both widths
    case 'E':
      // The whole patch at once: the screen stays on the waveform it shows.
      ExportInstrument();
      return false;
    case 'V':
      ShowWaveView();
      return false;
    case 'K':
      PlayRefused = PlayInstrument();
      return false;
    case crt::kKeyEsc:
      return true;
    default:
      return false;
  }
}

void ShowPatchDetails() {
  crt::Window(1, 3, crt::ScreenCols(), crt::ScreenRows());
  crt::TextColor(crt::kGreen);
  crt::TextBackground(crt::kBlack);
  bool scanCode = false;  // the code read follows the 0 of a cursor or function key
  do {
    DrawDetails();
    ShowWritten();
    const int key = crt::ReadKey();
    Export.Written.clear();  // shown until the next key
    PlayRefused.clear();
    // The scan code of the left cursor key is a "K", but the play mode is no key of the classic
    // screen: that key only redraws, as it always has.
    const bool leftKey = scanCode && UpCase(key) == 'K';
    scanCode = key == crt::kKeyExtended;
    if (!leftKey && RunDetailCommand(key)) break;
  } while (true);
}
