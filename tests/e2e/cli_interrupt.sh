#!/usr/bin/env bash
# An interrupted `torvek convert` leaves no half-written output: SIGINT, SIGTERM or SIGHUP while
# an output is being written (strace holds each write back, so the signal always lands inside
# one; the output has no name until it is whole) removes that output, and nothing of ours is left beside the whole ones; the same when the
# output directory is renamed meanwhile, wherever it went. Under a file-size limit the outputs
# that do not fit are reported and removed, and the others written.
BIN=$1 SRC=$2
source "$SRC/tests/e2e/lib/staging.sh"
MAKEPATCH=$(dirname "$BIN")/makepatch
if ! command -v strace >/dev/null; then
  echo "cli_interrupt: skipped, no strace (scripts/deps.sh test installs it)"
  exit 0
fi
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
fail() { echo "cli_interrupt: $*" >&2; exit 1; }
mkdir "$T/in"
for i in 1 2; do "$MAKEPATCH" --wave 200000 "$T/in/big$i.pat" || fail "makepatch"; done

for sig in INT TERM HUP; do
  rm -rf "$T/out"
  # Each output is one write: held back long enough that the signal lands inside it on a
  # loaded machine too.
  strace -f -qq -o /dev/null -e trace=pwrite64,write -e inject=pwrite64:delay_enter=2000000 \
    "$BIN" convert --to wav -q -j 1 -o "$T/out" "$T/in" &
  spid=$!
  # Under a loaded machine strace and the program take a while to start.
  for _ in $(seq 500); do writing_below "$spid" "$T/out" && break; sleep 0.02; done
  writing_below "$spid" "$T/out" || fail "$sig: the first output was never begun"
  # Unnamed while it is written.
  [[ ! -e $T/out/big1-01.wav ]] || fail "$sig: the output has its name before it is whole"
  kill -s "$sig" "$(pgrep -P "$spid")"
  wait "$spid" && fail "$sig: the program ended with 0"
  [[ -z $(ls -A "$T/out") ]] || fail "$sig: left behind: $(ls -A "$T/out")"
done
# The output directory renamed while an output is written: the output fails by name, and
# nothing of ours is left where the directory went, whether the run ends by itself or by a
# signal.
for sig in none INT; do
  rm -rf "$T/out" "$T/moved"
  strace -f -qq -o /dev/null -e trace=pwrite64,write -e inject=pwrite64:delay_enter=1000000 \
    "$BIN" convert --to wav -j 1 -o "$T/out" "$T/in" 2>"$T/rename.err" &
  spid=$!
  for _ in $(seq 500); do writing_below "$spid" "$T/out" && break; sleep 0.02; done
  writing_below "$spid" "$T/out" || fail "rename, $sig: the first output was never begun"
  mv "$T/out" "$T/moved"
  [[ $sig == none ]] || kill -s "$sig" "$(pgrep -P "$spid")"
  rc=0
  wait "$spid" || rc=$?
  ((rc != 0)) || fail "rename, $sig: the program ended with 0"
  [[ -z $(ls -A "$T/moved") ]] || fail "rename, $sig: left behind: $(ls -A "$T/moved")"
  [[ ! -e $T/out ]] || fail "rename, $sig: wrote a new $T/out"
  [[ $sig != none ]] || grep -q 'out/big1-01.wav: its directory was renamed or removed during the run' \
    "$T/rename.err" || fail "rename: $(cat "$T/rename.err")"
done
# A file-size limit: the write fails and is reported, the output removed, the others done.
rm -rf "$T/out"
"$MAKEPATCH" --wave 2000 "$T/in/small.pat" || fail "makepatch"
rc=0
(ulimit -f 100 && "$BIN" convert --to wav -j 1 -o "$T/out" "$T/in") 2>"$T/limit.err" || rc=$?
((rc == 1)) || fail "under ulimit -f: exit $rc: $(cat "$T/limit.err")"
grep -q 'big1.pat: waveform 1: disk full; nothing written' "$T/limit.err" ||
  fail "under ulimit -f: $(cat "$T/limit.err")"
[[ $(ls -A "$T/out") == small-01.wav ]] || fail "under ulimit -f: left $(ls -A "$T/out")"
echo "cli_interrupt: ok"
