// The patch detail screen. Its print operations are in common/print_ops.h.
#pragma once

#include <string>

#include "common/print_ops.h"

void ShowPatchDetails();
void DescribeModes();

// The 60 bytes of Description as shown: from the first Ctrl-Z on, spaces.
std::string DescriptionForDisplay();

// One key code of the detail screen (the 0 of a cursor key is a code of its own). Returns true
// when the screen is to be left.
bool RunDetailCommand(int code);

// The conversion keys "R", "S" and "W": the current waveform once, with the writer of the key's
// pair that its 16-bit bit calls for, then NextWave when the patch has more than one. Returns true
// when the screen is to be left (a one-waveform patch was converted, or a wrap met a rejected
// file).
bool ConvertWaveform(void (*from16)(), void (*from8)());
// The key "P": opens the patch through SourceFile read-only at WaveDataOffset for PlayWave,
// which closes it. Nothing happens while the card is unavailable.
void PreviewWave();
