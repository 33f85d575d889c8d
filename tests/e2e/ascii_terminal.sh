#!/usr/bin/env bash
# A terminal in a C locale gets printable ASCII only: the screen's glyphs arrive as stand-ins
# (the arrows of the key help as ^ and v), and a patch whose glyphs would end in C1 controls as
# UTF-8 (BC "0;TEXT" 9A would set the window title, BE "6n" BE would ask the terminal for a
# report) shows as plain text. Every byte the program writes to the pane is below 80h.
BIN=$1 SRC=$2
source "$SRC/tests/e2e/lib/tmux.sh"
source "$SRC/tests/e2e/lib/patch.sh"

mkdir -p "$E2E_TMP/pats"
write_patch "$E2E_TMP/pats/TITLE.PAT" '\xbc0;TEXT\x9a \xbe6n\xbe \xc9\xcd\xbb' 'inst\x9d' 'w\x9b'
binary_with_record "$E2E_TMP/torvek"
E2E_LANG=C
E2E_ENV="ULTRASND=220,1,1,11,5 SDL_AUDIODRIVER=dummy"
start_shell "$E2E_TMP/pats"
type_line "printf '\\033]2;BEFORE\\033\\\\'; clear"
wait_until '[[ $(tm display -p -t t "#{pane_title}") == BEFORE ]]'
tm pipe-pane -o -t t "cat >>'$E2E_TMP/pane.bytes'"

type_line "$E2E_TMP/torvek; echo RC=\$?"
wait_for 'Current Dir:'
expect_line 'Use \^v,Home/End,PgUp/PgDn'
send Down Enter
wait_for 'FileName of this PatchFile +: TITLE\.PAT'
expect_line '^\+0;TEXTU \+6n\+ \+-\+ *$'
expect_line 'Instrument Name \(mostly empty\) +: instY$'
send Escape
wait_for 'Current Dir:'
send Escape
wait_for '^RC=[0-9]+$'
expect_line '^RC=0$'
[[ $(tm display -p -t t '#{pane_title}') == BEFORE ]] || fail "the title changed: $(tm display -p -t t '#{pane_title}')"
check_terminal_restored
tm pipe-pane -t t
[[ -s $E2E_TMP/pane.bytes ]] || fail "nothing captured from the pane"
python3 - "$E2E_TMP/pane.bytes" <<'PY' || fail "bytes above 7Fh in a C locale"
import sys
data = open(sys.argv[1], "rb").read()
high = [i for i, b in enumerate(data) if b >= 0x80]
if high:
    sys.exit("byte %02X at %d of %d" % (data[high[0]], high[0], len(data)))
PY
echo "ascii_terminal: ok"
