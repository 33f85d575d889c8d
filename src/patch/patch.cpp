#include "patch/patch.h"

#include <algorithm>
#include <string>

#include "common/current_patch.h"
#include "console/crt.h"
#include "patch/layout.h"

PatchState Patch;

namespace {

using patchfile::kPatchHeaderSize;
using patchfile::kWaveHeaderSize;
// The instrument, layer and first wave header, read in one piece after the patch header.
constexpr uint32_t kFirstBlockSize = patchfile::kFirstWaveDataAt - patchfile::kInstrumentHeaderAt;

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
  CheckFile(dos::OpenRead(CurrentPatchName(), Patch.SourceFile), Patch.SourceFile);
  CheckFile(dos::Seek(Patch.SourceFile, pos), Patch.SourceFile);
  CheckFile(dos::Read(Patch.SourceFile, buf, n), Patch.SourceFile);
  dos::Handle h = Patch.SourceFile;
  Patch.SourceFile = dos::kNoHandle;
  dos::Check(dos::Close(h));
}

// The current waveform's fields of PatchInfo: what the reader takes of a wave header.
void TakeWave(const patchfile::WaveHeader& w) {
  PatchInfoRec& info = Patch.PatchInfo;
  info.WaveName = w.name;
  info.WaveSize = w.size;
  info.LoopStart = w.loopStart;
  info.LoopEnd = w.loopEnd;
  info.SampleRate = w.sampleRate;
  info.ModeFlags = w.modes;
  info.Wave = w;
}

void ShowRejection() {
  crt::ClrScr();
  crt::TextColor(crt::kLightRed);
  crt::WriteLn();
  crt::Write(CurrentPatchName());
  crt::WriteLn(" is not a Gravis Ultrasnd Patch or the version isn't 110");
  crt::WriteLn("Try and get version 1.10 UltraSound patches (ask friends who own a GUS)");
  crt::ReadKey();
}

}  // namespace

void SelectWave(int number, const patchfile::WaveHeader& w, uint32_t dataAt) {
  Patch.WaveNumber = static_cast<int16_t>(number);
  Patch.WaveDataOffset = dataAt;
  TakeWave(w);
}

int CurrentPatchSize(uint64_t& size) {
  dos::Handle h = dos::kNoHandle;
  int err = dos::OpenRead(CurrentPatchName(), h);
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
  CheckFile(dos::OpenRead(CurrentPatchName(), h), h);
  CheckFile(dos::Read(h, Patch.PatchInfo.Header.data(), kPatchHeaderSize), h);
  dos::Check(dos::Close(h));

  if (patchfile::DecodePatchHeader(Patch.PatchInfo.Header).magic != patchfile::kMagic110) {
    Patch.LastOpenRejected = true;
    ShowRejection();
    return;
  }

  std::array<uint8_t, kFirstBlockSize> block{};
  ReadSource(patchfile::kInstrumentHeaderAt, block.data(), kFirstBlockSize);
  const std::span<const uint8_t> first(block);
  Patch.PatchInfo.InstrumentName =
      patchfile::DecodeInstrumentHeader(first.first<patchfile::kInstrumentHeaderSize>()).name;
  TakeWave(patchfile::DecodeWaveHeader(
      first.subspan<patchfile::kFirstWaveHeaderAt - patchfile::kInstrumentHeaderAt,
                    kWaveHeaderSize>()));
}

void NextWave() {
  const uint16_t count = Patch.PatchInfo.WaveCount();
  if (count == 1) return;
  if (Patch.WaveNumber == count) {
    Patch.WaveDataOffset = patchfile::kFirstWaveDataAt;
    OpenPatch();
    return;
  }
  Patch.WaveNumber = static_cast<int16_t>(Patch.WaveNumber + 1);
  // 32-bit arithmetic: a damaged size wraps here and the read below then fails.
  Patch.WaveDataOffset += Patch.PatchInfo.WaveSize + kWaveHeaderSize;

  std::array<uint8_t, kWaveHeaderSize> wave{};
  ReadSource(Patch.WaveDataOffset - kWaveHeaderSize, wave.data(), kWaveHeaderSize);
  TakeWave(patchfile::DecodeWaveHeader(wave));
}
