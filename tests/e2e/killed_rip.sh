#!/usr/bin/env bash
# The batch rip killed outright (SIGKILL, which no program can catch) while it writes a waveform
# leaves nothing of it in the save directory, hidden or not: the output has no name until it is
# whole. What was ripped before it stays, whole.
BIN=$1 SRC=$2
source "$SRC/tests/e2e/lib/tmux.sh"
source "$SRC/tests/e2e/lib/staging.sh"
MAKEPATCH=$(dirname "$BIN")/makepatch
[[ -x $MAKEPATCH ]] || fail "no makepatch beside $BIN"

P="$E2E_TMP/pats"
OUT="$E2E_TMP/out"
mkdir -p "$P" "$OUT"
"$MAKEPATCH" --wave 2000 "$P/A.PAT" || fail "makepatch"
# A looped waveform of 1 GB, a hole in a sparse file: its WAV takes seconds to write.
"$MAKEPATCH" --sparse 1000000000 "$P/B.PAT" || fail "makepatch"
binary_with_dirs "$E2E_TMP/torvek" "$OUT" "$OUT" "$OUT"
E2E_ENV="ULTRASND=220,1,1,11,5 SDL_AUDIODRIVER=dummy"
start_shell "$P"
type_line "$E2E_TMP/torvek; echo RC=\$?"
wait_for 'Current Dir: C:\\'
# Entry 0 is ".."; each SPACE tags a patch and moves the bar on.
send Down Space Space t
wait_for 'Pick a sample-type to rip all tagged Patches to\.'
send w
prog=$(pgrep -P "$(tm display -p -t t '#{pane_pid}')")
[[ -n $prog ]] || fail "no program in the pane"
# The second waveform under way: the first is in place, the second has no name.
wait_until '[[ $(ls -A "$OUT" | wc -l) -eq 1 ]] && writing_below "$prog" "$OUT"' 20
kill -KILL "$prog"
wait_for '^RC=137$' 10
left=$(ls -A "$OUT")
[[ $left == A*.WAV && $(wc -l <<<"$left") -eq 1 ]] || fail "left in the save directory: $left"
(($(stat -c %s "$OUT/$left") == 44 + 2000)) || fail "$left is not whole"
echo "killed_rip: ok"
