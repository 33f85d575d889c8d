// A patch set in the layout a player wants: timidity.cfg (the default), ULTRASND.INI with its
// MIDI folder for the DOS drivers and DOSBox, or Doom's DMXGUS beside a timidity.cfg. Pure
// functions from the set's entries to file names and the layout's own files.
#pragma once

#include <string>
#include <vector>

#include "authoring/patch_set.h"

namespace authoring {

enum class SetLayout { Timidity, Ultrasnd, Dmxgus };
// "timidity", "ultrasnd", "dmxgus"; false for another word.
bool ParseSetLayout(const std::string& word, SetLayout& layout);

// The name a General MIDI program or drum key has in a GUS patch set ("acpiano", "kick1"):
// lower case, at most 8 characters, the same every run. A drum key the set leaves out has a
// name of its own ("drum024").
std::string GusName(bool drum, int key);

// Where an entry's patch is written, relative to the set's directory: Tone_BBB/PPP_Name.pat
// (timidity), MIDI/ACPIANO.PAT (ultrasnd), acpiano.pat (dmxgus). "" when the layout has no
// place for it: ULTRASND.INI and DMXGUS hold tone bank 0 and drumset 0 only.
std::string LayoutPatchName(SetLayout layout, const SetEntry& entry);
// Why an entry has no place in the layout.
std::string LeftOutReason(SetLayout layout);

struct LayoutFile {
  std::string path;  // relative to the set's directory
  std::string text;
};
// The layout's own files for the entries as written (each entry's `file` the patch it plays):
// timidity.cfg; ULTRASND.INI (DOS line ends); DMXGUS (every memory column naming the
// instrument's own patch) and timidity.cfg.
std::vector<LayoutFile> LayoutFiles(SetLayout layout, const std::vector<SetEntry>& entries,
                                    const std::string& source);

}  // namespace authoring
