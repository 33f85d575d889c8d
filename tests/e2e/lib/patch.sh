# Writes patch files byte by byte for end-to-end tests. Usage: source this file.

# field TEXT WIDTH: TEXT (printf escapes) padded with NUL bytes to WIDTH bytes.
field() {
  local len
  len=$(printf '%b' "$1" | wc -c)
  printf '%b' "$1"
  head -c $(($2 - len)) /dev/zero
}
le16() { printf "\\x$(printf %02x $(($1 & 255)))\\x$(printf %02x $(($1 >> 8 & 255)))"; }
le32() { le16 $(($1 & 65535)); le16 $(($1 >> 16)); }

# write_patch FILE [DESCRIPTION] [INSTRUMENT] [WAVE] [COUNT] [SIZE FIELD] [DATA BYTES]: a patch
# with one waveform header of 8-bit signed data at 22,050 samples per second, COUNT waveforms in
# its header (default 1) and SIZE FIELD as the wave size (default DATA BYTES, default 400).
write_patch() {
  local file=$1 desc=${2:-} inst=${3:-} wave=${4:-} count=${5:-1} data=${7:-400}
  local size=${6:-$data}
  {
    printf 'GF1PATCH110\0'
    head -c 10 /dev/zero
    field "$desc" 60
    printf '\x01'; head -c 2 /dev/zero; le16 "$count"; head -c 42 /dev/zero
    head -c 2 /dev/zero
    field "$inst" 16
    head -c 92 /dev/zero
    field "$wave" 7
    printf '\0'; le32 "$size"; le32 0; le32 0; le16 22050; head -c 33 /dev/zero
    printf '\0'; head -c 40 /dev/zero
    head -c "$data" /dev/zero | tr '\0' '\100'
  } >"$file"
}
