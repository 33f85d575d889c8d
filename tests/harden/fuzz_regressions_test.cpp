// Every input that ever made a fuzz target fail, replayed through the target's own entry.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "fuzz_support.h"

namespace fuzz {
// The target's name in test listings, not its bytes.
void PrintTo(const Target& t, std::ostream* os) {
  *os << t.name;
}
}  // namespace fuzz

namespace {

namespace fs = std::filesystem;

class FuzzRegressions : public ::testing::TestWithParam<fuzz::Target> {};

TEST_P(FuzzRegressions, KeptCasesHoldTheProperty) {
  const fs::path dir = fs::path(TORVEK_SOURCE_DIR) / "fuzz" / "regressions" / GetParam().name;
  ASSERT_TRUE(fs::is_directory(dir)) << dir << " is missing";
  int cases = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (!e.is_regular_file() || e.path().filename().string().front() == '.') continue;
    std::ifstream in(e.path(), std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                     std::istreambuf_iterator<char>()};
    try {
      GetParam().entry(bytes.data(), bytes.size());
    } catch (const fuzz::Violation& v) {
      ADD_FAILURE() << e.path().filename() << ": " << v.what();
    }
    ++cases;
  }
  EXPECT_GT(cases, 0) << "no cases in " << dir;
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzRegressions, ::testing::ValuesIn(fuzz::Targets()),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
