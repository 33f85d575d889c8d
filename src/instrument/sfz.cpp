/*
 * Writes an instrument as SFZ text: the header as comment lines, then one region block for each
 * region, in order. Each block names its sample file, then gives key range, tuning, loop, level,
 * envelope and any LFOs. The caller supplies the sample paths, one per sample and in the same
 * order; their parts are expected to have gone through SfzSafeName first, and BuildSfz throws on a
 * path that could break the opcode syntax.
 */
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "instrument/writers.h"

namespace inst {
namespace {

// Six significant digits; a magnitude below 1e-9 prints as plain 0, which also keeps "-0" out of
// the text.
std::string Num(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.6g", std::abs(v) < 1e-9 ? 0.0 : v);
  return buf;
}

}  // namespace

// Works byte by byte, so a two-byte UTF-8 character becomes two underscores, and different names
// can come out equal. A slash passes through unchanged, which is why paths are built one folder at
// a time. An empty name becomes "_" and ".." becomes "_..".
std::string SfzSafeName(const std::string& name) {
  std::string out;
  for (char c : name) {
    const auto b = static_cast<unsigned char>(c);
    out += b < 0x20 || b >= 0x7F || c == '=' || c == '<' || c == '>' ? '_' : c;
  }
  if (out.empty() || out[0] == '.') out.insert(out.begin(), '_');
  return out;
}

std::string CommentText(const std::string& text) {
  std::string out;
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    out += b < 0x20 || b >= 0x7F ? '?' : c;
  }
  return out;
}

std::string BuildSfz(const Instrument& in, const std::vector<std::string>& paths,
                     const std::string& header) {
  std::string t;
  // The header as comment lines, whatever bytes it was made of.
  for (size_t at = 0; at < header.size();) {
    size_t end = header.find('\n', at);
    if (end == std::string::npos) end = header.size();
    const std::string line = CommentText(header.substr(at, end - at));
    // Blank lines stay blank and lines that already start with "//" are not marked twice.
    t += line.empty() ? "\n" : (line.rfind("//", 0) == 0 ? "" : "// ") + line + "\n";
    at = end + 1;
  }
  for (const Region& r : in.regions) {
    // r.sample must be a valid index into both in.samples and paths.
    const Sample& s = in.samples[static_cast<size_t>(r.sample)];
    const std::string& path = paths[static_cast<size_t>(r.sample)];
    // Paths are made by SfzSafeName, folder by folder; anything else would be read as more
    // than a file name.
    if (path.find_first_of("=<>\r\n") != std::string::npos)
      throw std::logic_error("an SFZ sample path that reads as opcodes");
    t += "<region> sample=" + path + "\n";
    t += "lokey=" + std::to_string(r.lokey) + " hikey=" + std::to_string(r.hikey) +
         " pitch_keycenter=" + std::to_string(r.rootKey) +
         " pitch_keytrack=" + std::to_string(r.keytrack) + "\n";
    // tune covers at most a semitone each way in many players; the rest goes to transpose.
    const long semis = std::lround(r.tune / 100.0);
    // The remainder after rounding to the nearest semitone lies within 50 cents either way: a tune
    // of 170 gives transpose 2 and tune -30.
    const long cents = std::lround(r.tune - 100.0 * static_cast<double>(semis));
    t += "transpose=" + std::to_string(semis) + " tune=" + std::to_string(cents) + "\n";
    // The one-shot case ends its line itself; the looped cases leave it open for the loop points
    // added below.
    switch (r.loop) {
      case LoopMode::None:
        t += "loop_mode=one_shot\n";
        break;
      case LoopMode::Continuous:
        t += "loop_mode=loop_continuous";
        break;
      case LoopMode::UntilRelease:
        t += "loop_mode=loop_sustain";
        break;
    }
    if (r.loop != LoopMode::None)
      t += " loop_start=" + std::to_string(s.loopStart) +
           " loop_end=" + std::to_string(s.loopEnd - 1) + "\n";
    t += "pan=" + Num(r.pan);
    if (r.gainDb != 0) t += " volume=" + Num(r.gainDb);
    t += "\n";
    // sustainDb counts down from full level and is written as a percentage of amplitude: 0 gives
    // 100, 20 gives 10.
    t += "ampeg_attack=" + Num(r.env.attack) + " ampeg_hold=" + Num(r.env.hold) +
         " ampeg_decay=" + Num(r.env.decay) +
         " ampeg_sustain=" + Num(100.0 * std::pow(10.0, -r.env.sustainDb / 20.0)) +
         " ampeg_release=" + Num(r.env.release) + "\n";
    if (r.tremolo.On())
      t += "amplfo_freq=" + Num(r.tremolo.hz) + " amplfo_depth=" + Num(r.tremolo.depth) +
           " amplfo_fade=" + Num(r.tremolo.fade) + "\n";
    if (r.vibrato.On())
      // Whole cents: Polyphone reads a fraction of one as no vibrato at all.
      t += "pitchlfo_freq=" + Num(r.vibrato.hz) +
           " pitchlfo_depth=" + std::to_string(std::lround(r.vibrato.depth)) +
           " pitchlfo_fade=" + Num(r.vibrato.fade) + "\n";
    t += "\n";
  }
  return t;
}

}  // namespace inst
