#include <algorithm>
#include <cstdint>
#include <vector>

#include "common/current_patch.h"
#include "console/crt.h"
#include "dos/dos.h"
#include "patch/patch.h"
#include "ultrasound/card.h"

namespace {

constexpr int kPreviewVoice = 1;
constexpr int kPreviewBalance = 7;   // 0 left .. 15 right
constexpr int kPreviewVolume = 400;  // 0 .. 511
constexpr uint8_t kInvertTopBit = 0x80;
constexpr uint8_t kSixteenBitData = 0x40;

void CloseSource() {
  dos::Check(dos::Close(Patch.SourceFile));
  Patch.SourceFile = dos::kNoHandle;
}

}  // namespace

void PlayWave() {
  const PatchInfoRec& info = Patch.PatchInfo;
  // The buffer takes the whole waveform, up to what the card's memory can hold: a waveform of
  // the free collections runs to 756,270 bytes, far past a fixed 64,000-byte buffer. A heap
  // failure unwinds to the shell's run-time error stop.
  uint32_t size = std::min(info.WaveSize, gus::kCardMemoryBytes);
  std::vector<uint8_t> buffer(size);
  if (size > 0 && dos::Read(Patch.SourceFile, buffer.data(), size) != dos::kOk) {
    crt::WriteLn("File Read error: " + CurrentPatchName());
    dos::Halt(1);
  }
  uint32_t address = 0;
  // Nothing to play, or no room on the card: no download, no sound.
  if (size == 0 || !gus::AllocCardMemory(size, address)) {
    CloseSource();
    return;
  }
  bool sixteenBit = (info.ModeFlags & patchfile::kWave16Bit) != 0;
  uint8_t control = 0x00;
  if ((info.ModeFlags & patchfile::kWaveUnsigned) != 0) {
    // With the 16-bit bit only each sample's high byte is flipped; without it the low byte
    // would be flipped too and the waveform would play as noise.
    control = sixteenBit ? kInvertTopBit | kSixteenBitData : kInvertTopBit;
  }
  if (!gus::DownloadToCard(buffer.data(), control, address, size, true)) {
    gus::FreeCardMemory(size, address);
    crt::ClrScr();
    crt::WriteLn("Error downloading to GUS.");
    dos::Halt(1);
  }
  CloseSource();
  gus::SetVoiceBalance(kPreviewVoice, kPreviewBalance);
  gus::SetVoiceVolume(kPreviewVoice, kPreviewVolume);
  // Half the recorded rate: the preview sounds an octave low and lasts twice as long.
  gus::SetVoiceFrequency(kPreviewVoice, info.SampleRate / 2u);
  std::vector<uint8_t>().swap(buffer);
  gus::StartVoice(kPreviewVoice, address, address, address + size,
                  sixteenBit ? gus::kVoice16Bit : uint8_t{0x00});
  // Only bookkeeping: the voice goes on playing what the card's memory holds.
  gus::FreeCardMemory(size, address);
}
