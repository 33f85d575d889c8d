#include "shell/shell.h"

#include <new>

#include "common/current_patch.h"
#include "common/screen_ops.h"
#include "common/text.h"
#include "console/crt.h"
#include "detail/detail.h"
#include "dos/dos.h"
#include "export/export.h"
#include "patch/patch.h"
#include "selector/filelist.h"
#include "selector/selector_keys.h"
#include "selector/selector_screen.h"
#include "settings/savedirs.h"
#include "ultrasound/card.h"

namespace {

void ShowHelp() {
  crt::ClrScr();
  crt::WriteLn(kTitleLine);
  crt::WriteLn();
  crt::WriteLn("Available Options:");
  crt::WriteLn("-? : Show this Help-Screen");
  crt::WriteLn("-D : Select the Directories to save the samples to");
  crt::WriteLn("DIR: Start in the directory DIR; a patch file: open it on its own screen");
  crt::WriteLn();
  crt::WriteLn("Keys beyond the ones each screen shows:");
  crt::WriteLn("q  : in the file list, end the program as ESC does (Ctrl-C ends it anywhere)");
  crt::WriteLn("V  : on a patch's screen, view the waveform: shape, loop, envelope and keys");
  crt::WriteLn("K  : on a patch's screen, play the whole patch on the keyboard as an instrument:");
  crt::WriteLn("     Z S X D C V G B H N J M play MIDI 48-59, Q 2 W 3 E R 5 T 6 Y 7 U MIDI 60-71,");
  crt::WriteLn("     < and > shift an octave, SPACE lets the note go (a note sounds until the");
  crt::WriteLn("     next key or SPACE), ESC leaves the play mode");
}

void ShutDown() {
  crt::Window(1, 1, crt::ScreenCols(), crt::ScreenRows());
  crt::TextMode3();
  crt::TextColor(crt::kLightGrey);
  crt::TextBackground(crt::kBlack);
  crt::ClrScr();
  dos::Check(dos::ChDir(Shell.StartDir));
}

// The patch of the command line on its detail screen, the list's bar on it afterwards (at the
// top of the page); a file the list does not hold is opened by its name all the same.
void OpenStartPatch(const std::string& dosName) {
  for (int i = 0; i <= Selector.LastIndex; ++i) {
    if (Selector.FileList[i].Name == dosName && Selector.FileList[i].Kind == kPatchEntry) {
      Selector.CurrentIndex = static_cast<int16_t>(i);
    }
  }
  SelectPatch(dosName);
  Patch.WaveDataOffset = patchfile::kFirstWaveDataAt;
  OpenPatch();
  if (!Patch.LastOpenRejected) {
    RedrawSelector();
    ShowPatchDetails();
  }
}

}  // namespace

void ProgramMain() {
  crt::SetBreakCheck(false);
  // Ctrl-C at any key read ends the program as ESC in the selector does.
  crt::SetInterruptHandler([] {
    ShutDown();
    dos::Halt(0);
  });
  crt::TextMode3();
  Shell.StartDir = Cut(dos::GetCurDir(), dos::kMaxDirText);
  Shell.FirstArg = dos::ParamStr(1);
  if (Shell.FirstArg == "-?") {
    ShowHelp();
    return;
  }
  SetCursorVisible(false);
  SetScreenColours();
  if (Shell.FirstArg == "-D" || Shell.FirstArg == "-d") RunSaveManager();
  LoadSaveDirs();

  // ULTRADIR is used as it stands: no separator is added or removed.
  Selector.CurrentDir = Cut(dos::GetEnv("ULTRADIR"), dos::kMaxDirText);
  Selector.CurrentDir = Cut(Selector.CurrentDir + "\\MIDI", dos::kMaxDirText);
  // A host directory as the argument ("torvek DIR") is listed first instead; a patch file
  // ("torvek FILE.PAT") opens on its detail screen over the list of its directory.
  std::string startPatch;
  if (!Shell.FirstArg.empty() && Shell.FirstArg[0] != '-') {
    const std::string dir = dos::PlaceDirectory(Shell.FirstArg);
    std::string fileDir;
    if (!dir.empty()) {
      Selector.CurrentDir = dir;
    } else if (dos::PlaceFile(Shell.FirstArg, fileDir, startPatch)) {
      Selector.CurrentDir = fileDir;
    }
  }
  // The drive probe that follows leaves another drive current, and a ULTRADIR without a drive
  // letter would then be looked for there; with the drive written out the probe's change back
  // always finds the directory.
  if (dos::ChDir(Selector.CurrentDir) == dos::kOk) {
    Selector.CurrentDir = Cut(dos::GetCurDir(), dos::kMaxDirText);
  } else {
    Selector.CurrentDir = Shell.StartDir;
  }

  Patch.WaveNumber = 1;
  Patch.WaveDataOffset = patchfile::kFirstWaveDataAt;
  Selector.TaggedCount = 0;
  CountDrives();
  ScanDirectory();
  Selector.CurrentIndex = 0;
  if (!startPatch.empty()) OpenStartPatch(startPatch);
  RedrawSelector();
  SelectorLoop();
  ShutDown();
}

void ResetProgramState() {
  Shell = {};
  Selector = {};
  Patch = {};
  Export = {};
  Settings = {};
  Card = {};
  SelectPatch({});
}

int RunTorvek() {
  return dos::RunProgram([] {
    try {
      StartCard();
      ProgramMain();
    } catch (const std::bad_alloc&) {
      dos::RunError(dos::kHeapOverflow);
    }
  });
}
