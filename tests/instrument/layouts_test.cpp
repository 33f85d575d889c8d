// Reading the DOS drivers' ULTRASND.INI and Doom's DMXGUS as banks.
#include "instrument/layouts.h"

#include <gtest/gtest.h>

#include "harness/harness.h"

namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> Bytes(const std::string& s) {
  return {s.begin(), s.end()};
}

TEST(BankLayouts, TheLayoutIsToldByTheFirstLine) {
  EXPECT_EQ(inst::LayoutOfText("; GUS\r\n[Melodic Patches]\r\n0=acpiano\r\n"),
            inst::BankLayout::Ultrasnd);
  EXPECT_EQ(inst::LayoutOfText("# doom\n0, 2, 1, 0, 0, acpiano\n"), inst::BankLayout::Dmxgus);
  EXPECT_EQ(inst::LayoutOfText("dir /x\nbank 0\n0 acpiano\n"), inst::BankLayout::Timidity);
  EXPECT_EQ(inst::LayoutOfText(""), inst::BankLayout::Timidity);
}

TEST(BankLayouts, UltrasndIniFindsItsPatchesInMidiAnyCase) {
  harness::TempTree tree;
  tree.File("Midi/ACPIANO.PAT", {1});
  tree.File("Midi/Kick1.pat", {1});
  const std::string ini =
      "[Ultrasound]\r\nPatchDir=C:\\ULTRASND\\MIDI\r\n"
      "[melodic patches]\r\n0=acpiano\r\n1 = ACPIANO ; the same\r\n2=missing\r\nhello\r\n"
      "[Drum Patches]\r\n35=kick1\r\n200=kick1\r\n";
  inst::BankConfig c;
  inst::ReadUltrasndText(ini, "U.INI", tree.root().string(), c);
  ASSERT_EQ(c.entries.size(), 3u);
  const std::string piano = (tree.root() / "Midi" / "ACPIANO.PAT").string();
  EXPECT_EQ(c.entries[0].file, piano);
  EXPECT_EQ(c.entries[1].file, piano);
  EXPECT_EQ(c.entries[1].program, 1);
  EXPECT_FALSE(c.entries[1].drum);
  EXPECT_TRUE(c.entries[2].drum);
  EXPECT_EQ(c.entries[2].program, 35);
  EXPECT_EQ(c.entries[2].options.drumKey, 35);
  EXPECT_EQ(c.entries[2].file, (tree.root() / "Midi" / "Kick1.pat").string());
  ASSERT_EQ(c.missing.size(), 1u);
  EXPECT_EQ(c.missing[0], "U.INI:6: missing not found");
  ASSERT_EQ(c.problems.size(), 2u);
  EXPECT_EQ(c.problems[0], "U.INI:7: \"hello\" is not carried");
  EXPECT_EQ(c.problems[1], "U.INI:10: 200 lies outside 0-127");
}

TEST(BankLayouts, DmxgusTakesTheMemoryColumnAndTheFirstName) {
  harness::TempTree tree;
  for (const char* n : {"acpiano.pat", "BRITEPNO.PAT", "synpiano.pat", "kick1.pat"})
    tree.File(n, {1});
  const std::string dmx =
      "# instrument, 256, 512, 768, 1024, name\n"
      "0, 0, 0, 0, 0, acpiano\n"
      "1, 0, 1, 1, 1, britepno\n"
      "2, 0, 1, 2, 2, synpiano\n"
      "163, 5, 5, 5, 5, kick1\n";
  struct Case {
    int kb;
    const char* files;  // programs 0, 1, 2
  };
  for (const Case& c :
       {Case{256, "acpiano acpiano acpiano"}, Case{512, "acpiano britepno britepno"},
        Case{1024, "acpiano britepno synpiano"}}) {
    SCOPED_TRACE(c.kb);
    inst::BankConfig cfg;
    inst::ReadDmxgusText(dmx, "DMXGUS", tree.root().string(), c.kb, cfg);
    ASSERT_EQ(cfg.entries.size(), 4u);
    std::string files;
    for (int i = 0; i < 3; ++i)
      files += (i ? " " : "") + fs::path(cfg.entries[static_cast<size_t>(i)].file).stem().string();
    for (char& ch : files) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_EQ(files, c.files);
    EXPECT_TRUE(cfg.entries[3].drum);
    EXPECT_EQ(cfg.entries[3].program, 35);
    EXPECT_EQ(cfg.entries[3].options.drumKey, 35);
  }
}

TEST(BankLayouts, ReadAnyBankTellsTheLayoutAndNamesWhatIsMissing) {
  harness::TempTree tree;
  tree.File("ULTRASND.INI", Bytes("[Melodic Patches]\r\n0=nothing\r\n"));
  inst::BankConfig c;
  inst::BankLayout l;
  EXPECT_EQ(inst::ReadAnyBank((tree.root() / "ULTRASND.INI").string(), 1024, c, l),
            "names no patch that could be found (" + (tree.root() / "ULTRASND.INI").string() +
                ":2: nothing not found)");
  EXPECT_EQ(l, inst::BankLayout::Ultrasnd);
  EXPECT_EQ(inst::ReadAnyBank((tree.root() / "none").string(), 1024, c, l), "cannot be opened");
}

}  // namespace
