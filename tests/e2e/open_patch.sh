#!/usr/bin/env bash
# "torvek FILE.PAT" opens that patch's detail screen; ESC goes to the list of its directory with
# the bar on it. A long host name is found by its alias; a file that is no patch shows the
# rejection and then the list; a missing file is a usage error.
BIN=$1 SRC=$2
source "$SRC/tests/e2e/lib/tmux.sh"

mkdir -p "$E2E_TMP/pats/sub"
cp "$SRC/examples/MULTI.PAT" "$SRC/examples/Acoustic Grand Piano.pat" "$E2E_TMP/pats/sub/"
printf 'not a patch at all, but long enough to be listed if it were one %.0s' {1..8} >"$E2E_TMP/pats/sub/JUNK.PAT"
binary_with_record "$E2E_TMP/torvek"
E2E_ENV="ULTRASND=220,1,1,11,5 SDL_AUDIODRIVER=dummy"
start_shell "$E2E_TMP/pats"

bar() {
  local n
  n=$(tm capture-pane -e -p -t t | grep -nE $'^(\e\\[[0-9;]*m)*\e\\[([0-9]+;)*46m' | head -1 | cut -d: -f1)
  [[ -n $n ]] && screen | sed -n "${n}p"
}

for arg in sub/MULTI.PAT "$E2E_TMP/pats/sub/MULTI.PAT" "sub/Acoustic Grand Piano.pat"; do
  type_line "clear; $E2E_TMP/torvek '$arg'; echo RC=\$?"
  wait_for 'FileName of this PatchFile +: [A-Z0-9~]+\.PAT'
  expect_line 'Current Dir: C:\\.*\\SUB$'
  expect_line "\[ESC\] will EXIT back to the File-Selector"
  name=$(screen | sed -nE 's/^FileName of this PatchFile +: ([^ ]+).*/\1/p')
  send Escape
  wait_for 'ENTER gives detailed info'
  wait_until "[[ \$(bar) == *'$name'* ]]"
  send Escape
  wait_for '^RC=[0-9]+$'
  expect_line '^RC=0$'
done

type_line "clear; $E2E_TMP/torvek sub/JUNK.PAT; echo RC=\$?"
wait_for 'JUNK\.PAT is not a Gravis Ultrasnd Patch'
send Space
wait_for 'ENTER gives detailed info'
expect_line 'Current Dir: C:\\.*\\SUB$'
send Escape
wait_for '^RC=[0-9]+$'

type_line "clear; $E2E_TMP/torvek sub/NONE.PAT; echo RC=\$?"
wait_for '^RC=[0-9]+$'
expect_line 'NONE.PAT: not a directory, a patch or a command'
expect_line '^RC=2$'
echo "open_patch: ok"
