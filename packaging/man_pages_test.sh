#!/usr/bin/env bash
# Every option that a program's --help defines is in its man page, and every
# option the man page defines is in --help; the same for the KARTSYNC_*
# variables and for kartsync's subcommands, each with its own options. Each
# option and variable gives the same numbers in both (its default, its
# limits), and watch --json names the same events.
#
# Usage: man_pages_test.sh MAN_DIR KARTSYNC VELLASTRA VELLASTRA_SIM
set -euo pipefail
man_dir=$1 kartsync=$2 vellastra=$3 sim=$4
failed=0

# The options named on the lines that define options (indented, starting
# with a dash) and on the Usage line of a help text, one per line, sorted.
help_options() {
  grep -E '^(Usage:|[[:space:]]+-)' | option_words
}

option_words() {
  grep -oE '(^|[^[:alnum:]_-])--?[[:alpha:]][[:alnum:]-]*' | sed -E 's/^[^-]*//' | sort -u
}

variables() { grep -oE 'KARTSYNC_[A-Z_]+' | sort -u; }

# The option definitions of a man page's source, as scdoc lists them:
# "*--port* _N_" at the start of a line, its text indented below it. With a
# section name, only those in that "## name" section.
man_options() {
  local page=$1 section=${2:-}
  awk -v section="$section" '
    /^# / { in_commands = ($0 == "# COMMANDS"); current = "" }
    /^## / { current = in_commands ? substr($0, 4) : "" }
    /^\t/ && previous ~ /^\*-/ && current == section { print previous }
    { previous = $0 }
  ' "$page" | option_words
}

# Each definition of options or a variable in a help text, as "NAME<TAB>TEXT":
# a line indented by two spaces that starts with the names, then the text
# beside them and on the lines indented deeper below. NAME is the longest name
# ("--quiet" for "-q, --quiet").
help_blocks() {
  awk '
    function flush() { if (name != "") print name "\t" text; name = "" }
    /^  [-K]/ {
      flush()
      column = substr($0, 3); text = ""
      if (match(column, /  +/)) { text = substr(column, RSTART + RLENGTH); column = substr(column, 1, RSTART - 1) }
      name = longest(column)
      next
    }
    /^   +[^ ]/ && name != "" { text = text " " $0; next }
    { flush() }
    END { flush() }
    function longest(column,   words, n, i, best) {
      n = split(column, words, /[ ,|]+/); best = ""
      for (i = 1; i <= n; i++)
        if (words[i] ~ /^(--?[[:alpha:]]|KARTSYNC_)/ && length(words[i]) > length(best)) best = words[i]
      return best
    }
  '
}

# The same for a man page's source: a line "*--port* _N_" (or "*KARTSYNC_...*")
# and its text indented by a tab below it (a line of running text that starts
# with an option has none); with a section name, only those in that "## name"
# section of COMMANDS, else those outside COMMANDS.
man_blocks() {
  local page=$1 section=${2:-}
  awk -v section="$section" '
    function flush() { if (name != "" && text != "") print name "\t" text; name = "" }
    /^# / { flush(); in_commands = ($0 == "# COMMANDS"); current = "" }
    /^## / { flush(); current = in_commands ? substr($0, 4) : "" }
    /^\*(-|KARTSYNC_)/ && current == section {
      flush(); text = ""; name = ""
      n = split($0, words, /[* ,|_]*\*[ ,|]*/)
      for (i = 1; i <= n; i++)
        if (words[i] ~ /^(--?[[:alpha:]]|KARTSYNC_)/ && length(words[i]) > length(name)) name = words[i]
      next
    }
    /^\t/ && name != "" { text = text " " substr($0, 2); next }
    { flush() }
    END { flush() }
  ' "$page"
}

# "NAME=N,N": the numbers each definition gives, its defaults and limits.
numbers() {
  local name text
  while IFS=$'\t' read -r name text; do
    # A subcommand with no options of its own has no definitions at all.
    [ -n "$name" ] || continue
    echo "$name=$(grep -oE '[0-9]+([.][0-9]+)*' <<<"$text" | sort -u | paste -sd, -)"
  done
}

# The events that the text of --json names after "per event:".
events() {
  awk -F'\t' '$1 == "--json" { print $2 }' | sed -n 's/.*per event://p' |
    grep -oE '[[:alpha:]]+' | sort -u
}

same() {
  local what=$1 help_list=$2 man_list=$3
  local only_help only_man
  only_help=$(comm -23 <(echo "$help_list") <(echo "$man_list") | xargs)
  only_man=$(comm -13 <(echo "$help_list") <(echo "$man_list") | xargs)
  if [ -n "$only_help" ]; then
    echo "$what: in --help but not in the man page: $only_help"
    failed=1
  fi
  if [ -n "$only_man" ]; then
    echo "$what: in the man page but not in --help: $only_man"
    failed=1
  fi
}

check_program() {
  local name=$1 program=$2 page=$man_dir/$1.1.scd
  local help
  help=$("$program" --help)
  same "$name" "$(help_options <<<"$help")" "$(man_options "$page")"
  same "$name's environment" "$(variables <<<"$help")" "$(variables <"$page")"
  same "$name's numbers" "$(help_blocks <<<"$help" | numbers | sort -u)" \
    "$(man_blocks "$page" | numbers | sort -u)"
}

check_program vellastra "$vellastra"
check_program vellastra-sim "$sim"
check_program kartsync "$kartsync"

# kartsync's subcommands: the list in its help against the man page's
# sections, then each one's options. A subcommand's help also shows the
# options every subcommand takes, which the man page gives once.
page=$man_dir/kartsync.1.scd
help=$("$kartsync" --help)
subcommands=$(awk '/^Subcommands:/ { on = 1; next } on && /^$/ { exit } on { print $1 }' <<<"$help" | sort)
sections=$(awk '/^# / { on = ($0 == "# COMMANDS") } on && /^## / { print substr($0, 4) }' "$page" | sort)
same "kartsync's subcommands" "$subcommands" "$sections"
if [ -z "$subcommands" ]; then
  echo "kartsync --help lists no subcommands"
  failed=1
fi
common=$(man_options "$page")
for subcommand in $subcommands; do
  own=$(help_options < <("$kartsync" "$subcommand" --help) | comm -23 - <(echo "$common"))
  same "kartsync $subcommand" "$own" "$(man_options "$page" "$subcommand")"
  blocks=$("$kartsync" "$subcommand" --help | help_blocks | grep -vE "^($(paste -sd'|' <<<"$common"))"$'\t' || true)
  same "kartsync $subcommand's numbers" "$(numbers <<<"$blocks" | sort -u)" \
    "$(man_blocks "$page" "$subcommand" | numbers | sort -u)"
  same "kartsync $subcommand's events" "$(events <<<"$blocks")" \
    "$(man_blocks "$page" "$subcommand" | events)"
done
if [ -z "$("$kartsync" watch --help | help_blocks | events)" ]; then
  echo "kartsync watch --help names no events"
  failed=1
fi

if [ "$failed" -ne 0 ]; then
  echo "FAILED: the man pages in $man_dir and the programs' --help differ"
  exit 1
fi
echo "the man pages and --help name the same options"
