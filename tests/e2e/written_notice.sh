#!/usr/bin/env bash
# Each conversion key names what it wrote, file and directory, on the screen the user lands on,
# until the next key: on the detail screen, and on the list after the last waveform of a
# one-waveform patch.
BIN=$1 SRC=$2
source "$SRC/tests/e2e/lib/tmux.sh"

mkdir -p "$E2E_TMP/pats" "$E2E_TMP/out"
cp "$SRC/examples/SINE8S.PAT" "$SRC/examples/MULTI.PAT" "$E2E_TMP/pats/"
binary_with_dirs "$E2E_TMP/torvek" "$E2E_TMP/out" "$E2E_TMP/out" "$E2E_TMP/out"
E2E_ENV="ULTRASND=220,1,1,11,5 SDL_AUDIODRIVER=dummy"
start_shell "$E2E_TMP/pats"
row() { screen | sed -n "${1}p"; }

type_line "$E2E_TMP/torvek; echo RC=\$?"
wait_for 'Current Dir: C:\\'
# .., MULTI.PAT, SINE8S.PAT: the multi-waveform patch first.
send Down Enter
wait_for 'FileName of this PatchFile +: MULTI\.PAT'
send w
wait_for '^Saved MULTI0\.WAV in C:\\.*\\OUT$'
[[ -f $E2E_TMP/out/MULTI0.WAV ]] || fail "nothing written"
send n
wait_until '[[ -z $(screen | grep "^Saved") ]]'
send Escape
wait_for 'Current Dir:'

# A one-waveform patch goes back to the list: the notice stands on the first key-help row.
send Down Enter
wait_for 'FileName of this PatchFile +: SINE8S\.PAT'
send s
wait_until '[[ $(row 24) =~ ^Saved\ SINE8S0\.SMP\ in\ C:\\.*\\OUT\ *$ ]]'
expect_line 'ENTER gives detailed info'
send Up
wait_until '[[ $(row 24) == Use*"EXIT the program"* ]]'
[[ -f $E2E_TMP/out/SINE8S0.SMP ]] || fail "nothing written"

send Escape
wait_for '^RC=[0-9]+$'
expect_line '^RC=0$'
echo "written_notice: ok"
