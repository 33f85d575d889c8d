/*
 * Feeds byte strings, as various terminals send them, to a KeyDecoder and checks the codes that
 * come out: one number for a plain key, or 0 and then a scan code for an extended one. A shared
 * table of inputs and expected codes drives two tests, one decoding each input whole and one
 * cutting it into pieces. The other tests handle Feed, Expire and Pending directly, or check
 * EscDelayMs. Expire stands in for the passing of the ESC delay, so no test here sleeps, and it
 * has to come after the Feed calls whose leftovers it settles.
 */
#include "keyboard/keydecode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using keyboard::KeyDecoder;
using Codes = std::vector<int>;

// Makes input legible in failure messages by following each byte with a space: "\x1b[A" becomes
// "ESC [ A ", and byte 0x80 becomes "\x80 ".
std::string Printable(std::string_view bytes) {
  std::string s;
  // Taken as unsigned so that bytes from 0x80 up compare as 128 to 255; as negative chars they
  // would print with sign-extended hex digits.
  for (unsigned char c : bytes) {
    if (c == 0x1B) {
      s += "ESC ";
    } else if (c < 0x20 || c >= 0x7F) {
      // The text takes five characters and the terminator a sixth, so eight is enough.
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X ", c);
      s += buf;
    } else {
      s += static_cast<char>(c);
      s += ' ';
    }
  }
  return s;
}

// Decodes one complete input: bytes fed at once, then the ESC delay passes.
Codes Decode(std::string_view bytes) {
  // A new decoder for each call keeps a half-read sequence from leaking into the next case.
  KeyDecoder d;
  Codes out;
  d.Feed(bytes, out);
  // Feed holds back input that could still grow into a sequence; a lone ESC yields its 27 here.
  d.Expire(out);
  return out;
}

// Builds the two-code form of an extended key: Ext(0x48) is {0, 0x48}, the Up arrow.
Codes Ext(int scan) {
  return {0, scan};
}

struct Case {
  const char* terminal;
  // An owning string with a length, so an input may contain a zero byte. A bare literal would stop
  // at that byte, which is why the ctrl+space case passes its length of 1.
  std::string bytes;
  Codes codes;
};

// Built on the first call and shared by reference afterwards. Where a hex escape is followed by a
// letter such as "a", the literal is split in two, because the escape would otherwise take the
// letter as another hex digit. An empty code list means the input must vanish entirely. Cases with
// a trailing key, such as the overlong sequence ending in "~z", also show that decoding recovers
// straight afterwards.
const std::vector<Case>& KeyCases() {
  static const std::vector<Case> cases = {
      // xterm / VTE, normal cursor mode.
      {"xterm", "\x1b[A", Ext(0x48)},
      {"xterm", "\x1b[B", Ext(0x50)},
      {"xterm", "\x1b[D", Ext(0x4B)},
      {"xterm", "\x1b[C", Ext(0x4D)},
      {"xterm", "\x1b[H", Ext(0x47)},
      {"xterm", "\x1b[F", Ext(0x4F)},
      {"xterm", "\x1b[5~", Ext(0x49)},
      {"xterm", "\x1b[6~", Ext(0x51)},
      {"xterm", "\x1b[2~", Ext(0x52)},
      {"xterm", "\x1b[3~", Ext(0x53)},
      {"xterm", "\x1bOP", Ext(0x3B)},
      {"xterm", "\x1bOQ", Ext(0x3C)},
      {"xterm", "\x1bOR", Ext(0x3D)},
      {"xterm", "\x1bOS", Ext(0x3E)},
      {"xterm", "\x1b[15~", Ext(0x3F)},
      {"xterm", "\x1b[17~", Ext(0x40)},
      {"xterm", "\x1b[18~", Ext(0x41)},
      {"xterm", "\x1b[19~", Ext(0x42)},
      {"xterm", "\x1b[20~", Ext(0x43)},
      {"xterm", "\x1b[21~", Ext(0x44)},
      {"xterm", "\x1b[23~", Ext(0x85)},
      {"xterm", "\x1b[24~", Ext(0x86)},
      // xterm / VTE, application cursor mode.
      {"xterm app", "\x1bOA", Ext(0x48)},
      {"xterm app", "\x1bOB", Ext(0x50)},
      {"xterm app", "\x1bOD", Ext(0x4B)},
      {"xterm app", "\x1bOC", Ext(0x4D)},
      {"xterm app", "\x1bOH", Ext(0x47)},
      {"xterm app", "\x1bOF", Ext(0x4F)},
      // xterm modifiers: Shift keeps the cursor keys, Ctrl and Alt give their own codes.
      {"xterm shift", "\x1b[1;2A", Ext(0x48)},
      {"xterm ctrl", "\x1b[1;5A", Ext(0x8D)},
      {"xterm ctrl", "\x1b[1;5B", Ext(0x91)},
      {"xterm ctrl", "\x1b[1;5D", Ext(0x73)},
      {"xterm ctrl", "\x1b[1;5C", Ext(0x74)},
      {"xterm ctrl", "\x1b[1;5H", Ext(0x77)},
      {"xterm ctrl", "\x1b[1;5F", Ext(0x75)},
      {"xterm ctrl", "\x1b[5;5~", Ext(0x84)},
      {"xterm ctrl", "\x1b[6;5~", Ext(0x76)},
      {"xterm alt", "\x1b[1;3A", Ext(0x98)},
      {"xterm ctrl+shift", "\x1b[1;6D", Ext(0x73)},
      {"xterm shift F1", "\x1b[1;2P", Ext(0x54)},
      {"xterm ctrl F5", "\x1b[15;5~", Ext(0x62)},
      {"xterm alt F10", "\x1b[21;3~", Ext(0x71)},
      {"xterm shift+tab", "\x1b[Z", Ext(0x0F)},
      {"old xterm", "\x1bO5A", Ext(0x8D)},
      {"old xterm", "\x1bO2P", Ext(0x54)},
      // Linux console.
      {"linux", "\x1b[1~", Ext(0x47)},
      {"linux", "\x1b[4~", Ext(0x4F)},
      {"linux", "\x1b[[A", Ext(0x3B)},
      {"linux", "\x1b[[B", Ext(0x3C)},
      {"linux", "\x1b[[C", Ext(0x3D)},
      {"linux", "\x1b[[D", Ext(0x3E)},
      {"linux", "\x1b[[E", Ext(0x3F)},
      // tmux / screen (TERM=screen).
      {"screen", "\x1b[1~", Ext(0x47)},
      {"screen", "\x1b[4~", Ext(0x4F)},
      {"screen", "\x1bOA", Ext(0x48)},
      {"screen", "\x1b[11~", Ext(0x3B)},
      // rxvt.
      {"rxvt", "\x1b[7~", Ext(0x47)},
      {"rxvt", "\x1b[8~", Ext(0x4F)},
      {"rxvt", "\x1b[11~", Ext(0x3B)},
      {"rxvt", "\x1b[12~", Ext(0x3C)},
      {"rxvt", "\x1b[13~", Ext(0x3D)},
      {"rxvt", "\x1b[14~", Ext(0x3E)},
      {"rxvt shift", "\x1b[a", Ext(0x48)},
      {"rxvt shift", "\x1b[d", Ext(0x4B)},
      {"rxvt ctrl", "\x1bOa", Ext(0x8D)},
      {"rxvt ctrl", "\x1bOc", Ext(0x74)},
      {"rxvt ctrl", "\x1b[5^", Ext(0x84)},
      {"rxvt shift", "\x1b[3$", Ext(0x53)},
      {"rxvt ctrl F1", "\x1b[11^", Ext(0x5E)},
      {"rxvt shift F3", "\x1b[25~", Ext(0x56)},
      {"rxvt shift F10", "\x1b[34~", Ext(0x5D)},
      {"rxvt ctrl+shift", "\x1b[2@", Ext(0x92)},
      // Plain keys.
      {"ascii", "aZ5 ~", {'a', 'Z', '5', ' ', '~'}},
      {"enter", "\r", {13}},
      {"tab", "\t", {9}},
      {"backspace", "\x7f", {8}},
      {"ctrl+h", "\x08", {8}},
      {"ctrl+c", "\x03", {3}},
      {"ctrl+z", "\x1a", {26}},
      {"ctrl+\\", "\x1c", {28}},
      {"ctrl+space", std::string("\0", 1), Ext(0x03)},
      {"keypad app", "\x1bOM", {13}},
      {"keypad app", "\x1bOp\x1bOy\x1bOk", {'0', '9', '+'}},
      {"esc esc", "\x1b\x1b", {27, 27}},
      {"two keys", "\x1b[A\x1b[B", {0, 0x48, 0, 0x50}},
      // UTF-8 of code page 437 characters gives their bytes.
      {"utf-8", "\xc3\xa9", {0x82}},
      {"utf-8", "\xc3\x84\xc3\xa4", {0x8E, 0x84}},
      {"utf-8", "\xe2\x96\x88", {0xDB}},
      {"utf-8 nbsp", "\xc2\xa0", {0xFF}},
      // Dropped whole: no key, nothing passed on.
      {"unknown csi", "\x1b[99~", {}},
      {"paste marks", "\x1b[200~x\x1b[201~", {'x'}},
      {"focus", "\x1b[I\x1b[O", {}},
      {"sgr mouse", "\x1b[<0;10;5M", {}},
      {"x10 mouse", "\x1b[M !!", {}},
      {"x10 mouse raw",
       "\x1b[M\x80\x1b\x9b"
       "a",
       {'a'}},
      {"private", "\x1b[?1;2c", {}},
      {"kitty", "\x1b[97;5u", {}},
      {"utf-8 outside cp437", "\xe2\x82\xac", {}},
      {"utf-8 smiley is not Ctrl+A", "\xe2\x98\xba", {}},
      {"4-byte utf-8", "\xf0\x9f\x98\x80", {}},
      {"stray continuation",
       "\x80"
       "a",
       {'a'}},
      {"broken utf-8",
       "\xc3"
       "a",
       {'a'}},
      {"overlong", "\xc0\xaf", {}},
      {"latin-1 byte", "\xe9", {}},
      {"csi cut by control", "\x1b[1;\x03", {3}},
      {"csi cut by esc", "\x1b[1\x1b[B", Ext(0x50)},
      {"too long", "\x1b[" + std::string(40, '1') + "~z", {'z'}},
  };
  return cases;
}

TEST(KeyDecode, EveryTerminalsKeys) {
  for (const Case& c : KeyCases()) {
    EXPECT_EQ(Decode(c.bytes), c.codes) << c.terminal << ": " << Printable(c.bytes);
  }
}

TEST(KeyDecode, SplitReadsGiveTheSameKeys) {
  for (const Case& c : KeyCases()) {
    // Starts at 1 and stops before the end, so both halves hold at least one byte: "\x1b[A" is cut
    // at 1 and at 2. One-byte inputs skip this loop and are covered by the byte-by-byte pass
    // below.
    for (size_t cut = 1; cut < c.bytes.size(); ++cut) {
      KeyDecoder d;
      Codes out;
      d.Feed(std::string_view(c.bytes).substr(0, cut), out);
      d.Feed(std::string_view(c.bytes).substr(cut), out);
      // Called after the second half, not between the two, so the decoder must carry its state
      // from one Feed to the next.
      d.Expire(out);
      EXPECT_EQ(out, c.codes) << c.terminal << ": " << Printable(c.bytes) << " cut at " << cut;
    }
    KeyDecoder d;
    Codes out;
    // The explicit length of 1 matters: b has no terminator after it, and it may itself be zero.
    for (char b : c.bytes) d.Feed(std::string_view(&b, 1), out);
    d.Expire(out);
    EXPECT_EQ(out, c.codes) << c.terminal << ": " << Printable(c.bytes) << " byte by byte";
  }
}

TEST(KeyDecode, LoneEscWaitsForTheDelay) {
  KeyDecoder d;
  Codes out;
  d.Feed("\x1b", out);
  EXPECT_TRUE(out.empty());
  // Pending is how a caller learns that a byte is held and that the delay has to be timed.
  EXPECT_TRUE(d.Pending());
  d.Expire(out);
  EXPECT_EQ(out, Codes{27});
  EXPECT_FALSE(d.Pending());
}

// Here the delay runs out between ESC and what follows, so "[" and "A" are ordinary characters.
// The same three bytes without the expiry are the Up arrow in the table.
TEST(KeyDecode, EscThenLetterAfterTheDelayAreTwoKeys) {
  KeyDecoder d;
  Codes out;
  d.Feed("\x1b", out);
  d.Expire(out);
  d.Feed("[", out);
  d.Feed("A", out);
  EXPECT_EQ(out, (Codes{27, '[', 'A'}));
  // Only the output is cleared; the same decoder goes on, which also checks that it is back in its
  // starting state.
  out.clear();
  d.Feed("\x1b", out);
  d.Expire(out);
  d.Feed("O", out);
  EXPECT_EQ(out, (Codes{27, 'O'}));
  EXPECT_FALSE(d.Pending());
}

// ESC directly before a key that starts no sequence is not merged into an Alt code; both keys come
// out in order.
TEST(KeyDecode, EscFollowedAtOnceByAKeyIsEscThenTheKey) {
  EXPECT_EQ(Decode("\x1bx"), (Codes{27, 'x'}));
  EXPECT_EQ(Decode("\x1b\r"), (Codes{27, 13}));
}

// An introducer alone, ESC [ or ESC O, comes out as two typed keys on expiry. Once parameters have
// followed, as in "\x1b[1;5", or a UTF-8 character is cut short, the fragment is dropped.
TEST(KeyDecode, ExpiryOfAnUnfinishedSequence) {
  EXPECT_EQ(Decode("\x1b["), (Codes{27, '['}));
  EXPECT_EQ(Decode("\x1bO"), (Codes{27, 'O'}));
  EXPECT_EQ(Decode("\x1b[1;5"), Codes{});
  EXPECT_EQ(Decode("\xe2\x96"), Codes{});
}

TEST(KeyDecode, NoiseGivesOnlyWholeKeys) {
  // Whatever arrives, every code is a byte and every 0 is followed by the scan code of a key.
  const std::vector<int> scans = {
      0x03, 0x0F, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x40, 0x41, 0x42, 0x43, 0x44, 0x47, 0x48,
      0x49, 0x4B, 0x4D, 0x4F, 0x50, 0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59,
      0x5A, 0x5B, 0x5C, 0x5D, 0x5E, 0x5F, 0x60, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67,
      0x68, 0x69, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F, 0x70, 0x71, 0x73, 0x74, 0x75, 0x76,
      0x77, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8A, 0x8B, 0x8C, 0x8D, 0x91, 0x92, 0x93,
      0x97, 0x98, 0x99, 0x9B, 0x9D, 0x9F, 0xA0, 0xA1, 0xA2, 0xA3};
  std::string noise;
  // A fixed seed gives the same noise on each run, so a failure can be repeated. Unsigned
  // arithmetic wraps by definition.
  uint32_t x = 12345;
  for (int i = 0; i < 20000; ++i) {
    x = x * 1103515245u + 12345u;
    // Uses higher bits because the lowest bits of this kind of generator repeat after short
    // periods. Values 0 and 1 give ESC, 2 and 3 one of twelve sequence characters, and 4 to 7 an
    // arbitrary byte.
    int pick = (x >> 16) % 8;
    // Mostly sequence-like bytes, so the parser's inner states get exercised.
    noise += pick < 2   ? '\x1b'
             : pick < 4 ? "[O;1256~A^$@"[(x >> 8) % 12]
                        : static_cast<char>((x >> 20) & 0xFF);
  }
  KeyDecoder d;
  Codes out;
  d.Feed(noise, out);
  d.Expire(out);
  // With no output the loop below would pass without checking anything.
  ASSERT_FALSE(out.empty());
  for (size_t i = 0; i < out.size(); ++i) {
    ASSERT_GE(out[i], 0);
    ASSERT_LE(out[i], 255);
    if (out[i] == 0) {
      // Must stop the test before out[i + 1] is read, since a trailing 0 has no partner.
      ASSERT_LT(i + 1, out.size());
      EXPECT_NE(std::find(scans.begin(), scans.end(), out[i + 1]), scans.end()) << out[i + 1];
      // Steps over the scan code so that it isn't taken for a key itself: in {0, 0x48, 'a'} the
      // index goes from 0 to 2.
      ++i;
    }
  }
}

// The text must be a whole number within range, or the default applies: "25ms" isn't cut down to
// 25. Zero is a valid setting, distinct from null or empty text. The exact upper limit is not
// fixed here, just that 99999 exceeds it.
TEST(KeyDecode, EscDelayFromEnvironment) {
  EXPECT_EQ(keyboard::EscDelayMs(nullptr), keyboard::kDefaultEscDelayMs);
  EXPECT_EQ(keyboard::EscDelayMs(""), keyboard::kDefaultEscDelayMs);
  EXPECT_EQ(keyboard::EscDelayMs("100"), 100);
  EXPECT_EQ(keyboard::EscDelayMs("0"), 0);
  EXPECT_EQ(keyboard::EscDelayMs("25ms"), keyboard::kDefaultEscDelayMs);
  EXPECT_EQ(keyboard::EscDelayMs("-5"), keyboard::kDefaultEscDelayMs);
  EXPECT_EQ(keyboard::EscDelayMs("99999"), keyboard::kDefaultEscDelayMs);
  // Bounds the default instead of naming it, so it can be tuned between 25 and 50 ms without
  // touching this test.
  EXPECT_GE(keyboard::kDefaultEscDelayMs, 25);
  EXPECT_LE(keyboard::kDefaultEscDelayMs, 50);
}

}  // namespace
