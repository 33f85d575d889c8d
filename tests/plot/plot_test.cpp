// The plot of a patch as a person sees it: the SVG opened in a real renderer (rsvg-convert) and
// its pixels checked, the PNG read back; and the command's refusals.
#include "plot/plot.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <tuple>

#include "harness/commands.h"
#include "harness/harness.h"
#include "patchgen.h"

namespace {

namespace fs = std::filesystem;

// Counts of the plot's colours in one waveform's panel of a rendered image.
struct Seen {
  int shape = 0, loopBack = 0, root = 0;
};

// Counts pixels in rows panelTop up to but not including panelBottom. Rows are reached through the
// stride, since cairo may pad them beyond 4 * w bytes.
Seen Look(cairo_surface_t* img, int panelTop, int panelBottom) {
  Seen s;
  const int w = cairo_image_surface_get_width(img);
  const int stride = cairo_image_surface_get_stride(img);
  const unsigned char* px = cairo_image_surface_get_data(img);
  for (int y = panelTop; y < panelBottom; ++y)
    for (int x = 0; x < w; ++x) {
      const unsigned char* p = px + y * stride + 4 * x;  // B, G, R, A
      const int b = p[0], g = p[1], r = p[2];
      // Ranges instead of exact values allow for small differences in rendering. The three blue
      // ranges, 61 to 119, above 245 and below 40, don't overlap, so no pixel is counted twice.
      if (r < 60 && g > 110 && g < 170 && b > 60 && b < 120) ++s.shape;
      if (r > 200 && r < 235 && g > 225 && b > 245) ++s.loopBack;
      if (r > 180 && g < 40 && b < 40) ++s.root;
    }
  return s;
}

// Two waveforms that differ in what the plot must show: only the first is given loop points, from
// 1000 to 3000 in 4000 bytes of data, so the second serves as the control for the loop shading.
patchgen::PatchSpec TwoWaves() {
  patchgen::PatchSpec spec;
  patchgen::WaveSpec looped;
  looped.modes = 0x04;
  looped.data = patchgen::Sine(4000, 20, looped.modes);
  looped.loopStart = 1000;
  looped.loopEnd = 3000;
  looped.rootFrequency = 261626;
  patchgen::WaveSpec oneShot;
  oneShot.modes = 0x01;
  oneShot.data = patchgen::Sine(3000, 10, oneShot.modes);
  oneShot.rootFrequency = 440000;
  spec.waves = {looped, oneShot};
  return spec;
}

TEST(Plot, AnSvgOpenedInARendererShowsEachWaveformsShapeLoopAndRoot) {
  // The renderer is an external program, so a machine without it skips the test instead of
  // failing.
  if (!harness::Have("rsvg-convert")) GTEST_SKIP() << "no rsvg-convert (scripts/deps.sh test)";
  harness::TempTree tree;
  const fs::path patch = tree.root() / "TWO.PAT";
  ASSERT_TRUE(patchgen::WriteFile(patch.string(), patchgen::Build(TwoWaves())));
  std::vector<uint8_t> svg;
  // Draw reports success as an empty string and otherwise returns the reason.
  ASSERT_EQ(plot::Draw({patch.string()}, plot::Format::Svg, svg), "");
  const fs::path svgFile = tree.root() / "two.svg", png = tree.root() / "two.png";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the renderer opens it.
  std::ofstream(svgFile, std::ios::binary)
      .write(reinterpret_cast<const char*>(svg.data()), static_cast<std::streamsize>(svg.size()));
  const auto [rc, out] =
      harness::Sh("rsvg-convert -f png -o '" + png.string() + "' '" + svgFile.string() + "' 2>&1");
  ASSERT_EQ(rc, 0) << out;
  cairo_surface_t* img = cairo_image_surface_create_from_png(png.c_str());
  // On failure cairo returns a surface carrying an error status and not a null pointer, so the
  // status must be checked before any pixel is read.
  ASSERT_EQ(cairo_surface_status(img), CAIRO_STATUS_SUCCESS);
  const int h = cairo_image_surface_get_height(img);
  // Two panels, one above the other: the looped waveform has its loop shaded, the other none;
  // both show their shape and their root on the keyboard.
  const Seen first = Look(img, 0, h / 2), second = Look(img, h / 2, h);
  EXPECT_GT(first.shape, 2000);
  EXPECT_GT(second.shape, 2000);
  EXPECT_GT(first.loopBack, 5000);
  EXPECT_EQ(second.loopBack, 0);
  EXPECT_GT(first.root, 20);
  EXPECT_GT(second.root, 20);
  cairo_surface_destroy(img);
}

TEST(Plot, APngIsWholeAndADamagedPatchDrawsNothing) {
  harness::TempTree tree;
  const fs::path patch = tree.root() / "TWO.PAT";
  ASSERT_TRUE(patchgen::WriteFile(patch.string(), patchgen::Build(TwoWaves())));
  std::vector<uint8_t> png;
  ASSERT_EQ(plot::Draw({patch.string()}, plot::Format::Png, png), "");
  ASSERT_GT(png.size(), 8u);
  // Bytes 1 to 3 of the PNG signature spell the name; byte 0 is not a letter. The size check above
  // keeps the iterators in range.
  EXPECT_EQ(std::string(png.begin() + 1, png.begin() + 4), "PNG");

  std::vector<uint8_t> cut = patchgen::Build(TwoWaves());
  cut.resize(300);
  const fs::path bad = tree.root() / "CUT.PAT";
  ASSERT_TRUE(patchgen::WriteFile(bad.string(), cut));
  std::vector<uint8_t> none;
  // The good patch comes first, so this shows that one damaged file among several is enough for a
  // refusal, and that the message names the culprit.
  const std::string why = plot::Draw({patch.string(), bad.string()}, plot::Format::Svg, none);
  EXPECT_NE(why.find("CUT.PAT: "), std::string::npos) << why;
  plot::Format f{};
  // The format follows from the file extension, whatever its case.
  EXPECT_TRUE(plot::FormatOf("a/b.SVG", f));
  EXPECT_EQ(f, plot::Format::Svg);
  EXPECT_TRUE(plot::FormatOf("b.png", f));
  EXPECT_EQ(f, plot::Format::Png);
  EXPECT_FALSE(plot::FormatOf("b.pdf", f));
}

}  // namespace

namespace {

TEST(Plot, TheCommandWritesOneWholeFileAndRefusesWhatItCannotDo) {
  harness::TempTree tree;
  const fs::path patch = tree.root() / "TWO.PAT";
  ASSERT_TRUE(patchgen::WriteFile(patch.string(), patchgen::Build(TwoWaves())));
  const std::string bin = TORVEK_BINARY, dir = tree.root().string();
  // Runs inside the tree so that names in the messages are the bare ones given, and joins stderr
  // to the captured output.
  auto run = [&](const std::string& args) {
    return harness::Sh("cd '" + dir + "' && " + bin + " plot " + args + " 2>&1");
  };
  auto [rc, out] = run("TWO.PAT -o two.pdf");
  // Code 2 marks a command line that can't be accepted; the failures further down, met while doing
  // the work, give 1.
  EXPECT_EQ(rc, 2);
  EXPECT_NE(out.find("two.pdf: the drawing's name must end in .svg or .png"), std::string::npos)
      << out;
  std::tie(rc, out) = run("TWO.PAT -o two.svg");
  EXPECT_EQ(rc, 0) << out;
  const auto size = fs::file_size(tree.root() / "two.svg");
  EXPECT_GT(size, 1000u);
  // Two patches would make a larger drawing than the first run, so an unchanged size afterwards
  // proves that the refusal left the file alone.
  std::tie(rc, out) = run("TWO.PAT TWO.PAT -o two.svg");
  EXPECT_EQ(rc, 1);
  EXPECT_NE(out.find("two.svg: exists (--force replaces it)"), std::string::npos) << out;
  EXPECT_EQ(fs::file_size(tree.root() / "two.svg"), size);
  std::tie(rc, out) = run("TWO.PAT TWO.PAT -o two.svg --force");
  EXPECT_EQ(rc, 0) << out;
  EXPECT_GT(fs::file_size(tree.root() / "two.svg"), size) << "both patches drawn";
  std::tie(rc, out) = run("NONE.PAT -o none.png");
  EXPECT_EQ(rc, 1);
  EXPECT_NE(out.find("NONE.PAT"), std::string::npos) << out;
  EXPECT_FALSE(fs::exists(tree.root() / "none.png"));
  // The drawing library is loaded only now: one that cannot be loaded is said, nothing written,
  // and the other commands never needed it.
  const fs::path broken = tree.Dir("broken");
  // A two-byte file under the library's name: LD_LIBRARY_PATH is searched before the system
  // directories, so the loader finds this one and fails on it.
  ASSERT_TRUE(patchgen::WriteFile((broken / "libcairo.so.2").string(), {'n', 'o'}));
  const std::string env = "LD_LIBRARY_PATH='" + broken.string() + "' ";
  std::tie(rc, out) =
      harness::Sh("cd '" + dir + "' && " + env + bin + " plot TWO.PAT -o b.png 2>&1");
  EXPECT_EQ(rc, 1);
  EXPECT_NE(out.find("cannot draw: "), std::string::npos) << out;
  EXPECT_NE(out.find("libcairo.so.2"), std::string::npos) << out;
  EXPECT_FALSE(fs::exists(tree.root() / "b.png"));
  // Same broken library, other command: listing must succeed without loading it.
  std::tie(rc, out) = harness::Sh("cd '" + dir + "' && " + env + bin + " list TWO.PAT 2>&1");
  EXPECT_EQ(rc, 0) << out;
  fs::remove_all(broken);
  // Nothing of ours is left beside the drawing.
  for (const auto& e : fs::directory_iterator(tree.root()))
    EXPECT_NE(e.path().filename().string().front(), '.') << e.path();
}

}  // namespace
