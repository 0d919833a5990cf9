# bash completion for kartsync: its subcommands, their options, folders for
# --to and --save, and session names for download, asked of the logger with a
# short time limit so that a logger that is away costs a second at most.

# KARTSYNC_COMPLETION_TIMEOUT_MS sets the limit for each message (1000 ms);
# the whole lookup gets a second more.
_kartsync_sessions() {
  local kartsync=$1 limit=${KARTSYNC_COMPLETION_TIMEOUT_MS:-1000}
  [[ $limit =~ ^[0-9]+$ ]] || limit=1000
  KARTSYNC_ATTEMPTS=1 KARTSYNC_TIMEOUT_MS=$limit timeout $((limit / 1000 + 1)) \
    "$kartsync" -q list 2>/dev/null | awk 'NR > 1 && $1 != "" { print $1 }'
}

_kartsync() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
  local subcommands="serve diagnose list download save-new watch"
  local common="-q --quiet -v --verbose -h --help"
  local logger="--device --keepalive-port --attempts --timeout"
  local valued="--device|--keepalive-port|--attempts|--timeout|--port|--interval|--to|--save"
  COMPREPLY=()

  # "--to=DIR" reaches us as three words: --to, = and DIR.
  if [[ $cur == = ]]; then
    prev=${COMP_WORDS[COMP_CWORD - 1]}
    cur=
  elif [[ $prev == = ]]; then
    prev=${COMP_WORDS[COMP_CWORD - 2]}
  fi

  # The first word that is neither an option nor an option's value is the
  # subcommand.
  local subcommand="" i
  for ((i = 1; i < COMP_CWORD; i++)); do
    local word=${COMP_WORDS[i]}
    if [[ $word == @($valued) ]]; then
      ((i++))
      [[ ${COMP_WORDS[i]} == = ]] && ((i++))
    elif [[ $word != -* ]]; then
      subcommand=$word
      break
    fi
  done

  case $prev in
    --to | --save)
      compopt -o filenames 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -d -- "$cur")
      return
      ;;
    --device | --keepalive-port | --attempts | --timeout | --port | --interval)
      return
      ;;
  esac

  local options
  case $subcommand in
    "")
      if [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$common --version $logger" -- "$cur")
      else
        mapfile -t COMPREPLY < <(compgen -W "$subcommands" -- "$cur")
      fi
      return
      ;;
    serve) options="--port" ;;
    diagnose) options="--save --json" ;;
    list) options="--json" ;;
    download | save-new) options="--to --json" ;;
    watch) options="--to --interval --json" ;;
    *) return ;;
  esac

  if [[ $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$options $common $logger" -- "$cur")
  elif [[ $subcommand == download ]]; then
    local sessions
    sessions=$(_kartsync_sessions "${COMP_WORDS[0]}")
    mapfile -t COMPREPLY < <(compgen -W "$sessions" -- "$cur")
  fi
}

complete -F _kartsync kartsync
