#!/usr/bin/env bash
# The full screen at the sizes terminals come in, in a UTF-8 and in the C locale: at 80x24 every
# screen keeps its key help (the list one row shorter); at 120x40 the list fills the height and
# the long names the width; below 80x24 the notice says what is needed and ESC still ends.
BIN=$1 SRC=$2
source "$SRC/tests/e2e/lib/tmux.sh"

mkdir -p "$E2E_TMP/pats"
cp "$SRC"/examples/*.pat "$SRC"/examples/*.PAT "$E2E_TMP/pats/"
# More patches than a classic page holds, one with a long name.
for i in $(seq -w 1 40); do cp "$SRC/examples/SINE8S.PAT" "$E2E_TMP/pats/S$i.PAT"; done
cp "$SRC/examples/SINE8S.PAT" "$E2E_TMP/pats/A very long name of a sine patch.pat"
binary_with_record "$E2E_TMP/torvek"
E2E_ENV="ULTRASND=220,1,1,11,5 SDL_AUDIODRIVER=dummy"

row() { screen | sed -n "${1}p"; }

for lang in C.UTF-8 C; do
  for size in 80x24 120x40 60x20; do
    cols=${size%x*} rows=${size#*x}
    E2E_LANG=$lang start_shell "$E2E_TMP/pats" "$cols" "$rows"
    type_line "clear; $E2E_TMP/torvek; echo RC=\$?"
    case $size in
      80x24)
        wait_for 'Current Dir: C:\\'
        [[ $(row 23) == Use*'EXIT the program'* ]] || fail "$lang $size: key help not on row 23: $(row 23)"
        [[ $(row 24) == 'ENTER gives detailed info'* ]] || fail "$lang $size: row 24: $(row 24)"
        expect_no_line 'TORVEK needs'
        # 19 list rows (4-22): End shows the last entry, the C: drive, on row 22.
        send End
        wait_until '[[ $(row 22) == *"C:"*"<DRIVE>"* && $(row 21) == *"A:"*"<DRIVE>"* ]]'
        send Home
        wait_until '[[ $(row 4) == *..* ]]'
        send Down Enter
        wait_for 'FileName of this PatchFile +: '
        [[ $(row 24) == '[ESC] will EXIT back to the File-Selector'* ]] ||
          fail "$lang $size: detail's last row: $(row 24)"
        expect_line "Press 'E' to save this patch"
        send Escape
        wait_for 'Current Dir:'
        ;;
      120x40)
        wait_for 'Current Dir: C:\\'
        [[ $(row 39) == Use*'EXIT the program'* ]] || fail "$lang $size: key help not on row 39: $(row 39)"
        [[ $(row 3) == *'Description:'*' Date:'*'Size (bytes)' ]] || fail "$lang $size: headings: $(row 3)"
        # The long name shows past the classic 15 characters, the size column at the right.
        expect_line 'A very long name of a sine'
        send End
        wait_until '[[ $(row 38) == *"C:"*"<DRIVE>"* && $(row 4) == *.PAT* ]]'
        ;;
      60x20)
        wait_for 'TORVEK needs 80x24'
        expect_line 'Terminal is 60x20'
        ;;
    esac
    quit_ends_clean
    tm kill-session -t t
    echo "$lang $size: ok"
  done
done
echo "terminal_sizes: ok"
