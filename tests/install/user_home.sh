#!/usr/bin/env bash
# An ordinary user and a binary installed by `make install` (PREFIX, DESTDIR) in a directory the
# user cannot write: the save manager once, then the selector; the second start goes straight
# to the selector; -D stores again; the record is in the user's own file and the executable is
# unchanged byte for byte. A private, writable copy of the build's binary keeps its record in
# itself, as ever. Needs root (to install and to make the user); skipped otherwise.
BIN=$1 SRC=$2 BUILD=$3 INSTALLED=${4:--}
if [[ $(id -u) -ne 0 ]] || ! command -v useradd >/dev/null || ! command -v runuser >/dev/null; then
  echo "SKIP: needs root, useradd and runuser"
  exit 0
fi
if [[ $INSTALLED == - ]]; then
  echo "SKIP: built without TORVEK_INSTALLED (make configures it)"
  exit 0
fi
source "$SRC/tests/e2e/lib/tmux.sh"

U="tvk$$"
trap 'st=$?; userdel -f "$U" >/dev/null 2>&1; (exit $st); e2e_cleanup' EXIT
chmod 755 "$E2E_TMP"
UHOME="$E2E_TMP/home"
useradd -M -d "$UHOME" -s /bin/bash "$U" || fail "useradd"
mkdir -p "$UHOME"
chown "$U:" "$UHOME"

# `make install` with PREFIX and DESTDIR, installing what the build holds (-o: not rebuilt).
STAGE="$E2E_TMP/stage"
make -s -C "$SRC" install BUILD="$BUILD" PREFIX=/opt/torvek DESTDIR="$STAGE" -o "$BUILD/torvek" \
  >"$E2E_TMP/install.log" 2>&1 || { cat "$E2E_TMP/install.log" >&2; fail "make install"; }
EXE="$STAGE/opt/torvek/bin/torvek"
for f in "$EXE" "$STAGE/opt/torvek/share/man/man1/torvek.1.gz" \
  "$STAGE/opt/torvek/share/doc/torvek/README.md" \
  "$STAGE/opt/torvek/share/bash-completion/completions/torvek"; do
  [[ -f $f ]] || fail "make install did not install $f"
done
# make install strips it, as the package does.
strip -o "$E2E_TMP/installed.stripped" "$INSTALLED" || fail "strip"
cmp -s "$E2E_TMP/installed.stripped" "$EXE" || fail "the installed binary is not the one built for installing"
has_settings_record "$EXE" && fail "the installed binary carries a record"
chmod -R go+rX "$STAGE"
exe_sum=$(sha256sum <"$EXE")
runuser -u "$U" -- test -w "$(dirname "$EXE")" && fail "the user can write the install directory"

tm new-session -d -x 80 -y 25 -s t -c "$UHOME" \
  "runuser -u $U -- env -i HOME=$UHOME TERM=xterm-256color PATH=$PATH PS1='$ ' \
   SDL_AUDIODRIVER=dummy TORVEK_DRIVES='floppies=1;A=;C=/;D=$UHOME' bash --norc --noprofile"
wait_for '\$' 5
runuser -u "$U" -- mkdir "$UHOME/raw" "$UHOME/st3" "$UHOME/wav"
OWN="$UHOME/.config/torvek/savedirs"

# start PROGRAM [ARG]: runs it; waits past the card's message to the save manager or selector.
start() {
  send C-l
  type_line "$*; echo RC=\$?"
  wait_for '\(Press a Key\)'
  send Space
  wait_for 'SAVE-MANAGER|Current Dir: '
}
# answer RAW ST3 WAV: types the three directories into the save manager.
answer() {
  type_line "$1"
  wait_for 'Scream Tracker'
  type_line "$2"
  wait_for 'WAVE 16-bit'
  type_line "$3"
  wait_for 'Current Dir: '
}
quit() {
  expect_no_line 'Runtime error'
  send Escape
  wait_for '^RC=[0-9]+$'
  expect_line '^RC=0$'
}
record() { # record RAW ST3 WAV: the 391 bytes, as hex
  settings_record "$1" "$2" "$3" | od -An -tx1
}

start "$EXE"
expect_line 'SAVE-MANAGER'
answer 'D:\RAW' 'D:\ST3' 'D:\WAV'
quit
[[ $(sha256sum <"$EXE") == "$exe_sum" ]] || fail "the installed binary changed"
[[ -f $OWN ]] || fail "no $OWN"
[[ $(od -An -tx1 "$OWN") == "$(record 'D:\RAW' 'D:\ST3' 'D:\WAV')" ]] || fail "wrong record in $OWN"
[[ $(stat -c %U "$OWN") == "$U" ]] || fail "the user's file belongs to $(stat -c %U "$OWN")"
[[ -z $(find "$UHOME/.config" "$(dirname "$EXE")" -name '.*.??????') ]] || fail "a copy was left"

start "$EXE"
expect_no_line 'SAVE-MANAGER'
quit

start "$EXE" -D
expect_line 'SAVE-MANAGER'
answer 'D:\WAV' '' ''
quit
[[ $(od -An -tx1 "$OWN") == "$(record 'D:\WAV' '' '')" ]] || fail "-D did not store again"
[[ $(sha256sum <"$EXE") == "$exe_sum" ]] || fail "-D changed the installed binary"
start "$EXE"
expect_no_line 'SAVE-MANAGER'
quit

# A private copy of the build's binary that the user can write: the save manager for its own
# record, which goes into it.
runuser -u "$U" -- mkdir "$UHOME/bin"
install -m 755 "$BIN" "$E2E_TMP/built"
runuser -u "$U" -- cp "$E2E_TMP/built" "$UHOME/bin/torvek"
own_before=$(od -An -tx1 "$OWN")
start "$UHOME/bin/torvek"
expect_line 'SAVE-MANAGER'
answer 'D:\RAW' '' ''
quit
(($(stat -c %s "$UHOME/bin/torvek") == $(stat -c %s "$BIN") + 391)) || fail "the copy got no record"
[[ $(tail -c 391 "$UHOME/bin/torvek" | od -An -tx1) == "$(record 'D:\RAW' '' '')" ]] ||
  fail "wrong record in the copy"
[[ $(date -r "$UHOME/bin/torvek" '+%Y-%m-%d %H:%M:%S') == '1994-07-02 01:10:00' ]] ||
  fail "the copy's time stamp"
[[ $(od -An -tx1 "$OWN") == "$own_before" ]] || fail "the user's file changed"
start "$UHOME/bin/torvek"
expect_no_line 'SAVE-MANAGER'
quit
echo "user_home: ok"
