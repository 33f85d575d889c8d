// The patch reader: the header of the patch opened last and its current waveform.
#pragma once

#include <array>
#include <cstdint>

#include "dos/dos.h"

constexpr uint32_t kFirstWaveData = 335;  // 129-byte header + 206 bytes of headers
constexpr uint32_t kWaveHeaderSize = 96;

struct PatchInfoRec {
  std::array<uint8_t, 129> Header{};
  std::array<uint8_t, 16> InstrumentName{};
  std::array<uint8_t, 7> WaveName{};
  uint32_t WaveSize = 0;
  uint32_t LoopStart = 0;
  uint32_t LoopEnd = 0;
  uint16_t SampleRate = 0;
  uint8_t ModeFlags = 0;

  // Views into Header.
  const uint8_t* Description() const { return Header.data() + 22; }  // 60 bytes
  int8_t InstrumentCount() const { return static_cast<int8_t>(Header[82]); }
  uint16_t WaveCount() const { return static_cast<uint16_t>(Header[85] | Header[86] << 8); }
};

enum : uint8_t {
  kMode16Bit = 0x01,
  kModeUnsigned = 0x02,
  kModeLooped = 0x04,
  kModeBidirectional = 0x08,
  kModeBackward = 0x10,
};

struct PatchState {
  PatchInfoRec PatchInfo;
  int16_t WaveNumber = 1;
  uint32_t WaveDataOffset = kFirstWaveData;
  dos::Handle SourceFile = dos::kNoHandle;
  bool LastOpenRejected = false;  // the last OpenPatch showed the rejection screen
};
extern PatchState Patch;

void OpenPatch();
void NextWave();

namespace patchfile {
struct WaveHeader;
}
// Makes `w` the current waveform's fields of PatchInfo (what NextWave takes of a wave header).
void TakeWave(const patchfile::WaveHeader& w);
// The size of the patch file at CurrentIndex, for the check that a waveform's data lies inside
// it; 0 or the DOS error.
int CurrentPatchSize(uint64_t& size);
// Whether the wave header after the current waveform lies inside a patch file of `size` bytes,
// so that NextWave can read it.
bool NextWaveHeaderInside(uint64_t size);
