// check --json writes the document it has always built whole and dumped at once, keeping the
// patches aside until the counts that come first are known. The builder of that document is
// kept here, as it was, to say what every byte must be.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli_support.h"
#include "harness/commands.h"
#include "harness/harness.h"
#include "patch/layout.h"
#include "patchgen.h"

namespace clitest {
namespace {

using nlohmann::json;

// The name on disk of a path the document shows with its bytes that are no UTF-8 replaced.
std::string OnDisk(const std::string& shown, const fs::path& cwd) {
  const fs::path dir = fs::path(shown).parent_path();
  for (const auto& e : fs::directory_iterator(cwd / dir)) {
    const std::string rel = (dir / e.path().filename()).string();
    if (json(rel).dump(-1, ' ', false, json::error_handler_t::replace) ==
        json(shown).dump(-1, ' ', false, json::error_handler_t::replace))
      return rel;
  }
  return shown;
}

// The document as it was built whole: each patch's findings from its file's bytes, under the
// path the run gave it; `failures`, the inputs that could not be looked at, count as errors.
std::string WholeDocument(const json& streamed, const fs::path& cwd, size_t failures) {
  json doc = {{"patches", json::array()}};
  size_t errors = failures, warnings = 0;
  for (const json& p : streamed["patches"]) {
    const std::string path = p["path"];
    const std::string bytes = Slurp(cwd / OnDisk(path, cwd));
    json list = json::array();
    for (const patchfile::Finding& f : patchfile::Validate(
             patchfile::ReadLayout(std::vector<uint8_t>(bytes.begin(), bytes.end())))) {
      const bool error = f.severity == patchfile::Severity::Error;
      (error ? errors : warnings)++;
      list.push_back({{"severity", error ? "error" : "warning"},
                      {"code", f.code},
                      {"wave", f.wave},
                      {"message", f.message}});
    }
    doc["patches"].push_back({{"path", OnDisk(path, cwd)}, {"findings", list}});
  }
  doc["errors"] = errors;
  doc["warnings"] = warnings;
  return doc.dump(2, ' ', true, json::error_handler_t::replace) + "\n";
}

patchgen::PatchSpec Spec(uint32_t seed) {
  patchgen::PatchSpec p;
  p.description = "patch " + std::to_string(seed);
  for (uint32_t i = 0; i < 1 + seed % 3; ++i) {
    patchgen::WaveSpec w;
    w.modes = static_cast<uint8_t>(0x04 | (seed + i) % 2);
    w.data = patchgen::Noise(800, seed + i);
    w.loopStart = 100;
    w.loopEnd = 700;
    // Every few: a root outside its keys, loop points the wrong way, a rate of 0.
    if (seed % 4 == 1) w.rootFrequency = 440000;
    if (seed % 5 == 2) std::swap(w.loopStart, w.loopEnd);
    if (seed % 7 == 3) w.sampleRate = 0;
    p.waves.push_back(w);
  }
  return p;
}

class CheckJson : public ::testing::Test {
 protected:
  harness::TempTree tree;
  void Patches(const std::string& dir, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i)
      tree.File(dir + "/p" + std::to_string(i) + ".pat", patchgen::Build(Spec(i)));
  }
};

// Clean patches, patches with errors and warnings, names that are no UTF-8 or hold quotes,
// files that are no patch, inputs that cannot be looked at, no patch at all, and documents
// large enough to be kept in the temporary file, which leaves nothing behind.
TEST_F(CheckJson, TheDocumentIsTheWholeOneByteForByte) {
  Patches("few", 12);
  patchgen::PatchSpec odd = Spec(5);
  odd.waves[0].rootFrequency = 440000;
  tree.File("few/caf\xe9 \"q\"\x1b[2J.pat", patchgen::Build(odd));
  tree.File("few/tiny.pat", {1, 2, 3});
  std::vector<uint8_t> cut = patchgen::Build(Spec(8));
  cut.resize(cut.size() - 500);
  tree.File("few/cut.pat", cut);
  Patches("many", 700);
  const fs::path tmp = tree.Dir("tmp");
  struct Case {
    std::vector<std::string> args;
    int code;
    size_t patches, failures;
  };
  const std::vector<Case> cases{{{"check", "--json", "few"}, 1, 15, 0},
                                {{"check", "--json", "few/p0.pat"}, 0, 1, 0},
                                {{"check", "--json", "few/p0.pat", "missing"}, 1, 1, 1},
                                {{"check", "--json", "missing"}, 1, 0, 1},
                                {{"check", "--json", "-r", "."}, 1, 715, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    const Result r =
        Torvek(c.args, tree.root(), tree.root(), "export TMPDIR=" + Quote(tmp.string()));
    EXPECT_EQ(r.code, c.code) << r.err;
    ASSERT_TRUE(json::accept(r.out)) << r.out;
    const json streamed = json::parse(r.out);
    EXPECT_EQ(streamed["patches"].size(), c.patches);
    EXPECT_EQ(r.out, WholeDocument(streamed, tree.root(), c.failures));
    EXPECT_TRUE(fs::is_empty(tmp));
  }
  EXPECT_EQ(Torvek({"check", "--json", "missing"}, tree.root(), tree.root()).out,
            "{\n  \"errors\": 1,\n  \"patches\": [],\n  \"warnings\": 0\n}\n");
}

// A document that cannot be kept aside or written whole is a failure, said once, and nothing
// of it goes out.
TEST_F(CheckJson, ADocumentThatCannotBeKeptOrWrittenFails) {
  Patches("many", 700);
  Result r = Torvek({"check", "--json", "many"}, tree.root(), tree.root(),
                    "export TMPDIR=" + Quote((tree.root() / "nowhere").string()));
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "torvek: cannot keep the JSON document in a temporary file in " +
                       (tree.root() / "nowhere").string() + ": No such file or directory\n")
      << r.err;
  const auto [code, out] = harness::Sh("cd " + Quote(tree.root().string()) + " && { " +
                                       Quote(TORVEK_BINARY) + " check --json many >/dev/full; }");
  EXPECT_EQ(code, 1) << out;
  EXPECT_EQ(out, "torvek: standard output: No space left on device\n");
}

}  // namespace
}  // namespace clitest
