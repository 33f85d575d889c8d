// The patch-set layouts on their own: the names a GUS set uses, and the layout files made from
// a list of written patches.
#include "authoring/set_layouts.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace {

using authoring::SetEntry;
using authoring::SetLayout;

// Checks the naming and file-writing half of a patch set without writing a patch. The first two
// tests ask for names, one per GUS key and one per layout and entry. The last two hand a list of
// written entries to LayoutFiles and compare the text that comes back. They share kWritten, where
// each entry already carries the path of its patch, and the DMXGUS test works on a copy so that
// the list stays as the INI test needs it.
TEST(SetLayouts, GusNamesAreUniqueDosNames) {
  std::set<std::string> seen;
  const std::regex dos("[a-z0-9_-]{1,8}");
  // Both passes fill one set, so a drum name equal to a melodic name fails just as two equal drum
  // names do: 256 names in all.
  for (int drum = 0; drum < 2; ++drum)
    for (int k = 0; k < 128; ++k) {
      const std::string n = authoring::GusName(drum != 0, k);
      EXPECT_TRUE(std::regex_match(n, dos)) << n;
      EXPECT_TRUE(seen.insert(n).second) << n << " twice";
    }
  EXPECT_EQ(authoring::GusName(false, 0), "acpiano");
  EXPECT_EQ(authoring::GusName(false, 44), "tremstr");
  EXPECT_EQ(authoring::GusName(false, 127), "ringwhsl");
  EXPECT_EQ(authoring::GusName(true, 35), "kick1");
  EXPECT_EQ(authoring::GusName(true, 87), "surdo2");
  // Drum key 24 gets a name made from its number, padded to three digits, which at seven
  // characters still fits the eight of a DOS name.
  EXPECT_EQ(authoring::GusName(true, 24), "drum024");
}

TEST(SetLayouts, PatchNamesPerLayout) {
  const SetEntry piano{false, 0, 0, "", "", "Yamaha Grand Piano"};
  const SetEntry kick{true, 0, 36, "", "", "Standard"};
  // Bank 8 has no place in the Ultrasnd and Dmxgus layouts, so the cases below expect an empty
  // name for it.
  const SetEntry other{false, 8, 4, "", "", "Detuned EP 1"};
  struct Case {
    SetLayout layout;
    const SetEntry& entry;
    const char* name;
  };
  for (const Case& c : std::vector<Case>{
           {SetLayout::Timidity, piano, "Tone_000/000_Yamaha_Grand_Piano.pat"},
           {SetLayout::Ultrasnd, piano, "MIDI/ACPIANO.PAT"},
           {SetLayout::Ultrasnd, kick, "MIDI/KICK2.PAT"},
           {SetLayout::Ultrasnd, other, ""},
           {SetLayout::Dmxgus, kick, "kick2.pat"},
           {SetLayout::Dmxgus, other, ""},
       })
    EXPECT_EQ(authoring::LayoutPatchName(c.layout, c.entry), c.name) << c.entry.name;
}

// A patch shared by two programs is named by the file it was written to.
const std::vector<SetEntry> kWritten = {
    {true, 0, 36, "MIDI/KICK2.PAT", "keep=loop", "Standard"},
    {false, 0, 1, "MIDI/ACPIANO.PAT", "", "Bright"},
    {false, 0, 0, "MIDI/ACPIANO.PAT", "", "Piano"},
};

// The list holds program 1 before program 0 and the drum first, so the expected text also proves
// that the lines are sorted and split by section.
TEST(SetLayouts, UltrasndIniHasBothSectionsInDosLines) {
  const auto files = authoring::LayoutFiles(SetLayout::Ultrasnd, kWritten, "x.sf2");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].path, "ULTRASND.INI");
  EXPECT_EQ(files[0].text,
            "; x.sf2 as GF1 patches, made by TORVEK 1.1\r\n"
            "[Melodic Patches]\r\n0=acpiano\r\n1=acpiano\r\n\r\n"
            "[Drum Patches]\r\n36=kick2\r\n");
}

TEST(SetLayouts, DmxgusBesideATimidityConfig) {
  std::vector<SetEntry> written = kWritten;
  // "MIDI/" is five characters, so MIDI/KICK2.PAT becomes KICK2.PAT. A path shorter than that
  // would make substr throw.
  for (SetEntry& e : written) e.file = e.file.substr(5);  // the patches beside the files
  const auto files = authoring::LayoutFiles(SetLayout::Dmxgus, written, "x.sf2");
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].path, "timidity.cfg");
  EXPECT_NE(files[0].text.find("bank 0\n0 ACPIANO.PAT amp=100\n1 ACPIANO.PAT amp=100\n"),
            std::string::npos)
      << files[0].text;
  EXPECT_NE(files[0].text.find("drumset 0\n36 KICK2.PAT amp=100 keep=loop\n"), std::string::npos);
  EXPECT_EQ(files[1].path, "DMXGUS");
  // Drums follow the 128 melodic programs in this file, so drum key 36 stands at 128 + 36 = 164.
  EXPECT_NE(files[1].text.find("\n0, 0, 0, 0, 0, acpiano\n1, 1, 1, 1, 1, acpiano\n"
                               "164, 164, 164, 164, 164, kick2\n"),
            std::string::npos)
      << files[1].text;
}

}  // namespace
