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

# Screen row $1 without its trailing blanks.
row() { screen | sed -n "${1}p" | sed 's/ *$//'; }
# text_colours ROW TEXT: the foreground codes (SGR numbers) of the visible characters of TEXT
# on screen row ROW, distinct, in order. Blanks are skipped: the terminal may draw them in any
# foreground colour.
text_colours() {
  tm capture-pane -e -p -t t | sed -n "${1}p" | python3 -c '
import re, sys
line, text = sys.stdin.read().rstrip("\n"), sys.argv[1]
fg, cells = "39", []
for m in re.finditer(r"\x1b\[([0-9;]*)m|([^\x1b])", line):
    if m.group(2) is None:
        codes = [int(c) if c.isdigit() else 0 for c in (m.group(1) or "0").split(";")]
        while codes:
            code = codes.pop(0)
            if code in (38, 48):  # extended colour: its arguments are no codes of their own
                if code == 38:
                    fg = "38"
                del codes[:2 if codes[:1] == [5] else 4]
            elif code in (0, 39):
                fg = "39"
            elif 30 <= code <= 37 or 90 <= code <= 97:
                fg = str(code)
    else:
        cells.append((m.group(2), fg))
at = "".join(c for c, _ in cells).find(text)
if at < 0:
    sys.exit("no " + repr(text))
seen = []
for c, code in cells[at:at + len(text)]:
    if c != " " and code not in seen:
        seen.append(code)
print(" ".join(seen))
' "$2"
}

# check_failure_screen ROW: the failure screen with its first line on screen row ROW.
check_failure_screen() {
  local first=$1
  wait_for 'Disk Write Error when making D:\\FULL\\BIG0\.WAV' 60
  [[ $(row "$first") == 'Disk Write Error when making D:\FULL\BIG0.WAV' ]] ||
    fail "row $first: $(row "$first")"
  [[ -z $(row $((first + 1))) ]] || fail "row $((first + 1)) not empty"
  [[ $(row $((first + 2))) == "I suggest you remove some useless stuff from you're HardDisk" ]] ||
    fail "row $((first + 2)): $(row $((first + 2)))"
  [[ $(row $((first + 3))) == 'too get some additional FREE-Space !!' ]] ||
    fail "row $((first + 3)): $(row $((first + 3)))"
  [[ -z $(row $((first + 4))) ]] || fail "row $((first + 4)) not empty"
  [[ $(row $((first + 5))) == 'Press any key to Exit to DOS' ]] ||
    fail "row $((first + 5)): $(row $((first + 5)))"
  # Light red for the message, the path in another colour, cyan (3) for the advice.
  [[ $(text_colours "$first" 'Disk Write Error when making ') == 91 ]] ||
    fail "message colours: $(text_colours "$first" 'Disk Write Error when making ')"
  local path_colour
  path_colour=$(text_colours "$first" 'D:\FULL\BIG0.WAV')
  [[ $path_colour =~ ^[0-9]+$ && $path_colour != 91 ]] || fail "path colours: $path_colour"
  [[ $(text_colours $((first + 2)) 'I suggest you remove') == 36 ]] || fail "advice not cyan"
  [[ $(text_colours $((first + 3)) 'too get some') == 36 ]] || fail "advice not cyan"
  # The output is erased before the screen asks for the key.
  [[ -z $(ls -A "$FULL") ]] || fail "partial output left: $(ls -A "$FULL")"
  send x
  wait_for '^RC=[0-9]+$' 20
  expect_line '^RC=1$'
  [[ -z $(ls -A "$FULL") ]] || fail "output left after the end: $(ls -A "$FULL")"
  check_terminal_restored
}

# The detail screen: its window starts on screen row 3, the message on its row 6.
type_line "$E2E_TMP/torvek; echo RC=\$?"
wait_for 'Current Dir:'
send Down Enter
wait_for 'FileName of this PatchFile +: BIG\.PAT'
send w
check_failure_screen 8

# The batch rip: the list window starts on screen row 4.
send C-l
type_line "$E2E_TMP/torvek; echo RC=\$?"
wait_for 'Current Dir:'
send Down Space t
wait_for 'Pick a sample-type to rip all tagged Patches to\.'
send W
check_failure_screen 9
echo "disk_full: ok"
