/*
 * Checks card start-up against a simulated card and a headless screen: what the user sees, whether
 * the card is left open, and that ending the program closes it. The fixture's Fresh builds a new
 * machine with one key waiting and then resets the card model; StartCard may run only after both.
 * Results are read back from the global Card record, the text screen and the model, so a case
 * needs its own Fresh to be independent of the one before. The last two tests run the whole
 * program through the harness instead.
 */
#include "ultrasound/card.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "card/card_model.h"
#include "common/text.h"
#include "console/crt.h"
#include "console/headless.h"
#include "dos/dos.h"
#include "harness/harness.h"

using namespace std::chrono_literals;
using harness::AttrAt;
using harness::RowText;
using harness::TextAt;

namespace {

const std::string kNotFound = "ULTRASND Environment variable NOT found. (Press a Key)";
const std::string kNoCard =
    "Could NOT find an UltraSound Card at the port specified. (Press a Key)";
const std::string kNoOpen = "Could NOT initialize (open) the UltraSound for use. (Press a Key)";
const std::string kNoReset = "Could NOT reset the UltraSound. (Press a Key)";
const std::string kNoShutDown = "Could NOT shut down the UltraSound correctly.";

// The cast is unchecked, so this may be called only while the headless backend is the current one.
crt::HeadlessBackend* Keyboard() {
  return static_cast<crt::HeadlessBackend*>(crt::CurrentBackend());
}

class StartCardTest : public ::testing::Test {
 protected:
  // A fresh program with `env` and one key to press; the card as `setup` builds it.
  void Fresh(const std::map<std::string, std::string>& env, gus::ModelSetup setup = {}) {
    dos::MachineConfig config;
    config.drives['C'] = dos::Drive{tree.root().string()};
    config.startHostDir = tree.root().string();
    config.args = {(tree.root() / "TORVEK.EXE").string()};
    config.env = env;
    // With one key queued, KeysLeft tells the outcome afterwards: 0 if start-up waited for a key,
    // 1 if it went straight on.
    harness::Fresh(config, {'x'});
    // Replaces whatever sink the caller chose, so the sound is captured and not sent to the host.
    // The setup is a copy, so a case table stays unchanged.
    setup.sink = gus::SinkKind::Capture;
    gus::ResetModel(setup);
  }
  void TearDown() override { crt::Done(); }

  harness::TempTree tree;
};

// The message row: the whole row white on red, the text from column 1, the cursor right after
// it (no line end), the key taken.
void ExpectMessageRow(const std::string& message, int row) {
  const crt::ScreenState& s = crt::Screen();
  EXPECT_EQ(TextAt(s, 1, row, static_cast<int>(message.size())), message);
  for (int col = 1; col <= crt::kCols; ++col) {
    // 0x4F is background 4 (red) with foreground 15 (white). The ASSERT leaves this helper at the
    // first wrong column, skipping the checks below it, but the calling test goes on.
    ASSERT_EQ(AttrAt(s, col, row), 0x4F) << "column " << col;
  }
  EXPECT_EQ(Keyboard()->KeysLeft(), 0u) << "waits for one key";
  EXPECT_TRUE(Card.CardUnavailable);
}

TEST_F(StartCardTest, EachFailureShowsItsRedRowAndWaitsForAKey) {
  struct Case {
    std::map<std::string, std::string> env;
    gus::ModelSetup setup;
    std::string message;
    bool opened;                            // the exit hook is registered and closes the card
    std::vector<std::string> reasons = {};  // the rows below the message, yellow on black
  };
  gus::ModelSetup plain;
  gus::ModelSetup noAudio;
  noAudio.hostAudioFails = true;
  gus::ModelSetup noReset;
  noReset.resetFails = true;
  // An unset or empty variable gives the message alone, while a malformed value adds the reason.
  // In the two kNoCard cases ULTRASND is well formed but TORVEK_CARD, the model's jumpers, puts
  // the card at 240 or cannot be read as a setting. Only the failed reset leaves the card open,
  // because opening comes before resetting.
  const std::vector<Case> cases = {
      {{}, plain, kNotFound, false},
      {{{"ULTRASND", ""}}, plain, kNotFound, false},
      {{{"ULTRASND", "220,1,1,11"}},
       plain,
       kNotFound,
       false,
       {"ULTRASND=220,1,1,11 is not of the form port,dma,dma,irq,irq",
        "(the port in hexadecimal, then four decimal numbers; for example ULTRASND=220,1,1,11,5)"}},
      {{{"ULTRASND", "2A0,1,1,11,5"}},
       plain,
       kNotFound,
       false,
       {"ULTRASND=2A0,1,1,11,5 is not of the form port,dma,dma,irq,irq"}},
      // A line feed in the value shows as its glyph and moves nothing.
      {{{"ULTRASND", "22\n0"}},
       plain,
       kNotFound,
       false,
       {"ULTRASND=22\n0 is not of the form port,dma,dma,irq,irq"}},
      {{{"ULTRASND", "220,1,1,11,5"}, {"TORVEK_CARD", "240,1,11"}}, plain, kNoCard, false},
      {{{"ULTRASND", "220,1,1,11,5"}, {"TORVEK_CARD", "jumpers"}}, plain, kNoCard, false},
      {{{"ULTRASND", "220,1,1,11,5"}},
       noAudio,
       kNoOpen,
       false,
       {"No sound: no audio device could be opened",
        "Without a sound device, SDL_AUDIODRIVER=dummy plays into nothing and "
        "SDL_AUDIODRIVER=disk writes the sound to a file (SDL_DISKAUDIOFILE)."}},
      {{{"ULTRASND", "220,1,1,11,5"}}, noReset, kNoReset, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    Fresh(c.env, c.setup);
    // Leaves the cursor behind text on row 1, so the checks can tell that StartCard keeps the
    // screen and begins its message on a row of its own.
    crt::Write("C:\\>torvek");
    StartCard();
    EXPECT_EQ(TextAt(crt::Screen(), 1, 1, 10), "C:\\>torvek") << "the screen as DOS left it";
    ExpectMessageRow(c.message, 2);
    for (size_t i = 0; i < c.reasons.size(); ++i) {
      const int row = 3 + static_cast<int>(i);
      // A reason takes up at most 79 columns of its row, so a longer one is compared only up to
      // there.
      const std::string want = Cut(c.reasons[i], 79);
      EXPECT_EQ(TextAt(crt::Screen(), 1, row, static_cast<int>(want.size())), want);
      EXPECT_EQ(AttrAt(crt::Screen(), 1, row), 0x0E);
    }
    if (c.reasons.empty()) {
      EXPECT_EQ(RowText(crt::Screen(), 3), std::string(80, ' ')) << "nothing below the message";
    }
    EXPECT_EQ(gus::CardIsOpen(), c.opened);
    // Parks the cursor on an empty row: anything the exit hooks printed would land where the last
    // check looks.
    crt::GotoXY(1, 10);
    dos::RunExitHooks();
    EXPECT_FALSE(gus::CardIsOpen());
    EXPECT_EQ(TextAt(crt::Screen(), 1, 10, 10), std::string(10, ' '))
        << "a card that was never opened is not touched at the end";
  }
}

TEST_F(StartCardTest, MessageOnTheBottomRowScrollsTheScreen) {
  Fresh({});
  crt::Write("top");
  crt::GotoXY(1, crt::kRows);
  crt::Write("bottom");
  // The cursor is on the last row, so the message needs a scroll: "bottom" moves up one row and
  // "top" leaves the screen. A second scroll after the message would move it off the row checked
  // here.
  StartCard();
  EXPECT_EQ(TextAt(crt::Screen(), 1, crt::kRows - 1, 6), "bottom");
  EXPECT_NE(TextAt(crt::Screen(), 1, 1, 3), "top");
  ExpectMessageRow(kNotFound, crt::kRows);
}

TEST_F(StartCardTest, AReadyCardShowsNothingAndIsClosedAtTheEnd) {
  // Also covers the spelling with a $ before the port and spaces between the fields. Port 240, DMA
  // 5 and IRQ 7 agree with the jumpers, and differ from the 220,1,1,11,5 used elsewhere, so a
  // fixed configuration could not pass.
  Fresh({{"ULTRASND", "$240 5 5 7 7"}, {"TORVEK_CARD", "240,5,7"}});
  StartCard();
  EXPECT_TRUE(Card.ConfigFound);
  EXPECT_EQ(Card.CardConfig, (gus::CardConfig{0x240, 5, 5, 7, 7}));
  EXPECT_FALSE(Card.CardUnavailable);
  EXPECT_EQ(Keyboard()->KeysLeft(), 1u) << "no key read";
  EXPECT_EQ(RowText(crt::Screen(), 1), std::string(80, ' '));
  EXPECT_EQ(RowText(crt::Screen(), 2), std::string(80, ' '));
  EXPECT_TRUE(gus::CardIsOpen());
  // The card mixes at 44,100 frames a second with up to 14 active voices; more voices lower the
  // rate, so these two values belong together.
  EXPECT_EQ(gus::ActiveVoices(), 14);
  EXPECT_EQ(gus::CurrentMixRate(), 44100u);
  dos::RunExitHooks();
  EXPECT_FALSE(gus::CardIsOpen());
  dos::RunExitHooks();
  EXPECT_EQ(crt::Screen().curY, 1) << "the hook ran once and wrote nothing";
}

TEST_F(StartCardTest, StopCardRunsBeforeTheHooksRegisteredEarlier) {
  Fresh({{"ULTRASND", "220,1,1,11,5"}});
  std::vector<std::string> order;
  // Hooks run in reverse order of registration: "later", then the one StartCard adds, then this
  // one. It records the plain "earlier" only if the card is already closed by then.
  dos::AddExitHook(
      [&order] { order.push_back(gus::CardIsOpen() ? "earlier, card open" : "earlier"); });
  StartCard();
  dos::AddExitHook([&order] { order.push_back("later"); });
  dos::RunExitHooks();
  EXPECT_EQ(order, (std::vector<std::string>{"later", "earlier"}));
  EXPECT_EQ(Card.StopCardHook, -1);
}

TEST_F(StartCardTest, AFailedCloseIsReported) {
  gus::ModelSetup setup;
  setup.closeFails = true;
  Fresh({{"ULTRASND", "220,1,1,11,5"}}, setup);
  StartCard();
  // Unlike the red start-up rows, this message uses the current colour and cursor position, so
  // both are set to values that can be recognised.
  crt::TextColor(14);
  crt::GotoXY(5, 7);
  dos::RunExitHooks();
  EXPECT_EQ(TextAt(crt::Screen(), 5, 7, static_cast<int>(kNoShutDown.size())), kNoShutDown);
  EXPECT_EQ(AttrAt(crt::Screen(), 5, 7), 0x0E) << "in the current colours";
  EXPECT_EQ(crt::Screen().curY, 8) << "followed by a line end";
  EXPECT_EQ(crt::Screen().curX, 1);
}

// Every end of the program closes an opened card, ready or not.
TEST_F(StartCardTest, EveryEndClosesTheCard) {
  struct End {
    const char* what;
    std::function<void()> finish;
    int code;
  };
  const std::vector<End> ends = {
      {"normal end", [] {}, 0},
      {"Halt(1)", [] { dos::Halt(1); }, 1},
      {"run-time error", [] { dos::RunError(5); }, 5},
  };
  for (bool resets : {true, false}) {
    for (const End& e : ends) {
      SCOPED_TRACE(std::string(e.what) + (resets ? ", ready card" : ", card that fails to reset"));
      gus::ModelSetup setup;
      setup.resetFails = !resets;
      Fresh({{"ULTRASND", "220,1,1,11,5"}}, setup);
      // Has to be noted inside the run, before finish: two of the ends do not return, and
      // RunProgram has already run the exit hooks when it hands back the code.
      bool openWhileRunning = false;
      int code = dos::RunProgram([&] {
        StartCard();
        openWhileRunning = gus::CardIsOpen();
        e.finish();
      });
      EXPECT_EQ(code, e.code);
      EXPECT_TRUE(openWhileRunning);
      EXPECT_EQ(Card.CardUnavailable, !resets);
      EXPECT_FALSE(gus::CardIsOpen());
    }
  }
}

TEST(StartCardProgram, TheProgramGoesOnAfterTheKey) {
  harness::Program p;
  // Without the variable start-up stops at its message; 'x' answers it and Esc then leaves the
  // program.
  p.config.env.erase("ULTRASND");
  harness::RunResult r = p.Run(harness::Keys{'x', harness::key::Esc});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_FALSE(r.scriptEnded);
  ASSERT_GE(r.atKey.size(), 1u);
  EXPECT_EQ(TextAt(r.atKey[0], 1, 2, static_cast<int>(kNotFound.size())), kNotFound);
  // Column 80 lies beyond the text, so its colour shows that the whole row was painted.
  EXPECT_EQ(AttrAt(r.atKey[0], 80, 2), 0x4F);
  EXPECT_EQ(AttrAt(r.screen, 80, 2), 0x07) << "the text mode cleared the message";
  EXPECT_TRUE(Card.CardUnavailable);
}

TEST(StartCardProgram, HelpRunsWithTheCardOpenedAndClosesIt) {
  harness::Program p;
  // No keys are supplied, so an empty atKey means that neither start-up nor the help text asked
  // for one.
  harness::RunResult r = p.Run({"-?"}, harness::Keys{});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_TRUE(r.atKey.empty()) << "a ready card shows nothing";
  EXPECT_FALSE(Card.CardUnavailable);
  EXPECT_TRUE(Card.ConfigFound);
  EXPECT_FALSE(gus::CardIsOpen());
}

}  // namespace
