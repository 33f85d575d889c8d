/*
 * Connects the logical screen and the key input to the user's terminal. OpenTerminalBackend opens
 * the device, builds the backend on its current settings and has Start switch the mode. From then
 * on Present passes screen states through the writer and its sink to the descriptor, while
 * ReadKeyCode decodes incoming bytes into a queue of key codes. Both pick up a pending resume or
 * resize, but only ReadKeyCode acts on a recorded end signal, leaving through dos::Halt. Shutdown
 * or, without it, the destructor restores the terminal and closes the descriptor.
 */
#include "console/terminal.h"

#include <langinfo.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

#include "console/ansi.h"
#include "console/keys.h"
#include "console/screen_writer.h"
#include "console/signals.h"
#include "console/tty.h"
#include "dos/dos.h"
#include "keyboard/keydecode.h"

namespace crt {

namespace {

class FdSink : public ByteSink {
 public:
  explicit FdSink(int fd) : fd_(fd) {}
  bool Write(std::string_view bytes) override { return tty::WriteAll(fd_, bytes); }

 private:
  int fd_;
};

bool TrueColourTerminal() {
  const char* c = std::getenv("COLORTERM");
  return c && (std::strcmp(c, "truecolor") == 0 || std::strcmp(c, "24bit") == 0);
}

class TerminalBackend : public Backend {
 public:
  TerminalBackend(int fd, const termios& cooked)
      : fd_(fd), cooked_(cooked), raw_(tty::RawFrom(cooked)), sink_(fd), writer_(sink_) {
    escDelayMs_ = keyboard::EscDelayMs(std::getenv("ESCDELAY"));
    writer_.SetTrueColour(TrueColourTerminal());
    writer_.SetCharset(charset_);
    int cols = 0, rows = 0;
    tty::Size(fd_, cols, rows);
    writer_.SetSize(cols, rows);
  }

  // Without a Shutdown (a failed start, or an end that skipped crt::Done) the terminal is still
  // given back, only without the screen's text.
  ~TerminalBackend() override {
    if (shutDown_) return;
    signals::RestoreTerminal();
    signals::Uninstall();
    ::close(fd_);
  }

  bool Start() {
    signals::Install(fd_, cooked_, ScreenWriter::LeaveSequence());
    if (::tcsetattr(fd_, TCSANOW, &raw_) != 0) return false;
    return sink_.Write(ScreenWriter::EnterSequence());
  }

  bool Present(const ScreenState& s) override {
    if (shutDown_) return true;
    RepaintNeeded();
    return writer_.Update(s);
  }

  int ReadKeyCode() override {
    for (;;) {
      if (!keys_.empty()) {
        int k = keys_.front();
        keys_.pop_front();
        // The code after kKeyExtended is a scan code, so it counts neither as Ctrl-Z nor as
        // another prefix, even with an equal value. The flag is a member because separate calls
        // return the two codes.
        const bool scanCode = scanCodeNext_;
        scanCodeNext_ = !scanCode && k == kKeyExtended;
        // With the terminal's signal keys off, Ctrl-Z arrives as a byte: job control as the
        // shell's other programs have it (the terminal is given back, and repainted on resume).
        if (!scanCode && k == kKeyCtrlZ) {
          ::raise(SIGTSTP);
          continue;
        }
        return k;
      }
      signals::SetReadingKeys(true);
      // Taken after recording is switched on: a signal that comes later than this check is
      // recorded too, and the wake pipe ends the poll so that the next pass finds it.
      if (int sig = signals::TakeEndSignal()) EndBySignal(sig);
      if (RepaintNeeded() && !writer_.Update(Screen()))
        dos::RunErrorOn(dos::kWriteFault, "the terminal");
      pollfd fds[2] = {{fd_, POLLIN, 0}, {signals::WakeFd(), POLLIN, 0}};
      // While the decoder holds an unfinished sequence the wait is limited to escDelayMs_, and a
      // timeout lets Expire settle it; otherwise the wait has no limit. Without a wake pipe only
      // the first entry is polled, and the second keeps its zeroed revents.
      int r = ::poll(fds, signals::WakeFd() >= 0 ? 2 : 1, decoder_.Pending() ? escDelayMs_ : -1);
      if (r < 0) {
        if (errno == EINTR) continue;
        EndBySignal(SIGHUP);
      }
      std::vector<int> out;
      if (r == 0) decoder_.Expire(out);
      if (fds[1].revents) signals::DrainWake();
      if (fds[0].revents & POLLIN) {
        char buf[256];
        ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) EndBySignal(SIGHUP);  // the terminal went away
        decoder_.Feed(std::string_view(buf, static_cast<size_t>(n)), out);
      } else if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
        EndBySignal(SIGHUP);
      }
      keys_.insert(keys_.end(), out.begin(), out.end());
      if (!keys_.empty()) signals::SetReadingKeys(false);
    }
  }

  void DeviceSize(int& cols, int& rows) override {
    tty::Size(fd_, cols, rows);
    if (cols <= 0 || rows <= 0) {
      cols = kCols;
      rows = kRows;
    }
  }

  void Shutdown(const ScreenState& s) override {
    if (shutDown_) return;
    shutDown_ = true;
    signals::SetReadingKeys(false);
    signals::RestoreTerminal();
    // Written only after the restore, so that the text lands on the screen the user returns to and
    // not on the alternate one.
    std::string text = ScreenText(s, charset_);
    if (!text.empty()) tty::WriteAll(fd_, text);
    signals::Uninstall();
    ::close(fd_);
  }

 private:
  [[noreturn]] void EndBySignal(int sig) {
    signals::SetReadingKeys(false);
    // Uses the shell's convention for a death by signal: SIGTERM (15) gives exit code 143.
    dos::Halt(128 + sig);
  }

  // True when a resize or a resume asks for a whole repaint.
  bool RepaintNeeded() {
    // Both flags are taken in one call, so a resume together with a resize costs a single repaint.
    bool any = false;
    if (signals::TakeResume()) {
      ::tcsetattr(fd_, TCSANOW, &raw_);
      sink_.Write(ScreenWriter::EnterSequence());
      writer_.Invalidate();
      any = true;
    }
    if (signals::TakeResize()) {
      int cols = 0, rows = 0;
      tty::Size(fd_, cols, rows);
      writer_.SetSize(cols, rows);
      any = true;
    }
    return any;
  }

  int fd_;
  Charset charset_ = LocaleCharset();
  termios cooked_, raw_;
  // Must stay declared before writer_, which is constructed from it, since members are initialised
  // in declaration order.
  FdSink sink_;
  ScreenWriter writer_;
  keyboard::KeyDecoder decoder_;
  std::deque<int> keys_;
  int escDelayMs_ = keyboard::kDefaultEscDelayMs;
  bool shutDown_ = false;
  bool scanCodeNext_ = false;
};

}  // namespace

std::string ScreenText(const ScreenState& s, Charset charset) {
  auto blank = [](uint8_t ch) { return ch == ' ' || ch == 0x00; };
  int last = -1;
  // Holds for each row the column after its last non-blank cell. Rows "AB  ", "    " and "C   "
  // give ends 2, 0, 1 and last 2, hence "AB\n\nC\n": blank rows in between stay. An all-blank
  // screen leaves last at -1 and yields an empty text.
  std::vector<int> ends(static_cast<size_t>(s.rows), 0);
  for (int r = 0; r < s.rows; ++r) {
    int end = s.cols;
    while (end > 0 && blank(s.cells[r][end - 1].ch)) --end;
    ends[r] = end;
    if (end > 0) last = r;
  }
  std::string out;
  for (int r = 0; r <= last; ++r) {
    for (int c = 0; c < ends[r]; ++c) ansi::Glyph(out, s.cells[r][c].ch, charset);
    ansi::NewLine(out);
  }
  return out;
}

Charset LocaleCharset() {
  // Only the character type is taken from the environment; numbers and messages stay as the
  // C locale has them.
  if (!std::setlocale(LC_CTYPE, "")) return Charset::kAscii;  // a locale the system lacks
  return CharsetForCodeset(nl_langinfo(CODESET));
}

std::unique_ptr<Backend> OpenTerminalBackend(std::string* error) {
  int fd = tty::Open(error);
  if (fd < 0) return nullptr;
  termios cooked;
  ::tcgetattr(fd, &cooked);
  auto b = std::make_unique<TerminalBackend>(fd, cooked);
  if (!b->Start()) {
    if (error) *error = std::string("cannot set up the terminal: ") + std::strerror(errno);
    return nullptr;  // the destructor restores what was changed
  }
  return b;
}

}  // namespace crt
