#!/usr/bin/env bash
# The bash completion in a real interactive bash: file names with spaces are quoted as they are
# inserted, directories get their slash, and the commands' options still come after a dash.
BIN=$1 SRC=$2
source "$SRC/tests/e2e/lib/tmux.sh"
D="$E2E_TMP/w"
mkdir -p "$D/sub dir"
cp "$SRC/examples/Acoustic Grand Piano.pat" "$D/"
start_shell "$D" 120 25
type_line "source '$SRC/completions/torvek.bash'; clear"
# complete WORDS: types them and TAB, returns the line the shell shows, then clears it.
complete_line() {
  send -l "$1"
  send Tab
  sleep 0.3
  local line
  line=$(screen | grep -E '^\$ ' | tail -n 1)
  send C-u
  send C-l
  printf '%s' "$line"
}
got=$(complete_line 'torvek list Aco')
[[ $got == '$ torvek list Acoustic\ Grand\ Piano.pat' ]] || fail "a file name: [$got]"
got=$(complete_line 'torvek convert --to wav -o su')
[[ $got == '$ torvek convert --to wav -o sub\ dir/' ]] || fail "a directory: [$got]"
got=$(complete_line 'torvek su')
[[ $got == '$ torvek sub\ dir/' ]] || fail "the full screen's directory: [$got]"
got=$(complete_line 'torvek check --js')
[[ $got == '$ torvek check --json' ]] || fail "an option: [$got]"
echo "completion: ok"
