// The patch reader: the header of the patch opened last and its current waveform.
#pragma once

#include <array>
#include <cstdint>

#include "dos/dos.h"
#include "patch/format.h"

struct PatchInfoRec {
  std::array<uint8_t, patchfile::kPatchHeaderSize> Header{};
  decltype(patchfile::InstrumentHeader::name) InstrumentName{};
  decltype(patchfile::WaveHeader::name) WaveName{};
  uint32_t WaveSize = 0;
  uint32_t LoopStart = 0;
  uint32_t LoopEnd = 0;
  uint16_t SampleRate = 0;
  uint8_t ModeFlags = 0;
  patchfile::WaveHeader Wave{};  // the current waveform's whole header, for the views

  // Views into Header.
  std::span<const uint8_t> Description() const {
    return Field(patchfile::patchfield::kDescription);
  }
  int8_t InstrumentCount() const {
    return static_cast<int8_t>(Field(patchfile::patchfield::kInstruments)[0]);
  }
  uint16_t WaveCount() const {
    return static_cast<uint16_t>(
        layout::Get(Header, patchfile::kPatchHeaderLayout[patchfile::patchfield::kWaveforms]));
  }

 private:
  std::span<const uint8_t> Field(size_t field) const {
    const layout::Field& f = patchfile::kPatchHeaderLayout[field];
    return std::span<const uint8_t>(Header).subspan(f.at, f.width);
  }
};

struct PatchState {
  PatchInfoRec PatchInfo;
  int16_t WaveNumber = 1;
  uint32_t WaveDataOffset = patchfile::kFirstWaveDataAt;
  dos::Handle SourceFile = dos::kNoHandle;
  bool LastOpenRejected = false;  // the last OpenPatch showed the rejection screen
};
extern PatchState Patch;

void OpenPatch();
void NextWave();

// Makes waveform `number`, whose header `w` lies ahead of data at file offset `dataAt`, the
// current one, as OpenPatch and NextWave do by following the chain.
void SelectWave(int number, const patchfile::WaveHeader& w, uint32_t dataAt);
// The size of the current patch file, for the check that a waveform's data lies inside
// it; 0 or the DOS error.
int CurrentPatchSize(uint64_t& size);
// Whether the wave header after the current waveform lies inside a patch file of `size` bytes,
// so that NextWave can read it.
bool NextWaveHeaderInside(uint64_t size);
