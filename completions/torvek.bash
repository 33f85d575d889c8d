# bash completion for torvek
_torvek() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local words=()
  # ==== COMMANDS: the subcommands and their options go here ====
  if ((COMP_CWORD == 1)); then
    words=(-D -d '-?')
  fi
  COMPREPLY=()
  local w
  for w in "${words[@]}"; do
    [[ $w == "$cur"* ]] && COMPREPLY+=("$w")
  done
  return 0
}
complete -F _torvek torvek
