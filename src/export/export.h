// Sample export: output naming, the block conversion frame, the writers and the batch rip.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "dos/dos.h"

enum class SampleKind { Raw, St3, Wav };

constexpr uint32_t kBlockSize = 16000;  // source bytes per block

struct ExportState {
  dos::Handle OutputFile = dos::kNoHandle;
  // A file the command line has opened for the next writer (a new one that it moves into place
  // once complete); the frame takes it in place of creating OutputPath.
  dos::Handle PreparedOutput = dos::kNoHandle;
  std::string OutputBase;  // at most 8 characters
  std::string OutputName;  // at most 12
  std::string OutputPath;  // at most 255
  std::array<uint8_t, kBlockSize> ConvBuffer{};
  std::array<uint8_t, kBlockSize> ReadBuffer{};
  // The command line's writers have no screen: a failed block write and a waveform whose data
  // lies outside its file end as run-time errors (101 or the DOS error, 100) for the caller to
  // catch, where the full screen shows its failure screens.
  bool NoScreen = false;
  bool WaveRefused = false;  // the last writer call found the waveform's data outside its file
  // What the last command of the detail screen wrote, in words, for the screen the user lands
  // on; that screen clears it at the next key.
  std::string Written;
};
extern ExportState Export;

// The command line's way to the writers, without the full screen: the patch `dosName` (in the
// current directory) current, every save directory `saveDir`, and a failed write or a waveform
// outside its file ending as a run-time error for the caller to catch.
void BeginHeadlessExport(const std::string& dosName, const std::string& saveDir);

// Builds the names for the current waveform; all three stay empty for a waveform above 36,
// which has no suffix character and is not converted.
void MakeOutputName(SampleKind kind);
[[noreturn]] void ReportWriteFailure();
// The message row for a waveform whose data or header lies outside its patch file, in the
// rejection screen's colours; waits for a key. Nothing is written for such a waveform.
void ReportUnreadableWave(int waveNumber);
// The writers convert the current waveform of the current patch; each does
// nothing for a waveform above 36.
void WriteRawFrom16();
void WriteRawFrom8();
void WriteSt3From16();
void WriteSt3From8();
void WriteWav();
// Converts the current waveform to `kind` with the writer its own 16-bit bit calls for.
void ConvertCurrentWave(SampleKind kind);
void BatchRip();
