// A whole SoundFont made into a patch set by the real binary, played by the
// real players: TiMidity++ playing the set against FluidSynth playing the
// SoundFont, every General MIDI program at three notes and every key of the
// standard kit, each note held 2 s; WildMidi playing the same set. The notes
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
// A render with no 10 ms window above this is silent (-60 dB below full scale).
constexpr double kSilentDb = -60;
// Below this normalised autocorrelation a render has no pitch to compare; below the second its
// partials are not harmonic enough for a fundamental to the cent (bells, a kalimba, noise).
constexpr double kPeriodic = 0.6, kHarmonic = 0.97;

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
  bool looped = false;  // the SoundFont's region loops
  bool plain = true;    // no term that moves the pitch or shapes the tone is lost
  // Measured:
  bool fluidSounds = false, timiditySounds = false, wildSounds = false, pitched = false;
  double cents = 0, correlation = 0, timidityAt15 = -200, fluidAt15 = -200, clarity = 0;
};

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
  // A patch has no filter, modulation envelope or pitch LFO: where the
  // SoundFont uses them, the tone (and with it where an autocorrelation finds
  // the period) differs.
  auto plain = [&plays](const authoring::Preset& p, int key) {
    // Nor does a held envelope go lower than 36 dB.
    for (const inst::Region& r : p.instrument.regions)
      if (plays(r, key) && r.env.sustainDb > 36) return false;
    for (const authoring::Loss& l : p.lost) {
      if (l.region < 0 || !plays(p.instrument.regions[static_cast<size_t>(l.region)], key))
        continue;
      for (const char* f : {"initialFilterFc", "modEnvToPitch", "modLfoToPitch", "modEnvToFilterFc",
                            "modLfoToFilterFc"})
        if (l.field == f) return false;
    }
    return true;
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
      n.plain = plain(p, key);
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
    std::vector<players::TimedNote> chunk;
    for (size_t i = c * per; i < std::min(notes.size(), (c + 1) * per); ++i) {
      players::TimedNote t = notes[i].n;
      t.start = kLead + static_cast<double>(i - c * per) * kSlot;
      t.hold = kHold;
      t.end = t.start + kSpan;
      chunk.push_back(t);
    }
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
        if (n.n.drum) continue;
        // The pitch FluidSynth sounds (a harmonic's may lie octaves above the
        // key's).
        double expected = players::DominantPitch(f, s + 0.25, s + 1.25);
        if (expected <= 0) expected = 440.0 * std::pow(2.0, (n.n.key - 69) / 12.0);
        double cf = 0, ct = 0;
        const double hf = players::Fundamental(f, expected, s + 0.25, s + 1.25, 0.08, &cf);
        const double ht =
            players::Fundamental(t, hf > 0 ? hf : expected, s + 0.25, s + 1.25, 0.03, &ct);
        n.clarity = std::min(cf, ct);
        n.pitched = hf > 0 && ht > 0 && n.clarity >= kPeriodic;
        if (n.pitched) n.cents = 1200 * std::log2(ht / hf);
      }
    });
  }
  for (std::thread& t : threads) t.join();

  std::vector<double> cents, plainCents, correlations;
  int silentWild = 0, silentTimidity = 0, loopsCut = 0;
  for (const Note& n : notes) {
    const std::string which =
        (n.n.drum ? "drum key " : "program " + std::to_string(n.n.program) + " key ") +
        std::to_string(n.n.drum ? n.n.key : n.n.key);
    if (!n.fluidSounds) continue;
    if (!n.timiditySounds) ++silentTimidity;
    EXPECT_TRUE(n.timiditySounds) << which << ": TiMidity++ silent";
    if (!n.wildSounds) ++silentWild;
    EXPECT_TRUE(n.wildSounds) << which << ": WildMidi silent";
    correlations.push_back(n.correlation);
    if (n.pitched) {
      cents.push_back(std::abs(n.cents));
      if (n.plain && n.clarity >= kHarmonic) {
        plainCents.push_back(std::abs(n.cents));
        EXPECT_LE(std::abs(n.cents), 3.0) << which << " clarity " << n.clarity;
      }
    }
    if (n.looped && n.fluidAt15 > -50) {
      const bool sounding = n.timidityAt15 > -60;
      loopsCut += sounding ? 0 : 1;
      EXPECT_TRUE(sounding) << which << ": looped, " << n.timidityAt15 << " dB at 1.5 s";
    }
    if (n.correlation < 0.8)
      std::printf("  %s: envelope correlation %.3f\n", which.c_str(), n.correlation);
  }
  auto worst = [](const std::vector<double>& v) {
    return v.empty() ? 0 : *std::max_element(v.begin(), v.end());
  };
  std::printf(
      "%zu notes: pitch of %zu: median %.2f cents, worst %.2f; of the %zu harmonic ones whose "
      "zones lose no filter, modulation envelope, pitch LFO or sustain below -36 dB: median "
      "%.2f, worst %.2f; envelope correlation "
      "median %.3f; looped notes cut before 1.5 s: %d; silent in "
      "TiMidity++ %d, in WildMidi %d\n",
      correlations.size(), cents.size(), Median(cents), worst(cents), plainCents.size(),
      Median(plainCents), worst(plainCents), Median(correlations), loopsCut, silentTimidity,
      silentWild);
  EXPECT_LE(Median(cents), 1.0);
  EXPECT_GE(Median(correlations), 0.95);
  EXPECT_GT(cents.size(), 250u);
  fs::remove_all(dir);
}

}  // namespace
