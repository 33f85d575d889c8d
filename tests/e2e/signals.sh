#!/usr/bin/env bash
# Signals sent from outside and crash signals each restore the terminal, and so do an uncaught
# exception and an abort in a program that holds the terminal the same way.
BIN=$1 SRC=$2
source "$SRC/tests/e2e/lib/tmux.sh"

binary_with_record "$E2E_TMP/torvek"
E2E_ENV="ULTRASND=220,1,1,11,5 SDL_AUDIODRIVER=dummy"
start_shell

for sig in TERM HUP INT SEGV ABRT BUS; do
  send C-l
  type_line "$E2E_TMP/torvek; echo RC=\$?"
  wait_for 'Current Dir:'
  pid=$(pgrep -n -f "^$E2E_TMP/torvek$") || fail "no process"
  kill -s "$sig" "$pid"
  wait_for '^RC=[0-9]+$'
  expect_no_line '^RC=0$'
  check_terminal_restored
  [[ $(tm display -p -t t '#{alternate_on}') == 0 ]] || fail "still on the alternate screen after SIG$sig"
  [[ $(tm display -p -t t '#{cursor_flag}') == 1 ]] || fail "cursor hidden after SIG$sig"
done
helper=$(cd "$(dirname "$BIN")" && pwd)/terminal_end_helper
[[ -x $helper ]] || fail "no $helper"
for how in throw abort; do
  send C-l
  type_line "$helper $how; echo RC=\$?"
  wait_for "HELPER READY $how"
  send x
  wait_for '^RC=[0-9]+$'
  expect_line '^RC=134$'
  check_terminal_restored
  [[ $(tm display -p -t t '#{alternate_on}') == 0 ]] || fail "still on the alternate screen after $how"
done
echo "signals: ok"
