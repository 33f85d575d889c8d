#!/usr/bin/env bash
# `make run`'s copy of the binary keeps the save directories across rebuilds: asked for once, in
# a real terminal; after a rebuild the new copy starts without the save manager and has the same
# record, while the built binary itself never gets one.
BIN=$1 SRC=$2
source "$SRC/tests/e2e/lib/tmux.sh"

D="$E2E_TMP/demo"
mkdir -p "$D/out"
cp "$BIN" "$E2E_TMP/built"
E2E_ENV="SDL_AUDIODRIVER=dummy TORVEK_DRIVES='floppies=1;A=;C=/;D=$D'"
start_shell "$D"

# Silent: the bytes where a record would begin are compared as bytes (NULs included).
said=$("$SRC/scripts/demo-binary.sh" "$E2E_TMP/built" "$D/torvek" 2>&1) || fail "demo-binary.sh: $said"
[[ -z $said ]] || fail "demo-binary.sh said: $said"
cmp -s "$BIN" "$D/torvek" || fail "the first copy differs from the binary"
type_line "./torvek; echo RC=\$?"
wait_for '\(Press a Key\)'
send Space
answer_save_manager 'D:\OUT' '' ''
wait_for 'Current Dir: '
send Escape
wait_for '^RC=[0-9]+$'
expect_line '^RC=0$'
record=$(tail -c 391 "$D/torvek" | od -An -tx1)

# A rebuild: another binary (trailing bytes do not matter to the loader).
printf 'rebuilt\n' >>"$E2E_TMP/built"
built_before=$(sha256sum <"$E2E_TMP/built")
said=$("$SRC/scripts/demo-binary.sh" "$E2E_TMP/built" "$D/torvek" 2>&1) || fail "demo-binary.sh: $said"
[[ -z $said ]] || fail "demo-binary.sh said: $said"
[[ $(sha256sum <"$E2E_TMP/built") == "$built_before" ]] || fail "the built binary was written"
(($(stat -c %s "$D/torvek") == $(stat -c %s "$E2E_TMP/built") + 391)) || fail "copy size"
cmp -s -n "$(stat -c %s "$E2E_TMP/built")" "$E2E_TMP/built" "$D/torvek" || fail "copy is not the new build"
[[ $(tail -c 391 "$D/torvek" | od -An -tx1) == "$record" ]] || fail "record not carried over"
[[ -x $D/torvek ]] || fail "copy not executable"
[[ -z $(find "$D" -name '.demo.*') ]] || fail "temporary file left"

send C-l
type_line "./torvek; echo RC=\$?"
wait_for '\(Press a Key\)'
send Space
wait_for 'Current Dir: '
expect_no_line 'SAVE-MANAGER'
send Escape
wait_for '^RC=[0-9]+$'
expect_line '^RC=0$'
echo "make_run: ok"
