// Every byte value in the places a patch or a directory puts text on the screen (description,
// instrument and wave names, host file names) reaches the terminal only as a glyph: the bytes
// the terminal back end would send, in UTF-8 and in ASCII, hold no control character of their
// own, and every glyph the screen showed did reach the stream.
#include "harness/terminal_bytes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "console/cp437.h"
#include "console/terminal.h"
#include "harness/harness.h"
#include "patchgen.h"

namespace {

namespace fs = std::filesystem;
using harness::Keys;
namespace key = harness::key;

// Bytes 01-FF with Ctrl-Z (which ends a description) and NUL (which ends a name) last, so a
// text that wraps round loses only bytes other texts carry.
std::string AllBytes() {
  std::string all;
  for (int b = 1; b < 256; ++b) {
    if (b != 0x1A) all += static_cast<char>(b);
  }
  all += '\x1A';
  all += '\0';
  return all;
}

std::string Slice(const std::string& all, size_t from, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += all[(from + i) % all.size()];
  return s;
}

// The cell bytes the screens of the run showed.
std::vector<bool> Shown(const harness::RunResult& r) {
  std::vector<bool> seen(256, false);
  auto mark = [&](const crt::ScreenState& s) {
    for (const auto& row : s.cells)
      for (const crt::Cell& c : row) seen[c.ch] = true;
  };
  for (const crt::ScreenState& s : r.atKey) mark(s);
  mark(r.screen);
  return seen;
}

void ExpectOnlyGlyphs(const harness::RunResult& r, const std::string& what) {
  const std::vector<bool> seen = Shown(r);
  for (crt::Charset cs : {crt::Charset::kUtf8, crt::Charset::kAscii}) {
    const bool utf8 = cs == crt::Charset::kUtf8;
    SCOPED_TRACE(what + (utf8 ? ", UTF-8" : ", ASCII"));
    const std::string bytes = harness::TerminalStream(r, cs);
    EXPECT_EQ(harness::ForeignControls(bytes, cs), "");
    if (!utf8) continue;
    // In UTF-8 each glyph is its own, so every byte the screen showed can be found.
    for (int b = 1; b < 256; ++b) {
      if (seen[b] && b != ' ') {
        EXPECT_NE(bytes.find(crt::Cp437Utf8(static_cast<uint8_t>(b))), std::string::npos) << b;
      }
    }
  }
}

TEST(TerminalBytes, EveryByteInPatchTextsGoesOutAsAGlyph) {
  harness::Program p;
  p.StartIn("P");
  const std::string all = AllBytes();
  constexpr int kPatches = 16;
  for (int k = 0; k < kPatches; ++k) {
    patchgen::PatchSpec spec;
    spec.description = Slice(all, static_cast<size_t>(k) * 60, 60);
    spec.instrumentName = Slice(all, static_cast<size_t>(k) * 16, 16);
    for (int w = 0; w < 3; ++w) {
      patchgen::WaveSpec wave;
      wave.name = Slice(all, static_cast<size_t>(k * 3 + w) * 7, 7);
      wave.data = patchgen::Noise(400, static_cast<uint32_t>(k));
      wave.sampleRate = 22050;
      spec.waves.push_back(wave);
    }
    p.tree.File("P/T" + std::to_string(100 + k).substr(1) + ".PAT", patchgen::Build(spec));
  }
  // "..", then the patches: each opened, its three waveforms shown, and closed again.
  Keys keys{key::Home, key::Down};
  for (int k = 0; k < kPatches; ++k) keys.Then({key::Enter, "N", "N", key::Esc, key::Down});
  keys.Then({key::Esc});
  const harness::RunResult r = p.Run(keys);
  ASSERT_EQ(r.exitCode, 0) << harness::Dump(r.screen);
  const std::vector<bool> seen = Shown(r);
  // Every byte the texts hold reached the screen, except the four that act as controls when
  // written (CR, LF, BS, BEL) and NUL, which shows as a blank.
  for (int b = 1; b < 256; ++b) {
    if (b != 0x07 && b != 0x08 && b != 0x0A && b != 0x0D) {
      EXPECT_TRUE(seen[b]) << b;
    }
  }
  ExpectOnlyGlyphs(r, "patch texts");
}

TEST(TerminalBytes, EveryByteInHostFileNamesGoesOutAsAGlyph) {
  harness::Program p;
  const std::vector<uint8_t> patch = patchgen::Build(patchgen::DemoPatches().front().second);
  // Raw bytes in host names (01-7F, then 80-FF, which are no UTF-8) and the UTF-8 forms of
  // every high glyph, each set in a directory of its own so each fits one list.
  for (int b = 1; b < 256; ++b) {
    if (b == '/') continue;
    const std::string dir = b < 0x80 ? "LOW" : "HIGH";
    p.tree.File(dir + "/N" + std::string(1, static_cast<char>(b)) + ".pat", patch);
    p.tree.File(dir + "/" + std::string(1, static_cast<char>(b)) + ".PAT", patch);
  }
  for (int b = 0x80; b < 256; ++b) {
    p.tree.File("GLYPHS/" + std::string(crt::Cp437Utf8(static_cast<uint8_t>(b))) + ".PAT", patch);
  }
  for (const char* dir : {"LOW", "HIGH", "GLYPHS"}) {
    p.StartIn(dir);
    const harness::RunResult r = p.Run(Keys{}.Repeat(key::PgDn, 30).Then({key::Esc}));
    ASSERT_EQ(r.exitCode, 0) << harness::Dump(r.screen);
    ExpectOnlyGlyphs(r, dir);
    if (std::string(dir) == "GLYPHS") {
      // Names that code page 437 can show arrive as their glyphs.
      const std::vector<bool> seen = Shown(r);
      for (int b = 0x80; b < 256; ++b) {
        // FF, the no-break space, makes no 8.3 name.
        if (b != 0xFF) {
          EXPECT_TRUE(seen[b]) << b;
        }
      }
    }
  }
}

TEST(TerminalBytes, StandInsForTheAsciiTerminal) {
  struct Case {
    uint8_t byte;
    char standIn;
  };
  const std::vector<Case> cases = {
      {0x00, ' '}, {0x01, 'o'}, {0x10, '>'}, {0x18, '^'}, {0x19, 'v'}, {0x1B, '<'}, {0x7F, '^'},
      {0x80, 'C'}, {0x82, 'e'}, {0x9A, 'U'}, {0xA8, '?'}, {0xB0, '#'}, {0xB3, '|'}, {0xBA, '|'},
      {0xBC, '+'}, {0xBE, '+'}, {0xC4, '-'}, {0xC5, '+'}, {0xC9, '+'}, {0xCD, '-'}, {0xDA, '+'},
      {0xDB, '#'}, {0xDF, '#'}, {0xE1, 'B'}, {0xF1, '+'}, {0xFE, '#'}, {0xFF, ' '},
  };
  for (const Case& c : cases) EXPECT_EQ(crt::Cp437Ascii(c.byte), c.standIn) << int(c.byte);
  for (int b = 0; b < 256; ++b) {
    const char a = crt::Cp437Ascii(static_cast<uint8_t>(b));
    EXPECT_TRUE(a >= 0x20 && a <= 0x7E) << b;
    if (b >= 0x20 && b < 0x7F) {
      EXPECT_EQ(a, b);
    }
    EXPECT_EQ(crt::Cp437Glyph(static_cast<uint8_t>(b), crt::Charset::kAscii), std::string(1, a));
    EXPECT_EQ(crt::Cp437Glyph(static_cast<uint8_t>(b), crt::Charset::kUtf8),
              crt::Cp437Utf8(static_cast<uint8_t>(b)));
  }
  // A frame drawn in box pieces reads as one in ASCII.
  crt::ScreenState s;
  for (int c = 0; c < 10; ++c)
    s.cells[0][static_cast<size_t>(c)].ch = c == 0 ? 0xC9 : c == 9 ? 0xBB : 0xCD;
  s.cells[1][0].ch = s.cells[1][9].ch = 0xBA;
  EXPECT_EQ(crt::ScreenText(s, crt::Charset::kAscii), "+--------+\n|        |\n");
}

TEST(TerminalBytes, CharsetFollowsTheLocalesCodeset) {
  for (const char* utf8 : {"UTF-8", "utf8", "UTF8", "utf-8"}) {
    EXPECT_EQ(crt::CharsetForCodeset(utf8), crt::Charset::kUtf8) << utf8;
  }
  for (const char* other :
       {"ANSI_X3.4-1968", "ISO-8859-1", "ISO-8859-15", "KOI8-R", "", "UTF-16"}) {
    EXPECT_EQ(crt::CharsetForCodeset(other), crt::Charset::kAscii) << other;
  }
}

}  // namespace
