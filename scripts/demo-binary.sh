#!/usr/bin/env bash
# demo-binary.sh BUILT COPY: makes COPY a fresh copy of the binary BUILT that keeps the settings
# record (the three save directories) of the COPY it replaces, so `make run` asks for them only
# once, however often the binary is rebuilt. BUILT itself is never written.
set -euo pipefail
built=$1 copy=$2
record_size=391

# Compared as bytes: the four bytes there may be anything, NUL included, which no shell string
# can hold.
has_record() {
  [[ $(stat -c %s "$1") -ge $record_size ]] &&
    cmp -s -n 4 <(tail -c $record_size "$1") <(printf SDIR)
}

tmp=$(mktemp "$(dirname "$copy")/.demo.XXXXXX")
trap 'rm -f "$tmp"' EXIT
if has_record "$built"; then
  head -c -$record_size "$built" >"$tmp"
else
  cat "$built" >"$tmp"
fi
if [[ -f $copy ]] && has_record "$copy"; then
  tail -c $record_size "$copy" >>"$tmp"
elif has_record "$built"; then
  tail -c $record_size "$built" >>"$tmp"
fi
chmod 755 "$tmp"
mv -f "$tmp" "$copy"
trap - EXIT
