// The output directory renamed while a run writes into it, at the moment an output is complete:
// every writer reports the output that failed, places nothing in the moved directory and leaves
// nothing of its own there.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "cli/cli.h"
#include "harness/harness.h"
#include "host/host.h"
#include "instrument/outputs.h"
#include "patchgen.h"

namespace {

namespace fs = std::filesystem;

patchgen::PatchSpec TwoWaves() {
  patchgen::PatchSpec p;
  patchgen::WaveSpec w;
  w.modes = 0x65;
  w.data = patchgen::Sine(4000, 40, w.modes);
  w.loopStart = 2000;
  w.loopEnd = 6000;
  w.sampleRate = 22050;
  p.waves = {w, w};
  return p;
}

std::set<std::string> Files(const fs::path& dir) {
  std::set<std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (!e.is_directory()) files.insert(fs::relative(e.path(), dir).string());
  return files;
}

TEST(MovedOutputDir, EveryWriterFailsByNameAndLeavesNothingInTheMovedDirectory) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    const char* named;  // the output the failure names
  } cases[] = {
      {"a sample writer",
       {"convert", "--to", "wav", "-o", "out", "in/organ.pat"},
       "out/organ-01.wav"},
      {"a sample writer, DOS names",
       {"convert", "--to", "wav", "--names", "dos", "-o", "out", "in/organ.pat"},
       "out/ORGAN"},
      {"an instrument of several files",
       {"convert", "--to", "sfz", "-o", "out", "in/organ.pat"},
       "out/organ"},
      {"a SoundFont", {"convert", "--to", "sf2", "-o", "out", "in/organ.pat"}, "out/organ.sf2"},
      {"a bank", {"bank", "in/timidity.cfg", "--to", "sf2", "-o", "out/bank.sf2"}, "out/bank.sf2"},
      {"patches from a SoundFont",
       {"convert", "--to", "pat", "-j", "1", "-o", "out", "in/b.sf2"},
       "out/000-000-organ.pat"},
      {"a patch set",
       {"bank", "in/b.sf2", "--to", "pat", "-j", "1", "-o", "out"},
       "out/timidity.cfg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    harness::TempTree tree;
    tree.File("in/organ.pat", patchgen::Build(TwoWaves()));
    const std::string cfg = "dir " + (tree.root() / "in").string() + "\nbank 0\n0 organ.pat\n";
    tree.File("in/timidity.cfg", std::vector<uint8_t>(cfg.begin(), cfg.end()));
    tree.Dir("out");
    const fs::path cwd = fs::current_path();
    fs::current_path(tree.root());
    // A first run makes the SoundFont the last two cases read.
    testing::internal::CaptureStderr();
    cli::Run({"convert", "--to", "sf2", "-q", "-o", "in", "in/organ.pat"});
    testing::internal::GetCapturedStderr();
    fs::rename("in/organ.sf2", "in/b.sf2");

    bool moved = false;
    host::SetBeforePlaceHook([&] {
      if (!moved) fs::rename(tree.root() / "out", tree.root() / "moved");
      moved = true;
    });
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    const int code = cli::Run(c.args).exitCode;
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    host::SetBeforePlaceHook({});
    fs::current_path(cwd);

    EXPECT_TRUE(moved);
    EXPECT_EQ(code, 1) << err;
    EXPECT_NE(err.find(std::string(c.named)), std::string::npos) << err;
    EXPECT_NE(err.find("its directory was renamed or removed during the run"), std::string::npos)
        << err;
    EXPECT_EQ(Files(tree.root() / "moved"), std::set<std::string>{});
    EXPECT_FALSE(fs::exists(tree.root() / "out"));
  }
}

// Every staged file of an instrument is unnamed until the files are placed together; where the
// file system has no unnamed files, each lies under a hidden name in the output directory
// itself, its samples' folder's too: there the end-signal cleanup, which reads the directories
// held open, finds them all.
TEST(MovedOutputDir, StagedFilesAreUnnamedOrWaitInTheOutputDirectoryItself) {
  for (const bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "unnamed" : "hidden names");
    harness::TempTree tree;
    const fs::path out = tree.Dir("out");
    std::set<std::string> top, below;
    bool seen = false;
    host::SetBeforePlaceHook([&] {
      if (seen) return;
      seen = true;
      for (const auto& e : fs::recursive_directory_iterator(out))
        if (e.is_regular_file())
          (e.path().parent_path() == out ? top : below).insert(e.path().filename().string());
    });
    host::StageAsWithoutUnnamedFiles(!unnamed);
    const std::string why = inst::WriteOutputs(
        out.string(), {{"a.sfz", inst::FileBody({'s'})}, {"a/a-01.wav", inst::FileBody({'w'})}},
        false);
    host::StageAsWithoutUnnamedFiles(false);
    host::SetBeforePlaceHook({});
    EXPECT_EQ(why, "");
    EXPECT_TRUE(seen);
    EXPECT_EQ(top.size(), unnamed ? 0u : 2u);
    for (const std::string& n : top) EXPECT_TRUE(host::IsStageName(n)) << n;
    EXPECT_TRUE(below.empty());
    EXPECT_EQ(Files(out), (std::set<std::string>{"a.sfz", "a/a-01.wav"}));
  }
}

}  // namespace
