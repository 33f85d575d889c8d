#!/usr/bin/env bash
# V on the detail screen draws the current waveform (its shape in blocks, the loop's ends marked
# under it), its other fields, the envelope's course and the keys it serves on a keyboard strip;
# in the C locale the blocks are ASCII. Any key goes back. A taller terminal shows those fields
# on the detail screen itself.
BIN=$1 SRC=$2
source "$SRC/tests/e2e/lib/tmux.sh"

mkdir -p "$E2E_TMP/pats"
cp "$SRC/examples/MULTI.PAT" "$SRC/examples/SINE16S.PAT" "$E2E_TMP/pats/"
binary_with_record "$E2E_TMP/torvek"
E2E_ENV="ULTRASND=220,1,1,11,5 SDL_AUDIODRIVER=dummy"

for lang in C.UTF-8 C; do
  E2E_LANG=$lang start_shell "$E2E_TMP/pats"
  if [[ $lang == C ]]; then block='#'; else block='█'; fi
  type_line "clear; $E2E_TMP/torvek SINE16S.PAT; echo RC=\$?"
  wait_for 'FileName of this PatchFile +: SINE16S\.PAT'
  expect_no_line '^Root note'
  send v
  wait_for '^Wave-Form 1 of 1: 16-bit'
  expect_line '^Root note  : [A-G]'
  expect_line '^Loop       : '
  expect_line '^Key range  : '
  expect_line '^Envelope   : '
  expect_line "C3 .*C4 .*C5"
  # The sine's shape: rows of blocks, and the keyboard strip.
  (( $(screen | grep -c -- "$block") >= 6 )) || fail "$lang: no shape drawn"
  send x
  wait_for "\[ESC\] will EXIT back to the File-Selector"
  expect_no_line '^Wave-Form 1 of 1:'
  send Escape
  wait_for 'ENTER gives detailed info'
  send Escape
  wait_for '^RC=[0-9]+$'
  expect_line '^RC=0$'
  tm kill-session -t t
done

start_shell "$E2E_TMP/pats" 100 40
type_line "clear; $E2E_TMP/torvek MULTI.PAT; echo RC=\$?"
wait_for 'FileName of this PatchFile +: MULTI\.PAT'
expect_line "^Press 'V' to view this waveform"
expect_line '^Root note  : '
expect_line '^Pan, keys  : '
send Escape
wait_for 'ENTER gives detailed info'
send Escape
wait_for '^RC=[0-9]+$'
echo "wave_view: ok"
