// A SoundFont's structure as stored (SoundFont 2.04, and the Ogg Vorbis samples of version 3):
// the sample data's place and the hydra's records, each record size asserted and every index
// checked. The preset builder and the tests read it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace authoring::sf2 {

// Generator operators of SoundFont 2.04, section 8.1.2.
enum Op : uint16_t {
  kStartAddrsOffset = 0,
  kEndAddrsOffset = 1,
  kStartloopAddrsOffset = 2,
  kEndloopAddrsOffset = 3,
  kStartAddrsCoarseOffset = 4,
  kModLfoToPitch = 5,
  kVibLfoToPitch = 6,
  kModEnvToPitch = 7,
  kInitialFilterFc = 8,
  kInitialFilterQ = 9,
  kModLfoToFilterFc = 10,
  kModEnvToFilterFc = 11,
  kEndAddrsCoarseOffset = 12,
  kModLfoToVolume = 13,
  kChorusEffectsSend = 15,
  kReverbEffectsSend = 16,
  kPan = 17,
  kDelayModLfo = 21,
  kFreqModLfo = 22,
  kDelayVibLfo = 23,
  kFreqVibLfo = 24,
  kDelayModEnv = 25,
  kAttackModEnv = 26,
  kHoldModEnv = 27,
  kDecayModEnv = 28,
  kSustainModEnv = 29,
  kReleaseModEnv = 30,
  kKeynumToModEnvHold = 31,
  kKeynumToModEnvDecay = 32,
  kDelayVolEnv = 33,
  kAttackVolEnv = 34,
  kHoldVolEnv = 35,
  kDecayVolEnv = 36,
  kSustainVolEnv = 37,
  kReleaseVolEnv = 38,
  kKeynumToVolEnvHold = 39,
  kKeynumToVolEnvDecay = 40,
  kInstrument = 41,
  kKeyRange = 43,
  kVelRange = 44,
  kStartloopAddrsCoarseOffset = 45,
  kKeynum = 46,
  kVelocity = 47,
  kInitialAttenuation = 48,
  kEndloopAddrsCoarseOffset = 50,
  kCoarseTune = 51,
  kFineTune = 52,
  kSampleId = 53,
  kSampleModes = 54,
  kScaleTuning = 56,
  kExclusiveClass = 57,
  kOverridingRootKey = 58,
  kOpCount = 61,  // operators 59 and 60 are unused and end-of-list
};
// The generator's name in the SoundFont 2.04 specification, or "" for an unused operator.
const char* OpName(uint16_t op);

// Sample types (sfSampleLink); version 3 marks its compressed samples with kOggVorbis.
constexpr uint16_t kMonoSample = 1, kRightSample = 2, kLeftSample = 4, kLinkedSample = 8,
                   kOggVorbis = 0x10, kRomSample = 0x8000;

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

}  // namespace authoring::sf2
