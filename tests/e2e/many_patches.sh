#!/usr/bin/env bash
# A directory of 2,000 patches with long names: every one reachable with End, PgDn and the
# arrows, each row showing the start of its host name beside the alias, and the last one tagged
# and converted with T.
BIN=$1 SRC=$2
source "$SRC/tests/e2e/lib/tmux.sh"
source "$SRC/tests/e2e/lib/patch.sh"

P="$E2E_TMP/pats"
mkdir -p "$P" "$E2E_TMP/out"
write_patch "$E2E_TMP/one.pat" 'piano' '' 'piano' 1 3000 3000
python3 - "$E2E_TMP/one.pat" "$P" <<'PY'
import shutil, sys
for i in range(2000):
    shutil.copyfile(sys.argv[1], f"{sys.argv[2]}/Piano {i:04d} Bright.pat")
PY
# The save directories as host paths.
binary_with_dirs "$E2E_TMP/torvek" "$E2E_TMP/out" "$E2E_TMP/out" "$E2E_TMP/out"
E2E_ENV="ULTRASND=220,1,1,11,5 SDL_AUDIODRIVER=dummy"
start_shell "$P"

# The highlighted row's text (the bar is the one row on background 4, cyan in 16 colours).
bar() {
  local n
  n=$(tm capture-pane -e -p -t t | grep -nE $'^(\e\\[[0-9;]*m)*\e\\[([0-9]+;)*46m' | head -1 | cut -d: -f1)
  [[ -n $n ]] && screen | sed -n "${n}p"
}

type_line "$E2E_TMP/torvek; echo RC=\$?"
wait_for 'Current Dir: C:\\'
# The aliases sort as PIANO~1 .. PIANO~9, PIAN~10 .., PIA~100 .., PI~1000 .. PI~2000.
expect_line '^  PIANO~1\.PAT Piano 0000 Brig  '
expect_line '^  PIANO~2\.PAT Piano 0001 Brig  '
expect_no_line 'Description:.*\.PAT'

send End
wait_for '^  C: +<DRIVE>'
expect_line '^  PI~2000\.PAT Piano 1999 Brig  '
[[ $(bar) =~ ^'  C:' ]] || fail "End: bar on $(bar)"
send Up Up
wait_until '[[ $(bar) =~ ^"  PI~2000.PAT Piano 1999 Brig" ]]' 5
expect_no_line 'more patches and directories'

# From the top (".." first), PgDn pages through all of them to the end, the arrows step through the last.
send Home
wait_until '[[ $(bar) =~ ^"  .." ]]' 5
for _ in $(seq 110); do send PgDn; done
wait_until '[[ $(bar) =~ ^"  C:" ]]' 10
send Home
wait_until '[[ $(bar) =~ ^"  .." ]]' 5
send -N 2000 Down
wait_until '[[ $(bar) =~ ^"  PI~2000.PAT Piano 1999 Brig" ]]' 20

# Tag the last patch and rip it.
send Space
wait_for $'^\u25a0 PI~2000\\.PAT Piano 1999 Brig'
send t
wait_for 'Pick a sample-type to rip all tagged Patches to\.'
send w
wait_for 'Current Dir: C:\\'
send Escape
wait_for '^RC=[0-9]+$'
expect_line '^RC=0$'
[[ $(ls "$E2E_TMP/out") == PI~20000.WAV ]] || fail "converted: $(ls "$E2E_TMP/out")"
(($(stat -c %s "$E2E_TMP/out/PI~20000.WAV") == 44 + 3000)) || fail "WAV size"
echo "many_patches: ok"
