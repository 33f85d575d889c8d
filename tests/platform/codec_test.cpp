#include "text/codec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/commands.h"
#include "keyboard/keydecode.h"

namespace {

TEST(Codec, DecodesCharactersAndRefusesWhatOnlySeemsToBeOne) {
  struct Case {
    const char* what;
    std::string bytes;
    long cp;      // -1: no character
    size_t next;  // where the decoder goes on
  };
  const Case cases[] = {
      {"ascii", "A", 'A', 1},
      {"two bytes", "\xc3\xa9", 0xE9, 2},
      {"three bytes", "\xe2\x96\x88", 0x2588, 3},
      {"four bytes", "\xf0\x9f\x98\x80", 0x1F600, 4},
      {"largest", "\xf4\x8f\xbf\xbf", 0x10FFFF, 4},
      {"over-long ')'", "\xc0\xa9", -1, 1},
      {"over-long '/'", "\xc1\xaf", -1, 1},
      {"over-long 3-byte", "\xe0\x83\xa9", -1, 1},
      {"over-long 4-byte", "\xf0\x80\x80\xaf", -1, 1},
      {"surrogate", "\xed\xa0\x80", -1, 1},
      {"past U+10FFFF", "\xf4\x90\x80\x80", -1, 1},
      {"lead F5", "\xf5\x80\x80\x80", -1, 1},
      {"stray continuation", "\x80", -1, 1},
      {"cut short", "\xe2\x96", -1, 1},
      {"broken by ASCII",
       "\xe2"
       "ab",
       -1, 1},
  };
  for (const Case& c : cases) {
    size_t i = 0;
    EXPECT_EQ(codec::DecodeUtf8(c.bytes, i), c.cp) << c.what;
    EXPECT_EQ(i, c.next) << c.what;
  }
}

TEST(Codec, EncodesEveryLengthAndDecodesItBack) {
  for (char32_t cp :
       {U'\x00', U'\x7f', U'\x80', U'\u07ff', U'\u0800', U'\uffff', U'\U00010000', U'\U0010ffff'}) {
    std::string s;
    codec::AppendUtf8(s, cp);
    size_t i = 0;
    EXPECT_EQ(codec::DecodeUtf8(s, i), static_cast<long>(cp)) << static_cast<long>(cp);
    EXPECT_EQ(i, s.size());
    EXPECT_EQ(s.size(), static_cast<size_t>(codec::Utf8Length(static_cast<uint8_t>(s[0]))));
  }
}

// The names, the keyboard and the command line's terminal output take the same bytes as
// characters and refuse the same: an over-long form is no character to any of them.
TEST(Codec, EveryReaderOfUtf8RefusesTheSameForms) {
  for (const char* seeming : {"\xc0\xa9", "\xe0\x83\x87", "\xed\xa0\x80", "\xf4\x90\x80\x80"}) {
    std::string cp;
    EXPECT_FALSE(codec::Utf8ToCp437(seeming, cp)) << seeming;
    keyboard::KeyDecoder keys;
    std::vector<int> got;
    keys.Feed(seeming, got);
    EXPECT_TRUE(got.empty()) << seeming;
    EXPECT_EQ(cli::Clean(seeming), std::string(std::string_view(seeming).size(), '?')) << seeming;
  }
  // And the same true character to each: U+00C7, byte 0x80.
  std::string cp;
  ASSERT_TRUE(codec::Utf8ToCp437("\xc3\x87", cp));
  EXPECT_EQ(cp, "\x80");
  keyboard::KeyDecoder keys;
  std::vector<int> got;
  keys.Feed("\xc3\x87", got);
  EXPECT_EQ(got, std::vector<int>{0x80});
}

TEST(Codec, Cp437TextOfUtf8AndBack) {
  std::string cp;
  ASSERT_TRUE(codec::Utf8ToCp437("caf\xc3\xa9", cp));  // é
  EXPECT_EQ(cp, "caf\x82");
  ASSERT_TRUE(codec::Utf8ToCp437("\xe2\x96\x88\xc3\x9f", cp));  // full block, sharp s
  EXPECT_EQ(cp, "\xdb\xe1");
  EXPECT_FALSE(codec::Utf8ToCp437("\xe6\x97\xa5", cp));  // a CJK character
  EXPECT_FALSE(
      codec::Utf8ToCp437("a\xff"
                         "b",
                         cp));  // not UTF-8
  // Byte strings that only seem to spell a character: overlong forms of ")" and "/" and of
  // "\xc3\xa9", a surrogate, a value past U+10FFFF.
  for (const char* seeming :
       {"t\xc0\xa9.pat", "\xc0\xaf", "\xe0\x83\xa9", "\xed\xa0\x80", "\xf4\x90\x80\x80"}) {
    EXPECT_FALSE(codec::Utf8ToCp437(seeming, cp)) << seeming;
  }
  for (int b = 0x20; b < 0x100; ++b) {
    std::string one(1, static_cast<char>(b));
    ASSERT_TRUE(codec::Utf8ToCp437(codec::Cp437ToUtf8(one), cp)) << b;
    EXPECT_EQ(cp, one) << "byte " << b;
  }
}

}  // namespace
