// The XI and ITI of each patch in the trackers' engines against TiMidity++ playing the patch.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <thread>

#include "harness/harness.h"
#include "patchgen.h"
#include "tracker/compare.h"

namespace {

namespace fs = std::filesystem;
constexpr const char* kFreepats = "/usr/share/midi/freepats/Tone_000";

std::vector<trackers::PatchResult> CompareAll(const std::vector<std::string>& patches,
                                              const std::string& dir) {
  std::vector<trackers::PatchResult> results(patches.size());
  std::atomic<size_t> next{0};
  const unsigned n = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < n; ++t)
    pool.emplace_back([&] {
      for (size_t i; (i = next++) < patches.size();)
        results[i] = trackers::ComparePatch(patches[i], dir + "/" + std::to_string(i));
    });
  for (std::thread& t : pool) t.join();
  return results;
}

// Pitch within `cents` on every note that has one, looped notes sounding at 1.5 s, and the
// median envelope correlation, per engine and container.
void Check(const std::vector<trackers::PatchResult>& results) {
  std::map<std::string, std::vector<double>> correlations;
  std::map<std::string, std::string> lowest;
  std::map<std::string, std::pair<int, double>> worst;  // notes, worst cents
  for (const trackers::PatchResult& p : results) {
    ASSERT_EQ(p.error, "") << p.patch;
    for (const trackers::Render& r : p.renders) {
      const std::string who = std::string(Name(r.engine)) + " " + Name(r.container);
      ASSERT_EQ(r.error, "") << p.patch;
      const double limit = r.engine == trackers::Engine::Openmpt ? 7 : 3;
      for (const trackers::NoteResult& n : r.notes) {
        if (n.looped && n.timiditySounds) {
          EXPECT_TRUE(n.trackerSounds)
              << p.patch << " " << who << " key " << n.key << ": silent at 1.5 s";
        }
        if (!n.periodic || n.substituted) continue;
        if (n.nearUnity && r.engine == trackers::Engine::Schism) continue;
        EXPECT_LE(std::abs(n.cents), limit)
            << p.patch << " " << who << " waveform " << n.wave << " key " << n.key << ": "
            << n.timidityHz << " Hz in TiMidity++, " << n.trackerHz << " Hz";
        auto& w = worst[who];
        ++w.first;
        w.second = std::max(w.second, std::abs(n.cents));
      }
      auto& c = correlations[who];
      if (c.empty() || r.envelopeCorrelation < *std::min_element(c.begin(), c.end()))
        lowest[who] = fs::path(p.patch).filename().string();
      c.push_back(r.envelopeCorrelation);
    }
  }
  for (auto& [who, c] : correlations) {
    std::sort(c.begin(), c.end());
    const double median = c[c.size() / 2];
    std::printf(
        "%-16s %4d notes, worst %.2f cents; envelope correlation median %.3f, lowest %.3f "
        "(%s)\n",
        who.c_str(), worst[who].first, worst[who].second, median, c.front(), lowest[who].c_str());
    EXPECT_GE(median, 0.9) << who;
  }
}

TEST(TrackerPlayers, EveryMelodicFreePatchSoundsAsInTiMidity) {
  if (!trackers::HaveEngines()) GTEST_SKIP() << "no timidity, xmp, schismtracker or openmpt123";
  if (!fs::is_directory(kFreepats)) GTEST_SKIP() << "no free patch collection";
#if defined(__SANITIZE_ADDRESS__)
  // The whole collection rendered seven times over takes most of an hour under the sanitizers;
  // the generated patches below take the same code paths there.
  GTEST_SKIP() << "the whole collection is for the plain build";
#endif
  std::vector<std::string> patches;
  for (const auto& e : fs::directory_iterator(kFreepats))
    if (e.path().extension() == ".pat") patches.push_back(e.path().string());
  std::sort(patches.begin(), patches.end());
  // TORVEK_TRACKER_PATCHES=Cello runs only the patches whose path holds the word.
  if (const char* only = std::getenv("TORVEK_TRACKER_PATCHES"))
    patches.erase(
        std::remove_if(patches.begin(), patches.end(),
                       [only](const std::string& p) { return p.find(only) == std::string::npos; }),
        patches.end());
  const fs::path dir = fs::temp_directory_path() / ("torvek-trackers-" + std::to_string(getpid()));
  ASSERT_FALSE(patches.empty());
  Check(CompareAll(patches, dir.string()));
  fs::remove_all(dir);
}

// A sine of `period` frames at 44.1 kHz (unless `rate`), its root its own pitch, `frames` long,
// looped over [start, end) frames.
patchgen::WaveSpec SineWave(uint8_t modes, double period, uint32_t frames, uint32_t start,
                            uint32_t end, uint16_t rate = 44100) {
  patchgen::WaveSpec w;
  w.modes = modes;
  w.sampleRate = rate;
  w.data = patchgen::Sine(frames, frames / period, modes, 0.7);
  const uint32_t width = (modes & 1) ? 2 : 1;
  w.loopStart = start * width;
  w.loopEnd = end * width;
  w.rootFrequency = static_cast<uint32_t>(std::lround(rate / period * 1000));
  w.envelopeRates = std::array<uint8_t, 6>{60, 40, 30, 30, 20, 20};
  w.envOffsets = {250, 200, 180, 100, 50, 0};
  return w;
}

// Every loop kind, envelope case and key split, each a patch of its own.
std::vector<std::pair<std::string, patchgen::PatchSpec>> GeneratedPatches() {
  std::vector<std::pair<std::string, patchgen::PatchSpec>> out;
  auto add = [&out](const std::string& name, std::vector<patchgen::WaveSpec> waves) {
    patchgen::PatchSpec p;
    p.description = name;
    p.instrumentName = name;
    p.waves = std::move(waves);
    out.emplace_back(name, std::move(p));
  };
  add("forward", {SineWave(0x65, 100, 44100, 20000, 21000)});
  {
    // 8-bit unsigned, the loop ten cycles of 100.45 frames: 1004.5 frames, a half-frame end.
    patchgen::WaveSpec w = SineWave(0x66, 100.45, 44100, 20000, 21004);
    w.fractions = 0x80;
    add("fraction-8bit-unsigned", {w});
  }
  // Ping-pong from a crest to a trough: forward and back make one cosine on.
  add("pingpong", {SineWave(0x6D, 100, 44100, 20025, 20475)});
  add("backward", {SineWave(0x75, 100, 44100, 20000, 21000)});
  {
    patchgen::WaveSpec w = SineWave(0x25, 100, 44100, 20000, 21000);  // no envelope bit
    add("loop-until-release", {w});
    w.modes = 0x65;
    w.envelopeRates = std::array<uint8_t, 6>{63, 63, 63, 63, 63, 63};  // taken out as weird
    add("envelope-all-maximum", {w});
  }
  add("one-shot", {SineWave(0x01, 100, 88200, 0, 0)});
  {
    patchgen::WaveSpec w = SineWave(0x65, 100, 44100, 20000, 21000);
    w.envelopeRates = std::array<uint8_t, 6>{63, 0xC8, 63, 30, 63, 63};
    w.envOffsets = {250, 20, 20, 0, 0, 0};
    add("slow-decay", {w});
    w.envelopeRates = std::array<uint8_t, 6>{0xC4, 63, 63, 40, 63, 63};
    w.envOffsets = {240, 240, 240, 0, 0, 0};
    add("slow-attack", {w});
  }
  {
    patchgen::WaveSpec w = SineWave(0x65, 100, 44100, 20000, 21000);
    w.vibrato = {20, 200, 30};  // about 5 Hz
    w.tremolo = {0, 40, 60};
    add("vibrato-tremolo", {w});
  }
  // Recorded at 48 kHz, its root off the semitones.
  add("rate-48k", {SineWave(0x65, 107.87, 48000, 20000, 21079, 48000)});
  {
    // Three waveforms: a gap (keys 46-49 go to the nearest root) and an overlap (70-73).
    auto hz = [](int key) { return static_cast<uint32_t>(440000 * std::exp2((key - 69) / 12.0)); };
    patchgen::WaveSpec lo = SineWave(0x65, 336, 44100, 20160, 23520);  // 131.25 Hz
    lo.lowFrequency = hz(24) - 100;
    lo.highFrequency = hz(45) + 100;
    patchgen::WaveSpec mid = SineWave(0x65, 100, 44100, 20000, 21000);
    mid.lowFrequency = hz(50) - 100;
    mid.highFrequency = hz(73) + 100;
    patchgen::WaveSpec hi = SineWave(0x44, 50, 44100, 20000, 21000);  // 8-bit, 882 Hz
    hi.lowFrequency = hz(70) - 100;
    hi.highFrequency = hz(100) + 100;
    add("key-split", {lo, mid, hi});
  }
  return out;
}

TEST(TrackerPlayers, GeneratedPatchesOfEveryLoopEnvelopeAndSplitSoundAsInTiMidity) {
  if (!trackers::HaveEngines()) GTEST_SKIP() << "no timidity, xmp, schismtracker or openmpt123";
  harness::TempTree tree;
  std::vector<std::string> patches;
  for (const auto& [name, spec] : GeneratedPatches()) {
    tree.File(name + ".pat", patchgen::Build(spec));
    patches.push_back((tree.root() / (name + ".pat")).string());
  }
  Check(CompareAll(patches, (tree.root() / "work").string()));
}

}  // namespace
