#!/usr/bin/env bash
# Bytes of a patch and of its host file name never act on the terminal: a patch whose
# description, instrument name and wave name hold sequences that set the window title, clear
# the screen, leave the alternate screen and change colours, under a host name that holds one
# too, in a directory whose name holds one, is shown in the selector and on the detail screen
# of a pane larger than the classic 80x25, which the program's screen then fills. The title
# stays, the frame stays (its key help on the pane's last rows), no foreign colour appears, and
# the bytes show as their code page 437 glyphs.
BIN=$1 SRC=$2
source "$SRC/tests/e2e/lib/tmux.sh"
source "$SRC/tests/e2e/lib/patch.sh"

make_patch() {
  write_patch "$1" '\e]0;PWNED\a\e[2J\e[38;5;199m\e[?1049l\e]2;PWN2\e\\' '\e]2;PWNI\a\e[2J' \
    '\e[2J\e[H'
}

pats="$E2E_TMP/"$'\e]2;PWND\a\e[2J'
mkdir -p "$pats"
make_patch "$pats/INJECT.PAT"
make_patch "$pats/"$'\e]0;PWNF\a\e[2J.pat'
[[ $(stat -c %s "$pats/INJECT.PAT") == 735 ]] || fail "patch built wrongly"
binary_with_record "$E2E_TMP/torvek"
E2E_ENV="ULTRASND=220,1,1,11,5 SDL_AUDIODRIVER=dummy"
start_shell "$pats" 100 30

type_line "printf '\\033]2;BEFORE\\033\\\\'; clear"
wait_until '[[ $(tm display -p -t t "#{pane_title}") == BEFORE ]]'

# A cleared screen or a moved cursor would lose the last rows: the selector's key help stays on
# rows 29-30, the detail screen's last line of key help where it belongs.
check_outside() {
  local LC_ALL=C.UTF-8 last
  last=$(tm capture-pane -p -t t | sed -n 30p)
  [[ $last == 'ENTER gives detailed info'* || $last == '[ESC] will EXIT back to the File-Selector'* ]] ||
    [[ $(tm capture-pane -p -t t | sed -n 25p) == '[ESC] will EXIT back to the File-Selector'* ]] ||
    fail "the screen's last rows moved: $last"
}

check_nothing_acted() {
  [[ $(tm display -p -t t '#{pane_title}') == BEFORE ]] || fail "the title changed: $(tm display -p -t t '#{pane_title}')"
  [[ $(tm display -p -t t '#{alternate_on}') == 1 ]] || fail "the alternate screen was left"
  # As text the sequence shows behind its glyph; only the real ESC before it is a colour.
  ! tm capture-pane -e -p -t t | grep -qE $'\e\\[([0-9;]*;)?38;5;199m' || fail "a colour of the patch acted"
  check_outside
}

type_line "$E2E_TMP/torvek; echo RC=\$?"
# The directory's name is aliased, so none of its bytes is shown.
wait_for 'Current Dir: C:\\.*\\[A-Z0-9_]+~[0-9]$'
expect_no_line 'PWND'
expect_line 'FileName: +Description:'
expect_line '\.PAT'
check_nothing_acted

# ".." comes first, then INJECT.PAT, then the alias of the escape-named file.
send Down Enter
wait_for 'FileName of this PatchFile +: INJECT\.PAT'
# ESC shows as its glyph, the left arrow; BEL rings as a DOS console rings it, leaving no mark.
expect_line '←\]0;PWNED←\[2J←\[38;5;199m←\[\?1049l←\]2;PWN2←\\'
expect_line '←\]2;PWNI←\[2J'
expect_line '←\[2J←\[H'
expect_line '\[ESC\] will EXIT back to the File-Selector'
check_nothing_acted
send Escape
wait_for 'Current Dir:'

send Down Enter
wait_for 'FileName of this PatchFile +: [A-Z0-9_]+~[0-9]\.PAT'
expect_no_line 'PWNF'
check_nothing_acted
send Escape
wait_for 'Current Dir:'

send Escape
wait_for '^RC=[0-9]+$'
expect_line '^RC=0$'
[[ $(tm display -p -t t '#{pane_title}') == BEFORE ]] || fail "the title changed after the end"
check_terminal_restored
echo "injection: ok"
