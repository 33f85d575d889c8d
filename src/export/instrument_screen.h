// The full screen's instrument export: the current patch as a SoundFont 2 and an SFZ with its
// samples, into the WAV save directory, through the same writers as `convert --to sf2|sfz`.
#pragma once

#include <string>

// Exports the current patch (in the current directory). On a failure it shows
// the reason in the active window and waits for a key; nothing half-written stays behind.
// Returns false on a failure.
bool ExportInstrument();

// The names the export gives a patch: <base>.sf2, <base>.sfz and the folder <base> of its
// samples, where <base> is the DOS name's text before the first ".".
std::string InstrumentBase(const std::string& dosName);
