#!/usr/bin/env bash
# A full disk for real: the WAV directory is a 64 KB tmpfs and the waveform is larger. "W" on
# the detail screen, and the batch rip, show the disk-write failure screen; a key ends the
# program with exit code 1, the partial output is gone and the terminal is restored.
BIN=$1 SRC=$2
if [[ $(id -u) != 0 ]]; then
  echo "disk_full: skipped, mounting a small file system needs root"
  exit 0
fi
source "$SRC/tests/e2e/lib/tmux.sh"
source "$SRC/tests/e2e/lib/failure_screen.sh"
MAKEPATCH=$(dirname "$BIN")/makepatch
[[ -x $MAKEPATCH ]] || fail "no makepatch beside $BIN"

W="$E2E_TMP/w"
FULL="$W/FULL"
mkdir -p "$FULL" "$W/RAW" "$W/ST3" "$E2E_TMP/pats"
if ! mount -t tmpfs -o size=64k,mode=0755 torvek-full "$FULL" 2>"$E2E_TMP/mount.err"; then
  echo "disk_full: skipped, cannot mount a tmpfs: $(head -n 1 "$E2E_TMP/mount.err")"
  exit 0
fi
disk_cleanup() {
  local status=$?
  set +e
  # The pane's program must be gone before the file system can be unmounted.
  tm kill-server 2>/dev/null || true
  for _ in 1 2 3 4 5 6 7 8 9 10; do
    umount "$FULL" 2>/dev/null && break
    sleep 0.2
  done
  mountpoint -q "$FULL" && umount -l "$FULL"
  (exit "$status")
  e2e_cleanup
}
trap disk_cleanup EXIT

# 200,000 data bytes: four 16,000-byte blocks fit into 64 KB, the fifth does not.
"$MAKEPATCH" --wave 200000 "$E2E_TMP/pats/BIG.PAT" || fail "makepatch failed"
binary_with_dirs "$E2E_TMP/torvek" 'D:\RAW' 'D:\ST3' 'D:\FULL'
E2E_ENV="ULTRASND=220,1,1,11,5 SDL_AUDIODRIVER=dummy TORVEK_DRIVES='floppies=1;A=;C=/;D=$W'"
start_shell "$E2E_TMP/pats"

# The detail screen: its window starts on screen row 3, the message on its row 6.
type_line "$E2E_TMP/torvek; echo RC=\$?"
wait_for 'Current Dir:'
send Down Enter
wait_for 'FileName of this PatchFile +: BIG\.PAT'
send w
check_failure_screen 8 'D:\FULL\BIG0.WAV' "$FULL"

# The batch rip: the list window starts on screen row 4.
send C-l
type_line "$E2E_TMP/torvek; echo RC=\$?"
wait_for 'Current Dir:'
send Down Space t
wait_for 'Pick a sample-type to rip all tagged Patches to\.'
send W
check_failure_screen 9 'D:\FULL\BIG0.WAV' "$FULL"
echo "disk_full: ok"
