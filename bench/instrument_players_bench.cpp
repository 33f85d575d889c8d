// Our SoundFonts against TiMidity++ playing the original patches, over a whole collection:
// pitch difference at the ends and the root of every waveform's key range, and the envelope
// correlation of a held note per patch. Prints each patch, then the worst and the median.
//   instrument_players_bench [PATCH...]   (default: the free collection's melodic patches)
//   instrument_players_bench --features   (the generated set of every feature class, and a bank
//                                          of it: pitch, loops, pan, release, bank options)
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
#include "patchgen.h"

namespace fs = std::filesystem;

// The patches are compared in parallel into result slots, and everything is printed afterwards
// from one thread, so the report keeps the order of the patch list. A missing player or collection
// ends with 0 as a skip. Failed setup or a failed bank comparison ends with 1, while a patch's own
// error is only printed.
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
  // The switch counts only as the sole argument; beside other arguments it is taken as a patch
  // path.
  const bool features = patches.size() == 1 && patches[0] == "--features";
  const fs::path work =
      fs::temp_directory_path() / ("torvek-players-" + std::to_string(std::random_device{}()));
  if (features) {
    // Drops the switch itself, so that the list holds nothing but patch paths.
    patches.clear();
    fs::create_directories(work / "set");
    for (const auto& [name, spec] : patchgen::FeaturePatches()) {
      const std::string path = (work / "set" / name).string();
      if (!patchgen::WriteFile(path, patchgen::Build(spec))) return 1;
      // These two are written to the set, where the bank config's dir line reaches, but are not
      // compared one by one.
      if (name != "kick.pat" && name != "tom.pat") patches.push_back(path);
    }
    const std::string cfg = "dir " + (work / "set").string() + "\n" + patchgen::FeatureBankConfig();
    FILE* f = std::fopen((work / "set" / "features.cfg").c_str(), "w");
    // The result of fclose matters because buffered text may reach the file only then.
    if (f == nullptr || std::fputs(cfg.c_str(), f) < 0 || std::fclose(f) != 0) return 1;
  }
  if (patches.empty()) {
    const fs::path dir = "/usr/share/midi/freepats/Tone_000";
    if (!fs::is_directory(dir)) {
      std::printf("skipped: no free patch collection at %s\n", dir.c_str());
      return 0;
    }
    for (const auto& e : fs::directory_iterator(dir))
      if (e.path().extension() == ".pat") patches.push_back(e.path().string());
    // Directory iteration has no defined order; sorting keeps reports of two runs comparable.
    std::sort(patches.begin(), patches.end());
  }
  if (!players::Have("timidity") || !players::Have("fluidsynth")) {
    std::printf("skipped: timidity or fluidsynth missing\n");
    return 0;
  }
  // Sized before the threads start and not resized after, so each thread can write its own
  // elements without a lock.
  std::vector<players::PatchCompare> results(patches.size());
  std::atomic<size_t> next{0};
  std::vector<std::thread> pool;
  // hardware_concurrency may return 0 when the count is unknown, and at least one thread must run.
  const unsigned n = std::max(1u, std::thread::hardware_concurrency());
  for (unsigned t = 0; t < n; ++t)
    pool.emplace_back([&] {
      // The atomic increment hands out each index once; a thread stops when it draws one past the
      // end. The index also names the work directory, so patches with the same file name stay
      // apart.
      for (size_t i; (i = next++) < patches.size();)
        results[i] = players::ComparePatch(patches[i], (work / std::to_string(i)).string());
    });
  for (auto& t : pool) t.join();
  players::BankCompare bank;
  if (features)
    bank = players::CompareBank((work / "set" / "features.cfg").string(), (work / "bank").string());
  // Must follow the joins and the bank comparison, which work below this directory; the report
  // needs only the results in memory.
  fs::remove_all(work);

  std::vector<double> cents, corr;
  size_t unpitched = 0, panned = 0, released = 0, silent = 0, quick = 0, quickBoth = 0;
  constexpr double kQuickEnd = 0.05;
  double worstPan = 0, worstRelease = 0;
  for (size_t i = 0; i < patches.size(); ++i) {
    const auto& r = results[i];
    const std::string name = fs::path(patches[i]).filename().string();
    // A failed patch enters none of the totals below.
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
      // Magnitudes are collected so that flat and sharp notes cannot cancel out; the sign survives
      // in the detail lines.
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
    for (const auto& nc : r.notes) {
      const double t = nc.timidityPanDb, fl = nc.fluidPanDb;
      // Only TiMidity++'s balance decides whether a note counts. With +6 dB there and +4 dB in
      // FluidSynth the difference of 2 dB is counted and printed; at +40 dB the note is left out.
      if (std::abs(t) < 30) {
        ++panned;
        worstPan = std::max(worstPan, std::abs(t - fl));
        if (std::abs(t - fl) > 1.5)
          std::printf("  waveform %d key %d: pan L/R TiMidity++ %+.2f dB, FluidSynth %+.2f dB\n",
                      nc.wave, nc.key, t, fl);
      }
    }
    if (r.looped && r.timidityRelease40 > 0) {
      // A voice that ends within 50 ms (a loop without an envelope, ended within its pass) ends
      // at a point of its loop that the note's length decides: not a time to compare.
      if (r.timidityRelease40 < kQuickEnd) {
        ++quick;
        if (r.fluidRelease40 > 0 && r.fluidRelease40 < kQuickEnd) ++quickBoth;
      } else {
        // 0.25 s against 0.20 s gives 1.25, or 25 % off. A FluidSynth time that is not positive
        // gives ratio 0 and so counts as 100 % off.
        const double ratio = r.fluidRelease40 > 0 ? r.fluidRelease40 / r.timidityRelease40 : 0;
        ++released;
        worstRelease = std::max(worstRelease, std::abs(ratio - 1));
      }
      std::printf("  release to -20/-40 dB: TiMidity++ %.3f/%.3f s, FluidSynth %.3f/%.3f s\n",
                  r.timidityRelease20, r.timidityRelease40, r.fluidRelease20, r.fluidRelease40);
    }
    // Silence of 50 ms in either player is enough, and a patch adds at most one.
    if (r.looped && (r.fluidSilence >= 0.05 || r.timiditySilence >= 0.05)) ++silent;
  }
  // Takes a copy, so the caller's order is untouched. An even count yields the upper middle value:
  // 1, 2, 3, 4 gives 3.
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
  };
  // After sorting, the worst pitch error is the last element, but the worst correlation is the
  // first, being the lowest.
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
  std::printf("loops: %zu held notes fall silent\n", silent);
  std::printf("pan: %zu notes under 30 dB apart in TiMidity++, worst difference %.2f dB\n", panned,
              worstPan);
  std::printf(
      "release to -40 dB: %zu patches, worst %.0f %% off TiMidity++; %zu end within 50 ms in "
      "TiMidity++, %zu of them in FluidSynth too\n",
      released, 100 * worstRelease, quick, quickBoth);
  if (features) {
    if (!bank.error.empty()) {
      std::printf("bank: error: %s\n", bank.error.c_str());
      return 1;
    }
    double reference = 0, referenceF = 0, worstBank = 0;
    // Each player's levels are taken relative to its own program 0 note, which removes their
    // difference in overall loudness: -14 dB against a reference of -20 dB prints as +6. If
    // several notes match, the last one sets both references; with none they stay 0.
    for (const auto& b : bank.notes)
      if (!b.drum && b.program == 0) reference = b.timidityDb, referenceF = b.fluidDb;
    for (const auto& b : bank.notes) {
      std::printf(
          "bank %s %3d key %3d: %+6.2f cents%s, pan L/R %+6.2f/%+6.2f dB, level %+6.2f/%+6.2f dB\n",
          b.drum ? "drum   " : "program", b.program, b.key, b.cents,
          b.periodic ? "" : " (no pitch)", b.timidityPanDb, b.fluidPanDb, b.timidityDb - reference,
          b.fluidDb - referenceF);
      if (b.periodic) worstBank = std::max(worstBank, std::abs(b.cents));
    }
    std::printf("bank: %zu notes, worst %.2f cents\n", bank.notes.size(), worstBank);
  }
  return 0;
}
