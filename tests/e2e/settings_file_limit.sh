#!/usr/bin/env bash
# A file-size limit (ulimit -f) during the settings store: a store into the executable fails as
# a short write (Runtime error 101); one into the user's file is said in words and the
# directories serve the run; the executable and the user's file stay whole, and no copy is
# left beside either.
BIN=$1 SRC=$2
source "$SRC/tests/e2e/lib/tmux.sh"

W="$E2E_TMP/w"
mkdir -p "$W/bin" "$W/ro"
cp "$BIN" "$W/bin/torvek"
chmod 755 "$W/bin/torvek"
cp "$BIN" "$W/ro/torvek"
chmod 555 "$W/ro/torvek"  # one the user cannot write: the record goes to the user's file
E2E_ENV="SDL_AUDIODRIVER=dummy XDG_CONFIG_HOME=$W/config"
start_shell "$W"

# store_under LIMIT PROGRAM: runs PROGRAM -D under the limit (KB), stores three empty lines and
# ends the program if it goes on to the selector.
store_under() {
  send C-l
  type_line "(ulimit -f $1; exec $2 -D); echo RC=\$?"
  wait_for '\(Press a Key\)'
  send Space
  answer_save_manager '' '' ''
  wait_for '^RC=[0-9]+$|Current Dir: |They serve this run only'
  if screen | grep -q 'They serve this run only'; then
    cp <(screen) "$E2E_TMP/said"
    send Space
    wait_for 'Current Dir: '
  fi
  if screen | grep -q 'Current Dir: '; then
    send Escape
    wait_for '^RC=[0-9]+$'
  fi
}

sum=$(sha256sum <"$W/bin/torvek")
store_under 100 "$W/bin/torvek"
expect_line '^Runtime error 101'
expect_line '^disk full: C:\\.*\\W\\BIN\\TORVEK$'
expect_line '^RC=101$'
[[ $(sha256sum <"$W/bin/torvek") == "$sum" ]] || fail "the executable changed"
[[ $(ls -A "$W/bin") == torvek ]] || fail "left beside the executable: $(ls -A "$W/bin")"

# The user's file: a first store without a limit, then one under a limit of nothing.
store_under unlimited "$W/ro/torvek"
expect_line '^RC=0$'
own=$(od -An -tx1 "$W/config/torvek/savedirs")
store_under 0 "$W/ro/torvek"
tr -d '\n' <"$E2E_TMP/said" | grep -qE 'These directories cannot be kept: disk full: C:\\.*\\W\\CONFIG\\TORVEK\\SAVEDIRS' ||
  fail "not said: $(cat "$E2E_TMP/said")"
expect_line '^RC=0$'
[[ $(od -An -tx1 "$W/config/torvek/savedirs") == "$own" ]] || fail "the user's file changed"
[[ $(ls -A "$W/config/torvek") == savedirs ]] || fail "left beside the file: $(ls -A "$W/config/torvek")"
echo "settings_file_limit: ok"
