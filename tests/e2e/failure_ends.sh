#!/usr/bin/env bash
# The program's failure ends in a real terminal: a damaged patch read past its end stops with
# "Runtime error 100" and exit code 100, leaving its message readable after the end and the
# terminal restored; a preview of data cut short shows its message row, and a key goes on. Without a terminal the program says so in one line and ends non-zero.
BIN=$1 SRC=$2
source "$SRC/tests/e2e/lib/tmux.sh"
source "$SRC/tests/e2e/lib/patch.sh"

mkdir -p "$E2E_TMP/pats"
# A count of 0: stepping reads on until it runs past the end of the file.
write_patch "$E2E_TMP/pats/COUNT0.PAT" 'count 0' '' 'zero' 0
# A size that leads past the end of the data.
write_patch "$E2E_TMP/pats/SHORT.PAT" 'short' '' 'short' 1 5000 400
binary_with_record "$E2E_TMP/torvek"
E2E_ENV="ULTRASND=220,1,1,11,5 SDL_AUDIODRIVER=dummy"
start_shell "$E2E_TMP/pats"

# ".." first, then COUNT0.PAT, then SHORT.PAT.
type_line "$E2E_TMP/torvek; echo RC=\$?"
wait_for 'Current Dir:'
send Down Enter
wait_for 'FileName of this PatchFile +: COUNT0\.PAT'
# Keys after the end would go to the shell: one at a time until the program has ended.
for _ in 1 2 3 4 5 6; do
  screen | grep -Eq '^RC=[0-9]+$' && break
  send n
  sleep 0.3
done
wait_for '^RC=[0-9]+$'
# A key sent as the program ended may have reached the shell's line.
send C-u
expect_line '^RC=100$'
expect_line '^Runtime error 100'
# Beneath it, the reason and the patch's DOS path.
expect_line '^read past the end of the file: C:\\.*\\PATS\\COUNT0\.PAT$'
check_terminal_restored

send C-l
type_line "$E2E_TMP/torvek; echo RC=\$?"
wait_for 'Current Dir:'
send Down Down Enter
wait_for 'FileName of this PatchFile +: SHORT\.PAT'
send p
wait_for 'SHORT\.PAT Wave-Form 1 lies past the end of the file'
send x
wait_for 'FileName of this PatchFile +: SHORT\.PAT'
send Escape
wait_for 'Current Dir:'
quit_ends_clean

# No terminal at all: one line, a non-zero code.
rc=0
setsid -w "$BIN" </dev/null >"$E2E_TMP/noterm.out" 2>&1 || rc=$?
((rc != 0)) || fail "exit code 0 without a terminal"
[[ $(wc -l <"$E2E_TMP/noterm.out") == 1 ]] || fail "not one line without a terminal: $(cat "$E2E_TMP/noterm.out")"
echo "failure_ends: ok"
