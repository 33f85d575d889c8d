// The numbers of the SoundFont 2 format (version 2.04) that its writer and its
// reader share: the hydra's record sizes, the generator operators and the sample types.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace sf2fmt {

// The comment (ICMT) holds this many bytes at most, its terminator included.
constexpr size_t kMaxComment = 65536;
// A font made from patches notes in its comment what the format cannot hold of them, for the
// way back to patches: entries "SAMPLE RATE ROOT[ LOOPSTART-LOOPEND]" after this, each the
// sample header's index, the patch's rate in Hz and root frequency in milli-Hz, and its loop
// in frames with four decimals (sixteenths of a frame), separated by "; ".
constexpr std::string_view kPatchNote =
    "Made from GF1 patches; what a SoundFont cannot hold of them, per sample (index, Hz, "
    "root mHz, loop frames): ";

// Record sizes of the hydra, section 7.
constexpr size_t kPhdr = 38, kBag = 4, kMod = 10, kGen = 4, kInst = 22, kShdr = 46;
static_assert(20 + 2 + 2 + 2 + 4 + 4 + 4 == kPhdr);
static_assert(20 + 2 == kInst);
static_assert(20 + 4 * 5 + 1 + 1 + 2 + 2 == kShdr);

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
// Sample types (sfSampleLink); version 3 marks its compressed samples with kOggVorbis.
constexpr uint16_t kMonoSample = 1, kRightSample = 2, kLeftSample = 4, kLinkedSample = 8,
                   kOggVorbis = 0x10, kRomSample = 0x8000;

}  // namespace sf2fmt
