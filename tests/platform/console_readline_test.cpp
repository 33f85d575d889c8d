/*
 * Feeds the console's line editor scripted key codes and checks the line it returns, the echo it
 * leaves on the screen and what it can recall from the line before. The fixture puts a fresh
 * headless backend under crt for every test. Read queues the keys, runs one ReadLine and expects
 * an empty queue afterwards, so a line that ends too early is noticed. The recall tests call Read
 * several times on one console, because each accepted line becomes the source for the next.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/crt.h"
#include "console/headless.h"
#include "console/keys.h"

namespace {

std::vector<int> Keys(std::string_view text) {
  std::vector<int> k;
  // Going through uint8_t keeps bytes from 0x80 up positive where char is signed: "\x82" gives
  // 130, not -126.
  for (char c : text) k.push_back(static_cast<uint8_t>(c));
  return k;
}

std::vector<int> operator+(std::vector<int> a, const std::vector<int>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class ConsoleReadLine : public ::testing::Test {
 protected:
  void SetUp() override {
    auto b = std::make_unique<crt::HeadlessBackend>();
    // Init takes ownership, so the pointer has to be fetched before the move.
    backend = b.get();
    crt::Init(std::move(b));
  }
  void TearDown() override { crt::Done(); }

  std::string Read(const std::vector<int>& keys) {
    // The keys must include the Enter that ends the line.
    backend->PushKeys(keys);
    std::string line = crt::ReadLine();
    EXPECT_EQ(backend->KeysLeft(), 0u);
    return line;
  }
  static std::string Row(int y, int x1, int x2) {
    std::string s;
    for (int x = x1; x <= x2; ++x) s += static_cast<char>(crt::Screen().cells[y - 1][x - 1].ch);
    return s;
  }

  crt::HeadlessBackend* backend = nullptr;
};

constexpr int kEnter = crt::kKeyEnter, kEsc = crt::kKeyEsc, kBs = crt::kKeyBackspace;

TEST_F(ConsoleReadLine, Editing) {
  struct Case {
    const char* what;
    std::vector<int> keys;
    std::string line;
  };
  // An extended key arrives as 0 and then a scan code. Were the second byte taken as text, 0x48
  // would add an "H" to the line.
  const std::vector<Case> cases = {
      {"plain", Keys("C:\\SAMPLES") + std::vector{kEnter}, "C:\\SAMPLES"},
      {"backspace", Keys("abc") + std::vector{kBs} + Keys("d") + std::vector{kEnter}, "abd"},
      {"ctrl+s", Keys("abc") + std::vector{0x13, 0x13, kEnter}, "a"},
      {"backspace on empty", std::vector{kBs, kBs} + Keys("x") + std::vector{kEnter}, "x"},
      {"esc clears", Keys("abc") + std::vector{kEsc} + Keys("de") + std::vector{kEnter}, "de"},
      {"ctrl+a clears", Keys("abc") + std::vector{0x01, kEnter}, ""},
      {"controls ignored",
       Keys("a") + std::vector{3, 9, 10, 26, 0x7F - 0x60} + Keys("b") + std::vector{kEnter}, "ab"},
      {"extended keys ignored with their scan code",
       Keys("a") + std::vector{0, 0x48, 0, 0x4B, 0, 0x53, 0, 0x1C} + Keys("b") +
           std::vector{kEnter},
       "ab"},
      {"high bytes kept", std::vector{0x82, 0xFE, kEnter}, "\x82\xFE"},
  };
  for (const Case& c : cases) {
    crt::Init(std::make_unique<crt::HeadlessBackend>());
    // Init has replaced the backend from SetUp, so the pointer must follow before Read queues
    // keys.
    backend = static_cast<crt::HeadlessBackend*>(crt::CurrentBackend());
    EXPECT_EQ(Read(c.keys), c.line) << c.what;
  }
}

TEST_F(ConsoleReadLine, EchoesAndEndsTheLine) {
  crt::GotoXY(5, 3);
  EXPECT_EQ(Read(Keys("abcd") + std::vector{kBs, kBs} + Keys("X") + std::vector{kEnter}), "abX");
  EXPECT_EQ(Row(3, 5, 9), "abX  ");
  EXPECT_EQ(crt::WhereX(), 1);
  EXPECT_EQ(crt::WhereY(), 4);
}

TEST_F(ConsoleReadLine, EscErasesEchoAcrossWrappedRows) {
  // In four columns the echo is "abcd" over "ef", so Esc has to erase back across the row break.
  crt::Window(1, 1, 4, 5);
  EXPECT_EQ(Read(Keys("abcdef") + std::vector{kEsc, kEnter}), "");
  EXPECT_EQ(Row(1, 1, 4), "    ");
  EXPECT_EQ(Row(2, 1, 4), "    ");
}

TEST_F(ConsoleReadLine, LimitIs126Characters) {
  std::string typed(130, 'q');
  std::string line = Read(Keys(typed) + std::vector{kEnter});
  EXPECT_EQ(line, std::string(126, 'q'));
  // After a removal there is room for one more again.
  EXPECT_EQ(Read(Keys(std::string(126, 'a')) + std::vector{kBs} + Keys("zz") + std::vector{kEnter}),
            std::string(125, 'a') + "z");
}

TEST_F(ConsoleReadLine, RecallFromPreviousLine) {
  EXPECT_EQ(Read(Keys("PATCHES") + std::vector{kEnter}), "PATCHES");
  EXPECT_EQ(Read({4, 4, kEnter}), "PA");                         // Ctrl+D twice
  EXPECT_EQ(Read({6, kEnter}), "PA");                            // the previous line is now "PA"
  EXPECT_EQ(Read(Keys("XYZ") + std::vector{6, kEnter}), "XYZ");  // nothing beyond its length
  EXPECT_EQ(Read(Keys("ABC") + std::vector{kEnter}), "ABC");
  // Recall copies from the same position in the previous line: "x" stands for "A", so "BC"
  // follows.
  EXPECT_EQ(Read(Keys("x") + std::vector{6, kEnter}), "xBC");  // Ctrl+F: the rest
  EXPECT_EQ(Read(Keys("") + std::vector{4, 4, 4, 4, 4, kEnter}), "xBC");
}

TEST_F(ConsoleReadLine, RecallRespectsLimit) {
  EXPECT_EQ(Read(Keys(std::string(126, 'r')) + std::vector{kEnter}), std::string(126, 'r'));
  EXPECT_EQ(Read(Keys(std::string(126, 's')) + std::vector{4, 6, kEnter}), std::string(126, 's'));
}

}  // namespace
