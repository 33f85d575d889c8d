// The save-manager screen: the three output directories are typed, each accepted once the
// current directory can be changed to it, then stored in the executable.
#include <string>

#include "common/screen_ops.h"
#include "common/shell_state.h"
#include "common/text.h"
#include "console/crt.h"
#include "dos/dos.h"
#include "selector/selector_screen.h"
#include "settings/savedirs.h"

namespace {

// The window covers screen rows 2-25, so screen row R is window row R - 1.
constexpr int kWindowTop = 2;

void WriteAtRow(int screenRow, int colour, const char* text) {
  crt::GotoXY(1, screenRow - kWindowTop + 1);
  crt::TextColor(colour);
  crt::Write(text);
}

// The full path an entry was tested as, for its refusal: a relative one from the start directory.
std::string TestedPath(const std::string& line) {
  if (line.empty()) return Shell.StartDir;
  if (line[0] == '/' || line.rfind("~/", 0) == 0) return line;  // a host path, as typed
  const bool drive = line.size() >= 2 && line[1] == ':';
  if (drive && line.size() >= 3 && line[2] == '\\') return line;
  if (!drive && line[0] == '\\') return Shell.StartDir.substr(0, 2) + line;
  if (drive && UpCase(line[0]) != Shell.StartDir[0]) return line;  // relative on another drive
  std::string base = Shell.StartDir;
  if (base.back() != '\\') base += '\\';
  return base + line.substr(drive ? 2 : 0);
}

// Reads lines on `screenRow` until one names a directory that passes TestSaveDir; the test's
// change of drive and directory stays in effect, also a drive change whose directory part then
// fails. A refused line's reason shows on the row below until the next key.
std::string ReadDirectory(int screenRow) {
  const int row = screenRow - kWindowTop + 1;
  std::string reason;
  for (;;) {
    crt::TextColor(crt::kLightCyan);
    // A refused line longer than the row ran on into the row below, which is still blank (its
    // label comes later), so both are cleared; the reason then takes the row below.
    crt::GotoXY(1, row + 1);
    crt::ClrEol();
    if (!reason.empty()) {
      crt::TextColor(crt::kLightRed);
      crt::Write(Cut(reason, crt::kCols - 1));
      crt::TextColor(crt::kLightCyan);
    }
    crt::GotoXY(1, row);
    crt::ClrEol();
    std::string line = crt::ReadLine([&] {
      if (reason.empty()) return;
      crt::GotoXY(1, row + 1);
      crt::ClrEol();
    });
    // Each entry is taken from the start directory, as the record's texts are at every start,
    // not from wherever the entry before it led.
    (void)dos::ChDir(Shell.StartDir);
    std::string full;
    const SaveDirProblem problem = TestSaveDir(line, full);
    if (problem == SaveDirProblem::None) return line;
    reason = std::string(SaveDirProblemText(problem)) + ": " + TestedPath(line);
  }
}

}  // namespace

void RunSaveManager() {
  DrawSelectorFrame();
  crt::TextColor(crt::kMagenta);
  crt::TextBackground(crt::kBlue);
  crt::Window(1, kWindowTop, crt::ScreenCols(), crt::ScreenRows());
  crt::ClrScr();

  crt::GotoXY(30, 4 - kWindowTop + 1);
  SetCursorVisible(true);
  crt::Write("SAVE-MANAGER");
  WriteAtRow(6, crt::kLightGreen,
             "Select the Directory to save to for each of the three available Sample-types");
  WriteAtRow(7, crt::kGreen,
             "Press [ENTER] to save the samples in the directory where you start TORVEK");

  // Why it asks again: the stored directories that cannot be used, below the entries.
  for (size_t i = 0; i < Settings.Refused.size(); ++i) {
    crt::GotoXY(1, 18 + static_cast<int>(i) - kWindowTop + 1);
    crt::TextColor(crt::kLightRed);
    crt::Write(Cut(Settings.Refused[i], crt::kCols - 1));
  }

  SaveDirsRec& dirs = Settings.SaveDirs;
  WriteAtRow(9, crt::kCyan, "RAW 8-bit Sample files (*.SMP no header): ");
  dirs.RawDir = ReadDirectory(10);
  WriteAtRow(11, crt::kCyan,
             "Scream Tracker ]I[ 8-bit Sample files (*.SMP with Digiplayer-Header): ");
  dirs.St3Dir = ReadDirectory(12);
  WriteAtRow(13, crt::kCyan, "WAVE 16-bit Sample files (*.WAV with RIFF-Header): ");
  dirs.WavDir = ReadDirectory(14);

  SetCursorVisible(false);
  const std::string problem = StoreSaveDirs();
  if (!problem.empty()) {
    crt::GotoXY(1, 16 - kWindowTop + 1);
    crt::TextColor(crt::kLightRed);
    crt::WriteGlyphs(problem);  // a long path runs on into the next row
    crt::WriteLn();
    crt::TextColor(crt::kYellow);
    crt::Write("They serve this run only. (Press a Key)");
    crt::ReadKey();
  }
}
