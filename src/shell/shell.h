// Program start-up, command line and shut-down.
#pragma once

#include "common/shell_state.h"

// The whole program after the card start-up: the start-up sequence, the selector, shut-down.
void ProgramMain();

// Gives every subsystem's shared state its start value (a fresh program).
void ResetProgramState();

// The program as the binary runs it: the card start-up, then ProgramMain, every end unwinding
// to one place. Returns the exit code. The console and DOS layers must be set up.
int RunTorvek();
