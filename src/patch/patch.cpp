#include "patch/patch.h"

#include <algorithm>
#include <string>

#include "console/crt.h"
#include "patch/layout.h"
#include "selector/filelist.h"

PatchState Patch;

namespace {

constexpr uint32_t kHeaderSize = 129;
constexpr uint32_t kFirstBlockSize = 206;     // instrument, layer and first wave header
constexpr uint32_t kFirstWaveHeaderAt = 110;  // offset of wave header 1 inside the first block
constexpr std::array<uint8_t, 12> kMagic{'G', 'F', '1', 'P', 'A', 'T', 'C', 'H', '1', '1', '0', 0};

const std::string& CurrentName() {
  return Selector.FileList[Selector.CurrentIndex].Name;
}

// Ends the program with the run-time error stop on a failed operation, without leaving the
// handle open behind it.
void CheckFile(int err, dos::Handle& h) {
  if (err == dos::kOk) return;
  if (h != dos::kNoHandle) dos::Close(h);
  h = dos::kNoHandle;
  dos::Check(err);
}

// Reads `n` bytes at `pos` of the current entry's file through SourceFile. Patch files are
// opened for reading only, so a collection on a read-only medium can be browsed.
void ReadSource(uint32_t pos, uint8_t* buf, uint32_t n) {
  Patch.SourceFile = dos::kNoHandle;
  CheckFile(dos::OpenRead(CurrentName(), Patch.SourceFile), Patch.SourceFile);
  CheckFile(dos::Seek(Patch.SourceFile, pos), Patch.SourceFile);
  CheckFile(dos::Read(Patch.SourceFile, buf, n), Patch.SourceFile);
  dos::Handle h = Patch.SourceFile;
  Patch.SourceFile = dos::kNoHandle;
  dos::Check(dos::Close(h));
}

// The waveform fields of one 96-byte wave header.
void TakeWaveHeader(const uint8_t* w) {
  TakeWave(patchfile::DecodeWaveHeader(w));
}

void ShowRejection() {
  crt::ClrScr();
  crt::TextColor(12);
  crt::WriteLn();
  crt::Write(CurrentName());
  crt::WriteLn(" is not a Gravis Ultrasnd Patch or the version isn't 110");
  crt::WriteLn("Try and get version 1.10 UltraSound patches (ask friends who own a GUS)");
  crt::ReadKey();
}

}  // namespace

void TakeWave(const patchfile::WaveHeader& w) {
  PatchInfoRec& info = Patch.PatchInfo;
  info.WaveName = w.name;
  info.WaveSize = w.size;
  info.LoopStart = w.loopStart;
  info.LoopEnd = w.loopEnd;
  info.SampleRate = w.sampleRate;
  info.ModeFlags = w.modes;
}

int CurrentPatchSize(uint64_t& size) {
  dos::Handle h = dos::kNoHandle;
  int err = dos::OpenRead(CurrentName(), h);
  if (err != dos::kOk) return err;
  uint32_t n = 0;
  err = dos::FileSize(h, n);
  const int closeErr = dos::Close(h);
  size = n;
  return err != dos::kOk ? err : closeErr;
}

bool NextWaveHeaderInside(uint64_t size) {
  const uint64_t next =
      static_cast<uint64_t>(Patch.WaveDataOffset) + Patch.PatchInfo.WaveSize + kWaveHeaderSize;
  return patchfile::WaveHeaderInside(next, size);
}

void OpenPatch() {
  Patch.WaveNumber = 1;
  Patch.LastOpenRejected = false;

  dos::Handle h = dos::kNoHandle;
  CheckFile(dos::OpenRead(CurrentName(), h), h);
  CheckFile(dos::Read(h, Patch.PatchInfo.Header.data(), kHeaderSize), h);
  dos::Check(dos::Close(h));

  if (!std::equal(kMagic.begin(), kMagic.end(), Patch.PatchInfo.Header.begin())) {
    Patch.LastOpenRejected = true;
    ShowRejection();
    return;
  }

  std::array<uint8_t, kFirstBlockSize> block{};
  ReadSource(kHeaderSize, block.data(), kFirstBlockSize);
  std::copy(block.begin() + 2, block.begin() + 18, Patch.PatchInfo.InstrumentName.begin());
  TakeWaveHeader(block.data() + kFirstWaveHeaderAt);
}

void NextWave() {
  const uint16_t count = Patch.PatchInfo.WaveCount();
  if (count == 1) return;
  if (Patch.WaveNumber == count) {
    Patch.WaveDataOffset = kFirstWaveData;
    OpenPatch();
    return;
  }
  Patch.WaveNumber = static_cast<int16_t>(Patch.WaveNumber + 1);
  // 32-bit arithmetic: a damaged size wraps here and the read below then fails.
  Patch.WaveDataOffset += Patch.PatchInfo.WaveSize + kWaveHeaderSize;

  std::array<uint8_t, kWaveHeaderSize> wave{};
  ReadSource(Patch.WaveDataOffset - kWaveHeaderSize, wave.data(), kWaveHeaderSize);
  TakeWaveHeader(wave.data());
}
