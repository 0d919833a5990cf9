#!/usr/bin/env bash
# Every option that a program's --help defines is in its man page, and every
# option the man page defines is in --help; the same for the KARTSYNC_*
# variables and for kartsync's subcommands, each with its own options.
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
done

if [ "$failed" -ne 0 ]; then
  echo "FAILED: the man pages in $man_dir and the programs' --help differ"
  exit 1
fi
echo "the man pages and --help name the same options"
