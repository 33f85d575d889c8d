// One-instrument songs around an XI or ITI, for the trackers' engines to play: one pattern a
// note, the note at its first row and its release `hold` rows later, a row a tick of 20 ms.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace modules {

struct Note {
  int key = 60;   // MIDI key
  int hold = 50;  // rows (ticks) the key is down
  int tail = 20;  // rows after the release
};

// An XM with the XI's instrument; MIDI key 60 is its C-4.
std::vector<uint8_t> XmFromXi(const std::vector<uint8_t>& xi, const std::vector<Note>& notes);
// An IT with the ITI's instrument; MIDI key 60 is its C-5.
std::vector<uint8_t> ItFromIti(const std::vector<uint8_t>& iti, const std::vector<Note>& notes);

// The seconds each note starts at.
std::vector<double> NoteStarts(const std::vector<Note>& notes);

}  // namespace modules
