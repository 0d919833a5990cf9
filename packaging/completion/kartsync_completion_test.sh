#!/usr/bin/env bash
# Runs kartsync's bash completion as bash runs it (COMP_WORDS, COMP_CWORD and
# the completion function) on a table of command lines, with session names
# from a simulated logger, and against loggers that refuse or never answer.
#
# Usage: kartsync_completion_test.sh COMPLETION KARTSYNC VELLASTRA_SIM
set -euo pipefail
completion=$(realpath "$1") kartsync=$(realpath "$2") sim=$(realpath "$3")

scratch=$(mktemp -d)
sim_pid=
cleanup() {
  [ -z "$sim_pid" ] || kill "$sim_pid" 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

# shellcheck source=/dev/null
source "$completion"
complete -p kartsync >/dev/null

# The completions of a command line whose last word is being typed, one line,
# sorted; kartsync is the one under test. As bash does, "=" is a word of its
# own.
complete_line() {
  read -r -a COMP_WORDS <<<"${1//=/ = }"
  [[ $1 == *" " ]] && COMP_WORDS+=("")
  COMP_WORDS[0]=$kartsync
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _kartsync
  printf '%s\n' "${COMPREPLY[@]}" | sort | xargs
}

failed=0
expect() {
  local line=$1 wanted=$2 got
  got=$(complete_line "$line")
  if [ "$got" != "$wanted" ]; then
    echo "FAILED: '$line' completes to '$got', not '$wanted'"
    failed=1
  fi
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

start_sim --generate 3 --max-size 64K
while IFS='|' read -r line wanted; do
  expect "$line" "$wanted"
done <<'CASES'
kartsync |diagnose download list save-new serve watch
kartsync s|save-new serve
kartsync --ver|--verbose --version
kartsync -v |diagnose download list save-new serve watch
kartsync --device 127.0.0.1:2000 l|list
kartsync --attempts=3 l|list
kartsync --dev|--device
kartsync --device |
kartsync watch --|--attempts --device --help --interval --json --keepalive-port --quiet --timeout --to --verbose
kartsync serve --port |
kartsync list -|--attempts --device --help --json --keepalive-port --quiet --timeout --verbose -h -q -v
kartsync save-new --to |alpha beta
kartsync save-new --to=b|beta
kartsync diagnose --save b|beta
kartsync download |a_0001.xrz a_0002.xrz a_0003.xrz
kartsync -v download a_0001.xrz a_0002|a_0002.xrz
kartsync download --to alpha a_|a_0001.xrz a_0002.xrz a_0003.xrz
kartsync --timeout 5 download a_0003|a_0003.xrz
kartsync list |
kartsync upload |
CASES
stop_sim

# A logger that is away gives no names, and no wait beyond the short limit.
export KARTSYNC_COMPLETION_TIMEOUT_MS=200
start_sim --never-answer-hello
expect "kartsync download " ""
stop_sim
export KARTSYNC_DEVICE=127.0.0.1:1
expect "kartsync download " ""

[ "$failed" -eq 0 ] || exit 1
echo "kartsync's bash completion completes every case"
