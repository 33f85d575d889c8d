#!/usr/bin/env bash
# The card's start-up messages in a real terminal: for each way of not getting a card, one row of
# white on red across the whole width, the program going on after one key, the play key of the
# detail screen doing nothing, ESC ESC ending with exit code 0 and the terminal restored. A card
# that opens but fails to reset cannot be made from outside the binary; the in-process card
# tests cover it.
BIN=$1 SRC=$2
source "$SRC/tests/e2e/lib/tmux.sh"

mkdir -p "$E2E_TMP/pats"
cp "$SRC/examples/MULTI.PAT" "$E2E_TMP/pats/"
binary_with_record "$E2E_TMP/torvek"
AUDIO="$E2E_TMP/audio.raw"
# Should the card be opened after all, its frames land in this file.
E2E_ENV="SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=$AUDIO"
start_shell "$E2E_TMP/pats"

NOT_FOUND='ULTRASND Environment variable NOT found. (Press a Key)'
NO_CARD='Could NOT find an UltraSound Card at the port specified. (Press a Key)'
NO_OPEN='Could NOT initialize (open) the UltraSound for use. (Press a Key)'

# expect_red_row TEXT: the row showing TEXT holds it from column 1, and all its 80 columns are
# white (bright, 97) on red (41) with no change of colour along the row.
expect_red_row() {
  local text=$1 n line params rest tail re=$'^((\e\\[[0-9;]*m)+)([^\e]*)$'
  n=$(screen | grep -nF -- "$text" | head -1 | cut -d: -f1)
  [[ -n $n ]] || fail "no row shows: $text"
  line=$(tm capture-pane -p -e -N -t t | sed -n "${n}p")
  [[ $line =~ $re ]] || fail "row $n is not one colour throughout: $(printf %q "$line")"
  params=";$(printf '%s' "${BASH_REMATCH[1]}" | tr -d '\033[' | tr m ';')"
  rest=${BASH_REMATCH[3]}
  [[ $params == *";97;"* && $params == *";41;"* ]] ||
    fail "row $n is not white on red: $(printf %q "${BASH_REMATCH[1]}")"
  ((${#rest} == 80)) || fail "row $n colours ${#rest} columns, not 80"
  [[ $rest == "$text"* ]] || fail "row $n does not start with the message: $rest"
  tail=${rest#"$text"}
  [[ -z ${tail// /} ]] || fail "row $n goes on after the message: $rest"
}

# run_without_card PREFIX MESSAGE KEY [REASON]: starts the program with PREFIX (environment
# settings) and goes through the start-up message (with REASON, an extended regex, on the row
# below it, or nothing there), the selector and the detail screen's play key.
run_without_card() {
  local prefix=$1 message=$2 key=$3 reason=${4:-}
  send C-l
  rm -f "$AUDIO"
  type_line "$prefix $E2E_TMP/torvek; echo RC=\$?"
  wait_for "$(sed 's/[][().]/\\&/g' <<<"$message")"
  expect_red_row "$message"
  expect_no_line 'Current Dir:'
  local n below
  n=$(screen | grep -nF -- "$message" | head -1 | cut -d: -f1)
  below=$(screen | sed -n "$((n + 1))p")
  if [[ -n $reason ]]; then
    [[ $below =~ $reason ]] || fail "no reason below the message: $below"
  else
    [[ -z ${below// /} ]] || fail "a row below the message: $below"
  fi

  # One key, discarded: ENTER would otherwise open ".." and leave the directory.
  send "$key"
  wait_for 'Current Dir: C:\\.*PATS'
  expect_line 'MULTI\.PAT'
  expect_no_line 'Press a Key'

  send Down Enter
  wait_for 'FileName of this PatchFile +: MULTI\.PAT'
  expect_line '\(Wave-Form 1 of 3\)'
  # Keys are handled in order: once N has shown the next waveform, P has been handled, and it
  # neither ended the program nor showed anything.
  send p n
  wait_for '\(Wave-Form 2 of 3\)'
  expect_line 'FileName of this PatchFile +: MULTI\.PAT'
  expect_line "\[ESC\] will EXIT back to the File-Selector"
  expect_no_line 'Error downloading|File Read error'

  send Escape
  wait_for 'Current Dir:'
  quit_ends_clean
  [[ ! -e $AUDIO ]] || fail "the host audio was opened ($prefix)"
}

run_without_card 'env -u ULTRASND' "$NOT_FOUND" Enter
run_without_card 'ULTRASND=' "$NOT_FOUND" x
# Four numbers: the second IRQ line is missing.
run_without_card 'ULTRASND=220,1,1,11' "$NOT_FOUND" Enter \
  '^ULTRASND=220,1,1,11 is not of the form port,dma,dma,irq,irq'
# Only the digits 0-9 make the port: 2A0 reads as port 2, then "A" where a DMA channel belongs.
run_without_card 'ULTRASND=2A0,1,1,11,5' "$NOT_FOUND" Enter '^ULTRASND=2A0,1,1,11,5 is not of the form'
run_without_card 'ULTRASND=220' "$NOT_FOUND" Enter '^ULTRASND=220 is not of the form'
# The card's jumpers put it at 240.
run_without_card 'TORVEK_CARD=240,1,11 ULTRASND=220,1,1,11,5' "$NO_CARD" Enter
run_without_card 'ULTRASND=250,1,1,11,5' "$NO_CARD" Space
# The card answers, but the host audio it sounds through cannot be opened.
run_without_card 'SDL_AUDIODRIVER=no-such-driver ULTRASND=220,1,1,11,5' "$NO_OPEN" Enter \
  '^No sound: .*[Aa]udio'
echo "card_startup: ok"
