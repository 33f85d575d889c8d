/*
 * Defines the single program-wide Shell object, whose texts start empty.
 */
#include "common/shell_state.h"

ShellState Shell;
