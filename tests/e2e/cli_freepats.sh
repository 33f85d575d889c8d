#!/usr/bin/env bash
# The command line over the free patch collection, without a terminal: `list --json` is valid
# JSON (python's json.tool and jq) with 128 patches and 448 waveforms whose fields agree with an
# independent reading (listcheck.py); the text and CSV forms have a line per waveform; `check`
# finds no error in the collection; `convert` with one process and with several writes the same
# bytes, and a dry run names exactly the files a conversion writes.
BIN=$1 SRC=$2
FREEPATS=/usr/share/midi/freepats
if [[ ! -d $FREEPATS/Tone_000 || ! -d $FREEPATS/Drum_000 ]]; then
  echo "cli_freepats: skipped, no $FREEPATS (scripts/deps.sh test installs it)"
  exit 0
fi
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
fail() { echo "cli_freepats: $*" >&2; exit 1; }

"$BIN" list --json -r "$FREEPATS" >"$T/list.json" </dev/null || fail "list --json failed"
python3 -m json.tool "$T/list.json" >/dev/null || fail "list --json is not JSON"
if command -v jq >/dev/null; then
  [[ $(jq '.patches | length' "$T/list.json") == 128 ]] || fail "jq: not 128 patches"
  [[ $(jq '[.patches[].waveforms[]] | length' "$T/list.json") == 448 ]] || fail "jq: not 448 waveforms"
else
  echo "cli_freepats: jq missing, json.tool only"
fi
python3 "$SRC/tests/e2e/lib/listcheck.py" "$T/list.json" "$FREEPATS" 128 448 ||
  fail "the listing disagrees with the files"

[[ $("$BIN" list -r "$FREEPATS" | wc -l) == 448 ]] || fail "text: not a line per waveform"
"$BIN" list --csv -r "$FREEPATS" >"$T/list.csv"
python3 - "$T/list.csv" <<'PY' || fail "CSV: not a header row and 448 rows of 19 fields"
import csv, sys
rows = list(csv.reader(open(sys.argv[1])))
sys.exit(0 if rows[0][0] == "path" and len(rows) == 449 and all(len(r) == 19 for r in rows) else 1)
PY

"$BIN" check -r "$FREEPATS" >"$T/check.out" 2>"$T/check.err" || fail "check found errors: $(grep error "$T/check.out" | head -3)"
grep -q ': error: ' "$T/check.out" && fail "check printed an error"
grep -q '128 patches checked: 0 errors' "$T/check.err" || fail "check's summary: $(cat "$T/check.err")"

for kind in raw st3 wav; do
  "$BIN" convert --to "$kind" -r -j 1 -q -o "$T/one/$kind" "$FREEPATS" || fail "$kind -j 1 failed"
  "$BIN" convert --to "$kind" -r -j 8 -o "$T/eight/$kind" "$FREEPATS" 2>"$T/eight.err" ||
    fail "$kind -j 8 failed"
  grep -Eq '^torvek: wrote 448 waveforms of 128 patches, [0-9.]+ MB, in [0-9.]+ s, 0 failures$' \
    "$T/eight.err" || fail "the summary line: $(cat "$T/eight.err")"
  diff -r "$T/one/$kind" "$T/eight/$kind" >/dev/null || fail "$kind: -j 8 wrote other bytes than -j 1"
  [[ $(find "$T/one/$kind" -type f | wc -l) == 448 ]] || fail "$kind: not 448 files"
  [[ -z $(find "$T/one/$kind" -name '.*') ]] || fail "$kind: something hidden left behind"
done
"$BIN" convert --to wav -r --dry-run -o "$T/one/wav" "$FREEPATS" >/dev/null 2>&1 &&
  fail "a dry run over existing files succeeded"
"$BIN" convert --to wav -r --dry-run -o "$T/dry" "$FREEPATS" >"$T/dry.out" || fail "dry run failed"
[[ ! -e $T/dry ]] || fail "the dry run wrote"
diff <(sort "$T/dry.out") <(cd "$T/one/wav" && find . -type f | sed "s|^\.|$T/dry|" | sort) >/dev/null ||
  fail "the dry run names other files"
echo "cli_freepats: ok"
