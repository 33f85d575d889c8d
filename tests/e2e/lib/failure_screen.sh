# The disk-write failure screen as a person sees it in the pane. Usage: source this file after
# tmux.sh.

# regex_quote TEXT: TEXT as an extended regular expression that matches it literally.
regex_quote() { printf '%s' "$1" | sed 's/[][\\.^$*+?(){}|]/\\&/g'; }

# Screen row $1 without its trailing blanks.
row() { screen | sed -n "${1}p" | sed 's/ *$//'; }
# text_colours ROW TEXT: the foreground codes (SGR numbers) of the visible characters of TEXT
# on screen row ROW, distinct, in order. Blanks are skipped: the terminal may draw them in any
# foreground colour.
text_colours() {
  tm capture-pane -e -p -t t | sed -n "${1}p" | python3 -c '
import re, sys
line, text = sys.stdin.read().rstrip("\n"), sys.argv[1]
fg, cells = "39", []
for m in re.finditer(r"\x1b\[([0-9;]*)m|([^\x1b])", line):
    if m.group(2) is None:
        codes = [int(c) if c.isdigit() else 0 for c in (m.group(1) or "0").split(";")]
        while codes:
            code = codes.pop(0)
            if code in (38, 48):  # extended colour: its arguments are no codes of their own
                if code == 38:
                    fg = "38"
                del codes[:2 if codes[:1] == [5] else 4]
            elif code in (0, 39):
                fg = "39"
            elif 30 <= code <= 37 or 90 <= code <= 97:
                fg = str(code)
    else:
        cells.append((m.group(2), fg))
at = "".join(c for c, _ in cells).find(text)
if at < 0:
    sys.exit("no " + repr(text))
seen = []
for c, code in cells[at:at + len(text)]:
    if c != " " and code not in seen:
        seen.append(code)
print(" ".join(seen))
' "$2"
}

# check_failure_screen ROW OUTPUT DIR: the failure screen for the DOS path OUTPUT with its first
# line on screen row ROW; the output is gone from the host directory DIR before the key and
# after it, the program ends with exit code 1 (the pane runs "torvek; echo RC=$?") and the
# terminal is restored.
check_failure_screen() {
  local first=$1 output=$2 dir=$3
  wait_for "Disk Write Error when making $(regex_quote "$output")" 60
  [[ $(row "$first") == "Disk Write Error when making $output" ]] ||
    fail "row $first: $(row "$first")"
  [[ -z $(row $((first + 1))) ]] || fail "row $((first + 1)) not empty"
  [[ $(row $((first + 2))) == "I suggest you remove some useless stuff from you're HardDisk" ]] ||
    fail "row $((first + 2)): $(row $((first + 2)))"
  [[ $(row $((first + 3))) == 'too get some additional FREE-Space !!' ]] ||
    fail "row $((first + 3)): $(row $((first + 3)))"
  [[ -z $(row $((first + 4))) ]] || fail "row $((first + 4)) not empty"
  [[ $(row $((first + 5))) == 'Press any key to Exit to DOS' ]] ||
    fail "row $((first + 5)): $(row $((first + 5)))"
  # Light red for the message, the path in another colour, cyan (3) for the advice.
  [[ $(text_colours "$first" 'Disk Write Error when making ') == 91 ]] ||
    fail "message colours: $(text_colours "$first" 'Disk Write Error when making ')"
  local path_colour
  path_colour=$(text_colours "$first" "$output")
  [[ $path_colour =~ ^[0-9]+$ && $path_colour != 91 ]] || fail "path colours: $path_colour"
  [[ $(text_colours $((first + 2)) 'I suggest you remove') == 36 ]] || fail "advice not cyan"
  [[ $(text_colours $((first + 3)) 'too get some') == 36 ]] || fail "advice not cyan"
  # The output is erased before the screen asks for the key.
  [[ -z $(ls -A "$dir") ]] || fail "partial output left: $(ls -A "$dir")"
  send x
  wait_for '^RC=[0-9]+$' 20
  expect_line '^RC=1$'
  [[ -z $(ls -A "$dir") ]] || fail "output left after the end: $(ls -A "$dir")"
  check_terminal_restored
}

