#!/usr/bin/env bash
# A file-size limit (ulimit -f) is a full disk to the program: "W" on the detail screen and the
# batch rip of a waveform larger than the limit show the disk-write failure screen, a key ends
# the program with exit code 1 (not by the kernel's signal), the partial output is gone and the
# terminal is restored.
BIN=$1 SRC=$2
source "$SRC/tests/e2e/lib/tmux.sh"
source "$SRC/tests/e2e/lib/failure_screen.sh"
MAKEPATCH=$(dirname "$BIN")/makepatch
[[ -x $MAKEPATCH ]] || fail "no makepatch beside $BIN"

W="$E2E_TMP/w"
mkdir -p "$W/RAW" "$W/ST3" "$W/WAV" "$E2E_TMP/pats"
# 200,000 data bytes: the header and four 16,000-byte blocks fit into 64 KB, the fifth does not.
"$MAKEPATCH" --wave 200000 "$E2E_TMP/pats/BIG.PAT" || fail "makepatch failed"
binary_with_dirs "$E2E_TMP/torvek" 'D:\RAW' 'D:\ST3' 'D:\WAV'
E2E_ENV="ULTRASND=220,1,1,11,5 SDL_AUDIODRIVER=dummy TORVEK_DRIVES='floppies=1;A=;C=/;D=$W'"
start_shell "$E2E_TMP/pats"
type_line "ulimit -S -f 64"

type_line "$E2E_TMP/torvek; echo RC=\$?"
wait_for 'Current Dir:'
send Down Enter
wait_for 'FileName of this PatchFile +: BIG\.PAT'
send w
check_failure_screen 8 'D:\WAV\BIG0.WAV' "$W/WAV"

send C-l
type_line "$E2E_TMP/torvek; echo RC=\$?"
wait_for 'Current Dir:'
send Down Space t
wait_for 'Pick a sample-type to rip all tagged Patches to\.'
send W
check_failure_screen 9 'D:\WAV\BIG0.WAV' "$W/WAV"

# Under the limit the same conversion succeeds.
send C-l
type_line "ulimit -S -f unlimited; $E2E_TMP/torvek; echo RC=\$?"
wait_for 'Current Dir:'
send Down Enter
wait_for 'FileName of this PatchFile +: BIG\.PAT'
send w
wait_for 'Current Dir:'
send Escape
wait_for '^RC=[0-9]+$'
expect_line '^RC=0$'
[[ $(stat -c %s "$W/WAV/BIG0.WAV") -gt 65536 ]] || fail "the WAV without the limit is too short"
echo "file_size_limit: ok"
