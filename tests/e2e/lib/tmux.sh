# Helpers for end-to-end tests: the real binary in a real terminal (an 80x25 tmux pane).
# Usage: source this file; BIN and SRC must be set.
set -euo pipefail
source "$SRC/scripts/settings_record.sh"

E2E_TMP=$(mktemp -d /tmp/torvek-e2e-XXXXXX)
E2E_SOCK="$E2E_TMP/tmux.sock"
printf 'set -g status off\nset -g escape-time 0\n' > "$E2E_TMP/tmux.conf"

tm() { tmux -S "$E2E_SOCK" -f "$E2E_TMP/tmux.conf" "$@"; }

e2e_cleanup() {
  local status=$?
  tm kill-server 2>/dev/null || true
  # The pane's processes may still be writing for a moment after the server has gone.
  for _ in 1 2 3 4 5 6 7 8 9 10; do
    chmod -R u+w "$E2E_TMP" 2>/dev/null || true
    rm -rf "$E2E_TMP" 2>/dev/null && break
    sleep 0.2
  done
  exit "$status"
}
trap e2e_cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  echo "---- screen ----" >&2
  screen >&2 || true
  exit 1
}

# Starts a plain shell in an 80x25 pane (or $2 columns by $3 rows), in directory $1 (default:
# the temporary directory). The shell's locale is UTF-8 unless E2E_LANG names another.
start_shell() {
  local dir=${1:-$E2E_TMP} cols=${2:-80} rows=${3:-25}
  tm new-session -d -x "$cols" -y "$rows" -s t -c "$dir" \
    "env -i HOME=$E2E_TMP TERM=xterm-256color PATH=$PATH PS1='$ ' LANG=${E2E_LANG:-C.UTF-8} ${E2E_ENV:-} bash --norc --noprofile"
  wait_for '\$' 5
}

send() { tm send-keys -t t "$@"; }
type_line() { tm send-keys -t t -l "$1"; tm send-keys -t t Enter; }
screen() { tm capture-pane -p -t t; }

# wait_for PATTERN [SECONDS]: waits until the pane shows a line matching the extended regex.
wait_for() {
  local pattern=$1 limit=${2:-10} i
  for ((i = 0; i < limit * 20; i++)); do
    if screen | grep -Eq -- "$pattern"; then return 0; fi
    sleep 0.05
  done
  fail "timed out waiting for /$pattern/"
}

# wait_until CONDITION [SECONDS]: waits until the bash condition holds.
wait_until() {
  local condition=$1 limit=${2:-10} i
  for ((i = 0; i < limit * 20; i++)); do
    if eval "$condition"; then return 0; fi
    sleep 0.05
  done
  fail "timed out waiting for: $condition"
}

expect_line() { screen | grep -Eq -- "$1" || fail "expected a line matching /$1/"; }
expect_no_line() { ! screen | grep -Eq -- "$1" || fail "unexpected line matching /$1/"; }
# Answers the save manager's three entries, each once its label shows: a text is typed, an empty
# one is ENTER alone.
answer_save_manager() {
  local label
  wait_for 'SAVE-MANAGER'
  for label in 'RAW 8-bit' 'Scream Tracker' 'WAVE 16-bit'; do
    wait_for "$label"
    if [[ -n $1 ]]; then type_line "$1"; else send Enter; fi
    shift
  done
}

# The terminal modes as the shell sees them after the program: echo and canonical mode back.
check_terminal_restored() {
  # A key that reached the shell as the program ended is dropped from its line first.
  send C-u C-l
  type_line 'stty -a | tr " ;" "\n\n" | grep -xE -- "-?(echo|icanon)" | sort | tr "\n" ","; echo :MO""DES'
  wait_for ':MODES$'
  expect_line '^echo,icanon,:MODES$'
}

# quit_ends_clean [SECONDS]: ESC on the selector; the program ends with code 0 and leaves the
# terminal's modes as it found them.
quit_ends_clean() {
  send Escape
  wait_for '^RC=[0-9]+$' "${1:-10}"
  expect_line '^RC=0$'
  check_terminal_restored
}

# A copy of the binary with a settings record of three empty directories, so it starts
# without the save manager.
binary_with_record() {
  binary_with_dirs "$1" "" "" ""
}

# binary_with_dirs OUT RAWDIR ST3DIR WAVDIR: a copy of the binary whose settings record names
# the three save directories (DOS paths of at most 128 characters).
binary_with_dirs() {
  local out=$1 raw=$2 st3=$3 wav=$4
  cp "$BIN" "$out"
  settings_record "$raw" "$st3" "$wav" >>"$out"
  chmod +x "$out"
}
