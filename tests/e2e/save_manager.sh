#!/usr/bin/env bash
# The save manager in a real terminal on a fresh copy of the binary: it appears by itself, typed
# text is echoed, a directory that cannot be entered clears its row, the record is appended with
# the fixed time stamp, and the copy starts without the save manager next time.
BIN=$1 SRC=$2
source "$SRC/tests/e2e/lib/tmux.sh"

W="$E2E_TMP/w"
mkdir -p "$W/raw" "$W/st3" "$W/wav"
cp "$BIN" "$W/torvek"
chmod 755 "$W/torvek"
size_before=$(stat -c %s "$W/torvek")
E2E_ENV="ULTRASND=220,1,1,11,5 SDL_AUDIODRIVER=dummy TORVEK_DRIVES='floppies=1;A=;C=/;D=$W'"
start_shell "$W"

# The pane's row N (1-based), as tmux shows it.
row() { screen | sed -n "${1}p"; }

type_line "./torvek; echo RC=\$?"
wait_for 'SAVE-MANAGER'
expect_line '^ +SAVE-MANAGER *$'
expect_line '^Select the Directory to save to for each of the three available Sample-types *$'
expect_line '^Press \[ENTER\] to save the samples in the directory where you start TORVEK *$'
[[ $(row 9) =~ ^'RAW 8-bit Sample files (*.SMP no header):' ]] || fail "row 9: $(row 9)"
[[ $(tm display -p -t t '#{cursor_flag}') == 1 ]] || fail "cursor hidden while typing"

send -l 'D:\RAW'
wait_for '^D:\\RAW *$'
[[ $(row 10) =~ ^'D:\RAW' ]] || fail "typed text not on row 10"
send Enter
wait_for 'Scream Tracker \]I\[ 8-bit Sample files \(\*\.SMP with Digiplayer-Header\):'

# A directory that does not exist: the row clears and waits for new input.
send -l 'D:\NOPE'
wait_for '^D:\\NOPE *$'
send Enter
wait_until '[[ -z $(row 12 | tr -d " ") ]]'
tm display -p -t t '#{cursor_y}' | grep -qx 11 || fail "cursor not back on row 12"
expect_line '^D:\\RAW *$'
expect_no_line 'WAVE 16-bit'
type_line 'D:\ST3'
wait_for 'WAVE 16-bit Sample files \(\*\.WAV with RIFF-Header\):'
[[ $(row 12) =~ ^'D:\ST3' ]] || fail "row 12: $(row 12)"
type_line 'D:\WAV'

wait_for 'Current Dir: '
expect_no_line 'SAVE-MANAGER'
quit_ends_clean

size_after=$(stat -c %s "$W/torvek")
(( size_after == size_before + 391 )) || fail "size $size_before -> $size_after"
[[ $(tail -c 391 "$W/torvek" | head -c 4) == SDIR ]] || fail "no magic"
lengths=$(tail -c 387 "$W/torvek" | head -c 3 | od -An -tu1 | tr -s ' ')
[[ $lengths == " 6 6 6" ]] || fail "lengths:$lengths"
expected_blocks=$(printf '%-128s%-128s%-128s' 'D:\RAW' 'D:\ST3' 'D:\WAV')
[[ $(tail -c 384 "$W/torvek") == "$expected_blocks" ]] || fail "blocks differ"
[[ $(date -r "$W/torvek" '+%Y-%m-%d %H:%M:%S') == '1994-07-02 01:10:00' ]] ||
  fail "time stamp $(date -r "$W/torvek")"
[[ -x "$W/torvek" ]] || fail "copy no longer executable"

# The copy still runs, and now without the save manager.
send C-l
type_line "./torvek; echo RC=\$?"
wait_for 'Current Dir: '
expect_no_line 'SAVE-MANAGER'
send Escape
wait_for '^RC=[0-9]+$'
expect_line '^RC=0$'
(( $(stat -c %s "$W/torvek") == size_after )) || fail "a plain start changed the file"

# "-D" on the copy with its record: empty inputs, the record overwritten in place.
send C-l
type_line "./torvek -D; echo RC=\$?"
wait_for 'SAVE-MANAGER'
[[ -z $(row 10 | tr -d ' ') ]] || fail "first input not empty: $(row 10)"
answer_save_manager 'D:\WAV' '' ''
wait_for 'Current Dir: '
send Escape
wait_for '^RC=[0-9]+$'
expect_line '^RC=0$'
(( $(stat -c %s "$W/torvek") == size_after )) || fail "-D changed the size"
lengths=$(tail -c 387 "$W/torvek" | head -c 3 | od -An -tu1 | tr -s ' ')
[[ $lengths == " 6 0 0" ]] || fail "lengths after -D:$lengths"
expected_blocks=$(printf '%-128s%-128s%-128s' 'D:\WAV' '' '')
[[ $(tail -c 384 "$W/torvek") == "$expected_blocks" ]] || fail "blocks differ after -D"
echo "save_manager: ok"
