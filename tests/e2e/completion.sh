#!/usr/bin/env bash
# The bash completion in a real interactive bash: file names with spaces are quoted as they are
# inserted, directories get their slash, and the commands' options still come after a dash.
BIN=$1 SRC=$2
source "$SRC/tests/e2e/lib/tmux.sh"
D="$E2E_TMP/w"
mkdir -p "$D/sub dir"
cp "$SRC/examples/Acoustic Grand Piano.pat" "$D/"
start_shell "$D" 120 25
type_line "source '$SRC/completions/torvek.bash'; echo REA""DY"
# completes TYPED WANT: types the words and TAB, and waits for the line the shell shows to be
# WANT (tmux drops trailing spaces), then clears it.
prompt_line() { screen | grep -E '^[$]( |$)' | tail -n 1; }
# Keys typed before the shell reads its line again would be echoed ahead of the prompt: the
# screen cleared by the shell's own line editor shows that it is reading.
wait_for '^READY$'
send C-l
wait_until '! screen | grep -q "READY" && [[ $(prompt_line) == "\$" ]]' 10
completes() {
  send -l "$1"
  send Tab
  want="\$ $2"
  wait_until '[[ $(prompt_line) == "$want" ]]' 10
  send C-u
  send C-l
  wait_until '[[ $(prompt_line) == "\$" ]]' 10
}
completes 'torvek list Aco' 'torvek list Acoustic\ Grand\ Piano.pat'
completes 'torvek convert --to wav -o su' 'torvek convert --to wav -o sub\ dir/'
completes 'torvek su' 'torvek sub\ dir/'
completes 'torvek check --js' 'torvek check --json'
echo "completion: ok"
