#!/usr/bin/env bash
# Runs kartsync's completions for bash, zsh and fish as each shell runs them,
# on one table of command lines, with session names from a simulated logger,
# and against loggers that refuse or never answer. bash's runs in this shell
# (COMP_WORDS, COMP_CWORD and the completion function), fish's through
# `complete -C`, and zsh's in an interactive zsh on a terminal of its own
# (zsh_complete.zsh).
#
# Usage: kartsync_completion_test.sh COMPLETION_DIR KARTSYNC VELLASTRA_SIM
set -euo pipefail
completions=$(realpath "$1") kartsync=$(realpath "$2") sim=$(realpath "$3")

for shell in zsh fish; do
  if ! command -v "$shell" >/dev/null; then
    echo "FAILED: $shell is not installed (scripts/setup installs it)"
    exit 1
  fi
done
# fish and zsh run kartsync by name, as a user's shell does.
PATH=$(dirname "$kartsync"):$PATH

scratch=$(mktemp -d)
sim_pid=
cleanup() {
  [ -z "$sim_pid" ] || kill "$sim_pid" 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

# shellcheck source=/dev/null
source "$completions/kartsync.bash"
complete -p kartsync >/dev/null

# The completions of a command line whose last word is being typed, one line,
# sorted; kartsync is the one under test. As bash does (COMP_WORDBREAKS), "="
# and ":" are words of their own.
complete_bash() {
  local line=${1//=/ = }
  read -r -a COMP_WORDS <<<"${line//:/ : }"
  [[ $1 == *" " ]] && COMP_WORDS+=("")
  COMP_WORDS[0]=$kartsync
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _kartsync
  printf '%s\n' "${COMPREPLY[@]}" | sort | xargs
}

# fish shows folders with their "/" and a word after "=" with what precedes
# it; both are dropped so that one table serves all three shells.
complete_fish() {
  fish --no-config -c 'source $argv[1]; complete -C $argv[2]' "$completions/kartsync.fish" "$1" |
    cut -f1 | sed 's#/$##; s#^--[a-z-]*=##' | sort | xargs
}

failed=0
compare() {
  local shell=$1 line=$2 got=$3 wanted=$4
  if [ "$got" != "$wanted" ]; then
    echo "FAILED: $shell: '$line' completes to '$got', not '$wanted'"
    failed=1
  fi
}

# Checks every row of the table on standard input in all three shells: a
# command line, the words it completes to, and zsh's words where zsh's way
# differs.
check_table() {
  local -a lines=() wanted=() wanted_in_zsh=() zsh_got=()
  local line words zsh_words i
  while IFS='|' read -r line words zsh_words; do
    lines+=("$line")
    wanted+=("$words")
    wanted_in_zsh+=("${zsh_words:-$words}")
  done
  mapfile -t zsh_got < <(printf '%s\n' "${lines[@]}" |
    "$completions/zsh_complete.zsh" "$completions")
  for i in "${!lines[@]}"; do
    compare bash "${lines[i]}" "$(complete_bash "${lines[i]}")" "${wanted[i]}"
    compare fish "${lines[i]}" "$(complete_fish "${lines[i]}")" "${wanted[i]}"
    compare zsh "${lines[i]}" "${zsh_got[i]-}" "${wanted_in_zsh[i]}"
  done
}

start_sim() {
  "$sim" --tcp-port 0 --udp-port 0 -q "$@" >"$scratch/sim.out" 2>/dev/null &
  sim_pid=$!
  for _ in $(seq 100); do
    grep -q '^sim:' "$scratch/sim.out" 2>/dev/null && break
    sleep 0.05
  done
  export KARTSYNC_DEVICE="127.0.0.1:$(sed -nE 's/.*tcp [0-9.]+:([0-9]+).*/\1/p' "$scratch/sim.out")"
  export KARTSYNC_KEEPALIVE_PORT="$(sed -nE 's/.*udp [0-9.]+:([0-9]+).*/\1/p' "$scratch/sim.out")"
}

stop_sim() {
  kill "$sim_pid"
  wait "$sim_pid" 2>/dev/null || true
  sim_pid=
}

mkdir "$scratch/work" "$scratch/work/alpha" "$scratch/work/beta"
touch "$scratch/work/gamma.xrz"
cd "$scratch/work"

# The names must come however loaded the machine is; the loggers that are away
# below get the short limit. When nothing else is due, zsh offers the
# subcommand's options.
export KARTSYNC_COMPLETION_TIMEOUT_MS=20000
start_sim --generate 3 --max-size 64K
check_table <<'CASES'
kartsync |diagnose download join leave list save-new serve watch wifi
kartsync s|save-new serve
kartsync --ver|--verbose --version
kartsync -v |diagnose download join leave list save-new serve watch wifi
kartsync --device 127.0.0.1:2000 li|list
kartsync --attempts=3 li|list
kartsync --dev|--device
kartsync --device |
kartsync watch --|--attempts --device --help --interval --join --json --keepalive-port --no-sandbox --quiet --timeout --to --verbose
kartsync serve --port |
kartsync list -|--attempts --device --help --json --keepalive-port --no-sandbox --quiet --timeout --verbose -h -q -v
kartsync save-new --to |alpha beta
kartsync save-new --to=b|beta
kartsync diagnose --save b|beta
kartsync download |a_0001.xrz a_0002.xrz a_0003.xrz
kartsync -v download a_0001.xrz a_0002|a_0002.xrz
kartsync download --to alpha a_|a_0001.xrz a_0002.xrz a_0003.xrz
kartsync --timeout 5 download a_0003|a_0003.xrz
kartsync download -v --attempts 2 a_0003|a_0003.xrz
kartsync list ||--attempts --device --help --json --keepalive-port --no-sandbox --quiet --timeout --verbose -h -q -v
kartsync upload |
CASES

# The logger's address and keepalive port typed on the line are where the
# names come from, in either form and on either side of the subcommand; the
# variables point at a port where nothing listens. A keepalive port that
# kartsync refuses shows that it was passed on.
device=$KARTSYNC_DEVICE keepalive=$KARTSYNC_KEEPALIVE_PORT
export KARTSYNC_DEVICE=127.0.0.1:1 KARTSYNC_KEEPALIVE_PORT=1
check_table <<CASES
kartsync download |
kartsync --device $device download |a_0001.xrz a_0002.xrz a_0003.xrz
kartsync --device=$device --keepalive-port $keepalive download a_|a_0001.xrz a_0002.xrz a_0003.xrz
kartsync -q download --device $device --keepalive-port=$keepalive a_0002|a_0002.xrz
kartsync --device $device download --to alpha a_0003|a_0003.xrz
kartsync --device $device --keepalive-port x download |
kartsync --device $device list -|--attempts --device --help --json --keepalive-port --no-sandbox --quiet --timeout --verbose -h -q -v
CASES
export KARTSYNC_DEVICE=$device KARTSYNC_KEEPALIVE_PORT=$keepalive
stop_sim

# A logger that is away gives no names, and no wait beyond the short limit.
export KARTSYNC_COMPLETION_TIMEOUT_MS=200
start_sim --never-answer-hello
check_table <<<'kartsync download |'
stop_sim
export KARTSYNC_DEVICE=127.0.0.1:1
check_table <<<'kartsync download |'

[ "$failed" -eq 0 ] || exit 1
echo "kartsync's completions for bash, zsh and fish complete every case"
