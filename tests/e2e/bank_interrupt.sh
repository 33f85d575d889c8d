#!/usr/bin/env bash
# An interrupted `torvek bank SOUNDFONT --to pat` leaves no hidden file of its own: SIGINT,
# SIGTERM or SIGHUP while the patches are being made, sent to the whole process group (as a
# terminal's ^C is) or to the main process alone (its workers end with it), with worker
# processes or without. Whatever patch was moved into place before is whole.
BIN=$1 SRC=$2
source "$SRC/tests/e2e/lib/staging.sh"
SF2=/usr/share/sounds/sf2/FluidR3_GM.sf2
if [[ ! -r $SF2 ]]; then
  echo "bank_interrupt: skipped, no $SF2 (scripts/deps.sh test installs fluid-soundfont-gm)"
  exit 0
fi
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
fail() { echo "bank_interrupt: $*" >&2; exit 1; }

# sig, whom (group or main), jobs
# One attempt: 0 when the signal landed and everything held, 2 when the run had already ended
# before the signal could be sent (a fast machine makes the whole set in a fraction of a second).
attempt() {
  local c=$1 sig whom jobs pid workers left w
  read -r sig whom jobs <<<"$c"
  rm -rf "$T/out"
  setsid "$BIN" bank "$SF2" --to pat -q -j "$jobs" -o "$T/out" 2>"$T/err" &
  pid=$!
  # The first staged patch shows that the work is under way; under load that takes a while.
  for _ in $(seq 1500); do
    writing_below "$pid" "$T/out" && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.02
  done
  workers=$(pgrep -P "$pid" | tr '\n' ' ')
  if [[ $whom == group ]]; then
    kill -s "$sig" -- "-$pid" 2>/dev/null || { wait "$pid"; return 2; }
  else
    kill -s "$sig" "$pid" 2>/dev/null || { wait "$pid"; return 2; }
  fi
  { wait "$pid"; } 2>/dev/null && fail "$c: the program ended with 0"
  # Orphaned workers end on their own: their parent's end is their signal. Workers started
  # after the first staged patch are in the run's session too.
  for w in $workers; do
    for _ in $(seq 500); do kill -0 "$w" 2>/dev/null || break; sleep 0.02; done
    kill -0 "$w" 2>/dev/null && fail "$c: worker $w still runs"
  done
  for _ in $(seq 500); do [[ -z $(pgrep -s "$pid") ]] && break; sleep 0.02; done
  [[ -z $(pgrep -s "$pid") ]] || fail "$c: workers still run: $(pgrep -s "$pid" | tr '\n' ' ')"
  left=$(find "$T/out" -name '.torvek-*')
  [[ -z $left ]] || fail "$c: left behind: $left"
  # Whatever is there is a whole patch.
  while IFS= read -r -d '' p; do
    "$BIN" check "$p" >/dev/null 2>&1 || fail "$c: $p is no whole patch"
  done < <(find "$T/out" -name '*.pat' -print0)
  return 0
}

# sig, whom (group or main), jobs
for c in "INT group 4" "TERM main 4" "HUP main 4" "TERM main 1" "INT group 1"; do
  landed=0
  for _ in 1 2 3 4 5 6 7 8; do
    rc=0
    attempt "$c" || rc=$?
    if ((rc == 0)); then landed=1; break; fi
  done
  ((landed)) || fail "$c: the run ended before every one of 8 signals"
done
echo "bank_interrupt: ok"
