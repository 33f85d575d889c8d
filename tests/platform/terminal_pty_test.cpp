// The terminal back end on a real pseudo-terminal: a child process gets the pty as its
// controlling terminal, so /dev/tty is the pty, and the test plays the user's terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "console/cp437.h"
#include "console/crt.h"
#include "console/terminal.h"
#include "dos/dos.h"
#include "harness/harness.h"
#include "harness/terminal_bytes.h"
#include "patchgen.h"

namespace {

constexpr const char* kEnterAlt = "\x1b[?1049h";
constexpr const char* kLeaveAlt = "\x1b[?1049l";

class PtyTest : public ::testing::Test {
 protected:
  void SetUp() override { OpenPty(); }

  void OpenPty() {
    if (master_ >= 0) ::close(master_);
    out_.clear();
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(::grantpt(master_), 0);
    ASSERT_EQ(::unlockpt(master_), 0);
    slaveName_ = ::ptsname(master_);
    winsize ws{};
    ws.ws_col = 80;
    ws.ws_row = 25;
    ASSERT_EQ(::ioctl(master_, TIOCSWINSZ, &ws), 0);
    ASSERT_EQ(::tcgetattr(master_, &cooked_), 0);
  }
  void TearDown() override {
    if (jobPid_ > 0) ::kill(jobPid_, SIGKILL);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(master_);
  }

  // Starts `body` in a child whose controlling terminal is the pty; its result is the exit code.
  // With `jobControl` the child acts as a shell: `body` runs in a grandchild, in a foreground
  // process group of its own (whose pid goes to `jobPid_`), which the stop signals can stop.
  void Start(const std::function<int()>& body, bool jobControl = false) {
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    pid_ = ::fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      ::close(report[0]);
      ::setsid();
      int fd = ::open(slaveName_.c_str(), O_RDWR);  // becomes the controlling terminal
      if (fd < 0) ::_exit(100);
      pid_t job = jobControl ? ::fork() : 0;
      if (job > 0) {
        ssize_t n = ::write(report[1], &job, sizeof job);
        (void)n;
        int st = 0;
        while (::waitpid(job, &st, 0) == job && !WIFEXITED(st) && !WIFSIGNALED(st)) {
        }
        ::_exit(WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st));
      }
      if (jobControl) {
        ::signal(SIGTTOU, SIG_IGN);
        ::setpgid(0, 0);
        ::tcsetpgrp(fd, ::getpid());
        ::signal(SIGTTOU, SIG_DFL);
      }
      ::close(report[1]);
      int code = 101;
      try {
        code = body();
      } catch (...) {
      }
      ::_exit(code);
    }
    ::close(report[1]);
    if (jobControl) {
      ASSERT_EQ(::read(report[0], &jobPid_, sizeof jobPid_), static_cast<ssize_t>(sizeof jobPid_));
    }
    ::close(report[0]);
  }

  // The kernel function process `pid` sleeps in ("poll_schedule_timeout..." while it waits for a
  // key).
  static std::string WaitChannel(pid_t pid) {
    std::string path = "/proc/" + std::to_string(pid) + "/wchan";
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f) return {};
    char buf[128] = {};
    size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    return std::string(buf, n);
  }

  // The state letter of process `pid` (R, S, T...).
  static char ProcessState(pid_t pid) {
    std::string path = "/proc/" + std::to_string(pid) + "/stat";
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f) return '?';
    char buf[512] = {};
    size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    std::string stat(buf, n);
    size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : '?';
  }

  // Reads the child's output until `needle` shows up at or after `from` (true) or `seconds`
  // pass (false).
  bool ReadUntil(const std::string& needle, double seconds = 5, size_t from = 0) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (out_.find(needle, from) == std::string::npos) {
      if (std::chrono::steady_clock::now() > end) return false;
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, 50) > 0) {
        char buf[4096];
        ssize_t n = ::read(master_, buf, sizeof buf);
        if (n <= 0) return out_.find(needle, from) != std::string::npos;
        out_.append(buf, static_cast<size_t>(n));
      }
    }
    return true;
  }

  // Waits for the child's end, reading what it still writes; returns the wait status.
  int Finish() {
    int status = 0;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, 20) > 0) {
        char buf[4096];
        ssize_t n = ::read(master_, buf, sizeof buf);
        if (n > 0) out_.append(buf, static_cast<size_t>(n));
      }
      if (::waitpid(pid_, &status, WNOHANG) == pid_) break;
      if (std::chrono::steady_clock::now() > end) {
        ADD_FAILURE() << "child did not end";
        return -1;
      }
    }
    pid_ = -1;
    // Drain the rest.
    for (;;) {
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) break;
      char buf[4096];
      ssize_t n = ::read(master_, buf, sizeof buf);
      if (n <= 0) break;
      out_.append(buf, static_cast<size_t>(n));
    }
    return status;
  }

  void Type(std::string_view bytes) {
    ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  // The line discipline is as the test found it: echo and canonical input back on.
  void ExpectRestored() {
    termios now{};
    ASSERT_EQ(::tcgetattr(master_, &now), 0);
    EXPECT_EQ(now.c_lflag & (ECHO | ICANON | ISIG), cooked_.c_lflag & (ECHO | ICANON | ISIG));
    EXPECT_EQ(now.c_oflag & OPOST, cooked_.c_oflag & OPOST);
    size_t enter = out_.find(kEnterAlt);
    size_t leave = out_.rfind(kLeaveAlt);
    ASSERT_NE(enter, std::string::npos);
    ASSERT_NE(leave, std::string::npos);
    EXPECT_LT(enter, leave);
  }

  static int OpenAndInit() {
    std::string why;
    auto b = crt::OpenTerminalBackend(&why);
    if (!b) return 102;
    crt::Init(std::move(b));
    return 0;
  }

  int master_ = -1;
  pid_t pid_ = -1;
  pid_t jobPid_ = -1;
  std::string slaveName_;
  termios cooked_{};
  std::string out_;
};

TEST_F(PtyTest, RawKeysAndTheScreenLeftReadable) {
  Start([] {
    if (int e = OpenAndInit()) return e;
    termios raw{};
    ::tcgetattr(::open("/dev/tty", O_RDWR), &raw);
    if (raw.c_lflag & (ECHO | ICANON | ISIG)) return 103;
    crt::WriteLn("TORVEK \x01 help");
    crt::Write("second line   ");
    std::vector<int> keys;
    for (int i = 0; i < 6; ++i) keys.push_back(crt::ReadKey());
    crt::Done();
    // Up, Ctrl-C as a key, Backspace, lone Esc.
    return keys == std::vector<int>{0, 0x48, 3, 8, 27, 'q'} ? 0 : 104;
  });
  ASSERT_TRUE(ReadUntil("second line")) << out_;
  EXPECT_NE(out_.find("TORVEK \xe2\x98\xba help"), std::string::npos);
  Type("\x1b[A");
  Type("\x03\x7f");
  Type("\x1b");
  ::usleep(200 * 1000);  // longer than the ESC delay
  Type("q");
  int status = Finish();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  ExpectRestored();
  // After leaving the alternate screen, the text the program left, as plain lines.
  std::string after = out_.substr(out_.rfind(kLeaveAlt) + std::string(kLeaveAlt).size());
  EXPECT_EQ(after, "TORVEK \xe2\x98\xba help\r\nsecond line\r\n");
}

TEST_F(PtyTest, TermDuringKeyReadEndsThroughTheProgramEnd) {
  Start([] {
    if (int e = OpenAndInit()) return e;
    crt::Write("waiting");
    try {
      crt::ReadKey();
    } catch (const dos::ProgramEnd& end) {
      crt::Write(" hook ran");
      crt::Done();
      return end.code;
    }
    return 105;
  });
  ASSERT_TRUE(ReadUntil("waiting")) << out_;
  for (int i = 0; i < 500 && WaitChannel(pid_).find("poll") == std::string::npos; ++i) {
    ::usleep(10 * 1000);
  }
  ASSERT_NE(WaitChannel(pid_).find("poll"), std::string::npos) << "not waiting for a key";
  ::kill(pid_, SIGTERM);
  int status = Finish();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
  ExpectRestored();
  EXPECT_NE(out_.find("waiting hook ran\r\n"), std::string::npos);
}

TEST_F(PtyTest, SignalsOutsideKeyReadAndCrashesRestoreTheTerminal) {
  struct Case {
    int sig;
    bool crash;  // raised by the child itself
  };
  for (Case c : {Case{SIGTERM, false}, Case{SIGHUP, false}, Case{SIGINT, false},
                 Case{SIGQUIT, false}, Case{SIGSEGV, true}, Case{SIGABRT, true}}) {
    OpenPty();
    Start([c] {
      if (int e = OpenAndInit()) return e;
      crt::Write("busy");
      crt::Flush();
      if (c.crash) {
        ::usleep(100 * 1000);
        ::raise(c.sig);
      }
      for (;;) ::pause();
    });
    ASSERT_TRUE(ReadUntil("busy")) << out_;
    if (!c.crash) ::kill(pid_, c.sig);
    int status = Finish();
    ASSERT_TRUE(WIFSIGNALED(status)) << c.sig << " status " << status;
    EXPECT_EQ(WTERMSIG(status), c.sig);
    ExpectRestored();
  }
}

TEST_F(PtyTest, UncaughtExceptionRestoresTheTerminal) {
  Start([]() -> int {
    if (int e = OpenAndInit()) return e;
    crt::Write("about to throw");
    crt::Flush();
    ::usleep(100 * 1000);
    std::thread([] { throw std::runtime_error("unexpected"); }).join();
    return 0;
  });
  ASSERT_TRUE(ReadUntil("about to throw")) << out_;
  int status = Finish();
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGABRT);
  ExpectRestored();
}

TEST_F(PtyTest, ResizeRepaintsAndSmallTerminalGetsANotice) {
  Start([] {
    if (int e = OpenAndInit()) return e;
    crt::Write("resize me");
    int k = crt::ReadKey();
    crt::Done();
    return k == 'x' ? 0 : 106;
  });
  ASSERT_TRUE(ReadUntil("resize me")) << out_;
  size_t mark = out_.size();
  winsize ws{};
  ws.ws_col = 60;
  ws.ws_row = 20;
  ASSERT_EQ(::ioctl(master_, TIOCSWINSZ, &ws), 0);
  ::kill(pid_, SIGWINCH);  // the kernel sends it to the foreground group too; once is enough
  ASSERT_TRUE(ReadUntil("80x24")) << out_.substr(mark);
  EXPECT_NE(out_.find("60x20", mark), std::string::npos);
  EXPECT_NE(out_.find("resize me", mark), std::string::npos);  // repainted whole
  Type("x");
  int status = Finish();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  ExpectRestored();
}

TEST_F(PtyTest, StopGivesTheTerminalBackAndContinueTakesItAgain) {
  Start(
      [] {
        if (int e = OpenAndInit()) return e;
        crt::Write("before stop");
        int k = crt::ReadKey();
        crt::Done();
        return k == 'y' ? 0 : 107;
      },
      true);
  ASSERT_TRUE(ReadUntil("before stop")) << out_;
  ::usleep(50 * 1000);
  ::kill(jobPid_, SIGTSTP);
  for (int i = 0; i < 200 && ProcessState(jobPid_) != 'T'; ++i) ::usleep(10 * 1000);
  ASSERT_EQ(ProcessState(jobPid_), 'T');
  ASSERT_TRUE(ReadUntil(kLeaveAlt)) << out_;
  termios stopped{};
  ASSERT_EQ(::tcgetattr(master_, &stopped), 0);
  EXPECT_TRUE(stopped.c_lflag & ICANON);
  EXPECT_TRUE(stopped.c_lflag & ECHO);
  size_t mark = out_.size();
  ::kill(jobPid_, SIGCONT);
  auto repainted = [&] { return out_.find("before stop", mark) != std::string::npos; };
  for (int i = 0; i < 100 && !repainted(); ++i) ReadUntil("\x01never", 0.05);
  EXPECT_TRUE(repainted()) << out_.substr(mark);
  EXPECT_NE(out_.find(kEnterAlt, mark), std::string::npos);
  termios resumed{};
  ASSERT_EQ(::tcgetattr(master_, &resumed), 0);
  EXPECT_FALSE(resumed.c_lflag & ICANON);
  Type("y");
  int status = Finish();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  ExpectRestored();
}

TEST_F(PtyTest, NoTerminalIsReportedInOneLine) {
  pid_ = ::fork();
  ASSERT_GE(pid_, 0);
  if (pid_ == 0) {
    ::setsid();  // no controlling terminal any more
    std::string why;
    auto b = crt::OpenTerminalBackend(&why);
    ::_exit(!b && !why.empty() && why.find('\n') == std::string::npos ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The real program on the pty, in a C locale and in a UTF-8 one, showing a patch whose text
// would be C1 controls if its glyphs went out as UTF-8 to a terminal that reads single bytes:
// BC "0;TEXT" 9A (╝ ends in 9D, OSC; Ü in 9C, ST) would set the window title, BE "6n" BE (╛
// ends in 9B, CSI) would make the terminal answer into the program's input.
TEST_F(PtyTest, TheProgramsBytesHoldNoControlOfAPatchInEitherLocale) {
  harness::TempTree tree;
  std::ifstream bin(TORVEK_BINARY, std::ios::binary);
  std::vector<uint8_t> image{std::istreambuf_iterator<char>(bin), {}};
  ASSERT_GT(image.size(), 1000u);
  const std::vector<uint8_t> rec = harness::SettingsRecord("", "", "");
  image.insert(image.end(), rec.begin(), rec.end());
  const std::filesystem::path exe = tree.File("torvek", image);
  std::filesystem::permissions(exe, std::filesystem::perms::owner_all);
  patchgen::PatchSpec spec;
  spec.description =
      "\xBC"
      "0;TEXT"
      "\x9A \xBE"
      "6n"
      "\xBE \x9B"
      "c\x90"
      "P";
  spec.instrumentName = "\xC9\xCD\xBB\x1B[2J";
  patchgen::WaveSpec wave;
  wave.name = "\xB3\x9D\x07";
  wave.data = patchgen::Noise(400, 1);
  wave.sampleRate = 22050;
  spec.waves.push_back(wave);
  const std::filesystem::path dir = tree.Dir("pats");
  tree.File("pats/TITLE.PAT", patchgen::Build(spec));

  struct Case {
    const char* lang;
    crt::Charset charset;
    std::vector<std::string> shown;  // pieces of the description as the terminal gets them
  };
  for (const Case& c : {Case{"C", crt::Charset::kAscii, {"+0;TEXTU", "+6n+", "ccEP"}},
                        Case{"C.UTF-8",
                             crt::Charset::kUtf8,
                             {"\u255D0;TEXT\u00DC", "\u255B6n\u255B", "\u00A2c\u00C9P"}}}) {
    SCOPED_TRACE(c.lang);
    OpenPty();
    Start([&] {
      if (::chdir(dir.c_str()) != 0) return 110;
      const std::string lang = std::string("LANG=") + c.lang;
      const char* env[] = {"TERM=xterm-256color",   lang.c_str(),  "ULTRASND=220,1,1,11,5",
                           "SDL_AUDIODRIVER=dummy", "ESCDELAY=40", nullptr};
      const char* argv[] = {exe.c_str(), nullptr};
      ::execve(exe.c_str(), const_cast<char* const*>(argv), const_cast<char* const*>(env));
      return 111;
    });
    ASSERT_TRUE(ReadUntil("Current Dir")) << out_;
    Type("\x1b[B\r");  // past "..", ENTER on the patch
    ASSERT_TRUE(ReadUntil("File-Selector")) << out_;
    const size_t detail = out_.size();
    Type("\x1b");
    ASSERT_TRUE(ReadUntil("<DRIVE>", 5, detail)) << out_.substr(detail);
    ::usleep(100 * 1000);
    Type("\x1b");
    const int status = Finish();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    ExpectRestored();
    EXPECT_EQ(harness::ForeignControls(out_, c.charset), "");
    for (const std::string& piece : c.shown) {
      EXPECT_NE(out_.find(piece), std::string::npos) << piece << " in " << out_;
    }
  }
}

}  // namespace
