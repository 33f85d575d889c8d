// Browsing Debian's freepats collection: two folders of patches with long mixed-case names.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>

#include "common/current_patch.h"
#include "harness/harness.h"
#include "patch/patch.h"
#include "selector/filelist.h"
#include "selector/list_support.h"
#include "selector/selector_keys.h"
#include "selector/selector_screen.h"

namespace fs = std::filesystem;

namespace {

const fs::path kFreepats = "/usr/share/midi/freepats";

// An independent reading of one file: the header, then instrument, layer and wave headers
// walked by their own sizes and counts.
struct Reference {
  std::vector<uint8_t> bytes;
  uint16_t waveCount = 0;
  struct WaveFields {
    std::array<uint8_t, 7> name{};
    // dataAt is the file position just after the wave's 96-byte header, where its samples start.
    uint32_t size = 0, loopStart = 0, loopEnd = 0, dataAt = 0;
    uint16_t rate = 0;
    uint8_t modes = 0;
  };
  std::vector<WaveFields> waves;
  std::array<uint8_t, 16> instrument{};
};

// Little-endian, highest byte first into v. at() throws when a damaged size leads past the end, so
// the test fails instead of reading outside the vector.
uint32_t U32(const std::vector<uint8_t>& b, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | b.at(at + static_cast<size_t>(i));
  return v;
}

Reference Read(const fs::path& p) {
  Reference r;
  std::ifstream in(p, std::ios::binary);
  r.bytes.assign(std::istreambuf_iterator<char>(in), {});
  r.waveCount = static_cast<uint16_t>(r.bytes.at(85) | r.bytes.at(86) << 8);
  // The instrument's name starts 2 bytes into its header, and that header follows the 129-byte
  // patch header: 129 + 2 = 131.
  for (size_t i = 0; i < 16; ++i) r.instrument[i] = r.bytes.at(131 + i);
  // The layer header starts at 192, after the patch header and the 63-byte instrument header. Its
  // wave count is at 198 and it is 47 bytes long, so the first wave header is at 239 and its
  // samples are at 335.
  const size_t layer = 129 + 63;
  const int samples = r.bytes.at(layer + 6);
  size_t at = layer + 47;
  for (int i = 0; i < samples; ++i) {
    Reference::WaveFields w;
    for (size_t k = 0; k < 7; ++k) w.name[k] = r.bytes.at(at + k);
    w.size = U32(r.bytes, at + 8);
    w.loopStart = U32(r.bytes, at + 12);
    w.loopEnd = U32(r.bytes, at + 16);
    w.rate = static_cast<uint16_t>(r.bytes.at(at + 20) | r.bytes.at(at + 21) << 8);
    w.modes = r.bytes.at(at + 55);
    w.dataAt = static_cast<uint32_t>(at + 96);
    r.waves.push_back(w);
    // The next header follows this wave's samples directly, so one wrong size puts all later
    // fields out of place.
    at += 96 + w.size;
  }
  // Only one layer is walked. Ending exactly at the file's size shows that the headers and sizes
  // account for every byte.
  EXPECT_EQ(at, r.bytes.size()) << p;
  return r;
}

TEST(Freepats, BrowseOpenAndStepThroughEveryWaveform) {
  if (!fs::is_directory(kFreepats)) GTEST_SKIP() << "freepats not installed";
  dos::MachineConfig cfg;
  cfg.drives['A'] = dos::Drive{};
  cfg.drives['C'] = dos::Drive{kFreepats.string()};
  cfg.startHostDir = kFreepats.string();
  cfg.args = {"/nonexistent/TORVEK"};
  harness::Fresh(cfg);
  Selector.CurrentDir = dos::GetCurDir();
  CountDrives();
  ScanDirectory();
  std::vector<std::string> root;
  for (int i = 0; i <= Selector.LastIndex; ++i)
    root.push_back(Selector.FileList[static_cast<size_t>(i)].Name);
  // Folders come first, in upper case, then the drives. The loop below relies on this order when
  // it picks index 0 or 1.
  ASSERT_EQ(root, (std::vector<std::string>{"DRUM_000", "TONE_000", "A:", "C:"}));

  int patches = 0, waves = 0, aliases = 0;
  for (const char* folder : {"DRUM_000", "TONE_000"}) {
    SCOPED_TRACE(folder);
    // ENTER on the folder's entry, as the user does.
    Selector.CurrentIndex = folder[0] == 'D' ? 0 : 1;
    RedrawSelector();
    EnterEntry();
    ASSERT_EQ(Selector.FileList[0].Name, "..");
    ASSERT_EQ(Selector.CurrentIndex, 0);

    // The host's folder names are mixed case, unlike the listed ones, so the path is spelled out
    // for a case-sensitive file system.
    const fs::path host = kFreepats / (folder[0] == 'D' ? "Drum_000" : "Tone_000");
    size_t onDisk = 0;
    for (const auto& f : fs::directory_iterator(host))
      if (f.path().extension() == ".pat") ++onDisk;
    size_t listed = 0;
    for (int i = 0; i <= Selector.LastIndex; ++i) {
      const FileEntry& e = Selector.FileList[static_cast<size_t>(i)];
      // Skips entries such as ".." that have no patch file to compare.
      if (e.Kind != kPatchEntry) continue;
      ++listed;
      SCOPED_TRACE(e.Name);
      // 8.3 names have at most 8 + 1 + 3 = 12 characters.
      EXPECT_LE(e.Name.size(), 12u);
      EXPECT_EQ(e.Name.substr(e.Name.size() - 4), ".PAT");
      // Leads from the listed name, perhaps an alias, back to the real file, so the reference
      // reads the same patch as the program.
      const std::string hostPath = dos::HostPathOf(e.Name);
      ASSERT_FALSE(hostPath.empty());
      // A mixed-case name that fits 8.3 shows in upper case; a longer one as its alias.
      std::string hostName = fs::path(hostPath).filename().string();
      for (char& ch : hostName)
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      if (hostName.size() > 12) {
        EXPECT_NE(e.Name.find('~'), std::string::npos) << hostName;
        ++aliases;
      } else {
        EXPECT_EQ(e.Name, hostName);
      }
      const Reference ref = Read(hostPath);
      EXPECT_EQ(e.Size, static_cast<int32_t>(ref.bytes.size()));

      Selector.CurrentIndex = static_cast<int16_t>(i);
      SelectPatch(e.Name);
      // OpenPatch doesn't set the offset, so it must be put at the first wave's samples before the
      // call.
      Patch.WaveDataOffset = patchfile::kFirstWaveDataAt;
      // An ASSERT that fails in the lambda leaves only the lambda; the loop over the files goes
      // on.
      const int code = dos::RunProgram([&] {
        OpenPatch();
        ASSERT_FALSE(Patch.LastOpenRejected);
        EXPECT_TRUE(std::equal(Patch.PatchInfo.Header.begin(), Patch.PatchInfo.Header.end(),
                               ref.bytes.begin()));
        EXPECT_EQ(Patch.PatchInfo.InstrumentName, ref.instrument);
        ASSERT_EQ(Patch.PatchInfo.WaveCount(), ref.waves.size());
        // Goes one round past the last wave to check the wrap: with 3 waves the expected numbers
        // are 1, 2, 3, 1.
        for (size_t w = 0; w <= ref.waves.size(); ++w) {
          const auto& f = ref.waves[w % ref.waves.size()];
          SCOPED_TRACE(w);
          EXPECT_EQ(Patch.WaveNumber, static_cast<int16_t>(w % ref.waves.size() + 1));
          EXPECT_EQ(Patch.WaveDataOffset, f.dataAt);
          EXPECT_EQ(Patch.PatchInfo.WaveName, f.name);
          EXPECT_EQ(Patch.PatchInfo.WaveSize, f.size);
          EXPECT_EQ(Patch.PatchInfo.LoopStart, f.loopStart);
          EXPECT_EQ(Patch.PatchInfo.LoopEnd, f.loopEnd);
          EXPECT_EQ(Patch.PatchInfo.SampleRate, f.rate);
          EXPECT_EQ(Patch.PatchInfo.ModeFlags, f.modes);
          NextWave();
          ++waves;
        }
      });
      EXPECT_EQ(code, 0);
      ++patches;
    }
    EXPECT_EQ(listed, onDisk);
    // Back up with ENTER on "..".
    Selector.CurrentIndex = 0;
    EnterEntry();
    // Being back at the root matters for the next folder, whose index is valid only in the root's
    // list.
    EXPECT_EQ(Selector.CurrentDir, "C:\\");
  }
  EXPECT_GT(patches, 0);
  // Even a patch with a single wave adds 2 here, because of the extra round.
  EXPECT_GT(waves, patches);
  EXPECT_GT(aliases, 100);
}

}  // namespace
