#!/usr/bin/env bash
# demo-binary.sh BUILT COPY: makes COPY a fresh copy of the binary BUILT that keeps the settings
# record (the three save directories) of the COPY it replaces, so `make run` asks for them only
# once, however often the binary is rebuilt. BUILT itself is never written.
set -euo pipefail
built=$1 copy=$2
source "$(dirname "$0")/settings_record.sh"
record_size=$SETTINGS_RECORD_SIZE

tmp=$(mktemp "$(dirname "$copy")/.demo.XXXXXX")
trap 'rm -f "$tmp"' EXIT
if has_settings_record "$built"; then
  head -c -$record_size "$built" >"$tmp"
else
  cat "$built" >"$tmp"
fi
if [[ -f $copy ]] && has_settings_record "$copy"; then
  tail -c $record_size "$copy" >>"$tmp"
elif has_settings_record "$built"; then
  tail -c $record_size "$built" >>"$tmp"
fi
chmod 755 "$tmp"
mv -f "$tmp" "$copy"
trap - EXIT
