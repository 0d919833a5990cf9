# bash completion for kartsync: its subcommands, their options, folders for
# --to and --save, and session names for download, asked of the logger with a
# short time limit so that a logger that is away costs a second at most.

# KARTSYNC_COMPLETION_TIMEOUT_MS sets the limit for each message (1000 ms);
# the whole lookup gets a second more. The arguments after the program are the
# logger's address and keepalive port as typed on the line (--device ADDR,
# --keepalive-port N), so that the names come from the logger the command
# will talk to.
_kartsync_sessions() {
  local kartsync=$1 limit=${KARTSYNC_COMPLETION_TIMEOUT_MS:-1000}
  shift
  [[ $limit =~ ^[0-9]+$ ]] || limit=1000
  KARTSYNC_ATTEMPTS=1 KARTSYNC_TIMEOUT_MS=$limit timeout $((limit / 1000 + 1)) \
    "$kartsync" -q "$@" list 2>/dev/null | awk 'NR > 1 && $1 != "" { print $1 }'
}

_kartsync() {
  local subcommands="serve diagnose list download save-new watch wifi join leave"
  local common="-q --quiet -v --verbose --no-sandbox -h --help"
  local logger="--device --keepalive-port --attempts --timeout"
  local valued="--device|--keepalive-port|--attempts|--timeout|--port|--interval|--to|--save"
  COMPREPLY=()

  # bash breaks words at ":" too (COMP_WORDBREAKS), so 127.0.0.1:2000 comes
  # as three words; they are joined again, and cword follows. "=" stays a
  # word of its own: "--to=DIR" is --to, = and DIR.
  local -a words=()
  local cword=0 i
  for ((i = 0; i < ${#COMP_WORDS[@]}; i++)); do
    if ((i > 0)) && [[ ${COMP_WORDS[i]} == : || ${COMP_WORDS[i - 1]} == : ]]; then
      words[-1]+=${COMP_WORDS[i]}
    else
      words+=("${COMP_WORDS[i]}")
    fi
    ((i == COMP_CWORD)) && cword=$((${#words[@]} - 1))
  done
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${words[cword - 1]}
  if [[ $cur == = ]]; then
    cur=
  elif [[ $prev == = ]]; then
    prev=${words[cword - 2]}
  fi

  # The first word that is neither an option nor an option's value is the
  # subcommand; the logger's address and keepalive port may stand anywhere
  # before "--".
  local subcommand="" option
  local -a link=()
  for ((i = 1; i < cword; i++)); do
    local word=${words[i]}
    [[ $word == -- ]] && break
    if [[ $word == @($valued) ]]; then
      option=$word
      ((i++))
      [[ ${words[i]} == = ]] && ((i++))
      if ((i < cword)) && [[ $option == @(--device|--keepalive-port) ]]; then
        link+=("$option" "${words[i]}")
      fi
    elif [[ $word != -* && -z $subcommand ]]; then
      subcommand=$word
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
    download) options="--to --json" ;;
    save-new) options="--to --join --json" ;;
    watch) options="--to --interval --join --json" ;;
    wifi) options="--json" ;;
    join | leave) options="" ;;
    *) return ;;
  esac

  if [[ $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$options $common $logger" -- "$cur")
  elif [[ $subcommand == download ]]; then
    local sessions
    sessions=$(_kartsync_sessions "${COMP_WORDS[0]}" "${link[@]}")
    mapfile -t COMPREPLY < <(compgen -W "$sessions" -- "$cur")
  fi
}

complete -F _kartsync kartsync
