#include "console/signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <exception>

namespace crt::signals {

namespace {

// Everything a handler touches is plain static data prepared before the handlers go in.
int g_fd = -1;
termios g_cooked{};
std::array<char, 256> g_leave{};
size_t g_leaveLen = 0;
int g_pipe[2] = {-1, -1};
volatile sig_atomic_t g_restored = 0;
volatile sig_atomic_t g_reading = 0;
volatile sig_atomic_t g_endSignal = 0;
volatile sig_atomic_t g_resize = 0;
volatile sig_atomic_t g_resume = 0;
std::terminate_handler g_previousTerminate = nullptr;
bool g_installed = false;

constexpr int kEndSignals[] = {SIGTERM, SIGHUP, SIGINT};
// Crashes, and the other signals whose default action ends the process at once.
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS,  SIGFPE,  SIGILL,  SIGABRT, SIGQUIT,
                                 SIGSYS,  SIGXCPU, SIGUSR1, SIGUSR2, SIGALRM};
// Ignored, so that a write past the file-size limit fails (EFBIG) like a write to a full disk
// and the program ends through its own failure screen.
constexpr int kIgnoredSignals[] = {SIGXFSZ};
constexpr int kOtherSignals[] = {SIGWINCH, SIGCONT, SIGTSTP};
struct sigaction g_old[NSIG];

void Wake() {
  if (g_pipe[1] >= 0) {
    char b = 1;
    ssize_t n = ::write(g_pipe[1], &b, 1);  // a full pipe already wakes the reader
    (void)n;
  }
}

void WriteLeave() {
  size_t done = 0;
  while (done < g_leaveLen) {
    ssize_t n = ::write(g_fd, g_leave.data() + done, g_leaveLen - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
}

void OnEnd(int sig) {
  int savedErrno = errno;
  if (g_reading) {
    g_endSignal = sig;
    Wake();
  } else {
    RestoreTerminal();
    ::signal(sig, SIG_DFL);
    ::raise(sig);  // delivered with the default action once this handler returns
  }
  errno = savedErrno;
}

void OnCrash(int sig) {
  RestoreTerminal();
  ::raise(sig);  // SA_RESETHAND has put back the default action
}

void OnOther(int sig) {
  int savedErrno = errno;
  if (sig == SIGWINCH) {
    g_resize = 1;
  } else if (sig == SIGCONT) {
    g_resume = 1;
  } else if (sig == SIGTSTP) {
    // Stopped from outside: give the terminal back first, then stop for real.
    if (!g_restored && g_fd >= 0) {
      WriteLeave();
      ::tcsetattr(g_fd, TCSADRAIN, &g_cooked);
    }
    ::signal(SIGTSTP, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTSTP);
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(SIGTSTP);
    struct sigaction sa {};
    sa.sa_handler = OnOther;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGTSTP, &sa, nullptr);
    g_resume = 1;
  }
  Wake();
  errno = savedErrno;
}

[[noreturn]] void OnTerminate() {
  RestoreTerminal();
  if (g_previousTerminate) g_previousTerminate();
  std::abort();
}

void Set(int sig, void (*handler)(int), int flags) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sa.sa_flags = flags;
  sigemptyset(&sa.sa_mask);
  ::sigaction(sig, &sa, &g_old[sig]);
}

}  // namespace

void Install(int fd, const termios& cooked, const std::string& leave) {
  if (g_installed) Uninstall();
  g_fd = fd;
  g_cooked = cooked;
  g_leaveLen = std::min(leave.size(), g_leave.size());
  std::memcpy(g_leave.data(), leave.data(), g_leaveLen);
  g_restored = 0;
  g_reading = 0;
  g_endSignal = 0;
  g_resize = 0;
  g_resume = 0;
  if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) g_pipe[0] = g_pipe[1] = -1;
  for (int s : kEndSignals) Set(s, OnEnd, 0);
  for (int s : kCrashSignals) Set(s, OnCrash, SA_RESETHAND | SA_NODEFER);
  for (int s : kOtherSignals) Set(s, OnOther, SA_RESTART);
  for (int s : kIgnoredSignals) Set(s, SIG_IGN, 0);
  g_previousTerminate = std::set_terminate(OnTerminate);
  g_installed = true;
}

void Uninstall() {
  if (!g_installed) return;
  for (int s : kEndSignals) ::sigaction(s, &g_old[s], nullptr);
  for (int s : kCrashSignals) ::sigaction(s, &g_old[s], nullptr);
  for (int s : kOtherSignals) ::sigaction(s, &g_old[s], nullptr);
  for (int s : kIgnoredSignals) ::sigaction(s, &g_old[s], nullptr);
  std::set_terminate(g_previousTerminate);
  for (int& p : g_pipe) {
    if (p >= 0) ::close(p);
    p = -1;
  }
  g_installed = false;
}

void RestoreTerminal() {
  if (g_restored || g_fd < 0) return;
  g_restored = 1;
  WriteLeave();
  ::tcsetattr(g_fd, TCSADRAIN, &g_cooked);
}

bool Restored() {
  return g_restored != 0;
}

int WakeFd() {
  return g_pipe[0];
}

void DrainWake() {
  char buf[64];
  while (g_pipe[0] >= 0 && ::read(g_pipe[0], buf, sizeof buf) > 0) {
  }
}

void SetReadingKeys(bool on) {
  g_reading = on ? 1 : 0;
}

int TakeEndSignal() {
  int s = g_endSignal;
  g_endSignal = 0;
  return s;
}

bool TakeResize() {
  bool r = g_resize != 0;
  g_resize = 0;
  return r;
}

bool TakeResume() {
  bool r = g_resume != 0;
  g_resume = 0;
  return r;
}

}  // namespace crt::signals
