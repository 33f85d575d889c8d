// The conversion keys through the whole program: the selector, the detail screen and the batch
// rip, with scripted keys over a temporary tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "harness/harness.h"
#include "patchgen.h"

namespace {

using harness::Keys;
using harness::Program;
namespace key = harness::key;
using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

patchgen::WaveSpec Wave(uint32_t bytes, uint8_t modes, uint32_t seed) {
  patchgen::WaveSpec w;
  w.data = patchgen::Noise(bytes, seed);
  w.modes = modes;
  return w;
}

std::vector<std::string> Files(const fs::path& dir) {
  std::vector<std::string> names;
  if (!fs::is_directory(dir)) return names;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.is_regular_file()) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

Bytes ReadHost(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The program starts in C:\SET, which lists "..", then the patches in name order; the three
// save directories are C:\OUT\RAW, C:\OUT\ST3 and C:\OUT\WAV.
class WholeProgram : public ::testing::Test {
 protected:
  Program p;
  void SetUp() override {
    for (const char* d : {"OUT/RAW", "OUT/ST3", "OUT/WAV"}) p.tree.Dir(d);
    Bytes image{'M', 'Z'};
    image.resize(1024, 0);
    const Bytes rec = harness::SettingsRecord("C:\\OUT\\RAW", "C:\\OUT\\ST3", "C:\\OUT\\WAV");
    image.insert(image.end(), rec.begin(), rec.end());
    p.tree.File("BIN/TORVEK.EXE", image);
    p.StartIn("SET");
  }
  void Add(const std::string& name, std::vector<patchgen::WaveSpec> waves) {
    patchgen::PatchSpec spec;
    spec.description = name;
    spec.waves = std::move(waves);
    p.tree.File("SET/" + name, patchgen::Build(spec));
  }
  fs::path Out(const std::string& kind) const { return p.tree.root() / "OUT" / kind; }
};

TEST_F(WholeProgram, DetailKeysConvertTheShownWaveformOnce) {
  Add("MIXED.PAT", {Wave(300, 0, 1), Wave(400, 1, 2), Wave(500, 0, 3)});
  // ENTER opens MIXED.PAT (entry 1); "n" shows waveform 2 (16-bit); "s" converts it alone and
  // shows waveform 3; "r" converts waveform 3 and wraps; "W" converts waveform 1.
  harness::RunResult r = p.Run(Keys{key::Down, key::Enter, "n", "s", "r", "W", key::Esc, key::Esc});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_FALSE(r.scriptEnded);
  EXPECT_EQ(Files(Out("ST3")), (std::vector<std::string>{"MIXED1.SMP"}));
  EXPECT_EQ(fs::file_size(Out("ST3") / "MIXED1.SMP"), 112u + 200);
  EXPECT_EQ(Files(Out("RAW")), (std::vector<std::string>{"MIXED2.SMP"}));
  EXPECT_EQ(fs::file_size(Out("RAW") / "MIXED2.SMP"), 500u);
  EXPECT_EQ(Files(Out("WAV")), (std::vector<std::string>{"MIXED0.WAV"}));
  // The screen before the last ESC shows waveform 2: W stepped on from waveform 1.
  ASSERT_GE(r.atKey.size(), 2u);
  EXPECT_NE(harness::Dump(r.atKey[r.atKey.size() - 2]).find("(Wave-Form 2 of 3)"),
            std::string::npos)
      << harness::Dump(r.atKey[r.atKey.size() - 2]);
}

TEST_F(WholeProgram, ConvertingAOneWavePatchReturnsToTheSelector) {
  Add("ONE.PAT", {Wave(1000, 1, 1)});
  harness::RunResult r = p.Run(Keys{key::Down, key::Enter, "r", key::Esc});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_FALSE(r.scriptEnded) << "the second ESC was not needed";
  EXPECT_EQ(ReadHost(Out("RAW") / "ONE0.SMP").size(), 500u);
}

TEST_F(WholeProgram, InsertAndDeleteKeysConvertLikeRAndS) {
  // The detail screen takes the 0 of a cursor key as a key of its own: Insert's scan code is
  // "R", Delete's "S".
  Add("KEYS.PAT", {Wave(100, 0, 1), Wave(100, 0, 2)});
  harness::RunResult r = p.Run(Keys{key::Down, key::Enter, key::Ins, key::Del, key::Esc, key::Esc});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(Files(Out("RAW")), (std::vector<std::string>{"KEYS0.SMP"}));
  EXPECT_EQ(Files(Out("ST3")), (std::vector<std::string>{"KEYS1.SMP"}));
}

TEST_F(WholeProgram, BatchRipOfTaggedPatches) {
  Add("ALPHA.PAT", {Wave(1000, 1, 1), Wave(999, 0, 2)});
  Add("BETA.PAT", {Wave(500, 0, 3)});
  Add("GAMMA.PAT", {Wave(700, 0, 4)});
  // Entries: 0 "..", 1 ALPHA, 2 BETA, 3 GAMMA. Tag ALPHA and GAMMA, then "t" and "w".
  harness::RunResult r =
      p.Run(Keys{key::Down, key::Space, key::Down, key::Space, "t", "w", key::Esc});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_FALSE(r.scriptEnded);
  EXPECT_EQ(Files(Out("WAV")),
            (std::vector<std::string>{"ALPHA0.WAV", "ALPHA1.WAV", "GAMMA0.WAV"}));
  const Bytes a0 = ReadHost(Out("WAV") / "ALPHA0.WAV");
  const Bytes a1 = ReadHost(Out("WAV") / "ALPHA1.WAV");
  EXPECT_EQ(a0[34], 16);
  EXPECT_EQ(a1[34], 8);
  EXPECT_EQ(a1.size(), 44u + 1000);
  // The tags are gone from the repainted list.
  const std::string screen = harness::Dump(r.atKey.back());
  EXPECT_EQ(screen.find('\xFE'), std::string::npos) << screen;
}

TEST_F(WholeProgram, BatchRipToRawChoosesEachWaveformsWriter) {
  Add("MIX.PAT", {Wave(1000, 1, 1), Wave(1000, 0, 2)});
  harness::RunResult r = p.Run(Keys{key::Down, key::Space, "T", "r", key::Esc});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(ReadHost(Out("RAW") / "MIX0.SMP").size(), 500u);
  EXPECT_EQ(ReadHost(Out("RAW") / "MIX1.SMP"), Wave(1000, 0, 2).data);
}

TEST_F(WholeProgram, DemoPatchesConvertWithTheirLongNames) {
  for (const auto& [name, spec] : patchgen::DemoPatches())
    p.tree.File("SET/" + name, patchgen::Build(spec));
  // Tag every patch (entries 1 to 7), then rip them all to WAV.
  Keys keys{key::Down};
  keys.Repeat(key::Space, 7).Then({"t", "w", key::Esc});
  harness::RunResult r = p.Run(keys);
  EXPECT_EQ(r.exitCode, 0);
  size_t waves = 0;
  for (const auto& [name, spec] : patchgen::DemoPatches()) waves += spec.waves.size();
  const std::vector<std::string> files = Files(Out("WAV"));
  EXPECT_EQ(files.size(), waves);
  // "Acoustic Grand Piano.pat" is listed under its alias; its outputs carry the alias's base.
  EXPECT_TRUE(std::binary_search(files.begin(), files.end(), "ACOUS~10.WAV")) << files.size();
}

// A cut download among good patches: each waveform that lies (partly) past the end of its file is
// reported in a light red message row and waits for a key; nothing is written for it and the
// batch goes on, with the next waveform where its header can still be found.
TEST_F(WholeProgram, BatchRipGoesOnPastWaveformsOutsideTheirFile) {
  patchgen::PatchSpec cut;
  cut.waves = {Wave(1000, 0, 1), Wave(2000, 0, 2)};
  Bytes bytes = patchgen::Build(cut);
  bytes.resize(bytes.size() - 500);  // waveform 2's data cut short
  p.tree.File("SET/ALPHA.PAT", bytes);
  Add("BETA.PAT", {Wave(500, 0, 3)});
  patchgen::PatchSpec more;
  more.waves = {Wave(300, 0, 4), Wave(300, 0, 5)};
  more.waveCountField = 3;  // waveform 3's header would lie past the end
  p.tree.File("SET/GAMMA.PAT", patchgen::Build(more));
  harness::RunResult r =
      p.Run(Keys{key::Down, key::Space, key::Space, key::Space, "t", "w", "x", "x", key::Esc});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_FALSE(r.scriptEnded);
  EXPECT_EQ(Files(Out("WAV")),
            (std::vector<std::string>{"ALPHA0.WAV", "BETA0.WAV", "GAMMA0.WAV", "GAMMA1.WAV"}));
  ASSERT_GE(r.atKey.size(), 8u);
  const crt::ScreenState& first = r.atKey[r.atKey.size() - 3];
  const crt::ScreenState& second = r.atKey[r.atKey.size() - 2];
  EXPECT_NE(harness::RowText(first, 5).find("ALPHA.PAT Wave-Form 2 lies past the end of the file"),
            std::string::npos)
      << harness::Dump(first);
  EXPECT_EQ(harness::FgAt(first, 1, 5), 12);
  EXPECT_NE(harness::RowText(second, 5).find("GAMMA.PAT Wave-Form 3 lies past the end of the file"),
            std::string::npos)
      << harness::Dump(second);
}

// On the detail screen the waveform's fields still show; R, S, W and P report it and write or
// play nothing, and the screen stays on it.
TEST_F(WholeProgram, DetailScreenReportsAWaveformOutsideItsFile) {
  patchgen::PatchSpec spec;
  spec.waves = {Wave(1000, 0, 1)};
  spec.waves[0].sizeField = 0xFFFFFFFF;
  p.tree.File("SET/HUGE.PAT", patchgen::Build(spec));
  harness::RunResult r =
      p.Run(Keys{key::Down, key::Enter, "w", "x", "r", "x", "p", "x", key::Esc, key::Esc});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_FALSE(r.scriptEnded);
  EXPECT_TRUE(Files(Out("WAV")).empty());
  EXPECT_TRUE(Files(Out("RAW")).empty());
  ASSERT_EQ(r.atKey.size(), 11u);  // Down is two codes
  for (size_t k : {4u, 6u, 8u}) {
    EXPECT_NE(harness::RowText(r.atKey[k], 4).find("HUGE.PAT Wave-Form 1 lies past the end"),
              std::string::npos)
        << k << harness::Dump(r.atKey[k]);
    EXPECT_EQ(harness::FgAt(r.atKey[k], 1, 4), 12);
  }
  const std::string details = harness::Dump(r.atKey[9]);
  EXPECT_NE(details.find("Wave-Form Size in Bytes             : -1"), std::string::npos) << details;
}

TEST_F(WholeProgram, StartsInTheDirectoryGiven) {
  p.tree.Dir("SET/Long Folder Name");
  for (const std::string& arg :
       {std::string("Long Folder Name"), (p.tree.root() / "SET/Long Folder Name").string()}) {
    harness::RunResult r = p.Run({arg}, Keys{key::Esc});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(harness::Dump(r.atKey.at(0)).find("Current Dir: C:\\SET\\LONGF~1"), std::string::npos)
        << harness::Dump(r.atKey.at(0));
    EXPECT_EQ(r.StartDirAfter, "C:\\SET");
  }
}

}  // namespace
