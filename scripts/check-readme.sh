#!/usr/bin/env bash
# Proves the README's quick start: in a fresh clone of this repository, runs the two commands of
# the README's "Quick start" section exactly as written there. The first (build and start on the
# demo patches) runs in an 80x25 tmux pane: the selector must list every demo patch and ESC must
# end it with exit code 0. The second (build and run every test) must run to completion and
# pass. Nothing of an outer build is used. Needs git and tmux.
set -euo pipefail
SRC=$(cd "$(dirname "$0")/.." && pwd)
BIN=unused
source "$SRC/tests/e2e/lib/tmux.sh"

mapfile -t commands < <(awk '/^## Quick start/ { on = 1; next } /^## / { on = 0 }
                             on && /^    [^ ]/ { sub(/^    /, ""); print }' "$SRC/README.md")
[[ ${#commands[@]} -eq 2 ]] || fail "README's quick start has ${#commands[@]} commands, not 2"
echo "check-readme: first command:  ${commands[0]}"
echo "check-readme: second command: ${commands[1]}"

clone="$E2E_TMP/clone"
git clone -q "$SRC" "$clone"

# 1. Build and start on the demo patches, in a real terminal.
start_shell "$clone"
type_line "${commands[0]}; echo RC=\$?"
for ((i = 0; i < 1200; i++)); do
  pane=$(screen)
  if grep -q 'Current Dir:' <<<"$pane"; then break; fi
  if grep -q '^RC=[0-9]' <<<"$pane"; then fail "the first command ended before the selector"; fi
  if grep -q '(Press a Key)' <<<"$pane"; then
    # No sound device: the card's start-up message waits for a key.
    echo "check-readme: card message: $(grep '(Press a Key)' <<<"$pane")"
    send Space
    sleep 0.5
  elif grep -q 'SAVE-MANAGER' <<<"$pane"; then
    # A fresh executable asks once for its save directories; ENTER keeps the start directory.
    send Enter
    sleep 0.3
  fi
  sleep 0.5
done
wait_for 'Current Dir: C:' 5
for f in "$clone"/examples/*; do
  name=$(basename "$f")
  if [[ $name =~ ^[A-Za-z0-9_]{1,8}\.[Pp][Aa][Tt]$ ]]; then
    expect_line "^  ${name^^} "
  else
    expect_line "^  [A-Z0-9_]{1,5}~[0-9]\.PAT "
  fi
done
send Escape
wait_for '^RC=[0-9]+$' 30
expect_line '^RC=0$'
check_terminal_restored
echo "check-readme: the first command shows the demo patches and ends with 0 after ESC"

# 2. Build and run every test, to completion.
log="$E2E_TMP/second.log"
if ! (cd "$clone" && bash -c "${commands[1]}") >"$log" 2>&1; then
  tail -n 40 "$log" >&2
  fail "the second command failed"
fi
grep -q '100% tests passed' "$log" || { tail -n 20 "$log" >&2; fail "the tests did not all pass"; }
echo "check-readme: the second command: $(grep '100% tests passed' "$log")"
echo "check-readme: ok"
