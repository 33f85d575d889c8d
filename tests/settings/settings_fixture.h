// A fresh machine for the settings tests: a temporary tree with drives C: and D:, a floppy drive
// A: without a medium, a file playing the program's executable, and the headless console.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "console/crt.h"
#include "console/headless.h"
#include "console/keys.h"
#include "dos/dos.h"
#include "harness/harness.h"
#include "settings/savedirs.h"
#include "settings/settings_record.h"
#include "shell/shell.h"

namespace settings_test {

namespace fs = std::filesystem;

enum : int {
  kEnter = crt::kKeyEnter,
  kEsc = crt::kKeyEsc,
  kBackspace = crt::kKeyBackspace,
  kCtrlA = crt::kKeyCtrlA,
  kCtrlD = crt::kKeyCtrlD,
  kCtrlF = crt::kKeyCtrlF,
  kCtrlS = crt::kKeyCtrlS
};

// Key codes of typed text; '\r' is Enter.
inline std::vector<int> Keys(std::string_view typed) {
  std::vector<int> keys;
  for (char c : typed) keys.push_back(static_cast<uint8_t>(c));
  return keys;
}

inline std::vector<int> operator+(std::vector<int> a, const std::vector<int>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

inline std::vector<uint8_t> ProgramBytes(size_t n) {
  std::vector<uint8_t> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>((i * 131 + 17) >> 3);
  return bytes;
}

inline std::vector<uint8_t> ReadHostFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void WriteHostFile(const fs::path& p, const std::vector<uint8_t>& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << p;
}

// Text of screen row `row` (1-based), columns `col` to `col + n - 1`.
inline std::string ScreenText(const crt::ScreenState& s, int row, int col, int n) {
  std::string text;
  for (int x = col; x < col + n; ++x) text += static_cast<char>(s.cells[row - 1][x - 1].ch);
  return text;
}

class SettingsTest : public ::testing::Test {
 protected:
  harness::TempTree tree;
  fs::path exe;  // host path of the file playing the executable
  crt::HeadlessBackend* console = nullptr;
  const std::vector<uint8_t> program = ProgramBytes(6000);
  std::map<std::string, std::string> env;  // the environment of the next Start

  void SetUp() override {
    for (const char* d : {"c/start", "c/out/raw", "c/out/st3", "c/out/wav", "d/wav"}) {
      tree.Dir(d);
    }
    exe = tree.File("c/prog/torvek", program);
    fs::permissions(exe, fs::perms(0755));
    Start();
  }

  void TearDown() override { crt::Done(); }

  // A new run of the program on the same machine, with `keys` scripted.
  void Start(const std::vector<int>& keys = {}) {
    crt::Done();
    dos::MachineConfig cfg;
    cfg.drives['A'] = dos::Drive{""};
    cfg.drives['C'] = dos::Drive{(tree.root() / "c").string()};
    cfg.drives['D'] = dos::Drive{(tree.root() / "d").string()};
    cfg.floppies = 1;
    cfg.startHostDir = (tree.root() / "c" / "start").string();
    cfg.args = {exe.string()};
    cfg.env = env;
    harness::Fresh(cfg, keys);
    console = dynamic_cast<crt::HeadlessBackend*>(crt::CurrentBackend());
    ASSERT_NE(console, nullptr);
    Shell.StartDir = dos::GetCurDir();
  }

  // Runs `body` as the program does; returns the exit code.
  int Run(const std::function<void()>& body) { return dos::RunProgram(body); }

  void GiveRecord(const SaveDirsRec& dirs) {
    std::vector<uint8_t> bytes = program;
    std::vector<uint8_t> rec = harness::SettingsRecord(dirs.RawDir, dirs.St3Dir, dirs.WavDir);
    bytes.insert(bytes.end(), rec.begin(), rec.end());
    WriteHostFile(exe, bytes);
  }

  // The bytes a store of `dirs` must leave at the end of the executable.
  static std::vector<uint8_t> RecordOf(const SaveDirsRec& dirs) {
    return harness::SettingsRecord(dirs.RawDir, dirs.St3Dir, dirs.WavDir);
  }
};

// Makes `dir` a directory the user cannot create files in: without write permission, or for
// root (whom permissions do not stop) immutable. False when neither can be done here.
inline bool MakeUnwritable(const fs::path& dir) {
  if (geteuid() != 0) {
    fs::permissions(dir, fs::perms(0555));
    return true;
  }
  const std::string cmd = "chattr +i '" + dir.string() + "' 2>/dev/null";
  return std::system(cmd.c_str()) == 0;
}

inline void MakeWritableAgain(const fs::path& dir) {
  if (geteuid() == 0) {
    const std::string cmd = "chattr -i '" + dir.string() + "' 2>/dev/null";
    (void)std::system(cmd.c_str());
  }
  fs::permissions(dir, fs::perms(0755));
}

inline void ExpectDirs(const SaveDirsRec& got, const SaveDirsRec& want) {
  EXPECT_EQ(got.RawDir, want.RawDir);
  EXPECT_EQ(got.St3Dir, want.St3Dir);
  EXPECT_EQ(got.WavDir, want.WavDir);
}

}  // namespace settings_test
