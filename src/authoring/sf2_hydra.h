// A SoundFont's structure as stored (SoundFont 2.04, and the Ogg Vorbis samples of version 3):
// the sample data's place and the hydra's records, each record size asserted and every index
// checked. The preset builder and the tests read it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "authoring/bytes.h"
#include "instrument/sf2_format.h"

namespace authoring::sf2 {

using namespace sf2fmt;

// The generator's name in the SoundFont 2.04 format, or "" for an unused operator.
const char* OpName(uint16_t op);

struct Gen {
  uint16_t op = 0;
  uint16_t amount = 0;  // as stored: signed, unsigned or a lo/hi byte range by operator
};
struct Zone {
  std::vector<Gen> gens;  // up to and including the instrument or sample generator
  uint32_t modulators = 0;
};
struct Preset {
  std::string name;
  uint16_t program = 0, bank = 0;
  std::vector<Zone> zones;
  std::string error;  // the zones cannot be found (bag indices past their records)
};
struct Instrument {
  std::string name;
  std::vector<Zone> zones;
  std::string error;
};
struct Sample {
  std::string name;
  uint32_t start = 0, end = 0, loopStart = 0, loopEnd = 0, rate = 0;
  uint8_t originalPitch = 60;
  int8_t pitchCorrection = 0;
  uint16_t link = 0, type = 0;
};

struct Hydra {
  uint16_t major = 0, minor = 0;
  std::string name;             // INAM
  std::string software;         // ISFT
  std::string comment;          // ICMT
  size_t smplAt = 0;            // file offset of the 16-bit sample data
  size_t smplBytes = 0;         // its length in bytes as the file holds it
  bool sm24 = false;            // 24-bit low bytes present (kept to 16 bits)
  std::vector<Preset> presets;  // the terminal record left out
  std::vector<Instrument> instruments;
  std::vector<Sample> samples;
  std::vector<std::string> errors;  // the file cannot be read as a SoundFont
  std::vector<std::string> notes;   // what was mended
};

// Reads the structure; `errors` says when it cannot. Messages leave out the file's name.
Hydra ReadHydra(std::span<const uint8_t> bytes);
// The same from a reader that may hold the file without its sample data.
Hydra ReadHydra(const ByteReader& r);

}  // namespace authoring::sf2
