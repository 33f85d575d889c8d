// A whole SoundFont made into a patch set by the real binary, played by the
// real players: TiMidity++ playing the set against FluidSynth playing the
// SoundFont, every General MIDI program at three notes and every key of the
// standard kit, each note held 2 s, in pitch, loudness envelope and loops;
// WildMidi playing the same set. The notes
// are rendered in a few long files side by side, one slot of 3.2 s per note
// (All Sound Off ends each), so each player loads the set only a few times.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "authoring/patch_set.h"
#include "authoring/source.h"
#include "cli/cli_support.h"
#include "instrument/players.h"

namespace {

namespace fs = std::filesystem;
constexpr const char* kFluid = "/usr/share/sounds/sf2/FluidR3_GM.sf2";
constexpr double kSlot = 3.2, kLead = 0.5, kHold = 2.0, kSpan = 3.0;
constexpr int kChunks = 8;
// Below this normalised autocorrelation a vibrato's render has no pitch to track.
constexpr double kPeriodic = 0.6;
// A render with no 10 ms window above this is silent (-60 dB below full scale).
constexpr double kSilentDb = -60;

// The bytes of the SoundFont's sample data: the body of its smpl chunk.
uint64_t SampleDataBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto u32 = [&b](size_t p) {
    return b[p] | b[p + 1] << 8 | b[p + 2] << 16 | static_cast<uint32_t>(b[p + 3]) << 24;
  };
  for (size_t p = 12; p + 8 <= b.size();) {
    const std::string id(b.begin() + static_cast<std::ptrdiff_t>(p),
                         b.begin() + static_cast<std::ptrdiff_t>(p + 4));
    if (id == "LIST") {
      p += 12;  // into the list
      continue;
    }
    if (id == "smpl") return u32(p + 4);
    p += 8 + u32(p + 4) + (u32(p + 4) & 1);
  }
  return 0;
}

struct Note {
  players::TimedNote n;
  bool looped = false;   // the SoundFont's region loops
  bool vibrato = false;  // ... swings its pitch widely with an LFO
  bool detuned = false;  // ... plays layers at pitches a cent or more apart
  // The SoundFont moves the pitch with a term that no patch holds (a modulation envelope or a
  // second LFO on the pitch): its name, or "".
  std::string pitchLost;
  // Measured:
  bool fluidSounds = false, timiditySounds = false, wildSounds = false, pitched = false;
  double cents = 0, correlation = 0, timidityAt15 = -200, fluidAt15 = -200;
};

std::string Fmt(const char* format, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, v);
  return buf;
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

TEST(PatchSetPlayers, FluidR3AsPatchesPlaysInTiMidityAsTheSoundFontInFluidSynth) {
  for (const char* tool : {"timidity", "fluidsynth", "wildmidi"})
    if (!players::Have(tool)) GTEST_SKIP() << "no " << tool;
  if (!fs::exists(kFluid)) GTEST_SKIP() << "no " << kFluid;
#if defined(__SANITIZE_ADDRESS__)
  // A whole GM set made and rendered takes a quarter of an hour under the sanitizers; the
  // authoring tests take the same code paths on small fonts there.
  GTEST_SKIP() << "the whole set is for the plain build";
#endif
  const fs::path dir = fs::temp_directory_path() / ("torvek-fluidset-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const clitest::Result made =
      clitest::Torvek({"bank", kFluid, "--to", "pat", "-o", (dir / "set").string()}, dir, dir);
  ASSERT_EQ(made.code, 0) << made.err;

  // The set's size against the SoundFont's sample data.
  uint64_t setBytes = 0;
  for (const auto& e : fs::recursive_directory_iterator(dir / "set"))
    if (e.is_regular_file()) setBytes += e.file_size();
  const uint64_t sampleBytes = SampleDataBytes(kFluid);
  std::printf("patch set %.1f MB, the SoundFont's sample data %.1f MB: %.2f times\n",
              static_cast<double>(setBytes) / 1e6, static_cast<double>(sampleBytes) / 1e6,
              static_cast<double>(setBytes) / static_cast<double>(sampleBytes));
  EXPECT_LE(static_cast<double>(setBytes), 1.5 * static_cast<double>(sampleBytes));

  // The notes, and which of them loop in the SoundFont.
  authoring::HostLoader loader;
  const auto src = authoring::ReadSource(kFluid, loader);
  ASSERT_TRUE(src->errors.empty());
  std::vector<Note> notes;
  auto plays = [](const inst::Region& r, int key) {
    return r.lokey <= key && key <= r.hikey && r.lovel <= 100 && 100 <= r.hivel;
  };
  auto looped = [&plays](const authoring::Preset& p, int key) {
    for (const inst::Region& r : p.instrument.regions)
      if (plays(r, key) && r.loop != inst::LoopMode::None) return true;
    return false;
  };
  // A vibrato that swings the pitch further than this (cents each way) splits each partial into
  // side bands that outweigh it.
  constexpr double kWideVibrato = 5;
  auto vibrato = [&plays](const authoring::Preset& p, int key) {
    for (const inst::Region& r : p.instrument.regions)
      if (plays(r, key) && r.vibrato.On() && std::abs(r.vibrato.depth) > kWideVibrato) return true;
    return false;
  };
  auto detuned = [&plays](const authoring::Preset& p, int key) {
    std::vector<double> pitch;
    for (const inst::Region& r : p.instrument.regions)
      if (plays(r, key)) pitch.push_back(r.tune + r.keytrack * (key - r.rootKey));
    const auto [lo, hi] = std::minmax_element(pitch.begin(), pitch.end());
    return !pitch.empty() && *hi - *lo >= 1;
  };
  // A patch has no pitch envelope and one LFO on the pitch: where the SoundFont moves the pitch
  // with more, the two players differ in pitch by design.
  auto pitchLost = [&plays](const authoring::Preset& p, int key) -> std::string {
    for (const authoring::Loss& l : p.lost)
      if (l.region >= 0 && plays(p.instrument.regions[static_cast<size_t>(l.region)], key) &&
          (l.field == "modEnvToPitch" || l.field == "modLfoToPitch"))
        return l.field + " " + l.value;
    return "";
  };
  for (size_t i = 0; i < src->presets.size(); ++i) {
    const auto& e = src->presets[i];
    if (!(e.bank == 0 || (e.bank == 128 && e.program == 0))) continue;
    const authoring::Preset p = src->Build(i);
    std::vector<int> keys = {48, 60, 72};
    if (e.bank == 128) {
      keys.clear();
      for (const authoring::KeySpan& s : authoring::DrumSpans(p))
        for (int k = s.lo; k <= s.hi; ++k) keys.push_back(k);
    }
    for (int key : keys) {
      Note n;
      n.n.program = e.bank == 128 ? 0 : e.program;
      n.n.key = key;
      n.n.drum = e.bank == 128;
      n.looped = looped(p, key);
      n.vibrato = vibrato(p, key);
      n.detuned = detuned(p, key);
      n.pitchLost = pitchLost(p, key);
      notes.push_back(n);
    }
  }
  ASSERT_GT(notes.size(), 128u * 3);

  // Render: each chunk of notes in each player, side by side.
  const size_t per = (notes.size() + kChunks - 1) / kChunks;
  std::vector<std::thread> threads;
  std::vector<int> ok(kChunks * 3, 0);
  const std::string cfg = (dir / "set" / "timidity.cfg").string();
  for (int c = 0; c < kChunks; ++c) {
    const std::vector<players::TimedNote> chunk = players::Slotted(
        notes, c * per, std::min(notes.size(), (c + 1) * per), kLead, kSlot, kHold, kSpan);
    const std::string base = (dir / ("chunk" + std::to_string(c))).string();
    players::WriteNotesMidi(base + ".mid", chunk);
    threads.emplace_back([&, base, c] {
      ok[c * 3] = players::RenderTimidityConfig(cfg, base + ".mid", base + "-t.wav");
    });
    threads.emplace_back([&, base, c] {
      ok[c * 3 + 1] = players::RenderFluid(kFluid, base + ".mid", base + "-f.wav");
    });
    threads.emplace_back([&, base, c] {
      ok[c * 3 + 2] = players::RenderWildMidi(cfg, base + ".mid", base + "-w.wav");
    });
  }
  for (std::thread& t : threads) t.join();
  threads.clear();
  for (int v : ok) ASSERT_TRUE(v);

  // Measure, a chunk per thread.
  for (int c = 0; c < kChunks; ++c) {
    threads.emplace_back([&, c] {
      const std::string base = (dir / ("chunk" + std::to_string(c))).string();
      players::Audio t, f, w;
      if (!players::ReadWav(base + "-t.wav", t) || !players::ReadWav(base + "-f.wav", f) ||
          !players::ReadWav(base + "-w.wav", w))
        return;
      for (size_t i = c * per; i < std::min(notes.size(), (c + 1) * per); ++i) {
        Note& n = notes[i];
        const double s = kLead + static_cast<double>(i - c * per) * kSlot;
        const std::vector<double> te = players::DbEnvelope(t, s, s + kSpan, 0.01, -60);
        const std::vector<double> fe = players::DbEnvelope(f, s, s + kSpan, 0.01, -60);
        const std::vector<double> we = players::DbEnvelope(w, s - 0.2, s + kSpan, 0.01, -200);
        auto loudest = [](const std::vector<double>& e) {
          return e.empty() ? -200.0 : *std::max_element(e.begin(), e.end());
        };
        n.fluidSounds = loudest(fe) > kSilentDb;
        n.timiditySounds = loudest(te) > kSilentDb;
        n.wildSounds = loudest(we) > kSilentDb;
        if (!n.fluidSounds) continue;
        n.correlation = players::Correlation(te, fe);
        // 1.5 s into the note, against its loudest window.
        n.timidityAt15 = te.size() > 150 ? te[150] - loudest(te) : -200;
        n.fluidAt15 = fe.size() > 150 ? fe[150] - loudest(fe) : -200;
        // The pitch: how much faster TiMidity++ plays the sample data than FluidSynth, by the
        // shift that lines up the partials of their spectra. That holds for partials that are
        // not harmonic (bells, mallets, drums) and under the SoundFont's filter, which moves
        // none of them; a pitch detector there picks whichever partial leads. Over the first
        // second of the note, or until it has faded by 40 dB (a drum, a click), 0.3 s at least.
        const auto peak = std::max_element(fe.begin(), fe.end());
        const auto faded = std::find_if(peak, fe.end(), [&](double v) { return v < *peak - 40; });
        const double span = std::clamp(0.01 * static_cast<double>(faded - fe.begin()), 0.3, 1.0);
        if (!n.vibrato) {
          const players::Shift shift = players::SpectralShift(f, t, s + 0.01, s + 0.01 + span);
          n.pitched = shift.found;
          n.cents = shift.cents;
          continue;
        }
        // Under a wide vibrato a partial is a cluster of side bands, shaped by each player's
        // own LFO: the fundamental tracked over the swing's whole cycles then.
        const double from = s + 0.25, to = s + 1.25;
        double expected = players::DominantPitch(f, from, to);
        if (expected <= 0) expected = 440.0 * std::pow(2.0, (n.n.key - 69) / 12.0);
        double cf = 0, ct = 0;
        const double hf = players::Fundamental(f, expected, from, to, 0.08, &cf);
        const double ht = players::Fundamental(t, hf > 0 ? hf : expected, from, to, 0.03, &ct);
        n.pitched = hf > 0 && ht > 0 && std::min(cf, ct) >= kPeriodic;
        if (n.pitched) n.cents = 1200 * std::log2(ht / hf);
      }
    });
  }
  for (std::thread& t : threads) t.join();

  std::vector<double> cents, correlations;
  int silentWild = 0, silentTimidity = 0, loopsCut = 0, sounding = 0;
  std::vector<std::string> excluded;
  for (const Note& n : notes) {
    const std::string which =
        (n.n.drum ? "drum key " : "program " + std::to_string(n.n.program) + " key ") +
        std::to_string(n.n.key);
    if (!n.fluidSounds) continue;
    ++sounding;
    if (!n.timiditySounds) ++silentTimidity;
    EXPECT_TRUE(n.timiditySounds) << which << ": TiMidity++ silent";
    if (!n.wildSounds) ++silentWild;
    EXPECT_TRUE(n.wildSounds) << which << ": WildMidi silent";
    correlations.push_back(n.correlation);
    if (!n.pitchLost.empty()) {
      excluded.push_back(which + ": the SoundFont moves its pitch by " + n.pitchLost +
                         Fmt(" (measured %+.2f cents)", n.pitched ? n.cents : 0.0));
    } else if (n.vibrato && n.detuned) {
      // Each player's mix of the layers has a fundamental of its own, wherever their balance
      // puts it.
      excluded.push_back(which + ": layers detuned against each other under a wide vibrato");
    } else if (!n.pitched) {
      excluded.push_back(which + (n.vibrato ? ": a vibrato with no clear period"
                                            : ": no partials that the two renders share (noise, "
                                              "a click)"));
    } else {
      cents.push_back(std::abs(n.cents));
      EXPECT_LE(std::abs(n.cents), 3.0) << which;
    }
    if (n.looped && n.fluidAt15 > -50) {
      const bool held = n.timidityAt15 > -60;
      loopsCut += held ? 0 : 1;
      EXPECT_TRUE(held) << which << ": looped, " << n.timidityAt15 << " dB at 1.5 s";
    }
    if (n.correlation < 0.8)
      std::printf("  %s: envelope correlation %.3f\n", which.c_str(), n.correlation);
  }
  auto worst = [](const std::vector<double>& v) {
    return v.empty() ? 0 : *std::max_element(v.begin(), v.end());
  };
  std::printf(
      "%d notes sounding: pitch of %zu: median %.2f cents, worst %.2f; envelope correlation "
      "median %.3f; looped notes cut before 1.5 s: %d; silent in TiMidity++ %d, in WildMidi "
      "%d\n",
      sounding, cents.size(), Median(cents), worst(cents), Median(correlations), loopsCut,
      silentTimidity, silentWild);
  std::printf("pitch not compared for %zu notes:\n", excluded.size());
  for (const std::string& e : excluded) std::printf("  %s\n", e.c_str());
  EXPECT_LE(Median(cents), 1.0);
  EXPECT_GE(Median(correlations), 0.95);
  // Every note but a few is measured: the exclusions cannot hide a fault of the set.
  EXPECT_GE(cents.size() * 100, static_cast<size_t>(sounding) * 93);
  fs::remove_all(dir);
}

}  // namespace
