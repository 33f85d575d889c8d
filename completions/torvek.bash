# bash completion for torvek
_torvek() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local words=()
  local prev=${COMP_WORDS[COMP_CWORD - 1]}
  if ((COMP_CWORD == 1)); then
    words=(-D -d '-?' list check convert bank --help --version)
    mapfile -t -O ${#words[@]} words < <(compgen -d -- "$cur")
  else
    case ${COMP_WORDS[1]}:$prev in
      convert:--to) words=(raw st3 wav sample sfz sf2 pat) ;;
      bank:--to) words=(sf2 sfz pat) ;;
      convert:--names) words=(host dos) ;;
      convert:-o | convert:--output) mapfile -t words < <(compgen -d -- "$cur") ;;
      bank:-o | bank:--output) mapfile -t words < <(compgen -f -- "$cur") ;;
      convert:-j | convert:--jobs | bank:-j | bank:--jobs) words=() ;;
      convert:--velocity | bank:--velocity | convert:--root) words=() ;;
      list:* | check:* | convert:* | bank:*)
        case ${COMP_WORDS[1]} in
          list) words=(--json --csv -r --help) ;;
          check) words=(--json -r --help) ;;
          convert) words=(--to -o -r -j --names --force --dry-run -q --report --json --velocity --root --help) ;;
          bank) words=(-o --to -j --velocity --force -q --help) ;;
        esac
        [[ $cur == -* ]] || mapfile -t words < <(compgen -f -- "$cur")
        ;;
    esac
  fi
  COMPREPLY=()
  local w
  for w in "${words[@]}"; do
    [[ $w == "$cur"* ]] && COMPREPLY+=("$w")
  done
  return 0
}
complete -F _torvek torvek
