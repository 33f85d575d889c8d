// The controlling terminal: opening it, raw mode, its size and writes to it.
#pragma once

#include <termios.h>

#include <string>
#include <string_view>

namespace crt::tty {

// Opens /dev/tty for reading and writing; -1 with a one-line reason in `error` when there is no
// terminal.
int Open(std::string* error);
// Raw mode: bytes as typed (no echo, no line editing, Ctrl-C, Ctrl-\ and Ctrl-Z as plain bytes,
// no flow control) and output bytes unchanged.
termios RawFrom(const termios& cooked);
// Size in cells; 0 when the terminal does not say.
void Size(int fd, int& cols, int& rows);
// Writes everything, retrying after interrupts and short writes; false on a device error.
bool WriteAll(int fd, std::string_view bytes);

}  // namespace crt::tty
