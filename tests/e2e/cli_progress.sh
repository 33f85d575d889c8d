#!/usr/bin/env bash
# `torvek convert` on a terminal: the progress line is redrawn in place on standard error and
# cleared at the end, which leaves one summary line; the screen mode is never touched (no
# alternate screen, no raw mode: the shell's echo works right after). With -q nothing but
# errors; with standard error in a file no redraws at all.
BIN=$1 SRC=$2
FREEPATS=/usr/share/midi/freepats
if [[ ! -d $FREEPATS/Tone_000 ]]; then
  echo "cli_progress: skipped, no $FREEPATS (scripts/deps.sh test installs it)"
  exit 0
fi
source "$SRC/tests/e2e/lib/tmux.sh"
start_shell "$E2E_TMP"
raw="$E2E_TMP/pane.bytes"
tm pipe-pane -o -t t "cat >>'$raw'"

type_line "$BIN convert --to wav -r -j 1 -o out $FREEPATS; echo RC=\$?"
wait_for '^RC=[0-9]+$' 60
expect_line '^RC=0$'
expect_line '^torvek: wrote 448 waveforms of 128 patches, [0-9.]+ MB, in [0-9.]+ s, 0 failures$'
screen | grep -q 'waveforms, .* MB\]' && fail "the progress line was left on the screen"
# The bytes: redraws in place (a carriage return, the line, erase to its end), counting up to the
# whole; nothing of a full screen.
grep -aq $'\r\\[1/448 waveforms, ' "$raw" || fail "no progress line for the first waveform"
grep -aq $'\r\\[448/448 waveforms, ' "$raw" || fail "the progress never reached 448 of 448"
grep -aq $'\x1b\\[K' "$raw" || fail "no erase to the end of the line"
grep -aq $'\x1b\\[?1049h' "$raw" && fail "the alternate screen was switched on"

send C-l
: >"$raw"
type_line "$BIN convert --to raw -q -o out2 $FREEPATS/Drum_000; echo RC2=\$?"
wait_for '^RC2=[0-9]+$' 60
expect_line '^RC2=0$'
screen | grep -q 'torvek:' && fail "-q printed something"
grep -aq $'\r\\[' "$raw" && fail "-q showed progress"

type_line "$BIN convert --to st3 -o out3 $FREEPATS/Drum_000 2>err.txt; echo RC3=\$?"
wait_for '^RC3=0$' 60
grep -q $'\r' "$E2E_TMP/err.txt" && fail "progress redraws went to a file"
grep -Eq '^torvek: wrote [0-9]+ waveforms of [0-9]+ patches' "$E2E_TMP/err.txt" ||
  fail "no summary in the file: $(cat "$E2E_TMP/err.txt")"
# The terminal still echoes: its mode was left alone.
type_line "echo still-cooked"
wait_for '^still-cooked$'
echo "cli_progress: ok"
