#!/usr/bin/env bash
# A run killed outright (SIGKILL, which no program can catch) while it writes its outputs leaves
# nothing in the output folder, hidden or not: convert of the whole-patch kinds, with worker
# processes or without (the workers end with their parent), and bank, of a config and of a
# SoundFont. Where the file system
# has no unnamed files (forced here with the tests' knob) the outputs are staged under hidden
# names, which an end signal still removes.
BIN=$1 SRC=$2
source "$SRC/tests/e2e/lib/staging.sh"
MAKEPATCH=$(dirname "$BIN")/makepatch
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
fail() { echo "killed_runs: $*" >&2; exit 1; }
mkdir "$T/in"
# A looped waveform of 1 GB, a hole in a sparse file: every writer takes seconds over it.
for i in 1 2 3 4; do "$MAKEPATCH" --sparse 1000000000 "$T/in/big$i.pat" || fail "makepatch"; done
printf 'bank 0\n0 %s/in/big1.pat\n1 %s/in/big2.pat\n' "$T" "$T" >"$T/bank.cfg"

left() { find "$1" -mindepth 1 2>/dev/null; }

# name, signal, then the command (its output folder is $T/out)
run() {
  local name=$1 sig=$2 pid procs
  shift 2
  rm -rf "$T/out"
  mkdir "$T/out"
  "$@" 2>"$T/err" &
  pid=$!
  for _ in $(seq 1000); do
    writing_below "$pid" "$T/out" && break
    kill -0 "$pid" 2>/dev/null || fail "$name: ended before it wrote: $(cat "$T/err")"
    sleep 0.01
  done
  writing_below "$pid" "$T/out" || fail "$name: never began to write"
  procs=$(run_procs "$pid")
  kill -s "$sig" "$pid"
  { wait "$pid"; } 2>/dev/null && fail "$name: the program ended with 0"
  # Workers end with their parent, and what they held goes with them.
  for p in $procs; do
    for _ in $(seq 500); do kill -0 "$p" 2>/dev/null || break; sleep 0.01; done
    kill -0 "$p" 2>/dev/null && fail "$name: process $p still runs"
  done
  [[ -z $(left "$T/out") ]] || fail "$name: left behind: $(left "$T/out" | tr '\n' ' ')"
}

# (The tracker kinds build their file in memory before the first write: the same staging.)
for kind in sf2 sfz sample; do
  run "convert --to $kind" KILL "$BIN" convert --to "$kind" -q -j 1 -o "$T/out" "$T/in/big1.pat"
done
run "convert --to sample -j 4" KILL "$BIN" convert --to sample -q -j 4 -o "$T/out" "$T/in"
run "convert --to sfz -j 4" KILL "$BIN" convert --to sfz -q -j 4 -o "$T/out" "$T/in"
run "bank --to sf2" KILL "$BIN" bank "$T/bank.cfg" --to sf2 -q -o "$T/out/gm.sf2"
run "bank --to sfz" KILL "$BIN" bank "$T/bank.cfg" --to sfz -q -o "$T/out"
# From a SoundFont, the patches made in worker processes and handed to the main one to place.
SF2=/usr/share/sounds/sf2/FluidR3_GM.sf2
if [[ -r $SF2 ]]; then
  for jobs in 1 4; do
    run "bank --to pat -j $jobs" KILL "$BIN" bank "$SF2" --to pat -q -j "$jobs" -o "$T/out"
  done
else
  echo "killed_runs: bank --to pat skipped, no $SF2 (scripts/deps.sh test installs fluid-soundfont-gm)"
fi

# Without unnamed files: the staged file has its hidden name while it is written, an end
# signal removes it, and an output that is let finish is placed whole under its own name.
export TORVEK_TEST_NAMED_STAGING=1
rm -rf "$T/out"
mkdir "$T/out"
"$BIN" convert --to sf2 -q -j 1 -o "$T/out" "$T/in/big1.pat" &
pid=$!
for _ in $(seq 1000); do
  [[ -n $(find "$T/out" -name '.torvek-*' | head -1) ]] && break
  sleep 0.01
done
[[ -n $(find "$T/out" -name '.torvek-*' | head -1) ]] || fail "named staging: no hidden file"
kill -TERM "$pid"
{ wait "$pid"; } 2>/dev/null && fail "named staging: the program ended with 0"
[[ -z $(left "$T/out") ]] || fail "named staging, TERM: left behind: $(left "$T/out")"
"$MAKEPATCH" --wave 2000 "$T/small.pat" || fail "makepatch"
for kind in sf2 sfz; do
  rm -rf "$T/out"
  "$BIN" convert --to "$kind" -q -o "$T/out" "$T/small.pat" || fail "named staging, $kind"
  [[ -z $(find "$T/out" -name '.torvek-*') ]] || fail "named staging, $kind: a hidden file left"
  [[ -s $T/out/small.$kind ]] || fail "named staging, $kind: no small.$kind"
done
[[ -s $T/out/small/small-01.wav ]] || fail "named staging: no sample beside small.sfz"
echo "killed_runs: ok"
