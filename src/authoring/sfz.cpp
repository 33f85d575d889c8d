// SFZ: the text's headers and opcodes (with #define and #include) read into regions of the
// sampler model, each region's sample through the loader. Opcodes the model cannot hold are
// named in the report.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <memory>
#include <set>

#include "authoring/audio.h"
#include "authoring/bytes.h"
#include "authoring/single.h"
#include "authoring/wav_chunks.h"

namespace authoring {
namespace {

// The main text has depth 0 and a file at depth 16 may include nothing, so a chain of 16 nested
// includes is the longest that is read.
constexpr int kMaxIncludeDepth = 16;
constexpr int kMaxIncludes = 1000;  // in all: a file may include another many times

// One header or one opcode. A header has its name without the angle brackets and an empty value;
// `file` is empty for the main text. Opcode tables keep pointers to tokens, so the list must not
// change while it is being read into regions.
struct Token {
  bool header = false;
  std::string name, value;
  std::string file;
  int line = 0;
  // "line 4" in the file itself, "inc.sfz line 4" in an included one.
  std::string Where() const {
    return (file.empty() ? "" : file + " ") + "line " + std::to_string(line);
  }
};

// The slash is kept so that the result can be put straight in front of a file name: "kits/a.sfz"
// gives "kits/", and a bare name gives an empty string.
std::string Dir(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}
// A path the text gives, Windows separators turned, against `dir` when relative.
std::string Resolve(const std::string& dir, std::string p) {
  // With dir "kits/", "a\b.wav" becomes "kits/a/b.wav", while "/a/b.wav" stays as it is.
  std::replace(p.begin(), p.end(), '\\', '/');
  return !p.empty() && p[0] == '/' ? p : dir + p;
}
// The line break is not in the list because lines are split before this is asked. The carriage
// return is, so Trim also takes off the end of a Windows line.
bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
}
bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
std::string Trim(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && IsSpace(s[a])) ++a;
  while (b > a && IsSpace(s[b - 1])) --b;
  return s.substr(a, b - a);
}
// Whether an opcode (name=) begins at `at`.
bool OpcodeAt(const std::string& line, size_t at) {
  // "lokey=60" passes, but "piano.wav" does not, as the name stops at the dot instead of an equals
  // sign. An equals sign with no name before it fails too.
  size_t i = at;
  while (i < line.size() && IsNameChar(line[i])) ++i;
  return i > at && i < line.size() && line[i] == '=';
}

// The text with its comments turned into spaces, line breaks kept.
std::string StripComments(const std::string& text) {
  // Same length and same line breaks as the input, so the line numbers in messages still match the
  // text.
  std::string out = text;
  for (size_t i = 0; i < out.size(); ++i) {
    if (out[i] == '/' && i + 1 < out.size() && out[i + 1] == '/') {
      while (i < out.size() && out[i] != '\n') out[i++] = ' ';
    } else if (out[i] == '/' && i + 1 < out.size() && out[i + 1] == '*') {
      out[i] = out[i + 1] = ' ';
      for (i += 2; i < out.size() && !(out[i] == '*' && i + 1 < out.size() && out[i + 1] == '/');
           ++i)
        if (out[i] != '\n') out[i] = ' ';
      if (i < out.size()) out[i] = ' ';
      if (i + 1 < out.size()) out[i + 1] = ' ';
      ++i;
    }
  }
  return out;
}

// Flattens the main text and its includes into one token list in reading order. Defines and open
// headers therefore carry over from an included file into the lines after the #include. Call Open
// before File, or a file that includes the main one is not caught as a loop at once.
class Lexer {
 public:
  // Includes are resolved against the main file's folder, also when an included file in another
  // folder asks for them.
  Lexer(Loader& loader, std::string rootDir) : loader_(loader), rootDir_(std::move(rootDir)) {}
  std::vector<Token> tokens;
  std::vector<std::string> errors, notes;

  void File(const std::string& name, const std::string& text, int depth) {
    const std::string clean = StripComments(text);
    size_t at = 0;
    // The test allows `at` to equal the size, so that an empty last line still counts, and stops
    // one past it. For "a\nb", of size 3, `at` goes 0, 2, 4.
    for (int lineNo = 1; at <= clean.size(); ++lineNo) {
      size_t end = clean.find('\n', at);
      if (end == std::string::npos) end = clean.size();
      Line(name, lineNo, clean.substr(at, end - at), depth);
      at = end + 1;
    }
  }

 private:
  // A directive takes the whole line and must be the first thing on it; other lines are cut into
  // headers and opcodes from left to right. Faults are collected and the next line is still read.
  void Line(const std::string& file, int lineNo, std::string line, int depth) {
    const std::string where = (file.empty() ? "" : file + " ") + "line " + std::to_string(lineNo);
    const std::string t = Trim(line);
    if (t.rfind("#define", 0) == 0) {
      std::string rest = Trim(t.substr(7));
      size_t n = 0;
      // n counts the dollar sign and the name behind it, so anything below 2 has no name. "$KEY
      // 60" gives n = 4, the name "$KEY" and the value "60".
      if (!rest.empty() && rest[0] == '$')
        for (n = 1; n < rest.size() && IsNameChar(rest[n]);) ++n;
      if (n < 2) {
        errors.push_back(where + ": #define without a $name");
        return;
      }
      // The value is expanded now, with the defines known so far. Redefining a name later does not
      // change values already built from it.
      defines_[rest.substr(0, n)] = Trim(Substitute(rest.substr(n)));
      return;
    }
    if (t.rfind("#include", 0) == 0) {
      const std::string rest = Trim(t.substr(8));
      // The search starts behind the opening quote. For "inc.sfz" in quotes the closing one is at
      // 8, so the 7 characters from 1 are the name.
      const size_t close = rest.size() > 1 ? rest.find('"', 1) : std::string::npos;
      if (rest.empty() || rest[0] != '"' || close == std::string::npos) {
        errors.push_back(where + ": #include without a quoted file name");
        return;
      }
      const std::string inc = Resolve(rootDir_, Substitute(rest.substr(1, close - 1)));
      // Only files still being read count as a loop; the same file may be included again once it
      // is finished.
      if (std::find(open_.begin(), open_.end(), inc) != open_.end()) {
        errors.push_back(where + ": #include \"" + Printable(inc) + "\" includes itself");
        return;
      }
      // The depth test alone would not bound the work: files that each include the next one twice
      // give 65,536 reads at the sixteenth level. The total goes up before loading, so includes
      // that fail count as well.
      if (depth >= kMaxIncludeDepth || ++includes_ > kMaxIncludes) {
        errors.push_back(where + ": #include \"" + Printable(inc) + "\" nests more than " +
                         std::to_string(kMaxIncludeDepth) + " deep or makes more than " +
                         std::to_string(kMaxIncludes) + " includes");
        return;
      }
      std::vector<uint8_t> bytes;
      if (const std::string why = loader_.Load(inc, bytes); !why.empty()) {
        errors.push_back(where + ": #include \"" + Printable(inc) + "\": " + why);
        return;
      }
      // The name must be on the stack while File runs and off it afterwards, or the loop test
      // would miss a cycle or refuse a later repeat.
      open_.push_back(inc);
      File(Printable(inc), std::string(bytes.begin(), bytes.end()), depth + 1);
      open_.pop_back();
      return;
    }
    if (!t.empty() && t[0] == '#') {
      notes.push_back(where + ": the directive " + Printable(t.substr(0, t.find(' '))) +
                      " is not read");
      return;
    }
    // Expansion comes before the line is cut up, so a define may supply part of a value, a whole
    // opcode or a header.
    line = Substitute(line);
    size_t i = 0;
    while (i < line.size()) {
      if (IsSpace(line[i])) {
        ++i;
      } else if (line[i] == '<') {
        const size_t close = line.find('>', i);
        if (close == std::string::npos) {
          errors.push_back(where + ": a header without its '>'");
          return;
        }
        tokens.push_back({true, Printable(line.substr(i + 1, close - i - 1)), "", file, lineNo});
        i = close + 1;
      } else if (OpcodeAt(line, i)) {
        // OpcodeAt has just found this equals sign, so the search cannot fail.
        const size_t eq = line.find('=', i);
        // The value runs to the next opcode or header: sample paths may hold spaces.
        size_t end = eq + 1;
        // In "sample=my piano.wav key=60" the value goes on past "piano.wav", which is no opcode,
        // and stops at "key=". In "sample= key=60" it stops at once and the value is empty.
        while (end < line.size() && line[end] != '<' &&
               !(IsSpace(line[end - 1]) && end > eq + 1 && OpcodeAt(line, end)))
          ++end;
        tokens.push_back(
            {false, line.substr(i, eq - i), Trim(line.substr(eq + 1, end - eq - 1)), file, lineNo});
        i = end;
      } else {
        size_t end = i;
        while (end < line.size() && !IsSpace(line[end])) ++end;
        notes.push_back(where + ": \"" + Printable(line.substr(i, end - i)) +
                        "\" is neither a header nor an opcode: ignored");
        i = end;
      }
    }
  }

  // $names replaced by their #define, the longest name first.
  std::string Substitute(std::string s) const {
    if (defines_.empty() || s.find('$') == std::string::npos) return s;
    std::string out;
    for (size_t i = 0; i < s.size();) {
      if (s[i] == '$') {
        size_t n = 1;
        while (i + n < s.size() && IsNameChar(s[i + n])) ++n;
        bool done = false;
        // Shorter names are tried until one is defined. With only $K defined as 6, "$K0" first
        // fails as "$K0", then matches "$K" and gives "60".
        for (; n > 1 && !done; --n)
          if (auto it = defines_.find(s.substr(i, n)); it != defines_.end()) {
            out += it->second;
            i += n;
            done = true;
          }
        if (done) continue;
      }
      // A dollar sign that starts no defined name is copied as it stands. Text put in from a
      // define is not searched again, since File expanded it when the define was read.
      out += s[i++];
    }
    return out;
  }

  Loader& loader_;
  std::string rootDir_;
  // The keys keep their dollar sign, as Substitute looks them up with it.
  std::map<std::string, std::string> defines_;
  std::vector<std::string> open_;  // the files being read, the outermost first
  int includes_ = 0;

 public:
  // The path must have the form that Resolve gives, since the loop test compares strings: for
  // "kits/a.sfz" an include of "a.sfz" resolves to the same text.
  void Open(const std::string& root) { open_ = {root}; }
};

// `from` points into the lexer's token list and tells messages the line where the opcode stood,
// which may belong to a group and not to the region.
struct Value {
  std::string text;
  const Token* from = nullptr;
};
using Opcodes = std::map<std::string, Value>;

bool ParseDouble(const std::string& s, double& v) {
  const char* b = s.data();
  const char* e = s.data() + s.size();
  // from_chars takes no leading plus sign, so it is stepped over here. The result does not depend
  // on the locale.
  if (b != e && *b == '+') ++b;
  const auto r = std::from_chars(b, e, v);
  // The whole text must be used up, so "60x" fails, as do an empty text, infinity and NaN. v may
  // have been written even then: go by the returned value.
  return r.ec == std::errc() && r.ptr == e && std::isfinite(v);
}
bool ParseInt(const std::string& s, long long& v) {
  double d = 0;
  // Whole numbers in any decimal form pass, "1e3" as 1000. The limit lies just under 2^53, up to
  // which a double holds each whole number exactly; v is left alone on failure.
  if (!ParseDouble(s, d) || d != std::floor(d) || std::abs(d) > 9.0e15) return false;
  v = static_cast<long long>(d);
  return true;
}
// A key of an opcode: -1 (a range that plays nothing) besides the keys.
bool ParseOpcodeKey(const std::string& s, int& key) {
  // ParseKey refuses "-1", so it is taken out first.
  if (s == "-1") {
    key = -1;
    return true;
  }
  return ParseKey(s, key);
}

// The opcodes the model holds.
const std::vector<std::string>& Known() {
  // Opcodes missing from this list are reported as lost. One that Region starts to read must be
  // added here as well, or it would be used and reported as lost at once.
  static const std::vector<std::string> k = {
      "sample",         "lokey",           "hikey",         "key",           "lovel",
      "hivel",          "pitch_keycenter", "tune",          "transpose",     "pitch_keytrack",
      "loop_mode",      "loopmode",        "loop_start",    "loopstart",     "loop_end",
      "loopend",        "offset",          "end",           "ampeg_delay",   "ampeg_attack",
      "ampeg_hold",     "ampeg_decay",     "ampeg_sustain", "ampeg_release", "amplfo_freq",
      "amplfo_depth",   "amplfo_delay",    "amplfo_fade",   "pitchlfo_freq", "pitchlfo_depth",
      "pitchlfo_delay", "pitchlfo_fade",   "pan",           "volume"};
  return k;
}

// An empty `why` means the sample can be used; the chunks are read only in that case.
struct Loaded {
  std::string why;
  Audio audio;
  WavChunks chunks;
};

// Read sorts the tokens into one opcode table per header level and hands each finished region to
// Region, which gets decoded files from Load and the cut pieces from Sample. The results gather in
// p_, which Read moves out at the end, so a reader serves for one call.
class SfzReader {
 public:
  SfzReader(const std::string& path, Loader& loader) : path_(path), loader_(loader) {
    p_.name = Stem(path);
    p_.instrument.name = p_.name;
  }

  Preset Read(const std::vector<Token>& tokens) {
    enum Level { kControl, kGlobal, kMaster, kGroup, kRegion, kOther, kNone };
    Level level = kNone;
    Opcodes control, global, master, group, region;
    const Token* regionAt = nullptr;
    // A region's opcodes follow its header, so it can be built only when the next header or the
    // end of the text is reached.
    auto finish = [&] {
      if (regionAt != nullptr) Region(*regionAt, control, {&region, &group, &master, &global});
      regionAt = nullptr;
    };
    for (const Token& t : tokens) {
      if (t.header) {
        // Must come before the tables are cleared below, since the region just ended still
        // inherits from them.
        finish();
        if (t.name == "control") {
          level = kControl;
        } else if (t.name == "global") {
          level = kGlobal;
          // A new header ends the levels beneath it: after a new <global>, opcodes of an earlier
          // master or group no longer apply. The control table is not cleared, so its opcodes hold
          // until they are set again.
          global.clear(), master.clear(), group.clear();
        } else if (t.name == "master") {
          level = kMaster;
          master.clear(), group.clear();
        } else if (t.name == "group") {
          level = kGroup;
          group.clear();
        } else if (t.name == "region") {
          level = kRegion;
          region.clear();
          regionAt = &t;
        } else {
          level = kOther;
          p_.lost.push_back({-1, t.Where(), "<" + t.name + ">", "header and its opcodes"});
        }
        continue;
      }
      Opcodes* to = level == kControl  ? &control
                    : level == kGlobal ? &global
                    : level == kMaster ? &master
                    : level == kGroup  ? &group
                    : level == kRegion ? &region
                                       : nullptr;
      // Opcodes under an unknown header are passed over here, as the header was reported once for
      // all of them.
      if (to == nullptr) {
        if (level == kNone)
          p_.lost.push_back({-1, t.Where(), Printable(t.name), "before any header"});
        continue;
      }
      (*to)[t.name] = {t.value, &t};
    }
    finish();
    for (const auto& [name, v] : control)
      if (name != "default_path" && name != "note_offset" && name != "octave_offset")
        p_.lost.push_back({-1, v.from->Where(), Printable(name), Printable(v.text)});
    // With an error already listed, this message would only repeat its consequence.
    if (p_.instrument.regions.empty() && p_.errors.empty())
      p_.errors.push_back(path_ + ": it has no region that plays a sample");
    return std::move(p_);
  }

 private:
  const Loaded& Load(const std::string& file) {
    // Files are kept by resolved path, failures too, so a file used by many regions is loaded and
    // decoded once. The returned reference stays valid as the map grows.
    auto it = samples_.find(file);
    if (it != samples_.end()) return *it->second;
    auto l = std::make_unique<Loaded>();
    std::vector<uint8_t> bytes;
    l->why = loader_.Load(file, bytes);
    // Each step runs only if those before it left no reason for failure, so the first reason is
    // the one reported.
    if (l->why.empty()) l->why = DecodeAudio(bytes, l->audio);
    if (l->why.empty() && l->audio.FrameCount() == 0) l->why = "it has no sample frames";
    if (l->why.empty()) l->chunks = ReadWavChunks(bytes);
    return *samples_.emplace(file, std::move(l)).first->second;
  }

  void Region(const Token& at, const Opcodes& control, std::vector<const Opcodes*> levels) {
    // Counts regions that fail as well, so the number in a message matches the place among the
    // text's <region> headers.
    const int number = ++regions_;
    const std::string zone = "region " + std::to_string(number) + " (" + at.Where() + ")";
    const std::string where = path_ + ": " + zone;
    Opcodes op;  // the region's own over its group's, master's and global's
    // The list has the nearest level first and is walked backwards, so nearer values overwrite:
    // volume=-6 in <global> and volume=-3 in the region give -3.
    for (auto l = levels.rbegin(); l != levels.rend(); ++l)
      for (const auto& [k, v] : **l) op[k] = v;
    // The results wait here until the end, because a region found to play nothing drops its
    // errors.
    std::vector<inst::Region> made;
    std::vector<std::string> errs;
    std::vector<Loss> lost;
    auto bad = [&](const std::string& name, const Value& v, const char* want) {
      errs.push_back(where + ": " + Printable(name) + "=" + Printable(v.text) + " (" +
                     v.from->Where() + ") is not " + want);
    };
    // `out` changes only when the opcode is present and in range, so the value it had before
    // serves as the default.
    auto num = [&](const char* name, double& out, double lo, double hi) {
      auto it = op.find(name);
      if (it == op.end()) return false;
      double v = 0;
      if (!ParseDouble(it->second.text, v) || v < lo || v > hi) {
        bad(name, it->second, "a number in range");
        return false;
      }
      out = v;
      return true;
    };
    bool refused = false;  // by a fault said already
    auto controlNum = [&](const char* name, double& out, double lo, double hi) {
      auto it = control.find(name);
      if (it == control.end()) return false;
      if (!ParseDouble(it->second.text, out) || out != std::floor(out) || out < lo || out > hi) {
        // Every region is refused, the value named once, with the first.
        if (badControl_.insert(it->second.from).second)
          bad(name, it->second, "a whole number in range");
        refused = true;
        return false;
      }
      return true;
    };
    auto key = [&](const char* name, int& out) {
      auto it = op.find(name);
      if (it == op.end()) return false;
      if (!ParseOpcodeKey(it->second.text, out)) {
        bad(name, it->second, "a key");
        return false;
      }
      return true;
    };
    // The alias is looked up only when the main spelling is absent, so the main one wins if both
    // are given.
    auto frames = [&](const char* name, const char* alias, long long& out) {
      auto it = op.find(name);
      if (it == op.end()) it = op.find(alias);
      if (it == op.end()) return false;
      if (!ParseInt(it->second.text, out) || out < 0) {
        bad(name, it->second, "a frame number");
        return false;
      }
      return true;
    };

    for (const auto& [name, v] : op)
      if (std::find(Known().begin(), Known().end(), name) == Known().end())
        lost.push_back({-1, zone, Printable(name), Printable(v.text)});

    const auto sampleIt = op.find("sample");
    if (sampleIt == op.end()) {
      errs.push_back(where + ": it has no sample");
    } else if (!sampleIt->second.text.empty() && sampleIt->second.text[0] == '*') {
      errs.push_back(where + ": the built-in sample " + Printable(sampleIt->second.text) +
                     " is not read");
    }
    inst::Region r;
    int k = -1;
    // `key` sets the range and the centre first, and the opcodes below can then change each part:
    // key=60 with lokey=58 plays 58 to 60 with its centre at 60.
    if (key("key", k)) r.lokey = r.hikey = r.rootKey = k;
    key("lokey", r.lokey);
    key("hikey", r.hikey);
    const auto centre = op.find("pitch_keycenter");
    // The centre then comes from the sample file, which is not loaded yet, so it is set further
    // down.
    const bool centreFromFile = centre != op.end() && centre->second.text == "sample";
    if (!centreFromFile) key("pitch_keycenter", r.rootKey);
    double d = 0;
    if (num("lovel", d, 0, 127)) r.lovel = static_cast<int>(d);
    if (num("hivel", d, 0, 127)) r.hivel = static_cast<int>(d);
    double tune = 0, transpose = 0, keytrack = 100;
    num("tune", tune, -9600, 9600);
    num("transpose", transpose, -127, 127);
    num("pitch_keytrack", keytrack, -1200, 1200);
    // Both go into one value in cents: transpose=-1 with tune=50 gives -50.
    r.tune = tune + 100 * transpose;
    r.keytrack = static_cast<int>(std::lround(keytrack));
    num("pan", r.pan, -100, 100);
    num("volume", r.gainDb, -144, 48);
    num("ampeg_delay", r.env.delay, 0, 100);
    num("ampeg_attack", r.env.attack, 0, 100);
    num("ampeg_hold", r.env.hold, 0, 100);
    num("ampeg_decay", r.env.decay, 0, 100);
    num("ampeg_release", r.env.release, 0, 100);
    double sustain = 100;
    // Turns a percentage of full level into decibels below it: 50 gives about 6.02. Zero has no
    // logarithm and gets 96, which is also the upper limit for very small levels.
    if (num("ampeg_sustain", sustain, 0, 100))
      r.env.sustainDb = sustain <= 0 ? 96.0 : std::min(96.0, -20 * std::log10(sustain / 100));
    num("amplfo_freq", r.tremolo.hz, 0, 100);
    num("amplfo_depth", r.tremolo.depth, -96, 96);
    num("amplfo_delay", r.tremolo.delay, 0, 100);
    num("amplfo_fade", r.tremolo.fade, 0, 100);
    num("pitchlfo_freq", r.vibrato.hz, 0, 100);
    num("pitchlfo_depth", r.vibrato.depth, -1200, 1200);
    num("pitchlfo_delay", r.vibrato.delay, 0, 100);
    num("pitchlfo_fade", r.vibrato.fade, 0, 100);

    const Loaded* smp = nullptr;
    std::string file;
    // An empty error list also proves that sampleIt points at an entry, which the lines below rely
    // on.
    if (errs.empty()) {
      auto dp = control.find("default_path");
      // default_path is put in front of the sample's text with nothing between: "Samples/pno_" and
      // "c4.wav" give "Samples/pno_c4.wav", which is then taken from the SFZ file's folder.
      file =
          Resolve(Dir(path_), (dp == control.end() ? "" : dp->second.text) + sampleIt->second.text);
      smp = &Load(file);
      if (!smp->why.empty()) {
        errs.push_back(where + ": its sample \"" + Printable(file) + "\": " + smp->why);
        smp = nullptr;
      }
    }
    // <control>'s note_offset and octave_offset move every key the text gives (as sfizz does):
    // the range, unless it is the whole keyboard, and the key centre, each kept on the keyboard.
    double notes = 0, octaves = 0;
    // note_offset=2 with octave_offset=-1 gives 2 - 12 = -10.
    const int shift =
        (controlNum("note_offset", notes, -127, 127) ? static_cast<int>(notes) : 0) +
        (controlNum("octave_offset", octaves, -10, 10) ? 12 * static_cast<int>(octaves) : 0);
    if (shift != 0) {
      const auto move = [shift](int v) { return std::clamp(v + shift, 0, 127); };
      // A bound of -1 must not be moved, or a shift of 1 would turn a switched-off range into key
      // 0. The full range stays because a shift of 12 would leave the lowest 12 keys silent.
      if (r.lokey >= 0 && r.hikey >= 0 && !(r.lokey == 0 && r.hikey == 127)) {
        r.lokey = move(r.lokey);
        r.hikey = move(r.hikey);
      }
      if (!centreFromFile) r.rootKey = move(r.rootKey);
    }
    // Handled before the frame numbers are read, since `frames` refuses a negative end.
    const auto endIt = op.find("end");
    if (endIt != op.end() && endIt->second.text == "-1") {
      // The format's way to make a region that plays nothing.
      lost.push_back({-1, zone, "end", "-1, a silent region"});
      errs.clear();
      smp = nullptr;
    } else if (r.lokey < 0 || r.hikey < 0 || r.lokey > r.hikey || r.lovel > r.hivel) {
      lost.push_back({-1, zone, "lokey/hikey/lovel/hivel", "a range that never plays"});
      errs.clear();  // a region switched off is no fault
      smp = nullptr;
    }
    if (smp != nullptr) {
      const Audio& a = smp->audio;
      // The file's unity note can be larger than a key, so a value above 127 is passed over and
      // the centre stays as it was.
      if (centreFromFile && smp->chunks.smpl.present && smp->chunks.smpl.unity <= 127)
        r.rootKey = static_cast<int>(smp->chunks.smpl.unity);
      const long long len = static_cast<long long>(a.FrameCount());
      // `last` and `le` are inclusive: a file of 1000 frames ends at 999. A loop end of -1 means
      // none is known yet.
      long long offset = 0, last = len - 1, ls = 0, le = -1;
      frames("offset", "offset", offset);
      frames("end", "end", last);
      // The loop: the opcodes, else the file's own smpl loop.
      const bool ownLoop = !smp->chunks.smpl.loops.empty();
      if (ownLoop) {
        ls = smp->chunks.smpl.loops.front().start;
        le = smp->chunks.smpl.loops.front().end;
      }
      // Each opcode replaces only its own point, so loop_start alone keeps the end stored in the
      // file.
      const bool givenStart = frames("loop_start", "loopstart", ls);
      const bool givenEnd = frames("loop_end", "loopend", le);
      const bool given = givenStart || givenEnd;
      auto modeIt = op.find("loop_mode");
      if (modeIt == op.end()) modeIt = op.find("loopmode");
      // With no loop_mode given, a region loops when its loop end is known. A lone loop_start, in
      // a file without a loop, leaves the end at -1 and so plays unlooped.
      r.loop = (ownLoop || given) && le >= 0 ? inst::LoopMode::Continuous : inst::LoopMode::None;
      if (modeIt != op.end()) {
        const std::string& m = modeIt->second.text;
        if (m == "no_loop" || m == "one_shot")
          r.loop = inst::LoopMode::None;
        else if (m == "loop_continuous")
          r.loop = inst::LoopMode::Continuous;
        else if (m == "loop_sustain")
          r.loop = inst::LoopMode::UntilRelease;
        else
          bad("loop_mode", modeIt->second, "no_loop, one_shot, loop_continuous or loop_sustain");
        if (m == "one_shot") lost.push_back({-1, zone, "loop_mode", "one_shot (plays as no_loop)"});
      }
      if (offset > last || last >= len)
        errs.push_back(where + ": offset=" + std::to_string(offset) +
                       " end=" + std::to_string(last) + " lie outside the " + std::to_string(len) +
                       " frames of \"" + Printable(file) + "\"");
      // The loop must lie inside the part that is cut out, because Sample counts its points from
      // `offset`. A loop of a single frame is allowed.
      const bool looped = r.loop != inst::LoopMode::None;
      if (looped && (ls < offset || ls > le || le > last))
        errs.push_back(where + ": its loop " + std::to_string(ls) + " to " + std::to_string(le) +
                       " lies outside frames " + std::to_string(offset) + " to " +
                       std::to_string(last) + " of \"" + Printable(file) + "\"");
      if (errs.empty() && !refused) {
        // The model's samples have one channel, so a stereo file becomes two regions alike but for
        // sample and pan, hard left and hard right.
        for (int ch = 0; ch < a.channels; ++ch) {
          inst::Region g = r;
          g.sample = Sample(file, *smp, ch, offset, last, looped, ls, le);
          if (a.channels == 2) g.pan = ch == 0 ? -100 : 100;
          made.push_back(g);
        }
        // Both samples exist by now, so their indices can be joined in both directions. When an
        // earlier region made the same pair, the same links are written again.
        if (a.channels == 2) {
          auto& s = p_.instrument.samples;
          const auto l = static_cast<size_t>(made[made.size() - 2].sample);
          const auto rr = static_cast<size_t>(made.back().sample);
          s[l].link = static_cast<int>(rr);
          s[rr].link = static_cast<int>(l);
          if (r.pan != 0) lost.push_back({-1, zone, "pan", "of a stereo sample"});
        }
      }
    }
    for (const std::string& e : errs) p_.errors.push_back(e);
    // Taken before the new regions are added, so a loss points at the first region made here, the
    // left one of a stereo pair. It is -1 when none was made.
    const int first = static_cast<int>(p_.instrument.regions.size());
    for (inst::Region& g : made) p_.instrument.regions.push_back(g);
    for (Loss& l : lost) {
      l.region = made.empty() ? -1 : first;
      p_.lost.push_back(std::move(l));
    }
  }

  int Sample(const std::string& file, const Loaded& smp, int ch, long long offset, long long last,
             bool looped, long long ls, long long le) {
    // Regions that cut the same piece share one sample. Loop points are left out of the key when
    // there is no loop, so that unused ones do not cause a second copy.
    const auto key = std::make_tuple(file, ch, offset, last, looped ? ls : -1, looped ? le : -1);
    if (auto it = made_.find(key); it != made_.end()) return it->second;
    const Audio& a = smp.audio;
    inst::Sample s;
    s.name = Stem(file) + (a.channels == 2 ? (ch == 0 ? "-L" : "-R") : "");
    // A taken name gets the new sample's place, counted from 1: a second "c4", with one sample
    // stored, becomes "c4#2".
    for (const inst::Sample& o : p_.instrument.samples)
      if (o.name == s.name) s.name += "#" + std::to_string(p_.instrument.samples.size() + 1);
    s.rate = a.rate;
    s.sourceBits = a.bits;
    // Both ends are inclusive, hence the extra 1: frames 100 to 999 make 900.
    s.pcm.resize(static_cast<size_t>(last - offset + 1));
    for (size_t i = 0; i < s.pcm.size(); ++i)
      s.pcm[i] = a.frames[(static_cast<size_t>(offset) + i) * static_cast<size_t>(a.channels) +
                          static_cast<size_t>(ch)];
    // Loop points now count from the start of the piece and the end becomes exclusive. With offset
    // 100, a loop of 200 to 299 is stored as 100 to 200.
    if (looped) {
      s.looped = true;
      s.loopStart = static_cast<uint32_t>(ls - offset);
      s.loopEnd = static_cast<uint32_t>(le - offset + 1);
    }
    if (a.channels == 2) s.side = ch == 0 ? inst::Side::Left : inst::Side::Right;
    s.wave = static_cast<int>(p_.instrument.samples.size()) + 1;
    p_.instrument.samples.push_back(std::move(s));
    const int index = static_cast<int>(p_.instrument.samples.size()) - 1;
    made_[key] = index;
    return index;
  }

  std::string path_;
  Loader& loader_;
  Preset p_;
  int regions_ = 0;
  std::set<const Token*> badControl_;
  std::map<std::string, std::unique_ptr<Loaded>> samples_;
  // The indices stay right because samples are only added at the end of the list.
  std::map<std::tuple<std::string, int, long long, long long, long long, long long>, int> made_;
};

}  // namespace

bool ParseKey(const std::string& s, int& key) {
  // More than three digits are refused before the conversion, so stoi cannot overflow; "007" still
  // passes as 7.
  if (!s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    if (s.size() > 3) return false;
    key = std::stoi(s);
    return key <= 127;
  }
  if (s.size() < 2) return false;
  static const int kClass[] = {9, 11, 0, 2, 4, 5, 7};  // a b c d e f g
  // Setting this bit turns a capital letter into its small one, and the range test then refuses
  // what is not a to g.
  const char c = static_cast<char>(s[0] | 0x20);
  if (c < 'a' || c > 'g') return false;
  int k = kClass[c - 'a'];
  size_t i = 1;
  // The first letter is already taken as the note, so "b4" is B and "bb4" is B flat. Only a small
  // b counts as the flat sign.
  if (s[i] == '#' || s[i] == 'b') k += s[i++] == '#' ? 1 : -1;
  const std::string octave = s.substr(i);
  // Exactly one digit is wanted, with an optional minus. An empty octave has 0 digits and fails
  // here, before the test below looks at its last character.
  const size_t digits = octave.size() - (!octave.empty() && octave[0] == '-' ? 1 : 0);
  if (digits != 1 ||
      !std::all_of(octave.end() - 1, octave.end(), [](char d) { return d >= '0' && d <= '9'; }))
    return false;
  // C4 is (4 + 1) * 12 + 0 = 60 and C-1 is 0. The range check comes last because a sign can cross
  // the edge: G9 is 127, but G#9 is 128 and is refused.
  key = (std::stoi(octave) + 1) * 12 + k;
  return key >= 0 && key <= 127;
}

std::unique_ptr<Source> ReadSfz(const std::string& path, const std::string& text, Loader& loader) {
  Lexer lex(loader, Dir(path));
  lex.Open(path);
  lex.File("", text, 0);
  SfzReader reader(path, loader);
  // Regions are built even when the lexer found errors, so that faults of both stages are
  // reported. `lex` must outlive this call, as the reader points into its tokens.
  Preset p = reader.Read(lex.tokens);
  for (const std::string& e : lex.errors) p.errors.insert(p.errors.begin(), path + ": " + e);
  RootSamples(p.instrument);
  // p is moved from here on, so the lexer's notes go straight to the new source.
  auto src = std::make_unique<SingleSource>(path, Format::Sfz, std::move(p));
  for (const std::string& n : lex.notes) src->notes.push_back(path + ": " + n);
  return src;
}

}  // namespace authoring
