#!/usr/bin/env bash
# `make uninstall` with the PREFIX and DESTDIR of a `make install` removes every file that
# install put there and nothing else: files of others in the same directories stay.
BIN=$1 SRC=$2 BUILD=$3 INSTALLED=${4:--}
source "$SRC/tests/e2e/lib/tmux.sh"
X="$E2E_TMP/stage"
mkdir -p "$X/opt/tv/bin" "$X/opt/tv/share/doc"
echo other >"$X/opt/tv/bin/other"
echo other >"$X/opt/tv/share/doc/other"
# -o: installs what the build holds, without rebuilding it.
make -s -C "$SRC" install BUILD="$BUILD" PREFIX=/opt/tv DESTDIR="$X" -o "$BUILD/torvek" \
  >"$E2E_TMP/install.log" 2>&1 || { cat "$E2E_TMP/install.log" >&2; fail "make install"; }
[[ -x $X/opt/tv/bin/torvek && -f $X/opt/tv/share/doc/torvek/copyright ]] ||
  fail "make install put: $(cd "$X" && find . -type f)"
# Installed stripped, as the package is: no debugging sections.
! readelf -S "$X/opt/tv/bin/torvek" | grep -q '\.debug_' || fail "make install put an unstripped binary"
make -s -C "$SRC" uninstall BUILD="$BUILD" PREFIX=/opt/tv DESTDIR="$X" \
  >"$E2E_TMP/uninstall.log" 2>&1 || { cat "$E2E_TMP/uninstall.log" >&2; fail "make uninstall"; }
left=$(cd "$X" && find . \( -type f -o -type l \) | sort)
[[ $left == $'./opt/tv/bin/other\n./opt/tv/share/doc/other' ]] || fail "left: $left"
[[ ! -e $X/opt/tv/share/doc/torvek ]] || fail "the documentation directory stayed"
grep -q "removed $X/opt/tv/bin/torvek" "$E2E_TMP/uninstall.log" || fail "not said: $(cat "$E2E_TMP/uninstall.log")"
# Nothing there: nothing to do, no failure.
make -s -C "$SRC" uninstall BUILD="$BUILD" PREFIX=/opt/tv DESTDIR="$X" >/dev/null 2>&1 ||
  fail "a second uninstall failed"
echo "uninstall: ok"
