// The free collection through the round trip, by the real binary: every melodic patch made a
// SoundFont (convert --to sf2) and that SoundFont made a patch again (convert --to pat);
// TiMidity++ playing the original against TiMidity++ playing the patch come back, each patch
// at three notes held 2 s: every note within half a cent and its loudness envelope correlated
// 0.98 or better.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "cli/cli_support.h"
#include "instrument/players.h"

namespace {

namespace fs = std::filesystem;
constexpr const char* kTones = "/usr/share/midi/freepats/Tone_000";
constexpr double kSlot = 3.2, kLead = 0.5, kHold = 2.0, kSpan = 3.0;
constexpr int kChunks = 8;

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The collection converted both ways once, with the two configs that play it: program N the
// original NNN_Name.pat, or the patch its SoundFont made.
class RoundTripPlayers : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!players::Have("timidity") || !fs::is_directory(kTones)) return;
    dir_ = fs::temp_directory_path() / ("torvek-roundtrip-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    const clitest::Result sf2 = clitest::Torvek(
        {"convert", "--to", "sf2", "-q", "-o", (dir_ / "sf2").string(), kTones}, dir_, dir_);
    if (sf2.code != 0) {
      made_ = "convert --to sf2: " + sf2.err;
      return;
    }
    const clitest::Result pat = clitest::Torvek(
        {"convert", "--to", "pat", "-q", "-o", (dir_ / "pat").string(), (dir_ / "sf2").string()},
        dir_, dir_);
    if (pat.code != 0) {
      made_ = "convert --to pat: " + pat.err;
      return;
    }
    std::ofstream original(dir_ / "original.cfg"), back(dir_ / "back.cfg");
    original << "dir " << kTones << "\nbank 0\n";
    back << "dir " << (dir_ / "pat").string() << "\nbank 0\n";
    for (const auto& e : fs::directory_iterator(kTones)) {
      const std::string name = e.path().filename().string();
      if (e.path().extension() != ".pat") continue;
      const int program = std::stoi(name.substr(0, 3));
      // Its SoundFont's one preset is named after the patch (cut to the 20 bytes of the
      // field): 000-000-NNN_...pat.
      fs::path made;
      for (const auto& m : fs::directory_iterator(dir_ / "pat"))
        if (m.path().filename().string().rfind("000-000-" + name.substr(0, 4), 0) == 0)
          made = m.path();
      if (made.empty()) {
        made_ = "no patch came back for " + name;
        return;
      }
      original << program << " " << name << "\n";
      back << program << " " << made.filename().string() << "\n";
      programs_.push_back(program);
    }
    std::sort(programs_.begin(), programs_.end());
    original.close();
    back.close();
    if (!original || !back) made_ = "the configs could not be written";
  }
  static void TearDownTestSuite() {
    if (!dir_.empty()) fs::remove_all(dir_);
  }
  void SetUp() override {
    if (!players::Have("timidity")) GTEST_SKIP() << "no timidity";
    if (!fs::is_directory(kTones)) GTEST_SKIP() << "no free collection";
    ASSERT_EQ(made_, "");
  }
  // Every note within half a cent and its loudness envelope correlated 0.98 or better, both
  // patches played by TiMidity++ with its resample cache or without.
  static void Compare(bool cache);

  static inline fs::path dir_;
  static inline std::string made_;
  static inline std::vector<int> programs_;
};

void RoundTripPlayers::Compare(bool cache) {
  struct Note {
    players::TimedNote n;
    bool sounds = false, pitched = false;
    double cents = 0, correlation = 0;
  };
  std::vector<Note> notes;
  for (int p : programs_)
    for (int key : {48, 60, 72}) {
      Note n;
      n.n.program = p;
      n.n.key = key;
      notes.push_back(n);
    }
  const size_t per = (notes.size() + kChunks - 1) / kChunks;
  const std::string tag = cache ? "cached" : "live";
  std::vector<std::thread> threads;
  std::vector<int> ok(kChunks * 2, 0);
  for (int c = 0; c < kChunks; ++c) {
    const std::vector<players::TimedNote> chunk = players::Slotted(
        notes, c * per, std::min(notes.size(), (c + 1) * per), kLead, kSlot, kHold, kSpan);
    const std::string base = (dir_ / (tag + std::to_string(c))).string();
    players::WriteNotesMidi(base + ".mid", chunk);
    threads.emplace_back([&, base, c] {
      ok[c * 2] = players::RenderTimidityConfig((dir_ / "original.cfg").string(), base + ".mid",
                                                base + "-o.wav", false, cache);
      ok[c * 2 + 1] = players::RenderTimidityConfig((dir_ / "back.cfg").string(), base + ".mid",
                                                    base + "-b.wav", false, cache);
    });
  }
  for (std::thread& t : threads) t.join();
  threads.clear();
  for (int v : ok) ASSERT_TRUE(v);
  for (int c = 0; c < kChunks; ++c) {
    threads.emplace_back([&, c] {
      const std::string base = (dir_ / (tag + std::to_string(c))).string();
      players::Audio o, b;
      if (!players::ReadWav(base + "-o.wav", o) || !players::ReadWav(base + "-b.wav", b)) return;
      for (size_t i = c * per; i < std::min(notes.size(), (c + 1) * per); ++i) {
        Note& n = notes[i];
        const double s = kLead + static_cast<double>(i - c * per) * kSlot;
        const std::vector<double> oe = players::DbEnvelope(o, s, s + kSpan, 0.01, -60);
        const std::vector<double> be = players::DbEnvelope(b, s, s + kSpan, 0.01, -60);
        n.sounds = !oe.empty() && *std::max_element(oe.begin(), oe.end()) > -60;
        if (!n.sounds) continue;
        n.correlation = players::Correlation(oe, be);
        // The playback rate of one against the other, by the shift that lines up their
        // spectra's partials (as for the SoundFont's set).
        const players::Shift shift = players::SpectralShift(o, b, s + 0.01, s + 1.01);
        n.pitched = shift.found;
        n.cents = shift.cents;
      }
    });
  }
  for (std::thread& t : threads) t.join();

  std::vector<double> cents, correlations;
  for (const Note& n : notes) {
    if (!n.sounds) continue;
    const std::string which =
        tag + ": program " + std::to_string(n.n.program) + " key " + std::to_string(n.n.key);
    correlations.push_back(n.correlation);
    EXPECT_GE(n.correlation, 0.98) << which;
    if (n.pitched) {
      cents.push_back(std::abs(n.cents));
      EXPECT_LE(std::abs(n.cents), 0.5) << which;
    } else {
      std::printf("  %s: no partials that the two renders share\n", which.c_str());
    }
  }
  const auto over = std::count_if(cents.begin(), cents.end(), [](double c) { return c > 0.3; });
  std::printf(
      "%s: %zu notes of %zu patches: pitch of %zu: median %.3f cents, worst %.3f, %td over 0.3; "
      "envelope correlation median %.4f, worst %.4f\n",
      tag.c_str(), correlations.size(), programs_.size(), cents.size(), Median(cents),
      cents.empty() ? 0 : *std::max_element(cents.begin(), cents.end()), over, Median(correlations),
      correlations.empty() ? 0 : *std::min_element(correlations.begin(), correlations.end()));
  // Every note but a few noises is measured.
  EXPECT_GE(cents.size() * 100, correlations.size() * 97);
  EXPECT_LE(Median(cents), 0.5);
  EXPECT_GE(Median(correlations), 0.98);
}

// As TiMidity++ plays by default: a held looped note from its copy resampled ahead.
TEST_F(RoundTripPlayers, TheFreeCollectionComesBackThroughSoundFontsAsTiMidityPlaysIt) {
  Compare(true);
}

// Every note resampled as it plays.
TEST_F(RoundTripPlayers, TheFreeCollectionComesBackAsTiMidityPlaysItWithoutItsCache) {
  Compare(false);
}

}  // namespace
