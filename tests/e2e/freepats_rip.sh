#!/usr/bin/env bash
# The free patch collection ripped in a real terminal, once per kind (R, S, W) and folder: every
# patch tagged with SPACE, "T", the kind letter, the selector back, ESC ending with 0. Then each
# output is checked byte for byte against the test's own reading of the patches (ripcheck.py):
# one file per waveform, no name shared, raw loop points in the stamp.
BIN=$1 SRC=$2
FREEPATS=/usr/share/midi/freepats
FOLDERS=(Tone_000 Drum_000)
for folder in "${FOLDERS[@]}"; do
  if [[ ! -d $FREEPATS/$folder ]]; then
    echo "freepats_rip: skipped, no $FREEPATS/$folder (scripts/deps.sh test installs it)"
    exit 0
  fi
done
source "$SRC/tests/e2e/lib/tmux.sh"
RIPCHECK=(python3 "$SRC/tests/e2e/lib/ripcheck.py")

# One copy of the binary per folder: the aliases of two folders may coincide (025_S~1.PAT is
# both a guitar and a snare roll), so each folder rips into directories of its own.
W="$E2E_TMP/w"
for folder in "${FOLDERS[@]}"; do
  up=${folder^^}
  mkdir -p "$W/$up/RAW" "$W/$up/ST3" "$W/$up/WAV"
  binary_with_dirs "$E2E_TMP/torvek_$up" "D:\\$up\\RAW" "D:\\$up\\ST3" "D:\\$up\\WAV"
done
E2E_ENV="ULTRASND=220,1,1,11,5 SDL_AUDIODRIVER=dummy TORVEK_DRIVES='floppies=1;A=;C=/;D=$W'"
start_shell "$E2E_TMP"

# The list window shows the selector again: the prompt gone, list rows back.
selector_back() {
  local s
  s=$(screen)
  ! grep -q 'Pick a sample-type' <<<"$s" && grep -Eq '\.PAT |<DRIVE>' <<<"$s"
}

rip() {
  local folder=$1 letter=$2 count i
  count=$(find "$FREEPATS/$folder" -maxdepth 1 -type f -iname '*.pat' -size +335c | wc -l)
  send C-l
  type_line "cd $FREEPATS/$folder && $E2E_TMP/torvek_${folder^^}; echo RC=\$?"
  wait_for 'Current Dir: C:\\USR\\SHARE\\MIDI\\FREEPATS\\' 20
  # Entry 0 is ".."; the patches follow, and each SPACE tags one and moves the bar on.
  send Down
  for ((i = 0; i < count; i++)); do send Space; done
  send t
  wait_for 'Pick a sample-type to rip all tagged Patches to\.' 60
  send "$letter"
  wait_until selector_back 600
  expect_no_line '■'
  quit_ends_clean 20
}

for folder in "${FOLDERS[@]}"; do
  up=${folder^^}
  rip "$folder" R
  rip "$folder" s
  rip "$folder" W
  for kind in raw st3 wav; do
    "${RIPCHECK[@]}" "$kind" "$W/$up/${kind^^}" "$FREEPATS/$folder" ||
      fail "$folder, $kind: the outputs differ from the patches"
  done
done

# The command line's conversion with the full screen's names: the same files, byte for byte, and
# the raw files' loop stamps.
stamp() { getfattr --only-values -n user.torvek.dostime "$1" 2>/dev/null | od -An -tx1; }
for folder in "${FOLDERS[@]}"; do
  up=${folder^^}
  for kind in raw st3 wav; do
    out="$E2E_TMP/cli/$up/${kind^^}"
    "$BIN" convert --to "$kind" --names dos -q -o "$out" "$FREEPATS/$folder" ||
      fail "$folder, $kind: convert failed"
    diff -r "$W/$up/${kind^^}" "$out" >/dev/null ||
      fail "$folder, $kind: convert --names dos differs from the batch rip: $(diff -rq "$W/$up/${kind^^}" "$out" | head -3)"
    if [[ $kind == raw ]]; then
      for f in "$W/$up/RAW"/*; do
        [[ $(stamp "$f") == $(stamp "$out/${f##*/}") ]] || fail "$folder: the stamp of ${f##*/} differs"
      done
    fi
  done
done

# The checker itself must notice a wrong byte, a missing file and a stray one.
probe="$E2E_TMP/probe"
cp -r "$W/DRUM_000/WAV" "$probe"
victim=$(find "$probe" -type f -name '*.WAV' | sort | head -n 1)
printf '\x55' | dd of="$victim" bs=1 seek=50 conv=notrunc status=none
! "${RIPCHECK[@]}" wav "$probe" "$FREEPATS/Drum_000" 2>/dev/null || fail "a changed byte passed"
rm -rf "$probe" && cp -r "$W/DRUM_000/WAV" "$probe"
rm "$victim"
! "${RIPCHECK[@]}" wav "$probe" "$FREEPATS/Drum_000" 2>/dev/null || fail "a missing file passed"
rm -rf "$probe" && cp -r "$W/DRUM_000/WAV" "$probe"
cp "$victim" "${victim%?.WAV}Z.WAV"
! "${RIPCHECK[@]}" wav "$probe" "$FREEPATS/Drum_000" 2>/dev/null || fail "a stray file passed"
echo "freepats_rip: ok"
