// Files: handles, reads and writes, error numbers, names, time stamps, faults and the
// replacement write.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "dos/dos_internal.h"
#include "dos_fixture.h"
#include "harness/helpers.h"

namespace {

using dostest::DosTree;
using dostest::ListAll;
namespace fs = std::filesystem;

// Gives the tests an ordinary file, one whose long name needs an alias, a read-only one and an
// empty directory. They are made before Boot, so the DOS side starts with the tree in place.
class DosFiles : public DosTree {
 protected:
  void SetUp() override {
    DosTree::SetUp();
    MakeFile("piano.pat", "0123456789");
    MakeFile("Acoustic Guitar.pat", "guitar");
    MakeFile("ro.pat", "read only");
    fs::permissions(Host("ro.pat"), fs::perms::owner_read | fs::perms::group_read);
    MakeDir("out");
    Boot();
  }
  // Asks through a directory search, not an open handle, so the tests compare the stamp a listing
  // would show: the date in the upper 16 bits, the time in the lower.
  uint32_t SearchTime(std::string_view path) {
    dos::SearchRec rec;
    EXPECT_EQ(dos::FindFirst(path, dos::kAnyFile, rec), 0) << path;
    return rec.time;
  }
};

TEST_F(DosFiles, ReadWriteSeekTruncate) {
  dos::Handle h;
  ASSERT_EQ(dos::Create("OUT\\DATA.BIN", h), 0);
  EXPECT_EQ(dos::Write(h, "abcdefgh", 8), 0);
  EXPECT_EQ(dos::Seek(h, 2), 0);
  char buf[4] = {};
  EXPECT_EQ(dos::Read(h, buf, 3), 0);
  EXPECT_EQ(std::string(buf, 3), "cde");
  // Truncate cuts at the current position, so seeking to 6 first drops "gh" and keeps "abcdef".
  EXPECT_EQ(dos::Seek(h, 6), 0);
  EXPECT_EQ(dos::Truncate(h), 0);
  uint32_t size = 0;
  EXPECT_EQ(dos::FileSize(h, size), 0);
  EXPECT_EQ(size, 6u);
  // Two bytes are left after position 4. A read of four reports an error but still delivers those
  // two.
  EXPECT_EQ(dos::Seek(h, 4), 0);
  EXPECT_EQ(dos::Read(h, buf, 4), dos::kDiskRead);  // only 2 left
  EXPECT_EQ(std::string(buf, 2), "ef");
  EXPECT_EQ(dos::Close(h), 0);
  EXPECT_EQ(Slurp("out/DATA.BIN"), "abcdef");
  // The first close gave the handle up, so a second one must be refused.
  EXPECT_EQ(dos::Close(h), dos::kInvalidHandle);
}

// A created file has no name until its close (where the file system has unnamed files), so a
// program killed while writing leaves nothing; a replaced file stays whole until then. Without
// unnamed files it is made under its name at once, as before.
TEST_F(DosFiles, ACreatedFileIsNamedAtItsClose) {
  // The same steps run both ways. Refusing unnamed files through the fault plan forces the second
  // way even on a file system that has them.
  for (const bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "unnamed" : "without unnamed files");
    dos::FaultPlan plan;
    plan.refuseUnnamed = !unnamed;
    dos::PlanFaults(plan);
    // The files of the first round would break the second, where the new names must not exist yet.
    fs::remove_all(Host("out"));
    MakeDir("out");
    MakeFile("out/OLD.WAV", "old");
    dos::Handle made, replaced, fresh;
    ASSERT_EQ(dos::Create("OUT\\NEW.WAV", made), 0);
    ASSERT_EQ(dos::Create("OUT\\OLD.WAV", replaced), 0);
    // CreateNew takes a host path, unlike Create, which takes a DOS name.
    ASSERT_EQ(dos::CreateNew(Host("out/fresh.wav").string(), fresh), 0);
    for (dos::Handle h : {made, replaced, fresh}) {
      EXPECT_EQ(dos::Write(h, "new", 3), 0);
      EXPECT_EQ(dos::Unnamed(h), unnamed);
    }
    EXPECT_EQ(fs::exists(Host("out/NEW.WAV")), !unnamed);
    EXPECT_EQ(fs::exists(Host("out/fresh.wav")), !unnamed);
    // Without unnamed files the create empties the old file at once. The three bytes written are
    // not in it yet, so it reads as empty until the close.
    EXPECT_EQ(Slurp("out/OLD.WAV"), unnamed ? "old" : "");
    // Another program's file at the new name meanwhile: a create replaces it (as it would have
    // on finding it), a new file is refused it and is gone.
    if (unnamed) {
      // Puts files at both names while the handles are still open and have no name, so the
      // conflict comes up only at the close.
      MakeFile("out/fresh.wav", "theirs");
      MakeFile("out/NEW.WAV", "theirs");
    }
    EXPECT_EQ(dos::Close(made), 0);
    EXPECT_EQ(dos::Close(replaced), 0);
    // A close can therefore fail, and its result matters: for a file from CreateNew this is where
    // a name taken in the meantime is reported.
    EXPECT_EQ(dos::Close(fresh), unnamed ? dos::kAccessDenied : 0);
    EXPECT_EQ(Slurp("out/NEW.WAV"), "new");
    EXPECT_EQ(Slurp("out/OLD.WAV"), "new");
    EXPECT_EQ(Slurp("out/fresh.wav"), unnamed ? "theirs" : "new");
    // The listing knows of them all.
    dos::SearchRec rec;
    EXPECT_EQ(dos::FindFirst("OUT\\NEW.WAV", dos::kAnyFile, rec), 0);
    EXPECT_EQ(rec.size, 3u);
    EXPECT_EQ(ListAll("OUT\\*.WAV").size(), 3u);
    // A name already there fails a new file at once.
    EXPECT_EQ(dos::CreateNew(Host("out/NEW.WAV").string(), fresh), dos::kAccessDenied);
  }
  dos::PlanFaults({});
}

TEST_F(DosFiles, OpenModes) {
  dos::Handle h;
  ASSERT_EQ(dos::Open("PIANO.PAT", h), 0);
  // Position 10 is the end of the ten bytes, so the write extends the file.
  EXPECT_EQ(dos::Seek(h, 10), 0);
  EXPECT_EQ(dos::Write(h, "AB", 2), 0);
  EXPECT_EQ(dos::Close(h), 0);
  EXPECT_EQ(Slurp("piano.pat"), "0123456789AB");

  ASSERT_EQ(dos::OpenRead("RO.PAT", h), 0);
  char buf[9];
  EXPECT_EQ(dos::Read(h, buf, 9), 0);
  // The handle was opened for reading, so changes through it are refused although the handle
  // itself is valid.
  EXPECT_EQ(dos::Write(h, "x", 1), dos::kAccessDenied);
  EXPECT_EQ(dos::Truncate(h), dos::kAccessDenied);
  EXPECT_EQ(dos::Close(h), 0);
}

TEST_F(DosFiles, ErrorNumbers) {
  dos::Handle h = 0;
  struct Case {
    const char* what;
    int rc;
  };
  // The calls run in order while the table is being built, each storing its result, and are
  // compared only afterwards.
  const Case cases[] = {
      {"open missing", dos::Open("NOPE.PAT", h)},
      {"open in missing dir", dos::Open("NODIR\\X.PAT", h)},
      {"open a directory", dos::Open("OUT", h)},
      {"open read-only", dos::Open("RO.PAT", h)},
      {"open read-only for reading", dos::OpenRead("RO.PAT", h) == 0 ? 0 : -1},
      {"open on a missing drive", dos::Open("Q:\\X.PAT", h)},
      {"open on an empty drive", dos::Open("A:\\X.PAT", h)},
      {"create in missing dir", dos::Create("NODIR\\X.SMP", h)},
      {"create over read-only", dos::Create("RO.PAT", h)},
      {"create over a directory", dos::Create("OUT", h)},
      {"create a bad name", dos::Create("A*B.SMP", h)},
      {"erase missing", dos::Erase("NOPE.PAT")},
      {"erase read-only", dos::Erase("RO.PAT")},
      {"erase a directory", dos::Erase("OUT")},
      {"read a bad handle", dos::Read(99, nullptr, 1)},
      {"write a bad handle", dos::Write(-1, "", 0)},
      {"seek a bad handle", dos::Seek(3, 0)},
  };
  // Paired with the cases by position, so a new case needs its number at the same place. A missing
  // file gives 2 but a missing directory on the way gives 3; a drive that does not exist gives 15,
  // and one without a disk 21.
  const int expected[] = {2, 3, 5, 5, 0, 15, 21, 3, 5, 5, 3, 2, 5, 5, 6, 6, 6};
  // Unequal lengths would pair results with the wrong numbers or read past the end of the shorter
  // list.
  ASSERT_EQ(std::size(cases), std::size(expected));
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(cases[i].rc, expected[i]) << cases[i].what;
  // The refused create and erase must not have touched the contents.
  EXPECT_EQ(Slurp("ro.pat"), "read only");
}

// ENOENT alone does not say whether the file or a directory on the way is missing, so the caller
// passes the number to use for it. Other errors ignore that argument: ENOTDIR gives 3 although 2
// was passed. A full disk, a used-up quota and a file that is too big all become 101.
TEST(DosErrors, FromErrno) {
  struct Case {
    int err, notFound, dos;
  } cases[] = {
      {ENOENT, dos::kFileNotFound, 2},
      {ENOENT, dos::kPathNotFound, 3},
      {ENOTDIR, 2, 3},
      {EACCES, 2, 5},
      {EPERM, 2, 5},
      {EROFS, 2, 5},
      {ETXTBSY, 2, 5},
      {EISDIR, 2, 5},
      {EMFILE, 2, 4},
      {ENFILE, 2, 4},
      {EBADF, 2, 6},
      {ENOSPC, 2, 101},
      {EDQUOT, 2, 101},
      {EFBIG, 2, 101},
      {EXDEV, 2, 17},
      {ENOMEM, 2, 8},
      {ENAMETOOLONG, 2, 3},
      {ENOMEDIUM, 2, 21},
  };
  for (const Case& c : cases)
    EXPECT_EQ(dos::detail::FromErrno(c.err, c.notFound), c.dos) << std::strerror(c.err);
}

TEST_F(DosFiles, RunningExecutableOpensForReadingOnly) {
  std::string self = fs::read_symlink("/proc/self/exe").string();
  // Mapping drive C to the host's root makes the test program reachable by a DOS path. With its
  // host path as the first argument, ParamStr(0) names it after the next Boot.
  cfg_.drives['C'] = dos::Drive{"/"};
  cfg_.args = {self};
  Boot();
  dos::Handle h;
  EXPECT_EQ(dos::Open(dos::ParamStr(0), h), dos::kAccessDenied);  // text file busy
  ASSERT_EQ(dos::OpenRead(dos::ParamStr(0), h), 0);
  uint32_t size = 0;
  EXPECT_EQ(dos::FileSize(h, size), 0);
  EXPECT_EQ(size, fs::file_size(self));
  EXPECT_EQ(dos::Close(h), 0);
}

// In an unattended run a file open for reading is read ahead in one piece, keeps the size its
// open found, and is opened again by its name without a lookup: every read still gives the
// file's bytes wherever it falls (inside the piece, across it, larger than it, past the end),
// our own writes through another handle show at once, and a name means the file of the current
// directory.
TEST_F(DosFiles, AnUnattendedRunReadsAheadAndStillReadsTheFile) {
  std::string big(600 * 1024, '\0');
  // The bytes vary with their position, so data taken from a wrong offset does not match.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 7919) >> 3);
  MakeFile("big.pat", big);
  MakeFile("sub/piano.pat", "the other piano");
  dos::UnattendedRun run;
  // The file has 614400 bytes. A read of 1000 at 614000 finds only 400 and reports an error; one
  // of 5 at 614395 ends exactly at the end and succeeds.
  struct Case {
    uint32_t at, n;
    int rc;
  } cases[] = {
      {0, 129, dos::kOk},      {129, 206, dos::kOk},   {300000, 16000, dos::kOk},
      {262100, 100, dos::kOk}, {10, 300000, dos::kOk}, {614000, 1000, dos::kDiskRead},
      {614395, 5, dos::kOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.at);
    dos::Handle h;
    ASSERT_EQ(dos::OpenRead("BIG.PAT", h), 0);
    std::string buf(c.n, '\0');
    ASSERT_EQ(dos::Seek(h, c.at), 0);
    EXPECT_EQ(dos::Read(h, buf.data(), c.n), c.rc);
    // Past the end only the bytes that exist can be compared: for 1000 at 614000 that is 614400 -
    // 614000 = 400.
    const size_t got = std::min<size_t>(c.n, big.size() - c.at);
    EXPECT_EQ(buf.substr(0, got), big.substr(c.at, got));
    uint32_t size = 0;
    EXPECT_EQ(dos::FileSize(h, size), 0);
    EXPECT_EQ(size, big.size());
    ASSERT_EQ(dos::Close(h), 0);
  }

  dos::Handle r, w;
  char b[16] = {};
  ASSERT_EQ(dos::OpenRead("PIANO.PAT", r), 0);
  // This first read gives the reader the chance to hold the rest of the file in memory before the
  // other handle changes it.
  ASSERT_EQ(dos::Read(r, b, 4), 0);
  ASSERT_EQ(dos::Open("PIANO.PAT", w), 0);
  ASSERT_EQ(dos::Seek(w, 4), 0);
  // Eight bytes from position 4 replace "456789" and make the file 12 bytes long. The reader must
  // now see the new bytes and the new size, not what its open found.
  ASSERT_EQ(dos::Write(w, "abcdefXY", 8), 0);
  ASSERT_EQ(dos::Close(w), 0);
  ASSERT_EQ(dos::Seek(r, 4), 0);
  ASSERT_EQ(dos::Read(r, b, 6), 0);
  EXPECT_EQ(std::string(b, 6), "abcdef");
  uint32_t size = 0;
  EXPECT_EQ(dos::FileSize(r, size), 0);
  EXPECT_EQ(size, 12u);
  ASSERT_EQ(dos::Close(r), 0);

  // The same name now means the file in SUB. A remembered path used without regard to the current
  // directory would open the first piano again.
  ASSERT_EQ(dos::ChDir("SUB"), 0);
  ASSERT_EQ(dos::OpenRead("PIANO.PAT", r), 0);
  ASSERT_EQ(dos::Read(r, b, 15), 0);
  EXPECT_EQ(std::string(b, 15), "the other piano");
  ASSERT_EQ(dos::Close(r), 0);
}

TEST_F(DosFiles, TooManyOpenFiles) {
  std::vector<dos::Handle> hs;
  int rc = 0;
  // The bound of 100 ends the loop if no limit exists; rc is then still 0 and the check below
  // fails.
  for (int i = 0; i < 100 && rc == 0; ++i) {
    dos::Handle h;
    rc = dos::OpenRead("PIANO.PAT", h);
    if (rc == 0) hs.push_back(h);
  }
  EXPECT_EQ(rc, dos::kTooManyOpenFiles);
  // However the limit is set, a program must be able to hold at least 15 files open at once.
  EXPECT_GE(hs.size(), 15u);
  for (dos::Handle h : hs) EXPECT_EQ(dos::Close(h), 0);
}

TEST_F(DosFiles, NamesMatchWithoutCaseAndThroughAliases) {
  dos::Handle h;
  // The host file gets the name in capitals, X.SMP, whatever case the caller used.
  ASSERT_EQ(dos::Create("OUT\\X.smp", h), 0);
  ASSERT_EQ(dos::Write(h, "raw", 3), 0);
  ASSERT_EQ(dos::Close(h), 0);
  ASSERT_EQ(dos::Create("out\\x.SMP", h), 0);  // the same file, replaced
  ASSERT_EQ(dos::Write(h, "st3", 3), 0);
  ASSERT_EQ(dos::Close(h), 0);
  // One entry besides the two dots shows that the second create found the first file and made no
  // twin differing only in case.
  EXPECT_EQ(ListAll("OUT\\*.*"), (std::vector<std::string>{".", "..", "X.SMP"}));
  EXPECT_TRUE(fs::exists(Host("out/X.SMP")));
  EXPECT_EQ(Slurp("out/X.SMP"), "st3");

  ASSERT_EQ(dos::OpenRead("acous~1.pat", h), 0);
  char buf[6];
  EXPECT_EQ(dos::Read(h, buf, 6), 0);
  EXPECT_EQ(std::string(buf, 6), "guitar");
  EXPECT_EQ(dos::Close(h), 0);
  // The host path carries the file's real long name even when asked for by alias, and a missing
  // file gives an empty string.
  EXPECT_EQ(dos::HostPathOf("C:\\ACOUS~1.PAT"), Host("Acoustic Guitar.pat").string());
  EXPECT_EQ(dos::HostPathOf("C:\\NOPE.PAT"), "");

  // Create through an alias replaces the long-named file itself.
  ASSERT_EQ(dos::Create("ACOUS~1.PAT", h), 0);
  EXPECT_EQ(dos::Close(h), 0);
  // Nothing was written before the close, so the replaced file is empty.
  EXPECT_EQ(fs::file_size(Host("Acoustic Guitar.pat")), 0u);
  EXPECT_EQ(dos::Erase("Acous~1.Pat"), 0);
  EXPECT_FALSE(fs::exists(Host("Acoustic Guitar.pat")));
}

TEST_F(DosFiles, NonAsciiNames) {
  MakeFile("caf\xc3\xa9.pat", "cafe");
  // The file was made on the host after Boot, so names remembered from before have to be dropped
  // for it to be found.
  dos::FlushNameCache();
  // The two UTF-8 bytes C3 A9 on the host appear as the single byte 0x82 on the DOS side.
  EXPECT_EQ(ListAll("CAF*.PAT"), std::vector<std::string>{"CAF\x82.PAT"});
  dos::Handle h;
  ASSERT_EQ(dos::OpenRead("caf\x82.pat", h), 0);
  EXPECT_EQ(dos::Close(h), 0);
  // The literal is split because a hex escape takes every hex digit that follows: "\x820" would be
  // one escape, not 0x82 and a "0".
  ASSERT_EQ(dos::Create("OUT\\CAF\x82"
                        "0.SMP",
                        h),
            0);
  EXPECT_EQ(dos::Close(h), 0);
  EXPECT_TRUE(
      fs::exists(Host("out/CAF\xc3\xa9"
                      "0.SMP")));
}

TEST_F(DosFiles, RenameAndDirectories) {
  EXPECT_EQ(dos::MkDir("NEWDIR"), 0);
  // Names are compared without case, so this directory exists already.
  EXPECT_EQ(dos::MkDir("newdir"), dos::kAccessDenied);
  EXPECT_EQ(dos::Rename("PIANO.PAT", "NEWDIR\\GRAND.PAT"), 0);
  EXPECT_EQ(Slurp("NEWDIR/GRAND.PAT"), "0123456789");
  EXPECT_EQ(dos::Rename("NOPE.PAT", "X.PAT"), dos::kFileNotFound);
  // The target name is taken, in another case, and a rename does not replace it. GRAND.PAT is
  // still there for the erase below.
  EXPECT_EQ(dos::Rename("RO.PAT", "NEWDIR\\grand.pat"), dos::kAccessDenied);
  EXPECT_EQ(dos::RmDir("NEWDIR"), dos::kAccessDenied);  // not empty
  EXPECT_EQ(dos::Erase("NEWDIR\\GRAND.PAT"), 0);
  EXPECT_EQ(dos::RmDir("NEWDIR"), 0);
  EXPECT_FALSE(fs::exists(Host("NEWDIR")));
}

// The date is (year - 1980) << 9 | month << 5 | day and the time hour << 11 | minute << 5 | second
// / 2. For 2 July 1994, 01:10:00 that is 0x1C00 + 0xE0 + 2 = 0x1CE2 and 0x800 + 0x140 = 0x0940.
// Seven bits for the year reach to 1980 + 127 = 2107.
TEST(DosDateTime, PackAndUnpack) {
  struct Case {
    dos::DateTime dt;
    uint32_t packed;
  } cases[] = {
      {{1994, 7, 2, 1, 10, 0}, 0x1CE20940},
      {{1980, 1, 1, 0, 0, 0}, 0x00210000},
      {{2107, 12, 31, 23, 59, 58}, 0xFF9FBF7D},
      {{2024, 2, 29, 12, 30, 44}, 0x585D63D6},
  };
  for (const Case& c : cases) {
    const dos::DateTime& d = c.dt;
    EXPECT_EQ(dos::PackDateTime(d.year, d.month, d.day, d.hour, d.minute, d.second), c.packed)
        << d.year << "-" << d.month << "-" << d.day;
    dos::DateTime back = dos::UnpackDateTime(c.packed);
    EXPECT_EQ(std::tie(back.year, back.month, back.day, back.hour, back.minute, back.second),
              std::tie(d.year, d.month, d.day, d.hour, d.minute, d.second));
    EXPECT_TRUE(dos::IsValidDateTime(static_cast<uint16_t>(c.packed),
                                     static_cast<uint16_t>(c.packed >> 16)));
  }
  // Seconds are kept in steps of two, so 7 and 6 both store 3.
  EXPECT_EQ(dos::PackDateTime(2001, 2, 3, 4, 5, 7), dos::PackDateTime(2001, 2, 3, 4, 5, 6));
  struct Invalid {
    // The order is time, then date, the reverse of the packed value, where the date is in the
    // upper half.
    uint16_t time, date;
  } invalid[] = {
      {1000, 4000},                                // month 13
      {0, 0},                                      // month 0, day 0
      {0x0940, 0x1CE0},                            // day 0
      {0x0940, (1993 - 1980) << 9 | 2 << 5 | 29},  // 29 February of a common year
      {24 << 11, 0x1CE2},                          // hour 24
      {60 << 5, 0x1CE2},                           // minute 60
      {30, 0x1CE2},                                // 60 seconds
  };
  for (const Invalid& c : invalid)
    EXPECT_FALSE(dos::IsValidDateTime(c.time, c.date)) << c.time << " " << c.date;
}

// A stamp set on an open handle must still be there after the close, even if its 32 bits are no
// date at all. A valid one also becomes the host file's modification time; an invalid one can only
// be kept beside it.
TEST_F(DosFiles, SetFTimeSurvivesTheClose) {
  struct Case {
    uint16_t time, date;
    bool valid;
  } cases[] = {
      {0x0940, 0x1CE2, true},  // 2 July 1994, 01:10:00
      {1000, 4000, false},     // a loop stamp: start 1000, length 4000
      {0xFFFF, 0xFFFF, false},
      {4464, 10001, true},  // a loop stamp that is also 17 August 1999, 02:11:32
  };
  for (const Case& c : cases) {
    dos::Handle h;
    ASSERT_EQ(dos::Create("OUT\\LOOP.SMP", h), 0);
    ASSERT_EQ(dos::Write(h, "data", 4), 0);
    ASSERT_EQ(dos::SetFTime(h, c.time, c.date), 0);
    ASSERT_EQ(dos::Close(h), 0);
    uint32_t packed = static_cast<uint32_t>(c.date) << 16 | c.time;
    EXPECT_EQ(SearchTime("OUT\\LOOP.SMP"), packed) << c.time << " " << c.date;
    ASSERT_EQ(dos::OpenRead("OUT\\LOOP.SMP", h), 0);
    uint16_t t = 0, d = 0;
    EXPECT_EQ(dos::GetFTime(h, t, d), 0);
    EXPECT_EQ(dos::Close(h), 0);
    EXPECT_EQ(t, c.time);
    EXPECT_EQ(d, c.date);
    struct stat st {};
    ASSERT_EQ(stat(Host("out/LOOP.SMP").c_str(), &st), 0);
    time_t now = time(nullptr);
    if (c.valid) {
      // The stamp has no time zone and is taken as local time.
      EXPECT_EQ(st.st_mtime, harness::LocalTime(dos::UnpackDateTime(packed)))
          << c.time << " " << c.date;
    } else {
      // The file was written a moment ago, so its own time must be close to now; 60 seconds leave
      // room for a slow machine.
      EXPECT_LE(std::abs(st.st_mtime - now), 60) << "an invalid stamp leaves the mtime alone";
    }
  }
}

TEST_F(DosFiles, WithoutExtendedAttributesTheStampLastsForTheRun) {
  dos::FaultPlan plan;
  plan.refuseXattrs = true;
  dos::PlanFaults(plan);
  dos::Handle h;
  ASSERT_EQ(dos::Create("OUT\\LOOP.SMP", h), 0);
  ASSERT_EQ(dos::Write(h, "data", 4), 0);
  // The call succeeds although the attribute cannot be stored, because the stamp is then
  // remembered in memory.
  EXPECT_EQ(dos::SetFTime(h, 1000, 4000), 0);
  ASSERT_EQ(dos::Close(h), 0);
  // 4000 is 0x0FA0 and 1000 is 0x03E8; the date goes on top.
  EXPECT_EQ(SearchTime("OUT\\LOOP.SMP"), 0x0FA003E8u);
  char buf[4];
  // Shows that the refusal took effect: had the attribute been written, the search above would
  // prove nothing about memory.
  EXPECT_LT(getxattr(Host("out/LOOP.SMP").c_str(), "user.torvek.dostime", buf, sizeof buf), 0);

  ASSERT_EQ(dos::Open("OUT\\LOOP.SMP", h), 0);
  EXPECT_EQ(dos::SetFTime(h, 0x0940, 0x1CE2), 0);  // a real date still reaches the mtime
  ASSERT_EQ(dos::Close(h), 0);
  EXPECT_EQ(SearchTime("OUT\\LOOP.SMP"), 0x1CE20940u);
  dos::Boot(cfg_);  // a new run knows only the mtime
  EXPECT_EQ(SearchTime("OUT\\LOOP.SMP"), 0x1CE20940u);
}

TEST_F(DosFiles, LaterWritesAndCreateDropTheStamp) {
  dos::Handle h;
  ASSERT_EQ(dos::Create("OUT\\A.SMP", h), 0);
  ASSERT_EQ(dos::SetFTime(h, 1000, 4000), 0);
  ASSERT_EQ(dos::Write(h, "x", 1), 0);  // as on DOS, the close then stamps the current time
  ASSERT_EQ(dos::Close(h), 0);
  EXPECT_NE(SearchTime("OUT\\A.SMP"), 0x0FA003E8u);

  ASSERT_EQ(dos::Create("OUT\\A.SMP", h), 0);
  ASSERT_EQ(dos::SetFTime(h, 1000, 4000), 0);
  ASSERT_EQ(dos::Close(h), 0);
  // Makes sure the stamp is there before the create that has to drop it.
  ASSERT_EQ(SearchTime("OUT\\A.SMP"), 0x0FA003E8u);
  ASSERT_EQ(dos::Create("OUT\\a.smp", h), 0);  // an unlooped waveform written over it
  ASSERT_EQ(dos::Write(h, "y", 1), 0);
  ASSERT_EQ(dos::Close(h), 0);
  EXPECT_NE(SearchTime("OUT\\A.SMP"), 0x0FA003E8u);
  char buf[4];
  // The attribute must be gone from the host file as well, or a later run would find the old stamp
  // again.
  EXPECT_LT(getxattr(Host("out/A.SMP").c_str(), "user.torvek.dostime", buf, sizeof buf), 0);
}

TEST_F(DosFiles, InjectedWriteFaults) {
  dos::FaultPlan plan;
  // Counts the writes that succeed before the failure: "1234" goes through, "5678" fails and
  // leaves nothing in the file, and "90" follows directly after the first four bytes.
  plan.failWriteAfter = 1;
  dos::PlanFaults(plan);
  dos::Handle h;
  ASSERT_EQ(dos::Create("OUT\\F.SMP", h), 0);
  EXPECT_EQ(dos::Write(h, "1234", 4), 0);
  EXPECT_EQ(dos::Write(h, "5678", 4), dos::kDiskWrite);
  EXPECT_EQ(dos::Write(h, "90", 2), 0);  // only that one write fails
  EXPECT_EQ(dos::Close(h), 0);
  EXPECT_EQ(Slurp("out/F.SMP"), "123490");

  plan = {};
  // This fault goes by size and strikes every time, so the 80 bytes pass and both blocks of 8000
  // fail. With writeShort half of each block still arrives: 80 + 4000 + 4000 bytes.
  plan.failWriteOfSize = 8000;
  plan.writeShort = true;
  dos::PlanFaults(plan);
  std::vector<uint8_t> block(8000, 7);
  ASSERT_EQ(dos::Create("OUT\\F.SMP", h), 0);
  EXPECT_EQ(dos::Write(h, block.data(), 80), 0);
  EXPECT_EQ(dos::Write(h, block.data(), 8000), dos::kDiskWrite);
  EXPECT_EQ(dos::Write(h, block.data(), 8000), dos::kDiskWrite);
  EXPECT_EQ(dos::Close(h), 0);
  EXPECT_EQ(fs::file_size(Host("out/F.SMP")), 80u + 4000u + 4000u);

  plan = {};
  // Names in a plan match without case and whether or not the drive is given: this one catches
  // OUT\G.WAV, and PIANO.PAT also catches C:\PIANO.PAT.
  plan.failCreate = "c:\\out\\g.wav";
  plan.failOpen = "PIANO.PAT";
  plan.openError = dos::kPathNotFound;
  dos::PlanFaults(plan);
  EXPECT_EQ(dos::Create("OUT\\G.WAV", h), dos::kAccessDenied);
  EXPECT_FALSE(fs::exists(Host("out/G.WAV")));
  EXPECT_EQ(dos::Open("piano.pat", h), dos::kPathNotFound);
  EXPECT_EQ(dos::OpenRead("C:\\PIANO.PAT", h), dos::kPathNotFound);
  // A name outside the plan is created as usual.
  ASSERT_EQ(dos::Create("OUT\\H.WAV", h), 0);
  EXPECT_EQ(dos::Close(h), 0);

  Boot();  // a fresh machine has no faults
  ASSERT_EQ(dos::Create("OUT\\G.WAV", h), 0);
  EXPECT_EQ(dos::Close(h), 0);
}

// Holds a single file standing for the program itself, which ReplaceFile is to exchange as a whole
// or leave alone. Its mode 0751 is unusual on purpose of the comparison: a file made with default
// permissions would not match it.
class DosReplace : public DosTree {
 protected:
  void SetUp() override {
    DosTree::SetUp();
    MakeFile("TORVEK.EXE", "old program bytes");
    fs::permissions(Host("TORVEK.EXE"), fs::perms(0751));
    Boot();
  }
  std::vector<uint8_t> New() const {
    std::string s = "new program bytes and a record";
    return {s.begin(), s.end()};
  }
  void ExpectOldIntact() {
    EXPECT_EQ(Slurp("TORVEK.EXE"), "old program bytes");
    EXPECT_EQ(ListAll("*.*", dos::kAnyFile), std::vector<std::string>{"TORVEK.EXE"});
    // Counts the host's own directory entries, so a leftover temporary file shows up even if the
    // DOS listing does not include it.
    EXPECT_EQ(std::distance(fs::directory_iterator(root_), fs::directory_iterator()), 1);
  }
};

TEST_F(DosReplace, ReplacesWithModeAndStamp) {
  ASSERT_EQ(dos::ParamStr(0), "C:\\TORVEK.EXE");
  dos::Handle reader;
  // Opened before the replacement and read after it, this handle must still give the old bytes:
  // the new contents go into a new file under the same name, not into the one in use.
  ASSERT_EQ(dos::OpenRead(dos::ParamStr(0), reader), 0);  // the running program's own copy
  ASSERT_EQ(dos::ReplaceFile(dos::ParamStr(0), New(), 0x0940, 0x1CE2), 0);
  EXPECT_EQ(Slurp("TORVEK.EXE"), "new program bytes and a record");
  EXPECT_EQ(fs::status(Host("TORVEK.EXE")).permissions(), fs::perms(0751));
  dos::SearchRec rec;
  ASSERT_EQ(dos::FindFirst(dos::ParamStr(0), 0x3F, rec), 0);
  EXPECT_EQ(rec.time, 0x1CE20940u);
  // The length of the text from New().
  EXPECT_EQ(rec.size, 30);
  EXPECT_EQ(std::distance(fs::directory_iterator(root_), fs::directory_iterator()), 1);
  char buf[3];
  EXPECT_EQ(dos::Read(reader, buf, 3), 0);
  EXPECT_EQ(std::string(buf, 3), "old");
  EXPECT_EQ(dos::Close(reader), 0);
}

TEST_F(DosReplace, ThroughALinkReplacesTheFileAndKeepsTheLink) {
  MakeDir("real");
  fs::rename(Host("TORVEK.EXE"), Host("real/torvek"));
  // The DOS name is now a link to a file in another directory, which is where the replacement has
  // to take place; renaming over the link itself would turn it into a plain file.
  fs::create_symlink(Host("real/torvek"), Host("TORVEK.EXE"));
  Boot();
  ASSERT_EQ(dos::ReplaceFile("C:\\TORVEK.EXE", New(), 0x0940, 0x1CE2), 0);
  EXPECT_TRUE(fs::is_symlink(Host("TORVEK.EXE")));
  EXPECT_EQ(Slurp("real/torvek"), "new program bytes and a record");
  // No temporary file may stay behind next to the real file either.
  EXPECT_EQ(std::distance(fs::directory_iterator(Host("real")), fs::directory_iterator()), 1);
}

TEST_F(DosReplace, KeepsTheOldFileOnFailure) {
  struct Case {
    const char* what;
    dos::FaultPlan plan;
    int rc;
  };
  // The plans stop the replacement at different points: at the first write, in the middle of it,
  // and at the final rename, when the new contents are already complete.
  dos::FaultPlan failWrite;
  failWrite.failWriteAfter = 0;
  dos::FaultPlan shortWrite = failWrite;
  shortWrite.writeShort = true;
  dos::FaultPlan failRename;
  failRename.failReplaceRename = dos::kAccessDenied;
  const Case cases[] = {
      {"write fails", failWrite, dos::kDiskWrite},
      {"write is short", shortWrite, dos::kDiskWrite},
      {"rename fails", failRename, dos::kAccessDenied},
  };
  for (const Case& c : cases) {
    dos::PlanFaults(c.plan);
    EXPECT_EQ(dos::ReplaceFile("C:\\TORVEK.EXE", New(), 0x0940, 0x1CE2), c.rc) << c.what;
    // Checked after every case, because the next one starts from the same old file.
    ExpectOldIntact();
  }
  dos::PlanFaults({});
  EXPECT_EQ(dos::ReplaceFile("C:\\NOPE.EXE", New(), 0, 0), dos::kFileNotFound);
  fs::permissions(Host("TORVEK.EXE"), fs::perms(0444));
  // Renaming over a file needs no write permission on the file itself, so the read-only mode has
  // to be respected explicitly.
  EXPECT_EQ(dos::ReplaceFile("C:\\TORVEK.EXE", New(), 0, 0), dos::kAccessDenied);
  ExpectOldIntact();
}

}  // namespace
