/*
 * Feeds setting strings to the card's two parsers and compares the numbers that come out.
 * ParseCardConfig is lenient about separators, fills the caller's struct and returns whether all
 * five numbers were found; ParseJumpers takes three and returns nothing at all on a bad value.
 */
#include <gtest/gtest.h>

#include <string>

#include "card/card_model.h"
#include "card/card_toolkit.h"

namespace {

struct ConfigCase {
  std::string value;
  bool found;
  gus::CardConfig cfg;  // checked only when found
};

TEST(CardConfig, ParsesUltrasndAsTheToolkitReadsIt) {
  // The port's digits count as hex, with or without "$", so 220 gives 0x220, yet the letter in 2A0
  // is refused. The other numbers are decimal. Cutting 00000000011 to ten digits leaves 1.
  const std::vector<ConfigCase> cases = {
      {"220,1,1,11,5", true, {0x220, 1, 1, 11, 5}},
      {"$240 5 5 7 7", true, {0x240, 5, 5, 7, 7}},
      {"  ,, $220 ,, 1 , 1,11 ,5", true, {0x220, 1, 1, 11, 5}},
      {"$$,$ 260,3,3,12,15 and more", true, {0x260, 3, 3, 12, 15}},
      {"0000220,01,1,011,5", true, {0x220, 1, 1, 11, 5}},
      // Only the first 10 digits of a decimal number count.
      {"220,1,1,11,00000000005", true, {0x220, 1, 1, 11, 0}},
      {"220,1,1,00000000011,5", true, {0x220, 1, 1, 1, 5}},
      {"220,1,1,11,65535", true, {0x220, 1, 1, 11, 65535}},
      {"FFFF", false, {}},
      {"220,1,1,11", false, {}},
      {"2A0,1,1,11,5", false, {}},
      {"220,$1,1,11,5", false, {}},
      {"220,1,1,11,x5", false, {}},
      {"220,1,1,11,12345678901", false, {}},  // 1,234,567,890 does not fit 16 bits
      {"220,1,1,11,65536", false, {}},
      {"10000,1,1,11,5", false, {}},
      {"", false, {}},
      {"   ", false, {}},
  };
  for (const ConfigCase& c : cases) {
    // Starts with values no case expects, so a field left unset shows.
    gus::CardConfig cfg{0x999, 9, 9, 9, 9};
    EXPECT_EQ(gus::ParseCardConfig(c.value, cfg), c.found) << '"' << c.value << '"';
    if (c.found) {
      EXPECT_EQ(cfg, c.cfg) << '"' << c.value << '"';
    }
  }
}

TEST(CardConfig, StartsFromTheDefaultsAndKeepsWhatWasRead) {
  gus::CardConfig cfg{0x999, 9, 9, 9, 9};
  EXPECT_FALSE(gus::ParseCardConfig("", cfg));
  EXPECT_EQ(cfg, (gus::CardConfig{0x220, 1, 1, 11, 5}));
  EXPECT_FALSE(gus::ParseCardConfig("240,5,5", cfg));
  // The three numbers read replace the defaults; the missing two stay 11 and 5.
  EXPECT_EQ(cfg, (gus::CardConfig{0x240, 5, 5, 11, 5}));
}

TEST(CardConfig, ReadsOnlyTheFirst255Characters) {
  gus::CardConfig cfg;
  std::string value = std::string(240, ' ') + "220,1,1,11,5";
  EXPECT_TRUE(gus::ParseCardConfig(value, cfg)) << "ends at character 252";
  // The first 255 characters end with "220,1", so just two numbers are left to read.
  value = std::string(250, ' ') + "220,1,1,11,5";
  EXPECT_FALSE(gus::ParseCardConfig(value, cfg)) << "the fifth number lies past character 255";
}

TEST(CardJumpers, ParsesPortDmaAndIrq) {
  struct Case {
    std::string text;
    std::optional<gus::Jumpers> jumpers;
  };
  // Empty text means the defaults. Otherwise exactly three comma-separated numbers are needed;
  // spaces around them are allowed. Port 225 fails between two valid ports, 200 and 270 just
  // outside their range.
  const std::vector<Case> cases = {
      {"", gus::Jumpers{0x220, 1, 11}},
      {"220,1,11", gus::Jumpers{0x220, 1, 11}},
      {" 240 , 5 , 7 ", gus::Jumpers{0x240, 5, 7}},
      {"210,3,2", gus::Jumpers{0x210, 3, 2}},
      {"260,7,15", gus::Jumpers{0x260, 7, 15}},
      {"200,1,11", std::nullopt},
      {"225,1,11", std::nullopt},
      {"270,1,11", std::nullopt},
      {"220,2,11", std::nullopt},
      {"220,1,9", std::nullopt},
      {"220,1", std::nullopt},
      {"220,1,11,5", std::nullopt},
      {"220;1;11", std::nullopt},
      {"card", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(gus::ParseJumpers(c.text), c.jumpers) << '"' << c.text << '"';
  }
}

}  // namespace
