#!/usr/bin/env bash
# Save directories as a user types them: each reason a directory is refused shows beneath the
# entry and goes at the next key; a host path beginning with / and one with ~/ are taken; a
# directory typed without a drive letter still receives the samples when the patch is on
# another drive.
BIN=$1 SRC=$2
source "$SRC/tests/e2e/lib/tmux.sh"
source "$SRC/tests/e2e/lib/patch.sh"

W="$E2E_TMP/w"
mkdir -p "$W/c/raw" "$W/c/st3" "$W/c/wav" "$W/c/ro" "$W/d"
echo text >"$W/c/afile"
write_patch "$W/d/ONE.PAT" 'one' '' 'one' 1 2000 2000
cp "$BIN" "$W/d/torvek"
chmod 755 "$W/d/torvek"
# A directory nobody can create files in: permissions stop a user, only immutability root.
ro_ok=1
if ((EUID == 0)); then chattr +i "$W/c/ro" 2>/dev/null || ro_ok=0; else chmod 555 "$W/c/ro"; fi
trap 'rc=$?; ((EUID == 0)) && chattr -i "$W/c/ro" 2>/dev/null; (exit $rc); e2e_cleanup' EXIT
E2E_ENV="ULTRASND=220,1,1,11,5 SDL_AUDIODRIVER=dummy TORVEK_DRIVES='floppies=1;A=;C=$W/c;D=$W/d'"
start_shell "$W/c"

row() { screen | sed -n "${1}p"; }

type_line "$W/d/torvek; echo RC=\$?"
wait_for 'SAVE-MANAGER'

# refuse TEXT REASON: typed on the first entry row, the reason on the row beneath, which the
# next key clears.
refuse() {
  type_line "$1"
  # The reason names the full path tested: a relative entry from the start directory.
  wait_until "[[ \$(row 11) == '$2: '*'$1'* ]]" 5
  [[ -z $(row 10 | tr -d ' ') ]] || fail "entry row not cleared after \"$1\""
  send -l x
  wait_until '[[ -z $(row 11 | tr -d " ") ]]' 5
  [[ $(row 10) == x* ]] || fail "the key after the reason was not typed"
  send BSpace
  wait_until '[[ -z $(row 10 | tr -d " ") ]]' 5
}
refuse 'nope' 'missing'
refuse 'afile' 'not a directory'
refuse "$E2E_TMP" 'under no drive'
refuse '~/nothing' 'missing'
refuse 'Q:\RAW' 'missing'
if ((ro_ok)); then refuse 'ro' 'not writable'; else echo "save_dirs: no unwritable directory here, that case skipped"; fi

# Taken: a name without a drive letter, a / path and a ~/ path.
type_line 'raw'
wait_for 'Scream Tracker'
type_line "$W/c/st3"
wait_for 'WAVE 16-bit'
type_line "~/w/c/wav"
wait_for 'Current Dir: C:\\'
expect_no_line 'SAVE-MANAGER'

# On D:, the patch converted to raw and WAV lands in C:\RAW and C:\WAV.
send End
sleep 0.2
send Enter
wait_for 'Current Dir: D:\\'
send Enter
wait_for 'FileName of this PatchFile +: ONE\.PAT'
send r
wait_for 'Current Dir: D:\\'
send Enter
wait_for 'FileName of this PatchFile +: ONE\.PAT'
send w
wait_for 'Current Dir: D:\\'
send Escape
wait_for '^RC=[0-9]+$'
expect_line '^RC=0$'
[[ $(ls "$W/c/raw") == ONE0.SMP ]] || fail "raw output: $(find "$W" -newer "$W/d/ONE.PAT" -type f)"
[[ $(ls "$W/c/wav") == ONE0.WAV ]] || fail "WAV output: $(ls "$W/c/wav")"
(($(stat -c %s "$W/c/raw/ONE0.SMP") == 2000)) || fail "raw output size"
# The record keeps the texts as typed.
lengths=$(tail -c 387 "$W/d/torvek" | head -c 3 | od -An -tu1 | tr -s ' ')
[[ $lengths == " 3 $((${#W} + 6)) 9" ]] || fail "record lengths:$lengths"
[[ $(tail -c 128 "$W/d/torvek") == "$(printf '%-128s' '~/w/c/wav')" ]] || fail "WavDir not as typed"
echo "save_dirs: ok"
