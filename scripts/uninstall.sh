#!/usr/bin/env bash
# uninstall.sh BUILD PREFIX [DESTDIR]: removes the files that `make install` puts into
# DESTDIR/PREFIX from the build BUILD. It learns them by installing the same build into a
# scratch directory, so the list is always the install rules' own; the program's documentation
# directory goes too once empty, shared directories (bin, man1) stay.
set -euo pipefail
build=$1 prefix=$2 destdir=${3:-}
[[ $prefix == /* ]] || { echo "uninstall.sh: PREFIX must be absolute: $prefix" >&2; exit 2; }
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
DESTDIR=$stage cmake --install "$build" --prefix "$prefix" >/dev/null
cd "$stage"
while IFS= read -r -d '' f; do
  target=$destdir/${f#./}
  if [[ -e $target || -L $target ]]; then
    rm -f -- "$target"
    echo "removed $target"
  fi
done < <(find . \( -type f -o -type l \) -print0)
while IFS= read -r -d '' d; do
  rmdir -- "$destdir/${d#./}" 2>/dev/null || true
done < <(find . -type d -path '*/doc/torvek' -print0)
