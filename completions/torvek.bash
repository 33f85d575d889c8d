# bash completion for torvek
_torvek() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local prev=${COMP_WORDS[COMP_CWORD - 1]}
  local words=() files=
  if ((COMP_CWORD == 1)); then
    words=(-D -d '-?' list check convert bank fix plot --help --version)
    files=-d
  else
    case ${COMP_WORDS[1]}:$prev in
      convert:--to) words=(raw st3 wav sample sfz sf2 xi iti pat) ;;
      bank:--to) words=(sf2 sfz xi iti pat) ;;
      convert:--names) words=(host dos) ;;
      convert:-o | convert:--output) files=-d ;;
      bank:-o | bank:--output) files=-f ;;
      fix:-o | fix:--output) files=-d ;;
      plot:-o | plot:--output) files=-f ;;
      bank:--layout) words=(timidity ultrasnd dmxgus) ;;
      bank:--gus-memory) words=(256 512 768 1024) ;;
      convert:-j | convert:--jobs | bank:-j | bank:--jobs) ;;
      convert:--velocity | bank:--velocity | convert:--root) ;;
      list:* | check:* | convert:* | bank:* | fix:* | plot:*)
        if [[ $cur == -* ]]; then
          case ${COMP_WORDS[1]} in
            list) words=(--json --csv -r --help) ;;
            check) words=(--json -r --help) ;;
            convert) words=(--to -o -r -j --names --force --dry-run -q --report --json --velocity --root --help) ;;
            bank) words=(-o --to -j --velocity --layout --gus-memory --force -q --report --json --help) ;;
            fix) words=(-o --in-place --dry-run --force -q --help) ;;
            plot) words=(-o --force --help) ;;
          esac
        else
          files=-f
        fi
        ;;
    esac
  fi
  COMPREPLY=()
  local w
  for w in "${words[@]}"; do
    [[ $w == "$cur"* ]] && COMPREPLY+=("$w")
  done
  if [[ -n $files ]]; then
    # File names as such: readline quotes them and marks directories with a slash.
    compopt -o filenames 2>/dev/null || true
    mapfile -t -O ${#COMPREPLY[@]} COMPREPLY < <(compgen "$files" -- "$cur")
  fi
  return 0
}
complete -F _torvek torvek
