#!/usr/bin/env bash
# "-?" in a real terminal: the help text stays readable, exit code 0, terminal restored.
BIN=$1 SRC=$2
source "$SRC/tests/e2e/lib/tmux.sh"

# The card start-up runs before the help screen; with the card found it shows nothing.
E2E_ENV="ULTRASND=220,1,1,11,5 SDL_AUDIODRIVER=dummy"

start_shell
for args in "-?" "-? -D extra"; do
  send C-l
  type_line "$BIN $args; echo RC=\$?"
  wait_for '^RC=[0-9]+$'
  expect_line '^RC=0$'
  expect_line '^TORVEK v1\.1'
  expect_line '^Available Options:$'
  expect_line '^-\? : Show this Help-Screen$'
  expect_line '^-D : Select the Directories to save the samples to$'
  check_terminal_restored
  # The cursor is shown again after the end.
  [[ $(tm display -p -t t '#{cursor_flag}') == 1 ]] || fail "cursor hidden after the end"
done
echo "help_screen: ok"
