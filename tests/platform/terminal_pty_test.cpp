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
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "console/crt.h"
#include "console/terminal.h"
#include "dos/dos.h"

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
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(master_);
  }

  // Starts `body` in a child whose controlling terminal is the pty; its result is the exit code.
  void Start(const std::function<int()>& body) {
    pid_ = ::fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      ::setsid();
      int fd = ::open(slaveName_.c_str(), O_RDWR);  // becomes the controlling terminal
      if (fd < 0) ::_exit(100);
      int code = 101;
      try {
        code = body();
      } catch (...) {
      }
      ::_exit(code);
    }
  }

  // Reads the child's output until `needle` shows up (true) or `seconds` pass (false).
  bool ReadUntil(const std::string& needle, double seconds = 5) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (out_.find(needle) == std::string::npos) {
      if (std::chrono::steady_clock::now() > end) return false;
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, 50) > 0) {
        char buf[4096];
        ssize_t n = ::read(master_, buf, sizeof buf);
        if (n <= 0) return out_.find(needle) != std::string::npos;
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
  ::usleep(50 * 1000);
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
                 Case{SIGSEGV, true}, Case{SIGABRT, true}}) {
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
  ASSERT_TRUE(ReadUntil("80x25")) << out_.substr(mark);
  EXPECT_NE(out_.find("60x20", mark), std::string::npos);
  EXPECT_NE(out_.find("resize me", mark), std::string::npos);  // repainted whole
  Type("x");
  int status = Finish();
  ASSERT_TRUE(WIFEXITED(status));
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

}  // namespace
