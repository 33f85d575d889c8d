# Helpers for tests of staged outputs. Usage: source this file.

# The processes of a run: the one started and its workers.
run_procs() { echo "$1"; pgrep -P "$1" || true; }

# writing_below PID DIR: whether a process of the run has a file open below DIR, named or
# unnamed: an output is being written there. One look per process, so that a short write is
# seen on a loaded machine too.
writing_below() {
  local p
  for p in $(run_procs "$1"); do
    [[ -n $(find /proc/"$p"/fd -lname "$2/?*" -print -quit 2>/dev/null) ]] && return 0
  done
  return 1
}
