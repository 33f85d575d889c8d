#!/usr/bin/env bash
# The manual page renders without a warning, and it and the README name every environment
# variable the program reads, every option of its help screen and every run-time error number;
# the bash completion offers the options.
set -euo pipefail
BIN=$1 SRC=$2 BUILD=$3
MAN="$SRC/doc/torvek.1"
fail() { echo "FAIL: $*" >&2; exit 1; }

if ! command -v man >/dev/null || ! command -v groff >/dev/null; then
  echo "SKIP: man or groff missing (scripts/deps.sh test installs them)"
  exit 0
fi

warnings=$(MANWIDTH=80 man --warnings -l "$MAN" 2>&1 >/dev/null)
[[ -z $warnings ]] || fail "man warns: $warnings"
warnings=$(groff -ww -man -Tutf8 -z "$MAN" 2>&1)
[[ -z $warnings ]] || fail "groff warns: $warnings"
# The compressed copy that is installed renders the same.
[[ -f $BUILD/torvek.1.gz ]] || fail "no $BUILD/torvek.1.gz"
cmp <(MANWIDTH=80 man -l "$MAN" 2>/dev/null) <(MANWIDTH=80 man -l "$BUILD/torvek.1.gz" 2>/dev/null) ||
  fail "the installed manual page differs from doc/torvek.1"
page=$(MANWIDTH=200 man -l "$MAN" 2>/dev/null)
[[ $(wc -l <<<"$page") -gt 100 ]] || fail "manual page too short"

# The text of one section of the rendered page (its heading starts a line, the next heading ends it).
section() { awk -v h="$1" '/^[A-Z]/ { on = ($0 == h) ; next } on' <<<"$page"; }
env_section=$(section ENVIRONMENT)
diag_section=$(section DIAGNOSTICS)
readme=$(cat "$SRC/README.md")

# Every variable the program reads.
mapfile -t vars < <(grep -rhoE '(GetEnv|getenv|env\.find)\("[A-Z_]+"\)' "$SRC/src" |
  sed -E 's/.*\("([A-Z_]+)"\)/\1/' | sort -u)
((${#vars[@]} >= 5)) || fail "found only ${#vars[@]} variables in the source: ${vars[*]}"
for v in "${vars[@]}"; do
  grep -qE "^ {7}([A-Z_]+, )*$v( |,|$)" <<<"$env_section" || fail "ENVIRONMENT lacks $v"
  grep -q "$v" <<<"$readme" || fail "README lacks $v"
done

# Every DOS error number the platform can report.
mapfile -t codes < <(sed -n '/DOS error numbers/,/^};/p' "$SRC/src/platform/dos/dos.h" |
  grep -oE '= [0-9]+' | grep -oE '[0-9]+' | grep -vx 0)
((${#codes[@]} >= 10)) || fail "found only ${#codes[@]} error numbers in dos.h"
for c in "${codes[@]}"; do
  grep -qE "^ {7}$c +[A-Z]" <<<"$diag_section" || fail "DIAGNOSTICS lacks error $c"
  grep -qE "^\| $c \|" <<<"$readme" || fail "README's run-time error table lacks $c"
done

# Every option of the help screen.
mapfile -t opts < <(grep -oE '"-. : ' "$SRC/src/shell/shell.cpp" | cut -c2-3)
((${#opts[@]} >= 2)) || fail "no options found in the help screen"
for o in "${opts[@]}"; do
  grep -qF -- "$o" <<<"$(section OPTIONS)" || fail "OPTIONS lacks $o"
done

# The completion offers the options after the program's name, in a directory where "?" could
# match a file name.
cd "$(mktemp -d)"
touch -- -x a
got=$(bash -c 'source "$1"; COMP_WORDS=(torvek ""); COMP_CWORD=1; _torvek; printf "%s " "${COMPREPLY[@]}"
  COMP_WORDS=(torvek -d); _torvek; printf "| %s " "${COMPREPLY[@]}"
  COMP_WORDS=(torvek x); _torvek; printf "| %s" "${COMPREPLY[@]}"' _ "$SRC/completions/torvek.bash")
[[ $got == "-D -d -? list check convert bank fix plot --help --version | -d | " ]] ||
  fail "completion offered: $got"
# The commands' own words: the kinds after --to, the options after a dash.
got=$(bash -c 'source "$1"; COMP_WORDS=(torvek convert --to ""); COMP_CWORD=3; _torvek
  printf "%s " "${COMPREPLY[@]}"; COMP_WORDS=(torvek list --j); COMP_CWORD=2; _torvek
  printf "| %s" "${COMPREPLY[@]}"' _ "$SRC/completions/torvek.bash")
[[ $got == "raw st3 wav sample sfz sf2 xi iti pat | --json" ]] || fail "completion of the commands offered: $got"
rm -f -- -x a
echo "manpage: ok"
