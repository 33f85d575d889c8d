/*
 * Wraps the system calls on the controlling terminal. Open returns a descriptor only once it has
 * answered as a terminal, and the caller then owns it. RawFrom merely computes settings and leaves
 * applying them to the caller, while Size and WriteAll work directly on the descriptor they are
 * given.
 */
#include "console/tty.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace crt::tty {

int Open(std::string* error) {
  int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (error) *error = std::string("cannot open /dev/tty: ") + std::strerror(errno);
    return -1;
  }
  termios t;
  if (::tcgetattr(fd, &t) != 0) {
    if (error) *error = std::string("/dev/tty is no terminal: ") + std::strerror(errno);
    ::close(fd);
    return -1;
  }
  return fd;
}

termios RawFrom(const termios& cooked) {
  termios t = cooked;
  t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                      IXON | IXOFF);
  t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  t.c_cflag |= CS8;
  // A read returns as soon as one byte is there and has no timer of its own, so any time limit has
  // to come from the caller's poll.
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  return t;
}

void Size(int fd, int& cols, int& rows) {
  winsize ws{};
  if (::ioctl(fd, TIOCGWINSZ, &ws) == 0) {
    cols = ws.ws_col;
    rows = ws.ws_row;
  } else {
    cols = rows = 0;
  }
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace crt::tty
