// The detail screen's play mode (key K): the keyboard plays the whole patch as an instrument on
// the card, in the tracker layout.
#pragma once

#include <string>

// MIDI key of a tracker-layout key at octave shift 0 (Z = 48, Q = 60), or -1.
int TrackerKey(int code);
// Runs the play mode until ESC. Returns "" or why the patch cannot be played (no card, a patch
// that cannot be read), for the detail screen to show.
std::string PlayInstrument();
