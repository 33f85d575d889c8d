#!/usr/bin/env bash
# K on the detail screen plays the patch on the keyboard through the card, heard through the real
# SDL2 library's disk driver, which writes the frames to a file. Q sounds key 60: at TiMidity++'s
# pitch within 3 cents, still at its held level 1.5 s on, and let go with SPACE it falls as
# TiMidity++'s release does (the measurements are play_check's). A generated patch with a
# forward loop, and a free patch with a bidirectional one. ESC leaves the play mode for the
# detail screen exactly as it was.
BIN=$1 SRC=$2
source "$SRC/tests/e2e/lib/tmux.sh"

command -v timidity >/dev/null || fail "timidity is needed to compare the sound"
helper=$(cd "$(dirname "$BIN")" && pwd)/play_check
FREEPAT=/usr/share/midi/freepats/Tone_000/080_Square_Wave.pat
[[ -f $FREEPAT ]] || fail "freepats is needed: $FREEPAT"

mkdir -p "$E2E_TMP/pats"
"$helper" make "$E2E_TMP/pats" || fail "play_check cannot write the patch"
cp "$FREEPAT" "$E2E_TMP/pats/SQUARE.PAT"
binary_with_record "$E2E_TMP/torvek"

# play_key_60 PATCH NAME: plays key 60 for 3 s, lets it go, and leaves the play mode and the
# program; the sound is in $E2E_TMP/PATCH.raw.
play_key_60() {
  local patch=$1 name=$2 audio="$E2E_TMP/$1.raw" before
  E2E_ENV="ULTRASND=220,1,1,11,5 SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=$audio"
  start_shell "$E2E_TMP/pats"
  type_line "clear; $E2E_TMP/torvek $patch; echo RC=\$?"
  wait_for "FileName of this PatchFile +: ${patch//./\\.}"
  expect_no_line "^Press 'K'"  # the classic 80x25 screen has no room for it
  before=$(screen)
  send k
  wait_for "Playing the patch as an instrument +: ${patch//./\\.}"
  expect_line "^Press 'Z S X D C V G B H N J M' to play MIDI 48-59 \(C3 to B3\)"
  expect_line "^Press 'Q 2 W 3 E R 5 T 6 Y 7 U' to play MIDI 60-71 \(C4 to B4\)"
  expect_line '^\[ESC\] will leave the play mode'
  send q
  wait_for '^Key +: C4 \(MIDI 60\)$'
  expect_line "^Wave-Form playing +: 1 \\($name\\)$"
  sleep 3
  send Space
  wait_for '^Key +: C4 \(MIDI 60\), let go$'
  sleep 1.5
  # An octave up, Z is key 60 and Q key 72; the key line follows the shift.
  send '>'
  wait_for "^Press 'Z S X D C V G B H N J M' to play MIDI 60-71 \(C4 to B4\)"
  send Escape
  wait_for "FileName of this PatchFile +: ${patch//./\\.}"
  [[ $(screen) == "$before" ]] || fail "$patch: the detail screen is not as it was before K"
  send Escape
  wait_for 'ENTER gives detailed info'
  quit_ends_clean
  tm kill-session -t t
}

play_key_60 PLAYTEST.PAT SINE
"$helper" compare "$E2E_TMP/pats/PLAYTEST.PAT" "$E2E_TMP/PLAYTEST.PAT.raw" 60 ||
  fail "PLAYTEST.PAT does not sound as TiMidity++ plays it"
play_key_60 SQUARE.PAT NoName
"$helper" compare "$E2E_TMP/pats/SQUARE.PAT" "$E2E_TMP/SQUARE.PAT.raw" 60 ||
  fail "SQUARE.PAT does not sound as TiMidity++ plays it"
# The play mode fits 80x24 (the detail screen one row higher); a taller terminal shows the key
# under the others on the detail screen.
E2E_ENV="ULTRASND=220,1,1,11,5 SDL_AUDIODRIVER=dummy"
for size in "80 24" "120 40"; do
  read -r cols rows <<<"$size"
  start_shell "$E2E_TMP/pats" "$cols" "$rows"
  type_line "clear; $E2E_TMP/torvek PLAYTEST.PAT; echo RC=\$?"
  wait_for 'FileName of this PatchFile +: PLAYTEST\.PAT'
  if ((rows > 25)); then
    expect_line "^Press 'K' to play this patch on the keyboard as an instrument"
  else
    expect_no_line "^Press 'K'"
  fi
  send K
  wait_for '^\[ESC\] will leave the play mode'
  expect_line 'Playing the patch as an instrument +: PLAYTEST\.PAT'
  send 7
  wait_for '^Key +: A#4 \(MIDI 70\)$'
  send Escape
  wait_for '\[ESC\] will EXIT back to the File-Selector'
  send Escape
  wait_for 'ENTER gives detailed info'
  quit_ends_clean
  tm kill-session -t t
  echo "${cols}x$rows: ok"
done
echo "play_mode: ok"
