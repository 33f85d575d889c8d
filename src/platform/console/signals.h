// Signals of the terminal back end: every end restores the terminal, a resize or a resume
// repaints, and the signals that ask the program to end do so through the key read.
#pragma once

#include <termios.h>

#include <string>

namespace crt::signals {

// Installs the handlers for the terminal `fd`, with the terminal settings to restore and the
// bytes that take the terminal out of the program's mode. Also sets the terminate handler.
void Install(int fd, const termios& cooked, const std::string& leave);
// Removes the handlers (after the terminal was restored by the normal end).
void Uninstall();

// Async-signal-safe: restores the terminal once; later calls do nothing.
void RestoreTerminal();
// True once RestoreTerminal ran.
bool Restored();

// Read end of the pipe a handler writes to, so a waiting poll wakes up; DrainWake empties it.
int WakeFd();
void DrainWake();

// While set, SIGTERM, SIGHUP and SIGINT are recorded for the key read to act on; otherwise they
// restore the terminal and end the process at once.
void SetReadingKeys(bool on);
int TakeEndSignal();  // the recorded signal, 0 for none
bool TakeResize();    // a SIGWINCH came since the last call
bool TakeResume();    // the process was stopped and continued since the last call

}  // namespace crt::signals
