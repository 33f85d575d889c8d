// Our SoundFonts against TiMidity++ playing the original patches, over a whole collection:
// pitch difference at the ends and the root of every waveform's key range, and the envelope
// correlation of a held note per patch. Prints each patch, then the worst and the median.
//   instrument_players_bench [PATCH...]   (default: the free collection's melodic patches)
//   instrument_players_bench --pitch WAV HZ FROM TO
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "instrument/players.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  std::vector<std::string> patches(argv + 1, argv + argc);
  // --pitch WAV HZ FROM TO: one measurement, for looking into a single render.
  if (patches.size() == 5 && patches[0] == "--pitch") {
    players::Audio a;
    if (!players::ReadWav(patches[1], a)) return 1;
    std::printf("%.3f\n", players::Fundamental(a, std::stod(patches[2]), std::stod(patches[3]),
                                               std::stod(patches[4])));
    return 0;
  }
  if (patches.empty()) {
    const fs::path dir = "/usr/share/midi/freepats/Tone_000";
    if (!fs::is_directory(dir)) {
      std::printf("skipped: no free patch collection at %s\n", dir.c_str());
      return 0;
    }
    for (const auto& e : fs::directory_iterator(dir))
      if (e.path().extension() == ".pat") patches.push_back(e.path().string());
    std::sort(patches.begin(), patches.end());
  }
  if (!players::Have("timidity") || !players::Have("fluidsynth")) {
    std::printf("skipped: timidity or fluidsynth missing\n");
    return 0;
  }
  const fs::path work =
      fs::temp_directory_path() / ("torvek-players-" + std::to_string(std::random_device{}()));
  std::vector<players::PatchCompare> results(patches.size());
  std::atomic<size_t> next{0};
  std::vector<std::thread> pool;
  const unsigned n = std::max(1u, std::thread::hardware_concurrency());
  for (unsigned t = 0; t < n; ++t)
    pool.emplace_back([&] {
      for (size_t i; (i = next++) < patches.size();)
        results[i] = players::ComparePatch(patches[i], (work / std::to_string(i)).string());
    });
  for (auto& t : pool) t.join();
  fs::remove_all(work);

  std::vector<double> cents, corr;
  size_t unpitched = 0;
  for (size_t i = 0; i < patches.size(); ++i) {
    const auto& r = results[i];
    const std::string name = fs::path(patches[i]).filename().string();
    if (!r.error.empty()) {
      std::printf("%-44s error: %s\n", name.c_str(), r.error.c_str());
      continue;
    }
    double worst = 0;
    size_t pitched = 0;
    for (const auto& nc : r.notes) {
      if (!nc.periodic) {
        ++unpitched;
        continue;
      }
      ++pitched;
      worst = std::max(worst, std::abs(nc.cents));
      cents.push_back(std::abs(nc.cents));
    }
    corr.push_back(r.envelopeCorrelation);
    std::printf(
        "%-44s notes %2zu  worst %6.2f cents  envelope %.3f (key %d)  silence t/f %.2f/%.2f s\n",
        name.c_str(), pitched, worst, r.envelopeCorrelation, r.envelopeKey, r.timiditySilence,
        r.fluidSilence);
    for (const auto& nc : r.notes)
      if (nc.periodic && std::abs(nc.cents) > 3)
        std::printf("  waveform %d key %d: TiMidity++ %.3f Hz, FluidSynth %.3f Hz, %+.2f cents\n",
                    nc.wave, nc.key, nc.timidityHz, nc.fluidHz, nc.cents);
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
  };
  std::sort(cents.begin(), cents.end());
  std::sort(corr.begin(), corr.end());
  std::printf(
      "pitch: %zu notes with a pitch (%zu without one left out), worst %.2f cents, median %.2f "
      "cents, within 3 cents %zu\n",
      cents.size(), unpitched, cents.empty() ? 0 : cents.back(), median(cents),
      static_cast<size_t>(
          std::count_if(cents.begin(), cents.end(), [](double c) { return c <= 3; })));
  std::printf("envelope: %zu patches, median correlation %.3f, worst %.3f\n", corr.size(),
              median(corr), corr.empty() ? 0 : corr.front());
  return 0;
}
