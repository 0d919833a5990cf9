#!/usr/bin/env bash
# scripts/setup's wait for apt, against lock files of the test's own: held
# with flock(2) and with fcntl(2), apt's and dpkg's own kind, by another
# program that lets go when the test says so.
#
# Usage: apt_lock_test.sh
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d)
holder=
trap '[ -z "$holder" ] || kill "$holder" 2>/dev/null; rm -rf "$scratch"' EXIT
failed=0
fail() {
  echo "FAILED: $*"
  failed=1
}

say() { echo "setup: $*"; }
# shellcheck source-path=SCRIPTDIR disable=SC2034
source "$here/apt_lock.bash"
apt_locks=("$scratch/lists-lock" "$scratch/lock-frontend" "$scratch/not-there")
touch "$scratch/lists-lock" "$scratch/lock-frontend"

# Waits up to ten seconds for the command "$@" to succeed.
eventually() {
  for _ in $(seq 100); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

# Starts a program that takes the lock $2 with flock(2) or fcntl(2), as $1
# says, and holds it until the test closes its standard input (release_lock).
hold_lock() {
  local kind=$1 lock=$2
  rm -f "$scratch/hold"
  mkfifo "$scratch/hold"
  python3 -c 'import fcntl, sys
held = open(sys.argv[2], "w")
if sys.argv[1] == "flock":
    fcntl.flock(held, fcntl.LOCK_EX)
else:
    fcntl.lockf(held, fcntl.LOCK_EX)
sys.stdin.read()' "$kind" "$lock" <"$scratch/hold" &
  holder=$!
  exec {release}>"$scratch/hold"
  eventually lock_is_seen || fail "$kind: the lock on $lock is not seen"
  holder_name=$(cat "/proc/$holder/comm")
}

# What the test saw when a case failed.
show_state() {
  echo "holder $holder: $(kill -0 "$holder" 2>/dev/null && echo running || echo gone);" \
    "waiter $waiter: $(kill -0 "$waiter" 2>/dev/null && echo running || echo gone)"
  echo "apt_lock_holders: $(apt_lock_holders)"
  cat /proc/locks
}

lock_is_seen() { [ -n "$(apt_lock_holders)" ]; }

release_lock() {
  exec {release}>&-
  wait "$holder" || true
  holder=
}

# Nothing holds the locks: no word, no wait.
output=$(wait_for_apt) || fail "wait_for_apt failed with the locks free: $output"
[ -z "$output" ] || fail "wait_for_apt with the locks free says: $output"

# kind   lock            limit   outcome
cases=(
  "flock lists-lock    600 waits"
  "fcntl lock-frontend 600 waits"
  "flock lock-frontend 0   gives-up"
)
for case in "${cases[@]}"; do
  read -r kind lock limit outcome <<<"$case"
  hold_lock "$kind" "$scratch/$lock"
  apt_lock_timeout=$limit
  (
    exec {release}>&-
    wait_for_apt
  ) >"$scratch/out" 2>&1 &
  waiter=$!
  named="$holder_name, pid $holder"
  waiting="setup: waiting for another program to finish with apt ($named);"
  eventually grep -qF "$waiting" "$scratch/out" ||
    { fail "$case: no word that it waits: $(cat "$scratch/out")"; show_state; }
  status=0
  if [ "$outcome" = waits ]; then
    kill -0 "$waiter" 2>/dev/null || { fail "$case: it went on while the lock was held"; show_state; }
    release_lock
    wait "$waiter" || status=$?
    [ "$status" -eq 0 ] || fail "$case: it failed after the lock was let go: $(cat "$scratch/out")"
  else
    wait "$waiter" || status=$?
    release_lock
    [ "$status" -ne 0 ] || fail "$case: it went on while the lock was held"
    grep -qF "apt is still in use ($named) after $limit s;" "$scratch/out" ||
      fail "$case: no word that it gives up: $(cat "$scratch/out")"
  fi
  [ "$failed" -ne 0 ] || echo "ok: $kind lock on $lock, limit $limit s: $outcome"
done

[ "$failed" -eq 0 ] || exit 1
