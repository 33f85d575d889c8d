#!/usr/bin/env bash
# The instrument export of a large patch in a real terminal: "E" on the detail screen of a
# patch of 384 MB of sample data (a sparse file) shows how much of its files is written while
# it writes them, redrawn as it goes, and ends on the detail screen with its notice; the files
# equal those of `torvek convert --to sf2|sfz`, byte for byte.
BIN=$1 SRC=$2
source "$SRC/tests/e2e/lib/tmux.sh"
MAKEPATCH=$(dirname "$BIN")/makepatch
[[ -x $MAKEPATCH ]] || fail "no makepatch beside $BIN"

W="$E2E_TMP/w"
mkdir -p "$W/PATS" "$W/WAV" "$W/CLI"
"$MAKEPATCH" --sparse 402653184 "$W/PATS/BIG.PAT" || fail "makepatch"
binary_with_dirs "$E2E_TMP/torvek" "D:\\WAV" "D:\\WAV" "D:\\WAV"
E2E_ENV="ULTRASND=220,1,1,11,5 SDL_AUDIODRIVER=dummy TORVEK_DRIVES='floppies=1;A=;C=/;D=$W'"
start_shell "$W/PATS"

send C-l
type_line "$E2E_TMP/torvek; echo RC=\$?"
wait_for 'BIG\.PAT' 20
send Down Enter
wait_for "Press 'E' to save this patch as an Instrument" 10
send e
wait_for 'Saving BIG\.PAT as an Instrument \(SF2, and SFZ with its Samples\)' 20
# Part of the way, not only its start or its end: the screen follows the writing.
wait_for '^Written: [0-9]+ of 768 MB \(([1-9]|[1-9][0-9])%\)$' 60
wait_for 'Saved BIG\.sf2 and BIG\.sfz \(its samples in BIG/\) in D:\\WAV' 120
expect_line 'Current Wave-Form number            : 1'
send Escape
wait_for 'BIG\.PAT' 10
quit_ends_clean 20

for kind in sf2 sfz; do
  "$BIN" convert --to "$kind" -q -o "$W/CLI" "$W/PATS/BIG.PAT" || fail "convert --to $kind failed"
done
diff -r "$W/WAV" "$W/CLI" >/dev/null ||
  fail "the full screen's instruments differ from the command line's: $(diff -rq "$W/WAV" "$W/CLI" | head -3)"
echo "instrument_progress: ok"
