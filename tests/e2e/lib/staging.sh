# Helpers for tests of staged outputs. Usage: source this file.

# The processes of a run: the one started and its workers.
run_procs() { echo "$1"; pgrep -P "$1" || true; }

# writing_below PID DIR: whether a process of the run has a file open below DIR, named or
# unnamed: an output is being written there.
writing_below() {
  local p fd
  for p in $(run_procs "$1"); do
    for fd in /proc/"$p"/fd/*; do
      [[ $(readlink "$fd" 2>/dev/null) == "$2"/?* ]] && return 0
    done
  done
  return 1
}
