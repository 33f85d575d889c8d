// Exit hooks, Halt, RunError, Check and the program's one end point.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "console/crt.h"
#include "console/headless.h"
#include "dos_fixture.h"

namespace {

using dostest::DosTree;

// Text of screen row `row` (1-based), trailing blanks removed.
std::string Row(int row) {
  std::string s;
  for (const crt::Cell& c : crt::Screen().cells[static_cast<size_t>(row - 1)])
    s += static_cast<char>(c.ch);
  // A blank row has no last character to find: find_last_not_of gives npos, and npos + 1 wraps to
  // 0, so the result is the empty string.
  return s.substr(0, s.find_last_not_of(' ') + 1);
}

// Compares whole rows, not parts of them, so looking for "Runtime error 2" does not match a row
// that reads "Runtime error 29".
bool ScreenHas(const std::string& line) {
  for (int r = 1; r <= crt::kRows; ++r)
    if (Row(r) == line) return true;
  return false;
}

// Adds a headless screen to the DOS tree, so that tests can read what the end of a program prints.
// Hooks made by Logger append to log_, which thus records the order in which they ran.
class DosProcess : public DosTree {
 protected:
  void SetUp() override {
    DosTree::SetUp();
    crt::Init(std::make_unique<crt::HeadlessBackend>());
    Boot();
  }
  void TearDown() override {
    crt::Done();
    DosTree::TearDown();
  }
  std::vector<std::string> log_;
  // The hook holds a pointer to the fixture but its own copy of the name, so it must run while the
  // fixture is alive.
  dos::ExitHook Logger(std::string name) {
    return [this, name] { log_.push_back(name); };
  }
};

TEST_F(DosProcess, HooksRunLastRegisteredFirst) {
  dos::AddExitHook(Logger("card"));
  int removed = dos::AddExitHook(Logger("removed"));
  int self = 0;
  // The hook reads self by reference because its number is known only once AddExitHook has
  // returned. Removing itself while the hooks are being run must not keep "card", registered
  // earlier, from its turn.
  self = dos::AddExitHook([&] {
    log_.push_back("self");
    dos::RemoveExitHook(self);
  });
  dos::AddExitHook(Logger("last"));
  dos::RemoveExitHook(removed);
  dos::RunExitHooks();
  EXPECT_EQ(log_, (std::vector<std::string>{"last", "self", "card"}));
  dos::RunExitHooks();  // each hook runs once
  EXPECT_EQ(log_.size(), 3u);
}

TEST_F(DosProcess, EveryEndRunsTheHooksAndGivesItsCode) {
  struct Case {
    const char* what;
    std::function<void()> body;
    int code;
    std::string report;  // the run-time error line, "" for none
  };
  // A nonzero Halt ends with its code and no report, whereas RunError and a failed Check also
  // print one. In "check 5" the Halt(9) must not be reached: an end code of 9 would mean that
  // Check had returned.
  const Case cases[] = {
      {"return", [] {}, 0, ""},
      {"halt 0", [] { dos::Halt(0); }, 0, ""},
      {"halt 1", [] { dos::Halt(1); }, 1, ""},
      {"read error", [] { dos::RunError(100); }, 100, "Runtime error 100"},
      {"check 0", [] { dos::Check(0); }, 0, ""},
      {"check 5",
       [] {
         dos::Check(5);
         dos::Halt(9);
       },
       5, "Runtime error 5"},
      {"open missing",
       [] {
         dos::Handle h;
         dos::Check(dos::Open("NOPE.PAT", h));
       },
       2, "Runtime error 2"},
  };
  for (const Case& c : cases) {
    // Each case gets a new screen and registers its hook again, since a hook runs once and a
    // report left by an earlier case could be mistaken for this one's.
    crt::Init(std::make_unique<crt::HeadlessBackend>());
    log_.clear();
    dos::AddExitHook(Logger("hook"));
    EXPECT_EQ(dos::RunProgram(c.body), c.code) << c.what;
    EXPECT_EQ(log_, std::vector<std::string>{"hook"}) << c.what;
    if (c.report.empty()) {
      EXPECT_FALSE(ScreenHas("Runtime error " + std::to_string(c.code))) << c.what;
    } else {
      EXPECT_TRUE(ScreenHas(c.report)) << c.what << ": row 1 is \"" << Row(1) << "\"";
    }
  }
}

// With the cursor at column 1 of row 5 the report goes on row 5 itself. After text has been
// written there it moves to row 6, and the text stays whole.
TEST_F(DosProcess, RunTimeErrorReportBeginsItsOwnLine) {
  for (const char* before : {"", "[ESC] will EXIT back to the File-Selector"}) {
    crt::Init(std::make_unique<crt::HeadlessBackend>());
    crt::GotoXY(1, 5);
    crt::Write(before);
    EXPECT_EQ(dos::RunProgram([] { dos::RunError(100); }), 100);
    const int reportRow = *before ? 6 : 5;
    EXPECT_EQ(Row(reportRow), "Runtime error 100") << "after \"" << before << "\"";
    EXPECT_EQ(Row(5).substr(0, std::string(before).size()), before);
  }
}

// A hook that ends the program replaces the code but not the remaining hooks: Halt(1) starts the
// end, the middle hook turns it into 7, and the first registered still runs.
TEST_F(DosProcess, HookThatEndsTheProgramDoesNotStopTheOthers) {
  dos::AddExitHook(Logger("first registered"));
  dos::AddExitHook([this] {
    log_.push_back("halting");
    dos::Halt(7);
  });
  dos::AddExitHook(Logger("last registered"));
  EXPECT_EQ(dos::RunProgram([] { dos::Halt(1); }), 7);
  EXPECT_EQ(log_, (std::vector<std::string>{"last registered", "halting", "first registered"}));

  log_.clear();
  // Here the body returns normally, which alone would give 0. "after" was registered later and so
  // runs first; then the other hook's run-time error sets the code to 29 and is reported on the
  // screen.
  dos::AddExitHook([] { dos::RunError(29); });
  dos::AddExitHook(Logger("after"));
  EXPECT_EQ(dos::RunProgram([] {}), 29);
  EXPECT_EQ(log_, std::vector<std::string>{"after"});
  EXPECT_TRUE(ScreenHas("Runtime error 29"));
}

// An exception that is not one of the program's own ends passes on to the caller of RunProgram,
// but only after the hooks have run.
TEST_F(DosProcess, OtherExceptionsStillRunTheHooks) {
  dos::AddExitHook(Logger("hook"));
  EXPECT_THROW(dos::RunProgram([] { throw std::runtime_error("boom"); }), std::runtime_error);
  EXPECT_EQ(log_, std::vector<std::string>{"hook"});
}

TEST_F(DosProcess, EndClosesTheFilesLeftOpen) {
  dos::Handle h = dos::kNoHandle;
  EXPECT_EQ(dos::RunProgram([&] {
              dos::Check(dos::Create("LEFT.TMP", h));
              dos::Halt(1);
            }),
            1);
  // The handle outlives the body through the reference capture. Closing it again is refused as
  // invalid, which shows that the end of the program had already closed it.
  EXPECT_EQ(dos::Close(h), dos::kInvalidHandle);
}

}  // namespace

namespace {

namespace fs = std::filesystem;

// The line beneath the run-time error names the reason and the DOS path of the file or
// directory that the failed operation worked on, through a path or an open handle.
TEST_F(DosProcess, RunTimeErrorSaysWhyAndWhere) {
  fs::create_directories(root_ / "SUB");
  std::ofstream(root_ / "SUB" / "SHORT.PAT") << "abc";
  std::ofstream(root_ / "Long Name.pat") << "abc";
  struct Case {
    const char* what;
    std::function<void()> body;
    int code;
    std::string detail;
  };
  const Case cases[] = {
      {"open of a missing file, relative to the current directory",
       [] {
         // The name is given relative and in lower case, while the report must show the full path
         // in capitals, with the directory changed to here.
         dos::Check(dos::ChDir("SUB"));
         dos::Handle h;
         dos::Check(dos::Open("nope.pat", h));
       },
       2, "file not found: C:\\SUB\\NOPE.PAT"},
      {"a missing directory", [] { dos::Check(dos::ChDir("\\GONE\\DEEP")); }, 3,
       "path not found: C:\\GONE\\DEEP"},
      {"a read past the end, through the handle",
       [] {
         dos::Handle h;
         dos::Check(dos::OpenRead("C:\\SUB\\SHORT.PAT", h));
         dos::Handle other;
         // A second file is opened after the first, so a report that merely named the last file
         // opened would show the wrong path. The read then asks for 10 bytes of a file that holds
         // 3.
         dos::Check(dos::OpenRead("LONGN~1.PAT", other));
         uint8_t buf[10];
         dos::Check(dos::Read(h, buf, sizeof buf));
       },
       100, "read past the end of the file: C:\\SUB\\SHORT.PAT"},
      {"a create refused",
       [] {
         // The planned fault makes the create of this one path fail, so the case needs no real
         // permission change.
         dos::FaultPlan plan;
         plan.failCreate = "C:\\SUB\\OUT.WAV";
         dos::PlanFaults(plan);
         dos::Handle h;
         dos::Check(dos::Create("C:\\SUB\\OUT.WAV", h));
       },
       5, "access denied: C:\\SUB\\OUT.WAV"},
      {"no file in it", [] { dos::RunError(dos::kHeapOverflow); }, 203, "out of memory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Cases must not lean on each other: the first one changes into SUB. The new screen also puts
    // the report on row 1 and its reason on row 2.
    Boot();
    crt::Init(std::make_unique<crt::HeadlessBackend>());
    EXPECT_EQ(dos::RunProgram(c.body), c.code);
    EXPECT_EQ(Row(1), "Runtime error " + std::to_string(c.code));
    EXPECT_EQ(Row(2), c.detail);
  }
}

TEST_F(DosProcess, NoDriveLetterLeftForTheStartDirectoryIsAStartProblem) {
  fs::create_directories(root_ / "drives");
  fs::create_directories(root_ / "elsewhere");
  cfg_.drives.clear();
  // Takes all 26 letters, so none is free for a start directory that lies under none of these
  // drives. The problem text must then name that host directory.
  for (char l = 'A'; l <= 'Z'; ++l) {
    const fs::path d = root_ / "drives" / std::string(1, l);
    fs::create_directories(d);
    cfg_.drives[l] = dos::Drive{d.string()};
  }
  cfg_.startHostDir = (root_ / "elsewhere").string();
  Boot();
  EXPECT_NE(dos::StartProblem().find((root_ / "elsewhere").string()), std::string::npos)
      << dos::StartProblem();
  // The start directory now lies under drive Q, which leaves the program's own directory as the
  // one without a drive.
  cfg_.startHostDir = (root_ / "drives" / "Q").string();
  std::ofstream(root_ / "TORVEK.EXE") << "x";
  Boot();
  EXPECT_NE(dos::StartProblem().find("program's directory"), std::string::npos)
      << "the executable is still under no drive: " << dos::StartProblem();
  // With the executable under Q as well, both directories have a drive and the problem is gone.
  // The start directory is the root of that drive, hence "Q:\".
  cfg_.args = {(root_ / "drives" / "Q" / "TORVEK").string()};
  std::ofstream(root_ / "drives" / "Q" / "TORVEK") << "x";
  Boot();
  EXPECT_EQ(dos::StartProblem(), "");
  EXPECT_EQ(dos::GetCurDir(), "Q:\\");
}

}  // namespace
