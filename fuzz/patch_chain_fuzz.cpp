// The patch reader over arbitrary bytes: OpenPatch, then NextWave for more waveforms than the
// header says (the whole count and some more, or many for a count of 0).
//
// Property: no crash and no read outside a buffer; after every operation the reader's state
// (header, instrument name, waveform fields, number and data offset) is the one the chain of
// wave headers gives, computed here independently from the bytes; an operation ends either
// normally (a wrong magic with the rejection screen and one key) or, exactly when a header read
// runs past the end of the file, with the run-time error stop 100 and its report. Nothing else:
// no other exit code, no exception, no patch file left open. The detail screen draws whatever
// the first waveform holds and ends on ESC.
#include <algorithm>
#include <array>
#include <cstring>

#include "common/current_patch.h"
#include "detail/detail.h"
#include "fuzz_support.h"
#include "patch/patch.h"
#include "selector/filelist.h"

namespace fuzz {
namespace {

constexpr std::array<uint8_t, 12> kMagic{'G', 'F', '1', 'P', 'A', 'T', 'C', 'H', '1', '1', '0', 0};

// The reader as the file format describes it, over the bytes in memory.
struct ChainModel {
  const std::vector<uint8_t>& file;
  PatchInfoRec info;
  int16_t waveNumber = 1;
  uint32_t offset = patchfile::kFirstWaveDataAt;
  bool rejected = false;  // as the reader's flag: set by the last OpenPatch
  bool opened = false;    // the last operation ran OpenPatch

  void TakeWave(size_t at) {
    const uint8_t* w = file.data() + at;
    std::copy_n(w, 7, info.WaveName.begin());
    info.WaveSize = Le32(w + 8);
    info.LoopStart = Le32(w + 12);
    info.LoopEnd = Le32(w + 16);
    info.SampleRate = Le16(w + 20);
    info.ModeFlags = w[55];
  }
  int Open() {
    waveNumber = 1;
    rejected = false;
    opened = true;
    if (file.size() < 129) return dos::kDiskRead;
    std::copy_n(file.begin(), 129, info.Header.begin());
    if (!std::equal(kMagic.begin(), kMagic.end(), file.begin())) {
      rejected = true;
      return 0;
    }
    if (file.size() < 335) return dos::kDiskRead;
    std::copy_n(file.begin() + 131, 16, info.InstrumentName.begin());
    TakeWave(239);
    return 0;
  }
  int Next() {
    const uint16_t count = Le16(info.Header.data() + 85);
    opened = false;
    if (count == 1) return 0;
    if (waveNumber == count) {
      offset = patchfile::kFirstWaveDataAt;
      return Open();
    }
    waveNumber = static_cast<int16_t>(waveNumber + 1);
    offset += info.WaveSize + 96;
    const uint32_t at = offset - 96;
    if (static_cast<uint64_t>(at) + 96 > file.size()) return dos::kDiskRead;
    TakeWave(at);
    return 0;
  }
};

void CheckState(const ChainModel& m, const char* op) {
  const PatchInfoRec& got = Patch.PatchInfo;
  const std::string where = std::string(" after ") + op;
  Require(got.Header == m.info.Header, "Header" + where);
  Require(got.InstrumentName == m.info.InstrumentName, "InstrumentName" + where);
  Require(got.WaveName == m.info.WaveName, "WaveName" + where);
  Require(got.WaveSize == m.info.WaveSize, "WaveSize" + where);
  Require(got.LoopStart == m.info.LoopStart, "LoopStart" + where);
  Require(got.LoopEnd == m.info.LoopEnd, "LoopEnd" + where);
  Require(got.SampleRate == m.info.SampleRate, "SampleRate" + where);
  Require(got.ModeFlags == m.info.ModeFlags, "ModeFlags" + where);
  Require(Patch.WaveNumber == m.waveNumber, "WaveNumber" + where);
  Require(Patch.WaveDataOffset == m.offset, "WaveDataOffset" + where);
  Require(Patch.LastOpenRejected == m.rejected, "rejection flag" + where);
}

}  // namespace

int PatchChain(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> file(data, data + size);
  const std::filesystem::path dir = ProcessDir() / "patch_chain";
  std::filesystem::create_directories(dir);
  WriteHostFile(dir / "FUZZ.PAT", file);
  Fresh(Machine(dir), std::vector<int>(256, 27));
  Selector.FileList[0].Name = "FUZZ.PAT";
  Selector.CurrentIndex = 0;
  SelectPatch("FUZZ.PAT");
  Patch.WaveDataOffset = patchfile::kFirstWaveDataAt;

  ChainModel model{file, {}};
  const uint16_t count = size >= 87 ? Le16(data + 85) : 0;
  const int steps = count == 0 ? 40 : std::min<int>(count, 24) + 4;
  for (int step = 0; step <= steps; ++step) {
    const char* op = step == 0 ? "OpenPatch" : "NextWave";
    const int want = step == 0 ? model.Open() : model.Next();
    const int code = dos::RunProgram(step == 0 ? OpenPatch : NextWave);
    Require(code == want, std::string(op) + " ended with " + std::to_string(code) +
                              ", the chain says " + std::to_string(want));
    Require(Patch.SourceFile == dos::kNoHandle, std::string("patch left open after ") + op);
    if (code != 0) {
      Require(ScreenText().find("Runtime error 100") != std::string::npos,
              "no run-time error report");
      return 0;
    }
    CheckState(model, op);
    if (step == 0) {
      Require(dos::RunProgram(ShowPatchDetails) == 0, "the detail screen did not end on ESC");
      CheckState(model, "the detail screen");
    }
    if (model.opened && model.rejected) {
      Require(ScreenText().find(" is not a Gravis Ultrasnd Patch or the version isn't 110") !=
                  std::string::npos,
              "rejection without its screen");
    }
  }
  return 0;
}

}  // namespace fuzz
