// The XI and ITI of each patch in the trackers' engines against TiMidity++ playing the patch.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <atomic>
#include <map>
#include <unistd.h>
#include <thread>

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
  std::map<std::string, std::pair<int, double>> worst;  // notes, worst cents
  for (const trackers::PatchResult& p : results) {
    ASSERT_EQ(p.error, "") << p.patch;
    for (const trackers::Render& r : p.renders) {
      const std::string who = std::string(Name(r.engine)) + " " + Name(r.container);
      ASSERT_EQ(r.error, "") << p.patch;
      const double limit = r.engine == trackers::Engine::Openmpt ? 7 : 3;
      for (const trackers::NoteResult& n : r.notes) {
        if (n.looped && n.timiditySounds) {
          EXPECT_TRUE(n.trackerSounds) << p.patch << " " << who << " key " << n.key
                                       << ": silent at 1.5 s";
        }
        if (!n.periodic || n.substituted) continue;
        EXPECT_LE(std::abs(n.cents), limit)
            << p.patch << " " << who << " waveform " << n.wave << " key " << n.key << ": "
            << n.timidityHz << " Hz in TiMidity++, " << n.trackerHz << " Hz";
        auto& w = worst[who];
        ++w.first;
        w.second = std::max(w.second, std::abs(n.cents));
      }
      correlations[who].push_back(r.envelopeCorrelation);
    }
  }
  for (auto& [who, c] : correlations) {
    std::sort(c.begin(), c.end());
    const double median = c[c.size() / 2];
    std::printf("%-16s %4d notes, worst %.2f cents; envelope correlation median %.3f, lowest %.3f\n",
                who.c_str(), worst[who].first, worst[who].second, median, c.front());
    EXPECT_GE(median, 0.9) << who;
  }
}

TEST(TrackerPlayers, EveryMelodicFreePatchSoundsAsInTiMidity) {
  if (!trackers::HaveEngines()) GTEST_SKIP() << "no timidity, xmp, schismtracker or openmpt123";
  if (!fs::is_directory(kFreepats)) GTEST_SKIP() << "no free patch collection";
  std::vector<std::string> patches;
  for (const auto& e : fs::directory_iterator(kFreepats))
    if (e.path().extension() == ".pat") patches.push_back(e.path().string());
  std::sort(patches.begin(), patches.end());
  if (const char* only = std::getenv("TORVEK_TRACKER_PATCHES"))
    patches.erase(std::remove_if(patches.begin(), patches.end(),
                                 [only](const std::string& p) {
                                   return p.find(only) == std::string::npos;
                                 }),
                  patches.end());
  const fs::path dir = fs::temp_directory_path() / ("torvek-trackers-" + std::to_string(getpid()));
  ASSERT_FALSE(patches.empty());
  Check(CompareAll(patches, dir.string()));
  if (!std::getenv("TORVEK_KEEP")) fs::remove_all(dir);
}

}  // namespace
