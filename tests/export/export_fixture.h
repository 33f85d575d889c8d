// A fresh program state over a temporary tree for the sample writers: C: is the tree's root,
// the program stands in C:\, and the three save directories are C:\RAW, C:\ST3 and C:\WAV.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "common/current_patch.h"
#include "console/headless.h"
#include "dos/dos.h"
#include "export/export.h"
#include "harness/harness.h"
#include "patch/patch.h"
#include "patchgen.h"
#include "selector/filelist.h"
#include "settings/savedirs.h"
#include "shell/shell.h"

namespace exporttest {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

inline Bytes ReadHost(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class ExportFixture : public ::testing::Test {
 protected:
  harness::TempTree tree;
  crt::HeadlessBackend* backend = nullptr;
  std::vector<crt::ScreenState> atKey;  // the screen before each key read
  std::function<void(size_t)> onKey;    // run at each key read, given its number from 1

  void SetUp() override {
    backend =
        &harness::Fresh(harness::MachineOver(tree.root()), {}, [this](const crt::ScreenState& s) {
          atKey.push_back(s);
          if (onKey) onKey(atKey.size());
        });
    for (const char* d : {"RAW", "ST3", "WAV", "WAV/SUB"}) tree.Dir(d);
    Settings.SaveDirs = {"C:\\RAW", "C:\\ST3", "C:\\WAV"};
  }
  void TearDown() override { crt::Done(); }

  // Writes the patch as `hostName` in the tree's root, lists it at `index` under `dosName`
  // and makes waveform `wave` (1-based) current, as the patch reader leaves it.
  void Load(const std::string& dosName, const patchgen::PatchSpec& spec, int wave = 1,
            int index = 0, const std::string& hostName = "") {
    tree.File(hostName.empty() ? dosName : hostName, patchgen::Build(spec));
    Selector.FileList[static_cast<size_t>(index)].Name = dosName;
    if (Selector.LastIndex < index) Selector.LastIndex = static_cast<int16_t>(index);
    Selector.CurrentIndex = static_cast<int16_t>(index);
    SelectPatch(dosName);
    MakeCurrent(spec, wave);
  }
  static void MakeCurrent(const patchgen::PatchSpec& spec, int wave) {
    uint32_t offset = patchfile::kFirstWaveDataAt;
    for (int k = 0; k + 1 < wave; ++k)
      offset += static_cast<uint32_t>(spec.waves[static_cast<size_t>(k)].data.size()) + 96;
    const patchgen::WaveSpec& w = spec.waves.at(static_cast<size_t>(wave - 1));
    PatchInfoRec& info = Patch.PatchInfo;
    const Bytes file = patchgen::Build(spec);
    std::copy_n(file.begin(), 129, info.Header.begin());
    info.WaveSize = w.sizeField.value_or(static_cast<uint32_t>(w.data.size()));
    info.LoopStart = w.loopStart;
    info.LoopEnd = w.loopEnd;
    info.SampleRate = w.sampleRate;
    info.ModeFlags = w.modes;
    Patch.WaveNumber = static_cast<int16_t>(wave);
    Patch.WaveDataOffset = offset;
  }

  int Run(const std::function<void()>& body) { return dos::RunProgram(body); }

  fs::path Host(const std::string& rel) const { return tree.root() / rel; }
  Bytes Out(const std::string& rel) const { return ReadHost(Host(rel)); }
  bool Exists(const std::string& rel) const { return fs::exists(Host(rel)); }
};

inline patchgen::PatchSpec OneWave(Bytes data, uint8_t modes, uint16_t rate = 22050,
                                   uint32_t loopStart = 0, uint32_t loopEnd = 0) {
  patchgen::PatchSpec spec;
  spec.description = "test";
  patchgen::WaveSpec w;
  w.data = std::move(data);
  w.modes = modes;
  w.sampleRate = rate;
  w.loopStart = loopStart;
  w.loopEnd = loopEnd;
  spec.waves.push_back(std::move(w));
  return spec;
}

}  // namespace exporttest
