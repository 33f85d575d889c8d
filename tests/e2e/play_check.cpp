// The e2e play-mode test's measurements, with the players' helpers of the instrument tests.
//
// play_check make DIR: writes the test's patch, DIR/PLAYTEST.PAT: a 16-bit sine of 100 samples a
//   cycle at 44,100 per second (a 441 Hz root), looped, its envelope held at level 250 and let go
//   in 0.56 s.
// play_check compare PATCH RAW KEY: RAW is what the card played (SDL's disk driver: 16-bit stereo
//   at 44,100 frames a second) while KEY was held for about 3 s and then let go. TiMidity++ plays
//   PATCH for the same key, held 3 s; the two must agree on the pitch (within 3 cents), the note
//   must still sound after 1.5 s, and the release must fall as TiMidity++'s does.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "card/card_model.h"
#include "instrument/instrument.h"
#include "instrument/players.h"
#include "patchgen.h"

namespace {

constexpr int kRate = 44100;
constexpr double kWindow = 0.01;  // seconds a level window
constexpr double kHold = 3.0;     // seconds TiMidity++ holds the key, as the script does about

int Make(const std::string& dir) {
  patchgen::PatchSpec spec;
  spec.description = "play mode test";
  patchgen::WaveSpec w;
  w.name = "SINE";
  w.data = patchgen::Sine(20000, 200, 0x01);
  w.modes = 0x01 | 0x04 | 0x40;  // 16-bit, looped, envelope
  w.sampleRate = kRate;
  w.rootFrequency = 441000;
  w.loopStart = 2 * 4000;
  w.loopEnd = 2 * 20000;
  // A quick attack to 250, held; let go, to 10 at range 2, increment 10 (431 levels a second:
  // 0.56 s, 34.6 dB), then to 0 in the shortest ramps.
  w.envelopeRates = std::array<uint8_t, 6>{0x3F, 0x3F, 0x3F, 0x80 | 10, 0x3F, 0x3F};
  w.envOffsets = {250, 250, 250, 10, 5, 0};
  spec.waves = {w};
  return patchgen::WriteFile(dir + "/PLAYTEST.PAT", patchgen::Build(spec)) ? 0 : 1;
}

bool ReadRaw(const std::string& path, players::Audio& a) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (b.size() < 4) return false;
  a.rate = kRate;
  for (size_t i = 0; i + 3 < b.size(); i += 4) {
    const auto l = static_cast<int16_t>(static_cast<uint16_t>(b[i] | b[i + 1] << 8));
    const auto r = static_cast<int16_t>(static_cast<uint16_t>(b[i + 2] | b[i + 3] << 8));
    a.mono.push_back((l + r) / 65536.0);
  }
  return true;
}

// The level in dB of the window from `at` seconds on.
double LevelDb(const players::Audio& a, double at) {
  const auto from = static_cast<size_t>(std::max(0.0, at) * a.rate);
  const auto n = static_cast<size_t>(kWindow * a.rate);
  double s = 0;
  for (size_t i = from; i < from + n && i < a.mono.size(); ++i) s += a.mono[i] * a.mono[i];
  return 10 * std::log10(s / static_cast<double>(n) + 1e-30);
}

// The course of a held note that repeats every `period` seconds while the key is held (its loop,
// forward and back for a bidirectional one), so that a loop whose level swings reads steady:
// each window's level is read against the window one or more periods before it, inside the
// first period from 0.3 s into the note. When the note starts sounding, how steady the held
// note is, when it falls 1 dB below its held course, and the seconds from there to 20 and 40 dB
// below it.
struct Course {
  double onset = -1, heldDb = 0, swingDb = 0, letGo = -1, to20 = -1, to40 = -1;
};

Course Follow(const players::Audio& a, double period) {
  Course c;
  const double length = static_cast<double>(a.mono.size()) / a.rate;
  double t = 0;
  while (t < length && LevelDb(a, t) < -60) t += kWindow;
  if (t >= length) return c;
  c.onset = t;
  const double first = t + 0.3;
  auto below = [&](double at) {
    const double back = std::floor((at - first) / period) * period;
    return LevelDb(a, at - back) - LevelDb(a, at);
  };
  double sum = 0;
  int n = 0;
  for (double at = first; at < first + period; at += kWindow, ++n) sum += LevelDb(a, at);
  c.heldDb = n > 0 ? sum / n : 0;
  double at = first + period;
  // Three windows in a row: a loop whose level swings fast can stray by a decibel in one.
  while (at < length && (below(at) < 1 || below(at + kWindow) < 1 || below(at + 2 * kWindow) < 1))
    at += kWindow;
  if (at >= length) return c;
  c.letGo = at;
  // How far the held note strays from its course, short of the release.
  for (double h = first + period; h < c.letGo - 2 * kWindow; h += kWindow)
    c.swingDb = std::max(c.swingDb, std::abs(below(h)));
  for (; at < length && (c.to20 < 0 || c.to40 < 0); at += kWindow) {
    if (c.to20 < 0 && below(at) >= 20) c.to20 = at - c.letGo;
    if (c.to40 < 0 && below(at) >= 40) c.to40 = at - c.letGo;
  }
  return c;
}

// Seconds a loop of the waveform key `key` sounds takes to come round at the key's pitch, as
// TiMidity++ plays it and as the card does (its voices step by 1/512 of a sample a frame).
struct Periods {
  double timidity = 0, card = 0;
};
Periods LoopPeriods(const inst::PatchImage& patch, int key) {
  const std::vector<inst::WaveHeader> played = inst::PlayedHeaders(patch, {});
  std::vector<bool> playable;
  for (size_t i = 0; i < patch.waves.size(); ++i)
    playable.push_back(inst::Playable(patch.waves[i], played[i]));
  const std::vector<std::vector<int>> keysOf = inst::MapKeys(played, playable, {});
  for (size_t i = 0; i < keysOf.size(); ++i) {
    if (std::find(keysOf[i].begin(), keysOf[i].end(), key) == keysOf[i].end()) continue;
    const inst::WaveHeader& h = played[i];
    const double width = (h.modes & inst::kWave16Bit) != 0 ? 2 : 1;
    const double loop = ((h.modes & inst::kWaveBidirectional) != 0 ? 2 : 1) *
                        ((h.loopEnd / width + (h.fractions >> 4) / 16.0) -
                         (h.loopStart / width + (h.fractions & 0x0F) / 16.0));
    const double rate = double(h.sampleRate) * inst::KeyFrequency(h, key) / h.rootFrequency;
    const uint16_t control = gus::FrequencyControl(static_cast<uint32_t>(std::lround(rate)), kRate);
    return {loop / rate, loop / gus::PlaybackRate(control, kRate)};
  }
  return {};
}

int Compare(const std::string& patch, const std::string& raw, int key) {
  players::Audio card, timidity;
  if (!ReadRaw(raw, card)) {
    std::printf("PROBLEM: %s holds no sound\n", raw.c_str());
    return 1;
  }
  const std::string midi = raw + ".mid", wav = raw + ".timidity.wav";
  players::WriteNoteMidi(midi, 0, key, kHold, 2.0);
  if (!players::RenderTimidity(patch, midi, wav) || !players::ReadWav(wav, timidity)) {
    std::printf("PROBLEM: TiMidity++ did not render %s\n", patch.c_str());
    return 1;
  }
  inst::PatchImage image;
  const Periods periods =
      inst::LoadPatchImage(patch, image).empty() ? LoopPeriods(image, key) : Periods{};
  const double period = periods.timidity;
  if (period <= 0 || period > 1.5) {
    std::printf("PROBLEM: %s sounds key %d with no loop of at most 1.5 s\n", patch.c_str(), key);
    return 1;
  }
  int problems = 0;
  auto problem = [&problems](const std::string& what) {
    std::printf("PROBLEM: %s\n", what.c_str());
    ++problems;
  };
  const Course ours = Follow(card, periods.card), theirs = Follow(timidity, period);
  if (ours.onset < 0 || theirs.onset < 0) {
    problem("no note in the card's sound or TiMidity++'s");
    return 1;
  }
  const double expected = 440.0 * std::pow(2.0, (key - 69) / 12.0);
  const double fOurs = players::Fundamental(card, expected, ours.onset + 0.3, ours.onset + 1.3);
  const double fTheirs =
      players::Fundamental(timidity, expected, theirs.onset + 0.3, theirs.onset + 1.3);
  const double cents = fOurs > 0 && fTheirs > 0 ? 1200 * std::log2(fOurs / fTheirs) : 1e9;
  std::printf("key %d: the card %.3f Hz, TiMidity++ %.3f Hz: %+.2f cents\n", key, fOurs, fTheirs,
              cents);
  if (std::abs(cents) > 3) problem("the pitch is more than 3 cents from TiMidity++'s");

  // Held 3 s (the script's sleep, give or take the terminal's delays): sounding at its held
  // level, its course steady, 1.5 s in and on.
  std::printf(
      "held: %.1f dB from %.2f s, within %.1f dB of its course over its %.3f s loop, let go "
      "%.2f s in (TiMidity++: %.1f dB, within %.1f dB, %.2f s)\n",
      ours.heldDb, ours.onset, ours.swingDb, period, ours.letGo - ours.onset, theirs.heldDb,
      theirs.swingDb, theirs.letGo - theirs.onset);
  if (ours.letGo < 0 || ours.letGo - ours.onset < 1.5)
    problem("the note did not sound at its held level for 1.5 s");
  if (ours.swingDb > 1.5) problem("the held note strays from its course over the loop");

  // The release, from 1 dB down: read in 10 ms windows, each window's time its start, and
  // TiMidity++ steps its envelope every 44 samples where the card steps every frame. So the two
  // agree within two windows, or 10 % of the time where that is more.
  std::printf("release to -20 dB %.3f s (TiMidity++ %.3f s), to -40 dB %.3f s (%.3f s)\n",
              ours.to20, theirs.to20, ours.to40, theirs.to40);
  auto close = [](double a, double b) {
    return a >= 0 && b >= 0 && std::abs(a - b) <= std::max(2 * kWindow, 0.1 * b);
  };
  if (!close(ours.to20, theirs.to20)) problem("the release to -20 dB differs from TiMidity++'s");
  if (!close(ours.to40, theirs.to40)) problem("the release to -40 dB differs from TiMidity++'s");
  std::remove(midi.c_str());
  std::remove(wav.c_str());
  return problems == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 2 && args[0] == "make") return Make(args[1]);
  if (args.size() == 4 && args[0] == "compare")
    return Compare(args[1], args[2], std::stoi(args[3]));
  std::fprintf(stderr, "usage: play_check make DIR | play_check compare PATCH RAW KEY\n");
  return 2;
}
