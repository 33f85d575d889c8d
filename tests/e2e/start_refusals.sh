#!/usr/bin/env bash
# Drive maps the program cannot work with are refused before it starts, each with a one-line
# reason: a letter the drive count never reaches, and a start directory under none of 26 drives.
BIN=$1 SRC=$2
source "$SRC/tests/e2e/lib/tmux.sh"

binary_with_record "$E2E_TMP/torvek"
mkdir -p "$E2E_TMP/elsewhere"
all=""
for l in A B C D E F G H I J K L M N O P Q R S T U V W X Y Z; do
  mkdir -p "$E2E_TMP/d/$l"
  all+="$l=$E2E_TMP/d/$l;"
done
start_shell "$E2E_TMP/elsewhere"

type_line "TORVEK_DRIVES='C=/;H=$E2E_TMP' $E2E_TMP/torvek; echo RC=\$?"
wait_for '^RC=[0-9]+$'
expect_line '^torvek: TORVEK_DRIVES: drive H: is never offered \(no drive D: before it\)$'
expect_line '^RC=2$'

send C-l
type_line "TORVEK_DRIVES='floppies=4;$all' $E2E_TMP/torvek; echo RC=\$?"
wait_for '^RC=[0-9]+$'
tm capture-pane -p -J -t t |
  grep -Eq "^torvek: the start directory .*/elsewhere is under no drive, and no drive letter is left for it\$" ||
  fail "no reason for the start directory"
expect_line '^RC=2$'
expect_no_line 'Runtime error'
check_terminal_restored
echo "start_refusals: ok"
