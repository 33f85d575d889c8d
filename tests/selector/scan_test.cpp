/*
 * Checks how the selector turns a directory and the machine's drives into its file list. Each test
 * lays out files in a temporary tree, boots a DOS-like machine over it, runs ScanDirectory and
 * reads the result from the global Selector. Files and drive settings have to be in place before
 * Boot, which starts the program and counts the drives; the scan then puts the directory's entries
 * first and the drives last. Later tests push the list to its upper limit, where entries are left
 * out but drives are kept.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "harness/harness.h"
#include "selector/filelist.h"
#include "selector/list_support.h"

namespace fs = std::filesystem;

namespace {

// LastIndex is the index of the last entry, not a count, so the loop includes it; slots beyond it
// are unused.
std::vector<std::string> Names() {
  std::vector<std::string> names;
  for (int i = 0; i <= Selector.LastIndex; ++i)
    names.push_back(Selector.FileList[static_cast<size_t>(i)].Name);
  return names;
}

// The scan goes by name and size, so any filler will do as contents.
std::vector<uint8_t> Bytes(size_t n) {
  return std::vector<uint8_t>(n, 0x55);
}

class Scan : public ::testing::Test {
 protected:
  void Boot() {
    m.Start();
    // CountDrives finishes by changing to CurrentDir, so this must be set first.
    Selector.CurrentDir = dos::GetCurDir();
    CountDrives();
  }
  browse::Machine m;
};

TEST_F(Scan, PatchAndDirectoryRules) {
  // 336 bytes is the smallest size listed; the next file, one byte shorter, is left out.
  m.tree.File("A.PAT", Bytes(336));
  m.tree.File("B335.PAT", Bytes(335));
  m.tree.File("PATCH", Bytes(1000));
  m.tree.File("PATFILE", Bytes(1000));
  m.tree.File("NOTE.TXT", Bytes(1000));
  m.tree.File("X.PA", Bytes(1000));
  m.tree.File("lower.pat", Bytes(400));
  m.tree.File(".secret.pat", Bytes(777));  // hidden
  m.tree.Dir("SUB");
  m.tree.Dir(".hidden");
  m.tree.Dir("DIR.PAT");
  Boot();
  ScanDirectory();

  std::vector<std::string> names = Names();
  // The root of a drive has no "." or "..": the list starts with its first entry.
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names.front(), "A.PAT");
  auto has = [&](const std::string& n) {
    return std::find(names.begin(), names.end(), n) != names.end();
  };
  EXPECT_TRUE(has("A.PAT"));
  EXPECT_FALSE(has("B335.PAT"));
  EXPECT_FALSE(has("PATCH"));
  EXPECT_FALSE(has("PATFILE"));
  EXPECT_FALSE(has("NOTE.TXT"));
  EXPECT_FALSE(has("X.PA"));
  EXPECT_TRUE(has("LOWER.PAT"));
  EXPECT_TRUE(has("SUB"));
  EXPECT_TRUE(has("DIR.PAT"));
  EXPECT_EQ(names.back(), "C:");

  int hiddenDirs = 0, hiddenPatch = 0;
  for (int i = 0; i <= Selector.LastIndex; ++i) {
    const FileEntry& e = Selector.FileList[static_cast<size_t>(i)];
    // The size 777 is used by no other file, so it identifies the hidden patch without depending
    // on the DOS name it is given.
    if (e.Size == 777) ++hiddenPatch;
    if (e.Kind == kDirectoryEntry && e.Name != "SUB" && e.Name != "DIR.PAT") ++hiddenDirs;
  }
  EXPECT_EQ(hiddenPatch, 1) << "a hidden patch is listed";
  EXPECT_EQ(hiddenDirs, 0) << "a hidden directory (12h) is not";

  for (int i = 0; i <= Selector.LastIndex; ++i) {
    const FileEntry& e = Selector.FileList[static_cast<size_t>(i)];
    SCOPED_TRACE(e.Name);
    EXPECT_EQ(e.TagMark, 0);
    switch (e.Kind) {
      case kPatchEntry:
        EXPECT_EQ(e.Label, "");
        EXPECT_EQ(e.Colour, 3);
        EXPECT_GT(e.Size, 335);
        // The upper word of DosTime is the date and its low five bits the day, which is never 0 in
        // a real date.
        EXPECT_NE(e.DosTime >> 16 & 0x1F, 0u) << "a patch carries its date";
        break;
      case kDirectoryEntry:
        EXPECT_EQ(e.Label, "<DIRECTORY>");
        EXPECT_EQ(e.Colour, 2);
        EXPECT_EQ(e.Size, 0);
        EXPECT_EQ(e.DosTime, 0u);
        break;
      default:
        EXPECT_EQ(e.Label, "<DRIVE>");
        EXPECT_EQ(e.Colour, 2);
        EXPECT_EQ(e.Size, 0);
        EXPECT_EQ(e.DosTime, 0u);
    }
  }
}

TEST_F(Scan, PatchEntryCarriesTheSearchRecord) {
  m.tree.File("ONE.PAT", Bytes(4321));
  Boot();
  ScanDirectory();
  dos::SearchRec rec;
  ASSERT_EQ(dos::FindFirst("ONE.PAT", dos::kAnyFile, rec), 0);
  dos::FindClose(rec);
  ASSERT_EQ(Selector.FileList[0].Name, "ONE.PAT");
  EXPECT_EQ(Selector.FileList[0].Size, 4321);
  EXPECT_EQ(Selector.FileList[0].DosTime, rec.time);
  EXPECT_EQ(Selector.FileList[0].Kind, kPatchEntry);
}

TEST_F(Scan, SubdirectoryStartsWithParentAndSkipsTheDot) {
  m.tree.File("SUB/Z.PAT", Bytes(400));
  m.tree.File("SUB/A.PAT", Bytes(400));
  m.tree.Dir("SUB/INNER");
  Boot();
  ASSERT_EQ(dos::ChDir("SUB"), 0);
  ScanDirectory();
  // ChDir alone leaves the selector's own record untouched; ScanDirectory brings CurrentDir up to
  // date.
  EXPECT_EQ(Selector.CurrentDir, "C:\\SUB");
  // Patches and directories are sorted together by name after "..", and the drives follow unsorted
  // among them.
  EXPECT_EQ(Names(), (std::vector<std::string>{"..", "A.PAT", "INNER", "Z.PAT", "A:", "C:"}));
  EXPECT_EQ(Selector.FileList[0].Kind, kDirectoryEntry);
  EXPECT_EQ(Selector.LastIndex, 5);
}

TEST_F(Scan, ClearsEverySlotAndTheTags) {
  m.tree.File("A.PAT", Bytes(400));
  Boot();
  // Dirties every field of every slot, so a leftover from an earlier scan can't pass for a cleared
  // one.
  for (FileEntry& e : Selector.FileList) {
    e.Name = "JUNK";
    e.Label = "JUNK";
    e.Kind = 7;
    e.DosTime = 1;
    e.Size = 9;
    e.TagMark = 0xFE;
    e.Colour = 9;
  }
  Selector.TaggedCount = 251;
  ScanDirectory();
  EXPECT_EQ(Selector.TaggedCount, 0);
  // A.PAT, A: and C: make three entries, so the last index is 2.
  EXPECT_EQ(Selector.LastIndex, 2);
  for (int i = 0; i < kFileListSize; ++i) {
    const FileEntry& e = Selector.FileList[static_cast<size_t>(i)];
    EXPECT_EQ(e.TagMark, 0) << i;
    if (i > Selector.LastIndex) {
      EXPECT_EQ(e.Name, "") << i;
      EXPECT_EQ(e.Label, "") << i;
      EXPECT_EQ(e.Kind, 0) << i;
      EXPECT_EQ(e.DosTime, 0u) << i;
      EXPECT_EQ(e.Size, 0) << i;
      EXPECT_EQ(e.Colour, 0) << i;
    }
  }
}

struct DriveCase {
  const char* what;
  int floppies;
  std::string letters;  // drives that exist besides the floppies, C: among them
  std::vector<std::string> entries;
  int hardDrives;
};

TEST_F(Scan, DriveEntriesFromFloppyCountAndProbe) {
  // The probe for hard drives starts at C, or after the last floppy if that is later, and stops at
  // the first missing letter. With C, D and F present it counts 2 and never reaches F; with four
  // floppies it starts at E and counts 1.
  const std::vector<DriveCase> cases = {
      {"one floppy, C:", 1, "C", {"A:", "C:"}, 1},
      {"two floppies", 2, "C", {"A:", "B:", "C:"}, 1},
      {"gap at E", 1, "CDF", {"A:", "C:", "D:"}, 2},
      {"four floppies: the probe starts at E", 4, "CE", {"A:", "B:", "C:", "D:", "E:"}, 1},
      {"three floppies", 3, "CDE", {"A:", "B:", "C:", "D:", "E:"}, 2},
  };
  for (const DriveCase& c : cases) {
    SCOPED_TRACE(c.what);
    m.config.floppies = c.floppies;
    m.config.drives.clear();
    // Floppy letters get a drive without a host directory. The next loop replaces C's even where
    // it counts as a floppy, since every case starts in C.
    for (char f = 'A'; f < 'A' + c.floppies; ++f) m.config.drives[f] = dos::Drive{};
    for (char l : c.letters)
      m.config.drives[l] = dos::Drive{m.tree.Dir(std::string("drv") + l).string()};
    m.config.startHostDir = m.tree.root() / "drvC";
    Boot();
    EXPECT_EQ(Selector.FloppyCount, c.floppies);
    EXPECT_EQ(Selector.HardDriveCount, c.hardDrives);
    EXPECT_EQ(dos::GetCurDir(), "C:\\") << "CountDrives ends in CurrentDir";
    ScanDirectory();
    EXPECT_EQ(Names(), c.entries);
  }
}

TEST_F(Scan, CountDrivesEndsInCurrentDirOrStops) {
  m.tree.Dir("MIDI");
  Boot();
  Selector.CurrentDir = "C:\\MIDI";
  CountDrives();
  EXPECT_EQ(dos::GetCurDir(), "C:\\MIDI");

  Selector.CurrentDir = "C:\\GONE";
  // A missing current directory ends the program with code 3, so the call goes through RunProgram,
  // which hands that code back.
  EXPECT_EQ(dos::RunProgram([] { CountDrives(); }), 3);
}

// Patch files P00000.PAT.. (sparse: only their size matters to the scan).
void ManyPatches(const fs::path& dir, int from, int to) {
  for (int i = from; i < to; ++i) {
    char name[24];
    // Five padded digits make name order equal number order, which the index checks below rely on.
    std::snprintf(name, sizeof name, "P%05d.PAT", i);
    const fs::path p = dir / name;
    std::ofstream(p, std::ios::binary).put('G');
    // Above the 335-byte limit, so each file counts as a patch.
    fs::resize_file(p, 400);
  }
}

TEST_F(Scan, FullDirectoryKeepsEveryDriveEntry) {
  ManyPatches(m.tree.root(), 0, 32800);
  m.config.floppies = 2;
  m.config.drives['B'] = dos::Drive{};
  Boot();
  ScanDirectory();
  // The list holds 32,767 entries. Three drives and one notice leave 32,763 for patches, and
  // 32,800 minus that gives the 37 in the notice's Size.
  EXPECT_EQ(Selector.LastIndex, kFileListMax - 1);
  std::vector<std::string> names = Names();
  // 32,763 patches, the notice of the 37 left out, then the three drives.
  EXPECT_EQ(names[32762], "P32762.PAT");
  const FileEntry& notice = Selector.FileList[32763];
  EXPECT_EQ(notice.Kind, kNoticeEntry);
  EXPECT_EQ(notice.Size, 37);
  EXPECT_EQ(names[32764], "A:");
  EXPECT_EQ(names[32765], "B:");
  EXPECT_EQ(names[32766], "C:");
}

TEST_F(Scan, ExactlyFillingTheListAndOneMore) {
  // With A: and C:, 32,765 directory entries fit.
  ManyPatches(m.tree.root(), 0, 32764);
  m.tree.Dir("SUB");
  Boot();
  ScanDirectory();
  // 32,764 patches, SUB and two drives fill all 32,767 slots, so no notice is needed.
  EXPECT_EQ(Selector.LastIndex, kFileListMax - 1);
  EXPECT_EQ(Names()[32764], "SUB");
  EXPECT_EQ(Names().back(), "C:");

  ManyPatches(m.tree.root(), 32764, 32765);
  // The file was added on the host after the first scan, so remembered names are dropped before
  // scanning again.
  dos::FlushNameCache();
  ScanDirectory();
  EXPECT_EQ(Selector.LastIndex, kFileListMax - 1);
  EXPECT_EQ(Names()[32763], "P32763.PAT");
  EXPECT_EQ(Selector.FileList[32764].Kind, kNoticeEntry);
  // One entry too many costs two places, because the notice itself takes a slot.
  EXPECT_EQ(Selector.FileList[32764].Size, 2) << "P32764.PAT and SUB";
  EXPECT_EQ(Names().back(), "C:");
}

TEST_F(Scan, UnreadableDriveListsTheDrivesAndItsRoot) {
  Boot();
  ASSERT_EQ(dos::ChDir("A:"), 0) << "changing to a drive needs no medium";
  ScanDirectory();
  // Without a medium there are no directory entries, not even "..", but the drives remain so the
  // user can leave.
  EXPECT_EQ(Names(), (std::vector<std::string>{"A:", "C:"}));
  EXPECT_EQ(Selector.CurrentDir, "A:\\");
}

}  // namespace
