/*
 * Turns the entries of a patch set into patch file names and into the text of the config files a
 * player reads. LayoutPatchName gives an entry's path, or an empty one where the layout has no
 * place for it. LayoutFiles takes patch names from each entry's `file`, so that field must be
 * filled in before the call. For ULTRASND.INI and DMXGUS both functions pass over banks other than
 * 0, while timidity.cfg is given the whole list. The functions share no state but the constant
 * name tables.
 */
#include "authoring/set_layouts.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <tuple>

#include "common/version.h"

namespace authoring {
namespace {

// The names of the General MIDI programs in the GUS patch sets, as the DOS drivers' and the
// Linux GUS players' tables give them.
constexpr std::array<const char*, 128> kPrograms = {
    "acpiano",  "britepno", "synpiano", "honky",    "epiano1",  "epiano2",  "hrpschrd", "clavinet",
    "celeste",  "glocken",  "musicbox", "vibes",    "marimba",  "xylophon", "tubebell", "santur",
    "homeorg",  "percorg",  "rockorg",  "church",   "reedorg",  "accordn",  "harmonca", "concrtna",
    "nyguitar", "acguitar", "jazzgtr",  "cleangtr", "mutegtr",  "odguitar", "distgtr",  "gtrharm",
    "acbass",   "fngrbass", "pickbass", "fretless", "slapbas1", "slapbas2", "synbass1", "synbass2",
    "violin",   "viola",    "cello",    "contraba", "tremstr",  "pizzcato", "harp",     "timpani",
    "marcato",  "slowstr",  "synstr1",  "synstr2",  "choir",    "doo",      "voices",   "orchhit",
    "trumpet",  "trombone", "tuba",     "mutetrum", "frenchrn", "hitbrass", "synbras1", "synbras2",
    "sprnosax", "altosax",  "tenorsax", "barisax",  "oboe",     "englhorn", "bassoon",  "clarinet",
    "piccolo",  "flute",    "recorder", "woodflut", "bottle",   "shakazul", "whistle",  "ocarina",
    "sqrwave",  "sawwave",  "calliope", "chiflead", "charang",  "voxlead",  "lead5th",  "basslead",
    "fantasia", "warmpad",  "polysyn",  "ghostie",  "bowglass", "metalpad", "halopad",  "sweeper",
    "aurora",   "soundtrk", "crystal",  "atmosphr", "freshair", "unicorn",  "echovox",  "startrak",
    "sitar",    "banjo",    "shamisen", "koto",     "kalimba",  "bagpipes", "fiddle",   "shannai",
    "carillon", "agogo",    "steeldrm", "woodblk",  "taiko",    "toms",     "syntom",   "revcym",
    "fx-fret",  "fx-blow",  "seashore", "jungle",   "telephon", "helicptr", "applause", "ringwhsl",
};

// The drums, keys 27 to 87.
constexpr int kFirstDrum = 27;
// Indexed by key less kFirstDrum, so the order is the key order: key 35 is index 8, "kick1", and
// key 38 is index 11, "snare1".
constexpr std::array<const char*, 61> kDrums = {
    "highq",    "slap",     "scratch1", "scratch2", "sticks",   "sqrclick", "metclick", "metbell",
    "kick1",    "kick2",    "stickrim", "snare1",   "claps",    "snare2",   "tomlo2",   "hihatcl",
    "tomlo1",   "hihatpd",  "tommid2",  "hihatop",  "tommid1",  "tomhi2",   "cymcrsh1", "tomhi1",
    "cymride1", "cymchina", "cymbell",  "tamborin", "cymsplsh", "cowbell",  "cymcrsh2", "vibslap",
    "cymride2", "bongohi",  "bongolo",  "congahi1", "congahi2", "congalo",  "timbaleh", "timbalel",
    "agogohi",  "agogolo",  "cabasa",   "maracas",  "whistle1", "whistle2", "guiro1",   "guiro2",
    "clave",    "woodblk1", "woodblk2", "cuica1",   "cuica2",   "triangl1", "triangl2", "shaker",
    "jingles",  "belltree", "castinet", "surdo1",   "surdo2",
};

std::string Upper(std::string s) {
  // The lambda takes an unsigned char because toupper is undefined for negative values, which a
  // plain char above 127 can be.
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return s;
}

// "MIDI/ACPIANO.PAT" -> "acpiano": the name a layout file gives a patch.
std::string Stem(const std::string& file) {
  // With no '/' the whole string is the file name; the test keeps npos + 1 from being relied on.
  std::string s = file.substr(file.rfind('/') == std::string::npos ? 0 : file.rfind('/') + 1);
  // Cuts at the last dot, so a name with several dots loses its extension alone.
  if (const size_t dot = s.rfind('.'); dot != std::string::npos) s.resize(dot);
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

std::vector<SetEntry> Sorted(std::vector<SetEntry> entries) {
  // False sorts before true, so programs come before drums, then by bank and number. LayoutFiles
  // relies on this to open each section once. The sort is stable, so entries with equal keys keep
  // the caller's order.
  std::stable_sort(entries.begin(), entries.end(), [](const SetEntry& a, const SetEntry& b) {
    return std::make_tuple(a.drum, a.bank, a.program) < std::make_tuple(b.drum, b.bank, b.program);
  });
  return entries;
}

}  // namespace

// Matches the exact lower-case word and leaves `layout` untouched when it returns false.
bool ParseSetLayout(const std::string& word, SetLayout& layout) {
  if (word == "timidity")
    layout = SetLayout::Timidity;
  else if (word == "ultrasnd")
    layout = SetLayout::Ultrasnd;
  else if (word == "dmxgus")
    layout = SetLayout::Dmxgus;
  else
    return false;
  return true;
}

std::string GusName(bool drum, int key) {
  if (!drum && key >= 0 && key < 128) return kPrograms[static_cast<size_t>(key)];
  if (drum && key >= kFirstDrum && key < kFirstDrum + static_cast<int>(kDrums.size()))
    return kDrums[static_cast<size_t>(key - kFirstDrum)];
  // Reached by drum keys outside 27 to 87 and by program numbers outside 0 to 127. The mask keeps
  // the number to three digits, so the name has 7 characters: drum key 24 gives "drum024", program
  // 130 gives "prog002".
  char buf[16];
  std::snprintf(buf, sizeof buf, "%s%03d", drum ? "drum" : "prog", key & 0x7F);
  return buf;
}

std::string LayoutPatchName(SetLayout layout, const SetEntry& e) {
  if (layout == SetLayout::Timidity) return SetPatchName(e);
  // Comes after the timidity case, which has room for other banks. The empty string is the
  // caller's sign to leave the entry out.
  if (e.bank != 0) return "";
  const std::string name = GusName(e.drum, e.program);
  return layout == SetLayout::Ultrasnd ? "MIDI/" + Upper(name) + ".PAT" : name + ".pat";
}

std::string LeftOutReason(SetLayout layout) {
  return std::string(layout == SetLayout::Ultrasnd ? "ULTRASND.INI" : "DMXGUS") +
         " holds tone bank 0 and drumset 0 only";
}

std::vector<LayoutFile> LayoutFiles(SetLayout layout, const std::vector<SetEntry>& entries,
                                    const std::string& source) {
  std::vector<LayoutFile> out;
  if (layout != SetLayout::Ultrasnd)
    out.push_back({"timidity.cfg", TimidityConfig(entries, source)});
  if (layout == SetLayout::Ultrasnd) {
    std::string t = "; " + source + " as GF1 patches, made by TORVEK " TORVEK_VERSION "\r\n";
    bool drums = false, first = true;
    for (const SetEntry& e : Sorted(entries)) {
      if (e.bank != 0) continue;
      // `first` is needed because `drums` starts out false: without it a set that begins with
      // programs would get no [Melodic Patches] header. It also keeps a blank line from opening
      // the list.
      if (first || e.drum != drums) {
        t += std::string(first ? "" : "\r\n") +
             (e.drum ? "[Drum Patches]\r\n" : "[Melodic Patches]\r\n");
        first = false;
        drums = e.drum;
      }
      // The name comes from the entry's file, not from GusName, so entries that share one patch
      // name the same file: "0=acpiano".
      t += std::to_string(e.program) + "=" + Stem(e.file) + "\r\n";
    }
    out.push_back({"ULTRASND.INI", t});
  } else if (layout == SetLayout::Dmxgus) {
    // Each instrument its own patch in every memory column: the set has no smaller versions.
    std::string t = "# " + source + " as GF1 patches, made by TORVEK " TORVEK_VERSION "\n";
    t += "# instrument, patch for 256 KB, 512 KB, 768 KB, 1024 KB, name\n";
    for (const SetEntry& e : Sorted(entries)) {
      if (e.bank != 0) continue;
      // Drums follow the 128 programs in one numbering: drum key 35 becomes 163, and its line
      // reads "163, 163, 163, 163, 163, kick1".
      const std::string id = std::to_string(e.program + (e.drum ? 128 : 0));
      t += id + ", " + id + ", " + id + ", " + id + ", " + id + ", " + Stem(e.file) + "\n";
    }
    out.push_back({"DMXGUS", t});
  }
  return out;
}

}  // namespace authoring
