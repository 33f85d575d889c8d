// Presets of a source made into GF1 patches, and whole patch sets: one velocity layer per
// patch, stereo pairs as one channel, drum kits as one patch per key, the names of the files
// and the timidity.cfg that plays them.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "authoring/gf1_writer.h"
#include "authoring/source.h"
#include "instrument/instrument.h"

namespace authoring {

struct PatchChoice {
  int velocity = 100;  // the velocity whose layer a patch keeps
};

// The keys a patch is made for: all of them, or a drum's.
struct KeySpan {
  int lo = 0, hi = 127;
  bool drum = false;  // the patch is named after what it plays
};

// A preset made ready for one patch: the regions of one velocity layer within the keys, each
// stereo pair mixed into one channel, the regions that play one sample alike made one.
// `origin[i]` is the preset region that region i comes from.
struct ReadyInstrument {
  inst::Instrument instrument;
  std::vector<int> origin;
  std::vector<std::string> notes;
};
ReadyInstrument ForPatch(const Preset& preset, const PatchChoice& choice, KeySpan keys = {});

// What a patch carries of its preset: per waveform, the writer's fate of each term of its
// region and the source's fields that no patch holds; then notes.
struct PatchReport {
  std::vector<WaveTerms> waves;
  std::vector<std::string> notes;
  int carried = 0, lost = 0;
};
// In the form of the instrument kinds' report: "LABEL: waveform N: carried TERM (how)" lines,
// or {"waveforms": [{"waveform", "carried", "lost"}], "notes"}.
std::string ReportText(const std::string& label, const PatchReport& r);
nlohmann::json ReportJson(const PatchReport& r);

// One patch of a preset.
struct AuthoredPatch {
  std::vector<uint8_t> bytes;  // empty when an error keeps the patch from being written
  PatchReport report;
  std::vector<std::string> errors;
  std::string name;           // the instrument's name in the patch
  bool usesEnvelope = false;  // a waveform has the envelope bit (a drum needs keep=env)
  bool usesLoop = false;      // ... a loop (a drum needs keep=loop)
};
AuthoredPatch AuthorPatch(const Preset& preset, const PatchChoice& choice, KeySpan keys = {});

// A drum kit's keys in spans that lie in the same regions, in order: one patch serves each
// span's keys.
std::vector<KeySpan> DrumSpans(const Preset& preset);

// A name made of letters, digits, '-' and '_' only: the rest of the name's words joined by '_'.
std::string FileWord(const std::string& name);
// "BBB-PPP-Name.pat": a SoundFont preset's patch when converted on its own.
std::string PresetPatchName(int bank, int program, const std::string& name);

// A patch set: where each program and drum of the set's config finds its patch.
struct SetEntry {
  bool drum = false;
  int bank = 0;         // tone bank, or drumset number
  int program = 0;      // program, or the drum's key
  std::string file;     // relative to the config's directory, '/' separated
  std::string options;  // the config line's options ("keep=loop keep=env"), or ""
  std::string name;     // the preset's name, in the file's name
};
// The file a set entry's patch is first written to: Tone_BBB/PPP_Name.pat for a program,
// Drum_NNN/KKK_Name.pat for a drum.
std::string SetPatchName(const SetEntry& entry);
// The timidity.cfg text: bank N and drumset N sections in order, one line per entry.
std::string TimidityConfig(const std::vector<SetEntry>& entries, const std::string& source);

}  // namespace authoring
