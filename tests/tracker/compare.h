// A patch against TiMidity++ in the trackers' engines: the patch's XI in an XM and its ITI in
// an IT, each played by xmp, Schism Tracker and openmpt123, every note of one song in one
// render, measured with the players' pitch and envelope measures.
#pragma once

#include <string>
#include <vector>

namespace trackers {

enum class Engine { Xmp, Schism, Openmpt };
enum class Container { Xm, It };
const char* Name(Engine e);
const char* Name(Container c);

struct NoteResult {
  int wave = 0, key = 0;
  double timidityHz = 0, trackerHz = 0, cents = 0;
  bool periodic = true;  // both renders hold a pitch there
  bool looped = false;
  bool substituted = false;  // the format left its waveform out: another sample plays the key
  // Played within a quarter percent of the output rate, which Schism Tracker's mixer rounds to
  // the output rate itself (up to 3.8 cents off).
  bool nearUnity = false;
  bool timiditySounds = true, trackerSounds = true;  // at 1.5 s
};
struct Render {
  Engine engine{};
  Container container{};
  std::string error;
  std::vector<NoteResult> notes;
  double envelopeCorrelation = 0;
};
struct PatchResult {
  std::string patch, error;
  int envelopeKey = 0;
  std::vector<Render> renders;
};

// Whether the three engines and TiMidity++ are there.
bool HaveEngines();
PatchResult ComparePatch(const std::string& patch, const std::string& workDir);

}  // namespace trackers
