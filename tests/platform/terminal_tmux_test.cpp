// The terminal back end in a real terminal emulator (an 80x25 tmux pane): what the pane shows
// after each update, scrolls and inserted lines included, is the logical screen. The test binary
// itself runs in the pane as the driver (the disabled test below, started by the outer test).
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "console/cp437.h"
#include "console/crt.h"
#include "console/headless.h"
#include "console/terminal.h"

namespace {

constexpr int kStages = 4;

// The screens the driver shows, one per stage; stage 1 paints everything, the others change it
// the way the selector does.
void PaintStage(int stage) {
  switch (stage) {
    case 1:
      crt::SetPaletteRegister(1, 0x08);
      crt::TextBackground(1);
      crt::TextColor(15);
      crt::ClrScr();
      crt::Write("\xc9\xcd\xcd TORVEK \xcd\xcd\xbb stage 1");
      for (int r = 4; r <= 23; ++r) {
        crt::GotoXY(1, r);
        crt::TextColor(r % 2 ? 14 : 11);
        crt::Write("  ENTRY" + std::to_string(r) + ".PAT  \xb3 " + std::to_string(r * 1111));
      }
      // Every byte as a glyph, controls too (written as cells: Write acts on CR, LF, BS, BEL).
      crt::GotoXY(1, 24);
      crt::TextColor(7);
      for (int b = 0; b < 80; ++b) {
        uint8_t ch = static_cast<uint8_t>(b == 7 || b == 8 || b == 10 || b == 13 ? '.' : b);
        crt::WriteChar(ch);
        if (b == 79) break;
      }
      crt::GotoXY(1, 25);
      for (int b = 128; b < 207; ++b) crt::WriteChar(static_cast<uint8_t>(b));
      break;
    case 2:  // the list window scrolls by one row
      crt::Window(1, 4, 80, 23);
      crt::GotoXY(1, 20);
      crt::WriteLn();
      crt::Write("  NEWROW.PAT  \xb3 stage 2 \x18\x19\x7f\xfe");
      crt::Window(1, 1, 80, 25);
      break;
    case 3:  // a row inserted at the list's top
      crt::Window(1, 4, 80, 23);
      crt::GotoXY(1, 1);
      crt::InsLine();
      crt::Write("  INSERTED.PAT \xb3 stage 3");
      crt::Window(1, 1, 80, 25);
      break;
    case 4:  // the program's last words
      crt::TextMode3();
      crt::WriteLn("Runtime error 5 \x01 stage 4");
      break;
  }
}

// The rows the pane must show for the logical screen, without trailing blanks.
std::vector<std::string> ExpectedRows(const crt::ScreenState& s) {
  std::vector<std::string> rows;
  for (int r = 0; r < crt::kRows; ++r) {
    std::string line;
    for (int c = 0; c < crt::kCols; ++c) line += crt::Cp437Utf8(s.cells[r][c].ch);
    line.erase(line.find_last_not_of(' ') + 1);
    rows.push_back(line);
  }
  return rows;
}

std::string Shell(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

std::vector<std::string> SplitRows(const std::string& text) {
  std::vector<std::string> rows;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    line.erase(line.find_last_not_of(' ') + 1);
    rows.push_back(line);
  }
  return rows;
}

class TmuxTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "no tmux";
    char dir[] = "/tmp/torvek-tmux-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    dir_ = dir;
    std::ofstream(dir_ + "/tmux.conf") << "set -g status off\nset -g escape-time 0\n";
    tmux_ = "tmux -S " + dir_ + "/sock -f " + dir_ + "/tmux.conf ";
  }
  void TearDown() override {
    if (dir_.empty()) return;
    Shell(tmux_ + "kill-server 2>/dev/null");
    Shell("rm -rf " + dir_);
  }

  std::vector<std::string> Pane() { return SplitRows(Shell(tmux_ + "capture-pane -p -t t")); }

  // Waits until the pane shows `want`; reports the first differing row otherwise.
  void ExpectPane(const std::vector<std::string>& want, const std::string& what) {
    std::vector<std::string> got;
    for (int i = 0; i < 100; ++i) {
      got = Pane();
      got.resize(want.size());
      if (got == want) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    for (size_t r = 0; r < want.size(); ++r) {
      EXPECT_EQ(got[r], want[r]) << what << ", row " << r + 1;
    }
  }

  std::string dir_, tmux_;
};

TEST_F(TmuxTerminal, PaneShowsTheLogicalScreenThroughScrollsAndAfterTheEnd) {
  crt::Init(std::make_unique<crt::HeadlessBackend>());
  std::string self = Shell("readlink /proc/" + std::to_string(::getpid()) + "/exe");
  self.erase(self.find_last_not_of('\n') + 1);
  std::string driver = "env TORVEK_TMUX_DRIVER=1 TERM=xterm-256color " + self +
                       " --gtest_filter=TmuxDriver.DISABLED_Run --gtest_also_run_disabled_tests"
                       " >/dev/null 2>&1; echo DRIVER-RC=$?; sleep 30";
  Shell(tmux_ + "new-session -d -x 80 -y 25 -s t \"" + driver + "\"");
  for (int stage = 1; stage <= kStages; ++stage) {
    PaintStage(stage);
    if (stage == kStages) break;
    ExpectPane(ExpectedRows(crt::Screen()), "stage " + std::to_string(stage));
    if (HasFailure()) break;
    if (stage == 1) {
      // Colours too: light cyan on the redefined dark blue, as the nearest basic colours.
      std::string row4 = Shell(tmux_ + "capture-pane -e -p -t t -S 3 -E 3");
      EXPECT_NE(row4.find("44m"), std::string::npos) << row4;
      EXPECT_NE(row4.find("96m"), std::string::npos) << row4;
    }
    Shell(tmux_ + "send-keys -t t n");
  }
  // After the end: the normal screen, with the text the program left and the driver's exit.
  std::vector<std::string> left = {"Runtime error 5 \xe2\x98\xba stage 4", "DRIVER-RC=0"};
  ExpectPane(left, "after the end");
  EXPECT_EQ(Shell(tmux_ + "display -p -t t '#{alternate_on}'"), "0\n");
  crt::Done();
}

TEST(TmuxDriver, DISABLED_Run) {
  if (!std::getenv("TORVEK_TMUX_DRIVER")) GTEST_SKIP() << "started by TmuxTerminal only";
  std::string why;
  std::unique_ptr<crt::Backend> b = crt::OpenTerminalBackend(&why);
  ASSERT_TRUE(b) << why;
  crt::Init(std::move(b));
  for (int stage = 1; stage <= kStages; ++stage) {
    PaintStage(stage);
    if (stage < kStages) crt::ReadKey();
  }
  crt::Done();
}

}  // namespace
