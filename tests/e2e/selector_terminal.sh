#!/usr/bin/env bash
# The selector as a person sees it: the list, the bar moving, a patch's details, ESC ending the
# program with exit code 0 and the terminal restored; Ctrl-C ends it the same way from the
# selector and from the detail screen, and q from the selector.
BIN=$1 SRC=$2
source "$SRC/tests/e2e/lib/tmux.sh"

mkdir -p "$E2E_TMP/pats"
cp "$SRC"/examples/*.pat "$SRC"/examples/*.PAT "$E2E_TMP/pats/" 2>/dev/null || true
binary_with_record "$E2E_TMP/torvek"
E2E_ENV="ULTRASND=220,1,1,11,5 SDL_AUDIODRIVER=dummy"
start_shell "$E2E_TMP/pats"

type_line "$E2E_TMP/torvek; echo RC=\$?"
wait_for 'Current Dir: C:\\'
expect_line 'FileName: +Description: +Date: +Time: +Size \(bytes\)'
expect_line 'A: +<DRIVE>'
expect_line '\.PAT'
expect_line 'ENTER gives detailed info about the PatchFile'

# The highlight bar (dark cyan, cyan on a 16-colour terminal): the text of its row.
bar() {
  local n
  n=$(tm capture-pane -e -p -t t | grep -nE $'^(\e\\[[0-9;]*m)*\e\\[([0-9]+;)*46m' | head -1 | cut -d: -f1)
  [[ -n $n ]] && screen | sed -n "${n}p"
}

# Entry 0 is ".." with the bar; the next one is a patch. ENTER shows it, ESC comes back.
wait_until '[[ $(bar) == *"..  "*"<DIRECTORY>"* ]]'
send Down
wait_until '[[ $(bar) == *"ACOUS~1.PAT"* ]]'
send Down
wait_until '[[ $(bar) == *"MULTI.PAT"* ]]'
send Up
wait_until '[[ $(bar) == *"ACOUS~1.PAT"* ]]'
send Enter
wait_for 'FileName of this PatchFile +: '
expect_line 'Number of Wave-Forms in Patch +: [0-9]+'
expect_line "\[ESC\] will EXIT back to the File-Selector"
send Escape
wait_for 'Current Dir:'

quit_ends_clean

for how in selector detail q; do
  type_line "clear; $E2E_TMP/torvek; echo RC=\$?"
  wait_for 'Current Dir: C:\\'
  case $how in
    selector) send C-c ;;
    q) send q ;;
    detail)
      send Down Enter
      wait_for 'FileName of this PatchFile +: '
      send C-c
      ;;
  esac
  wait_for '^RC=[0-9]+$'
  expect_line '^RC=0$'
  expect_no_line 'FileName'
  check_terminal_restored
done
echo "selector_terminal: ok"
