#include "authoring/patch_origin.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "instrument/pcm_bytes.h"
#include "instrument/sf2_format.h"

namespace authoring {
namespace {

constexpr int64_t kSixteenths = 16;
// Frames compared before the rest: most candidates differ at once.
constexpr size_t kFirstBlock = 64;

// One way the loop may have been unrolled: its start and length in sixteenths of a frame.
struct Candidate {
  int64_t start = 0, length = 0;
  bool pingPong = false;
  int64_t off = 0;  // sixteenths between the unrolled frames and the turns they stand for
};

// Every start and length whose unrolling makes a loop of `whole` frames from frame `at`, as the
// exports unroll: the start has its fraction before `at`, the length is a whole number of
// sixteenths.
std::vector<Candidate> Candidates(uint32_t at, uint32_t whole, double hintStart, double hintEnd) {
  std::set<std::pair<int64_t, bool>> lengths;
  const auto w = static_cast<int64_t>(whole);
  for (const int turns : {1, 2, 4, 8, 16}) {
    // Ping-pong: `turns` periods of twice the length.
    if ((w * kSixteenths) % (2 * turns) == 0) lengths.insert({w * kSixteenths / (2 * turns), true});
    if (turns > 1 && (w * kSixteenths) % turns == 0)
      lengths.insert({w * kSixteenths / turns, false});
  }
  // A long ping-pong period is rounded to whole frames.
  for (int64_t d = -kSixteenths / 4; d <= kSixteenths / 4; ++d)
    lengths.insert({w * kSixteenths / 2 + d, true});
  std::vector<Candidate> out;
  for (const auto& [length, pingPong] : lengths) {
    const inst::Unrolling u =
        inst::UnrollingOf(static_cast<double>(length) / kSixteenths, pingPong, true);
    if (u.whole != whole || u.turns == 0) continue;
    for (int64_t k = 0; k < kSixteenths; ++k) {
      const int64_t start = int64_t{at} * kSixteenths - k;
      if (start < 0) break;
      const int64_t period = pingPong ? 2 * length : length;
      const bool hinted = hintStart >= 0 && std::llround(hintStart * kSixteenths) == start &&
                          std::llround(hintEnd * kSixteenths) == start + length;
      out.push_back(
          {start, length, pingPong, hinted ? -1 : std::abs(period * u.turns - w * kSixteenths)});
    }
  }
  // The hinted one first, then ping-pong: it is the one TiMidity++ plays without
  // pre-resampling. A long ping-pong period rounded to whole frames reads the same frames
  // whatever the start's fraction: without a hint, the one whose period the frames keep best.
  std::stable_sort(out.begin(), out.end(), [](const Candidate& a, const Candidate& b) {
    if ((a.off < 0) != (b.off < 0)) return a.off < 0;
    return a.pingPong != b.pingPong ? a.pingPong : a.off < b.off;
  });
  return out;
}

int64_t CeilDiv(int64_t a, int64_t b) {
  return (a + b - 1) / b;
}

}  // namespace

bool FoldUnrolledLoop(inst::Sample& s, double hintStart, double hintEnd) {
  const std::vector<int16_t>& d = s.pcm;
  if (!s.looped || s.shape != inst::LoopShape::Forward || s.side != inst::Side::Mono ||
      s.loopStartFraction != 0 || s.loopEndFraction != 0)
    return false;
  const uint32_t a = s.loopStart, b = s.loopEnd;
  // The exports keep the data after the loop; a loop that ends the data is left alone.
  if (!(a < b && b < d.size())) return false;
  // A loop of one value fits every unrolling: nothing to put back.
  if (std::all_of(d.begin() + a, d.begin() + b, [&](int16_t v) { return v == d[a]; })) return false;
  const uint32_t whole = b - a;

  // The stored frames an unrolling reads, from `base` to `tail` (the first frame after the loop
  // in the stored data, which follows the unrolled copy): one wave per base and tail.
  std::map<std::pair<int64_t, int64_t>, inst::PatchWave> windows;
  auto windowOf = [&](int64_t base, int64_t tail) -> const inst::PatchWave& {
    auto [it, fresh] = windows.try_emplace({base, tail});
    if (fresh) {
      inst::PatchWave& w = it->second;
      w.h.modes = inst::kWave16Bit;
      std::vector<int16_t> frames(d.begin() + base, d.begin() + tail);
      frames.push_back(d[b]);
      w.data.resize(2 * frames.size());
      inst::BytesFromPcm16(frames.data(), w.data.data(), frames.size());
    }
    return it->second;
  };

  std::vector<int16_t> made(whole);
  for (const Candidate& c : Candidates(a, whole, hintStart, hintEnd)) {
    const int64_t end = c.start + c.length;
    const int64_t tail = CeilDiv(end, kSixteenths);  // the stored frames' first after the loop
    if (tail > int64_t{b} || tail <= int64_t{a}) continue;
    const int64_t base = c.start / kSixteenths;
    inst::FrameLayout layout;
    const inst::PatchWave& w = windowOf(base, tail);
    layout.stored = w.Frames();
    inst::FramePiece loop;
    loop.kind = inst::FramePiece::Kind::Unrolled;
    loop.count = whole;
    loop.start = static_cast<double>(c.start - base * kSixteenths) / kSixteenths;
    loop.length = static_cast<double>(c.length) / kSixteenths;
    loop.pingPong = c.pingPong;
    loop.at = static_cast<uint32_t>(a - base);
    layout.pieces = {loop};
    const auto frames = inst::LaidOutFrames(w, layout);
    // The first pass of the loop is the stored frames themselves; the turns after it decide.
    const size_t turn = static_cast<size_t>(tail - a) - 1;
    auto same = [&](size_t from, size_t n) {
      frames->Read(from, made.data() + from, n);
      return std::equal(made.begin() + static_cast<std::ptrdiff_t>(from),
                        made.begin() + static_cast<std::ptrdiff_t>(from + n), d.begin() + a + from);
    };
    const size_t first = std::min<size_t>(kFirstBlock, whole - turn);
    if (!same(turn, first) || !same(turn + first, whole - turn - first) || !same(0, turn)) continue;

    std::vector<int16_t> stored(d.begin(), d.begin() + tail);
    stored.insert(stored.end(), d.begin() + b, d.end());
    s.pcm = std::move(stored);
    s.loopStart = static_cast<uint32_t>(c.start / kSixteenths);
    s.loopEnd = static_cast<uint32_t>(end / kSixteenths);
    s.loopStartFraction = static_cast<double>(c.start % kSixteenths) / kSixteenths;
    s.loopEndFraction = static_cast<double>(end % kSixteenths) / kSixteenths;
    s.shape = c.pingPong ? inst::LoopShape::Alternating : inst::LoopShape::Forward;
    return true;
  }
  return false;
}

namespace {

// The most the noted pitch may differ from the font's: the exports' whole rate comes within a
// few hundredths of a cent of it; an edit moves a whole cent or more.
constexpr double kPitchAgrees = 0.25;

bool Number(std::string_view& text, uint64_t& out) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  if (ec != std::errc() || end == text.data()) return false;
  text.remove_prefix(static_cast<size_t>(end - text.data()));
  return true;
}

bool Skip(std::string_view& text, std::string_view what) {
  if (!text.starts_with(what)) return false;
  text.remove_prefix(what.size());
  return true;
}

// "11446.6875": frames with four decimals that are a whole number of sixteenths.
bool Frames(std::string_view& text, double& out) {
  uint64_t whole = 0, decimals = 0;
  if (!Number(text, whole) || !Skip(text, ".")) return false;
  const size_t at = text.size();
  if (!Number(text, decimals) || at - text.size() != 4 || decimals % 625 != 0) return false;
  out = static_cast<double>(whole) + static_cast<double>(decimals / 625) / 16.0;
  return true;
}

}  // namespace

std::map<size_t, PatchFields> ReadPatchNote(std::string_view software, std::string_view comment) {
  std::map<size_t, PatchFields> out;
  if (!software.starts_with("TORVEK ") || !Skip(comment, sf2fmt::kPatchNote)) return {};
  while (!comment.empty()) {
    uint64_t index = 0, rate = 0, root = 0;
    PatchFields f;
    if (!Number(comment, index) || !Skip(comment, " ") || !Number(comment, rate) ||
        !Skip(comment, " ") || !Number(comment, root) || rate == 0 || rate > UINT16_MAX ||
        root == 0 || root > INT32_MAX)
      return {};
    if (Skip(comment, " ") && (!Frames(comment, f.loopStart) || !Skip(comment, "-") ||
                               !Frames(comment, f.loopEnd) || f.loopEnd <= f.loopStart))
      return {};
    if (!comment.empty() && !Skip(comment, "; ")) return {};
    f.rate = static_cast<uint32_t>(rate);
    f.rootMilliHz = static_cast<uint32_t>(root);
    if (!out.emplace(static_cast<size_t>(index), f).second) return {};
  }
  return out;
}

bool RestorePatchFields(const PatchFields& f, inst::Sample& s,
                        const std::vector<inst::Region*>& regions) {
  bool restored = false;
  // The rate and root of a waveform of one region: its pitch at the root key, as the font has
  // it and as the patch had it.
  if (regions.size() == 1 && f.rate != 0 && f.rootMilliHz != 0) {
    inst::Region& r = *regions.front();
    inst::WaveHeader table;
    table.scaleFactor = 1024;
    const double key = inst::KeyFrequency(table, std::clamp(r.rootKey, 0, 127));
    const double font = std::log2(s.rate) + r.tune / 1200;
    const double patch = std::log2(f.rate * key / f.rootMilliHz);
    if (key > 0 && std::abs(1200 * (patch - font)) < kPitchAgrees) {
      s.rate = f.rate;
      r.tune = 1200 * std::log2(key / f.rootMilliHz);
      restored = true;
    }
  }
  // The loop with its fractions where the font's loop is its rounding.
  if (f.loopStart >= 0 && s.looped && s.loopStartFraction == 0 && s.loopEndFraction == 0 &&
      f.loopEnd <= static_cast<double>(inst::FrameCount(s))) {
    const auto start = static_cast<uint32_t>(std::lround(f.loopStart));
    const auto end = start + static_cast<uint32_t>(std::lround(f.loopEnd - f.loopStart));
    if (start == s.loopStart && end == s.loopEnd) {
      s.loopStart = static_cast<uint32_t>(std::floor(f.loopStart));
      s.loopEnd = static_cast<uint32_t>(std::floor(f.loopEnd));
      s.loopStartFraction = f.loopStart - std::floor(f.loopStart);
      s.loopEndFraction = f.loopEnd - std::floor(f.loopEnd);
      restored = true;
    }
  }
  return restored;
}

}  // namespace authoring
