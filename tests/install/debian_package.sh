#!/usr/bin/env bash
# The Debian package of `make deb`: lintian finds no error in it, apt-get installs it with its
# run-time dependencies, the installed program starts in a real terminal (outside the build
# tree) as root and stores its settings in root's own file, so `dpkg --verify` finds every file
# as shipped; its manual page is found, and apt-get remove leaves none of its files behind.
# Needs root and apt; skipped otherwise, and when torvek is installed on this machine already.
BIN=$1 SRC=$2 BUILD=$3 INSTALLED=${4:--}
if [[ $INSTALLED == - ]]; then
  echo "SKIP: built without TORVEK_INSTALLED (make configures it)"
  exit 0
fi
if [[ $(id -u) -ne 0 ]] || ! command -v apt-get >/dev/null || ! command -v cpack >/dev/null ||
  ! command -v dpkg-shlibdeps >/dev/null; then
  echo "SKIP: needs root, apt-get, cpack and dpkg-shlibdeps (dpkg-dev)"
  exit 0
fi
# One package test on this machine at a time (several worktrees may test at once).
exec 9>/tmp/torvek-package-test.lock
flock -w 900 9
if [[ $(dpkg-query -W -f '${Status}' torvek 2>/dev/null) == *installed* ]]; then
  echo "SKIP: torvek is installed on this machine; not touching it"
  exit 0
fi
source "$SRC/tests/e2e/lib/tmux.sh"
# The tmux server outlives the test's commands: it must not hold the lock.
tm() { tmux -S "$E2E_SOCK" -f "$E2E_TMP/tmux.conf" "$@" 9>&-; }
installed=0
trap 'st=$?; ((installed)) && dpkg -r torvek >/dev/null 2>&1; (exit $st); e2e_cleanup' EXIT

PKG="$E2E_TMP/pkg"
cpack -G DEB --config "$BUILD/CPackConfig.cmake" -B "$PKG" >"$E2E_TMP/cpack.log" 2>&1 ||
  { cat "$E2E_TMP/cpack.log" >&2; fail "cpack"; }
debs=("$PKG"/torvek_*.deb)
[[ -f ${debs[0]} ]] || fail "no package in $PKG"
deb=${debs[0]}
depends=$(dpkg-deb -f "$deb" Depends)
[[ $depends == *libsdl2* && $depends == *libcairo2* && $depends == *libc6* ]] ||
  fail "dependencies: $depends"
[[ $(dpkg-deb -f "$deb" Package) == torvek ]] || fail "package name"
command -v lintian >/dev/null || fail "no lintian (scripts/deps.sh test installs it)"
# Exit status 0: it ran and found no error (it fails on errors by default).
lintian "$deb" >"$E2E_TMP/lintian.log" 2>&1 && ! grep -q '^E: ' "$E2E_TMP/lintian.log" ||
  { cat "$E2E_TMP/lintian.log" >&2; fail "lintian"; }

cd "$E2E_TMP"
installed=1
apt-get install -y -o DPkg::Lock::Timeout=600 "$deb" >"$E2E_TMP/apt.log" 2>&1 ||
  { cat "$E2E_TMP/apt.log" >&2; fail "apt-get install"; }
mapfile -t paths < <(dpkg -L torvek)
((${#paths[@]} > 5)) || fail "dpkg -L lists ${#paths[@]} paths"
for f in /usr/bin/torvek /usr/share/man/man1/torvek.1.gz /usr/share/doc/torvek/README.md \
  /usr/share/doc/torvek/copyright /usr/share/doc/torvek/changelog.gz \
  /usr/share/bash-completion/completions/torvek; do
  printf '%s\n' "${paths[@]}" | grep -qx "$f" || fail "the package lacks $f"
  [[ -f $f ]] || fail "$f not installed"
done
[[ $(man -w torvek) == /usr/share/man/man1/torvek.1.gz ]] || fail "man -w: $(man -w torvek)"
[[ -z $(MANWIDTH=80 man --warnings torvek 2>&1 >/dev/null) ]] || fail "the manual page warns"
ldd /usr/bin/torvek | grep -q 'not found' && fail "unresolved libraries: $(ldd /usr/bin/torvek)"
ldd /usr/bin/torvek | grep -qF "$SRC" && fail "the program uses the build tree"

# Started from the PATH, in a directory outside the build tree.
E2E_ENV="SDL_AUDIODRIVER=dummy"
start_shell "$E2E_TMP"
type_line "torvek '-?'; echo RC=\$?"
wait_for '\(Press a Key\)'
send Space
wait_for '^RC=[0-9]+$'
expect_line '^Available Options:'
expect_line '^RC=0$'
send C-l
type_line "torvek; echo RC=\$?"
wait_for '\(Press a Key\)'
send Space
answer_save_manager '' '' ''
wait_for 'Current Dir: '
send Escape
wait_for '^RC=[0-9]+$'
expect_line '^RC=0$'
tm kill-server
# Run by root, who can write it, the installed program still keeps its record in root's file.
[[ $(stat -c %s "$E2E_TMP/.config/torvek/savedirs") == 391 ]] || fail "no record in root's file"
verify=$(dpkg --verify torvek 2>&1) || true
[[ -z $verify ]] || fail "dpkg --verify: $verify"
[[ $(date -r /usr/bin/torvek +%Y) != 1994 ]] || fail "the installed program was stamped"

apt-get remove -y -o DPkg::Lock::Timeout=600 torvek >>"$E2E_TMP/apt.log" 2>&1 ||
  { cat "$E2E_TMP/apt.log" >&2; fail "apt-get remove"; }
installed=0
[[ $(dpkg-query -W -f '${Status}' torvek 2>/dev/null) != *" installed" ]] || fail "still installed"
for p in "${paths[@]}"; do
  [[ -d $p && ! -L $p ]] && continue  # shared directories such as /usr/bin stay
  [[ -e $p || -L $p ]] && fail "apt-get remove left $p"
done
[[ ! -e /usr/share/doc/torvek ]] || fail "apt-get remove left /usr/share/doc/torvek"
[[ -z $(find /usr/bin -maxdepth 1 -name '.torvek.*') ]] || fail "a copy was left in /usr/bin"
echo "debian_package: ok"
