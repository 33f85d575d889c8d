#!/usr/bin/env bash
# The instrument export in a real terminal: "E" on a patch's detail screen and "E" in the batch
# prompt save each patch as a SoundFont 2 and an SFZ with its samples into the WAV save
# directory; the files equal those of `torvek convert --to sf2|sfz`, byte for byte.
BIN=$1 SRC=$2
FREEPATS=/usr/share/midi/freepats/Tone_000
if [[ ! -d $FREEPATS ]]; then
  echo "instrument_keys: skipped, no $FREEPATS (scripts/deps.sh test installs it)"
  exit 0
fi
source "$SRC/tests/e2e/lib/tmux.sh"

# Patches under 8.3 names, so the full screen's names are the command line's.
W="$E2E_TMP/w"
mkdir -p "$W/PATS" "$W/WAV" "$W/CLI"
cp "$FREEPATS/000_Acoustic_Grand_Piano.pat" "$W/PATS/PIANO.PAT"
cp "$FREEPATS/073_Flute.pat" "$W/PATS/FLUTE.PAT"
cp "$FREEPATS/080_Square_Wave.pat" "$W/PATS/SQUARE.PAT"
binary_with_dirs "$E2E_TMP/torvek" "D:\\WAV" "D:\\WAV" "D:\\WAV"
E2E_ENV="ULTRASND=220,1,1,11,5 SDL_AUDIODRIVER=dummy TORVEK_DRIVES='floppies=1;A=;C=/;D=$W'"
start_shell "$W/PATS"

send C-l
type_line "$E2E_TMP/torvek; echo RC=\$?"
wait_for 'FLUTE\.PAT' 20
# ".." first, then FLUTE, PIANO, SQUARE: the bar onto PIANO.PAT and its detail screen.
send Down Down Enter
wait_for "Press 'E' to save this patch as an Instrument \(SF2, and SFZ with its Samples\)" 10
expect_line "Press 'W' to save this waveform as a 16-bit WAV-File"
expect_line '^\[ESC\] will EXIT back to the File-Selector'
send e
wait_until '[[ -f $W/WAV/PIANO.sf2 && -f $W/WAV/PIANO.sfz ]]' 30
expect_line 'Current Wave-Form number            : 1'
send Escape
wait_for 'SQUARE\.PAT' 10

# The batch: FLUTE and SQUARE tagged, the instrument kind.
send Up Space Down Space
send t
wait_for "Press 'E' to save each Patch as an Instrument \(SF2, and SFZ with its Samples\)" 10
send E
wait_until '[[ -f $W/WAV/SQUARE.sfz ]]' 60
wait_until '! screen | grep -q "Pick a sample-type"' 30
quit_ends_clean 20

for kind in sf2 sfz; do
  "$BIN" convert --to "$kind" -q -o "$W/CLI" "$W/PATS/PIANO.PAT" "$W/PATS/FLUTE.PAT" "$W/PATS/SQUARE.PAT" ||
    fail "convert --to $kind failed"
done
diff -r "$W/WAV" "$W/CLI" >/dev/null ||
  fail "the full screen's instruments differ from the command line's: $(diff -rq "$W/WAV" "$W/CLI" | head -3)"
[[ -f $W/WAV/FLUTE/FLUTE-04.wav ]] || fail "the flute's samples are missing"
echo "instrument_keys: ok"
