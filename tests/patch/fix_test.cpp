// `torvek fix` on a table of damaged patches, one per finding it mends: the finding is found
// first and gone after, nothing is left that check calls an error, a second fix changes no
// byte, the input stays as it was, and TiMidity++ and WildMidi play the mended patch.
#include "patch/fix.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <functional>

#include "cli/cli_support.h"
#include "harness/harness.h"
#include "instrument/players.h"
#include "patchgen.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Two waveforms sharing the keyboard at middle C: an 8-bit one-shot below, a looped 16-bit
// sine from middle C up.
patchgen::PatchSpec Sound() {
  // The sound patch that the table's entries damage. Validate must find nothing in it, otherwise a
  // finding could not be put down to the damage. The ranges meet without overlapping: the lower
  // waveform stops at 246942 mHz and the upper one starts at 261626 mHz, so key 60 plays the
  // upper, looped one.
  patchgen::PatchSpec p;
  p.description = "mend me";
  patchgen::WaveSpec low;
  low.data = patchgen::Sine(22050, 130.813, 0);
  low.lowFrequency = 8176;
  low.highFrequency = 246942;
  low.rootFrequency = 130813;
  patchgen::WaveSpec high;
  high.modes = 0x01 | 0x04;                          // 16-bit, looped
  high.data = patchgen::Sine(4400, 50, high.modes);  // the loop holds 25 whole cycles
  // Loop points are byte offsets, hence the factor 2 for 16-bit frames. The loop runs from byte
  // 4400 to byte 8800, exactly the end of the data, so a loop end of 9000 already lies outside.
  high.loopStart = 2 * 2200;
  high.loopEnd = 2 * 4400;
  high.lowFrequency = 261626;
  high.rootFrequency = 261626;
  p.waves = {low, high};
  return p;
}

// Overwrites four bytes in place, lowest byte first, so the file keeps its length: 30880 (0x78A0)
// becomes A0 78 00 00. The caller must keep `at + 4` within the buffer.
void Put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

bool Has(const std::vector<patchfile::Finding>& all, const std::string& code) {
  return std::any_of(all.begin(), all.end(),
                     [&](const patchfile::Finding& f) { return f.code == code; });
}

// The name also becomes the file name in the command test and must be unique; the code may repeat,
// as wave-count does. `make` has to return the same bytes on each call, because the command test
// calls it again to prove that the inputs are unchanged.
struct Damage {
  const char* name;
  const char* code;  // the finding check makes of it, and fix answers
  std::function<Bytes()> make;
};

std::vector<Damage> Damages() {
  // Damages the description before the file is built, for faults a PatchSpec can express. `f` is
  // captured by value because the returned closure outlives this call.
  auto spec = [](std::function<void(patchgen::PatchSpec&)> f) {
    return [f] {
      patchgen::PatchSpec p = Sound();
      f(p);
      return patchgen::Build(p);
    };
  };
  // Damages the finished file instead, for fields addressed by offset and for files cut short.
  auto bytes = [](std::function<void(Bytes&)> f) {
    return [f] {
      Bytes b = patchgen::Build(Sound());
      f(b);
      return b;
    };
  };
  // The offsets follow the file's headers: the patch header starts at 0, the instrument header at
  // 129 and the layer header at 192. The data size at 89 counts 22050 + 8800 = 30850 bytes of
  // samples, and the next multiple of 32 is 30880. The cut-off case removes an odd 3001 bytes,
  // leaving 5799 of the last waveform's 8800: half a 16-bit frame at the end, and a loop end
  // beyond the data.
  return {
      // freepats rounds the data size up to 32 bytes.
      {"data-size", "data-size", bytes([](Bytes& b) { Put32(b, 89, 30880); })},
      {"instrument-size", "instrument-size", bytes([](Bytes& b) { Put32(b, 129 + 18, 5); })},
      {"layer-size", "layer-size", bytes([](Bytes& b) { Put32(b, 192 + 2, 0); })},
      {"no-instrument", "instrument-count", spec([](auto& p) { p.instruments = 0; })},
      {"no-layer", "layer-count", spec([](auto& p) { p.layers = 0; })},
      {"layer-count-short", "wave-count", spec([](auto& p) { p.layerWaveCountField = 1; })},
      {"header-count-short", "wave-count", spec([](auto& p) { p.waveCountField = 1; })},
      {"header-count-0", "no-waveforms", spec([](auto& p) { p.waveCountField = 0; })},
      {"old-version", "old-version", spec([](auto& p) { p.magic[9] = '0'; })},
      {"bad-id", "bad-id", bytes([](Bytes& b) { std::fill(b.begin() + 12, b.begin() + 22, 0); })},
      {"loop-order", "loop-order",
       spec([](auto& p) { std::swap(p.waves[1].loopStart, p.waves[1].loopEnd); })},
      {"loop-past-end", "loop-past-end", spec([](auto& p) { p.waves[1].loopEnd = 9000; })},
      {"cut-off", "data-past-end", bytes([](Bytes& b) { b.resize(b.size() - 3001); })},
      {"count-past-file", "header-past-end", spec([](auto& p) {
         // Both counts are raised together, so they agree with each other and only the missing
         // third waveform is at fault.
         p.waveCountField = 3;
         p.layerWaveCountField = 3;
       })},
      {"cut-header", "header-past-end",
       [] {
         patchgen::PatchSpec p = Sound();
         p.waveCountField = 3;
         p.layerWaveCountField = 3;
         Bytes b = patchgen::Build(p);
         // 40 bytes are too few for a 96-byte waveform header, so the third waveform starts inside
         // the file but its header runs past the end. In the case before this one the file ends
         // where that header would begin.
         b.insert(b.end(), 40, 0x55);
         return b;
       }},
      {"scale-zero", "scale-zero", spec([](auto& p) {
         p.waves[1].scaleFreq = 0;
         p.waves[1].scaleFactor = 0;
       })},
      {"envelope-rate-zero", "envelope-rate-zero", spec([](auto& p) {
         p.waves[1].envelopeRates = {{63, 0, 63, 63, 63, 63}};
       })},
  };
}

TEST(Fix, EachFindingIsMendedOnceAndForAll) {
  // Checks the baseline first: with no findings in the undamaged patch, whatever is found below
  // comes from the damage.
  ASSERT_TRUE(patchfile::Validate(patchfile::ReadLayout(patchgen::Build(Sound()))).empty());
  for (const Damage& d : Damages()) {
    SCOPED_TRACE(d.name);
    const Bytes damaged = d.make();
    ASSERT_TRUE(Has(patchfile::Validate(patchfile::ReadLayout(damaged)), d.code));
    const patchfile::Mended m = patchfile::MendPatch(damaged);
    EXPECT_TRUE(std::any_of(m.mends.begin(), m.mends.end(),
                            [&](const patchfile::Mend& x) { return x.code == d.code; }));
    // The streamed `front()` is evaluated only when the expectation fails, which is when the
    // vector is not empty.
    EXPECT_TRUE(m.left.empty()) << m.left.front().code << ": " << m.left.front().message;
    const Bytes mended = patchfile::MendedBytes(m, damaged);
    // What MendPatch says is left has to match a fresh validation of the bytes it leads to, so its
    // report cannot drift from its output.
    EXPECT_EQ(m.left, patchfile::Validate(patchfile::ReadLayout(mended)));
    const patchfile::Mended again = patchfile::MendPatch(mended);
    EXPECT_TRUE(again.mends.empty())
        << again.mends.front().code << ": " << again.mends.front().what;
    EXPECT_EQ(patchfile::MendedBytes(again, mended), mended);
  }
}

// What cannot be told for sure is left, and the patch is not called mended.
TEST(Fix, WhatIsNotSureIsLeftAlone) {
  patchgen::PatchSpec big = Sound();
  big.waves[0].sizeField = 0xFFFFFFF0;  // swallows waveform 2: truncated, or a wrong size?
  const Bytes b = patchgen::Build(big);
  // With no mends, MendedBytes must hand back the source bytes exactly, even though an error
  // remains.
  const patchfile::Mended m = patchfile::MendPatch(b);
  EXPECT_TRUE(m.mends.empty());
  EXPECT_EQ(patchfile::MendedBytes(m, b), b);
  EXPECT_TRUE(patchfile::HasError(m.left));

  // The only waveform's header ends the file: dropping it would leave no patch, so nothing is
  // called mended.
  patchgen::PatchSpec one = Sound();
  one.waves.resize(1);
  Bytes header = patchgen::Build(one);
  header.resize(patchfile::kFirstWaveDataAt);
  const patchfile::Mended mh = patchfile::MendPatch(header);
  EXPECT_TRUE(mh.mends.empty()) << mh.mends.front().what;
  EXPECT_EQ(patchfile::MendedBytes(mh, header), header);
  EXPECT_TRUE(Has(mh.left, "data-past-end"));

  // Bytes after whole waveforms: counts that disagree are not set, the bytes are kept.
  patchgen::PatchSpec tail = Sound();
  // The same short layer count is mended in the table. Only the 100 trailing bytes make the
  // difference here: they might belong to a further waveform, so neither count can be trusted over
  // the other.
  tail.layerWaveCountField = 1;
  Bytes t = patchgen::Build(tail);
  t.insert(t.end(), 100, 7);
  const patchfile::Mended mt = patchfile::MendPatch(t);
  EXPECT_TRUE(Has(mt.left, "wave-count"));
  const Bytes mtBytes = patchfile::MendedBytes(mt, t);
  EXPECT_EQ(mtBytes.size(), t.size());
  EXPECT_TRUE(std::equal(t.end() - 100, t.end(), mtBytes.end() - 100));
}

// GoogleTest builds a new fixture for each test, so each has its own tree. Relative names in the
// arguments and paths built from `tree.root()` refer to the same files.
class FixCommand : public ::testing::Test {
 protected:
  harness::TempTree tree;
  clitest::Result Run(const std::vector<std::string>& args) {
    return clitest::Torvek(args, tree.root(), tree.root());
  }
};

TEST_F(FixCommand, TheTableMendedPlaysInBothPlayersAndTheInputsStay) {
  const std::vector<Damage> damages = Damages();
  for (const Damage& d : damages) tree.File(std::string("in/") + d.name + ".pat", d.make());
  const std::string before = clitest::Slurp(tree.root() / "in" / "cut-off.pat");

  clitest::Result r = Run({"fix", "-o", "out", "in"});
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  for (const Damage& d : damages)
    EXPECT_NE(r.out.find(std::string("in/") + d.name + ".pat: "), std::string::npos) << d.name;
  // Mends are listed on standard output and the summary goes to standard error. The 17 here and in
  // the second run is the length of the table and must change with it.
  EXPECT_NE(r.err.find("17 patches: 17 mended"), std::string::npos) << r.err;
  EXPECT_EQ(clitest::Slurp(tree.root() / "in" / "cut-off.pat"), before);
  for (const Damage& d : damages) {
    const Bytes again = d.make();
    EXPECT_EQ(clitest::Slurp(tree.root() / "in" / (std::string(d.name) + ".pat")),
              std::string(again.begin(), again.end()))
        << d.name << " changed";
  }

  r = Run({"check", "out"});
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(r.out, "") << r.out;
  r = Run({"fix", "-o", "again", "out"});
  EXPECT_EQ(r.code, 0) << r.err;
  // Sound patches are still written to the output directory, which lets the loop below compare
  // both generations byte by byte.
  EXPECT_NE(r.err.find("0 mended (0 changes), 17 sound"), std::string::npos) << r.err;
  for (const Damage& d : damages) {
    const std::string name = std::string(d.name) + ".pat";
    EXPECT_EQ(clitest::Slurp(tree.root() / "again" / name),
              clitest::Slurp(tree.root() / "out" / name))
        << name;
  }

  // Skipping comes only after the file checks, so those run even where the players are not
  // installed.
  if (!players::Have("timidity") || !players::Have("wildmidi"))
    GTEST_SKIP() << "no timidity or wildmidi";
  const std::string mid = (tree.root() / "c.mid").string();
  players::WriteNoteMidi(mid, 0, 60, 0.5, 0.2);
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.name);
    const std::string patch = (tree.root() / "out" / (std::string(d.name) + ".pat")).string();
    const std::string t = (tree.root() / "t.wav").string(), w = (tree.root() / "w.wav").string();
    players::Audio a, b;
    // An assertion rather than an expectation, since the loudness checks below need audio that was
    // really rendered and read.
    ASSERT_TRUE(players::RenderTimidity(patch, mid, t) && players::ReadWav(t, a));
    const std::string cfg = (tree.root() / "w.cfg").string();
    // WildMidi is given the patch through a config that maps program 0 to it. The temporary stream
    // is closed at the end of this statement, so the config is complete on disk before the player
    // starts.
    std::ofstream(cfg) << "bank 0\n0 " << patch << "\n";
    ASSERT_TRUE(players::RenderWildMidi(cfg, mid, w) && players::ReadWav(w, b));
    EXPECT_GT(players::Rms(a), 0.01) << "TiMidity++ is silent";
    EXPECT_GT(players::Rms(b), 0.01) << "WildMidi is silent";
  }
}

TEST_F(FixCommand, InPlaceThroughANewFileAndDryRunWritesNothing) {
  const std::vector<Damage> damages = Damages();
  // The first table entry is the data-size case, and the dry-run message expected below names that
  // field. Reordering the table would break this test.
  const Bytes damaged = damages.front().make();
  const fs::path p = tree.File("p.pat", damaged);
  const fs::path sound = tree.File("sound.pat", patchgen::Build(Sound()));
  const auto soundTime = fs::last_write_time(sound);

  // Without an output directory, `--in-place` or `--dry-run` the command refuses with exit code 2.
  // The comparison after the dry run covers this call too, as both must leave the patch untouched.
  clitest::Result r = Run({"fix", "p.pat"});
  EXPECT_EQ(r.code, 2) << r.err;
  r = Run({"fix", "--dry-run", "p.pat"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("p.pat: would mend: the header's data size"), std::string::npos) << r.out;
  EXPECT_EQ(clitest::Slurp(p), std::string(damaged.begin(), damaged.end()));

  // A link to the patch keeps pointing at it; the patch is a new file.
  fs::create_symlink("p.pat", tree.root() / "link.pat");
  struct stat st {};
  ASSERT_EQ(stat(p.c_str(), &st), 0);
  // Taken before the mend: a different inode afterwards shows that the name now leads to a new
  // file and the old one was not overwritten in place.
  const ino_t inode = st.st_ino;
  r = Run({"fix", "--in-place", "link.pat", "sound.pat"});
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_TRUE(fs::is_symlink(tree.root() / "link.pat"));
  ASSERT_EQ(stat(p.c_str(), &st), 0);
  EXPECT_NE(st.st_ino, inode);
  const patchfile::Mended m = patchfile::MendPatch(damaged);
  const Bytes mended = patchfile::MendedBytes(m, damaged);
  EXPECT_EQ(clitest::Slurp(p), std::string(mended.begin(), mended.end()));
  EXPECT_EQ(fs::last_write_time(sound), soundTime) << "a sound patch was rewritten";
  for (const auto& e : fs::directory_iterator(tree.root()))
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();

  // -o never replaces the patch itself, nor an existing file without --force.
  r = Run({"fix", "-o", ".", "p.pat"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("--in-place"), std::string::npos) << r.err;
  // Three bytes that are no patch stand in the way, so the comparison after the refusal shows
  // whether the existing file was touched.
  tree.File("o/p.pat", {1, 2, 3});
  r = Run({"fix", "-o", "o", "p.pat"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("exists"), std::string::npos) << r.err;
  EXPECT_EQ(clitest::Slurp(tree.root() / "o" / "p.pat"), std::string("\x01\x02\x03"));
  r = Run({"fix", "-o", "o", "--force", "p.pat"});
  EXPECT_EQ(r.code, 0) << r.err;

  // A patch that stays unusable is named and not written.
  tree.File("none.pat", Bytes(500, 0));
  r = Run({"fix", "-o", "n", "none.pat"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("none.pat: cannot be mended"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(tree.root() / "n" / "none.pat"));
}

}  // namespace
