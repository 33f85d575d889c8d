# The settings record the program keeps at the end of its executable or in the user's settings
# file: magic "SDIR", three length bytes, three 128-byte directories padded with spaces (391
# bytes). Source this file; the tests and scripts build and look for records through it.

SETTINGS_RECORD_SIZE=391

# settings_record RAWDIR ST3DIR WAVDIR: the record's bytes on standard output (DOS paths of at
# most 128 characters).
settings_record() {
  printf 'SDIR'
  printf "\\x$(printf %02x ${#1})\\x$(printf %02x ${#2})\\x$(printf %02x ${#3})"
  printf '%-128s%-128s%-128s' "$1" "$2" "$3"
}

# has_settings_record FILE: whether FILE ends in a record, judged by the magic alone as the
# program does. Compared as bytes: the four bytes there may be anything, NUL included, which no
# shell string can hold.
has_settings_record() {
  [[ $(stat -c %s "$1") -ge $SETTINGS_RECORD_SIZE ]] &&
    cmp -s -n 4 <(tail -c $SETTINGS_RECORD_SIZE "$1") <(printf SDIR)
}
