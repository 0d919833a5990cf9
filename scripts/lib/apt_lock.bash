# Waiting for apt. On a desktop that has just started, the system's own
# updates hold apt's locks for minutes, and apt-get fails at once (status
# 100) while they do; scripts/setup waits for them instead, and says so.
# Sourced by a script that defines say() for its messages.

# The locks that apt and dpkg take: the package lists', the downloads',
# dpkg's front end's and dpkg's own. Tests point it at files of their own.
apt_locks=(/var/lib/apt/lists/lock /var/cache/apt/archives/lock /var/lib/dpkg/lock-frontend
  /var/lib/dpkg/lock)
# The longest wait, in seconds; apt-get gets the same limit for dpkg's lock,
# for a program that takes it again between our look and apt-get's.
apt_lock_timeout=600

# "NAME, pid N" of each program that holds one of the locks, one a line.
# apt and dpkg take fcntl() locks, which flock(1) cannot see; /proc/locks
# lists every kind, by device and inode, and any user may read it and the
# holders' names, where lsof and fuser see only the user's own programs.
apt_lock_holders() {
  local lock ids=() major minor inode pid
  for lock in "${apt_locks[@]}"; do
    [ -e "$lock" ] || continue
    read -r major minor inode < <(stat -c '%Hd %Ld %i' "$lock")
    # /proc/locks writes the device as hexadecimal major:minor.
    ids+=("$(printf '%02x:%02x:%s' "$major" "$minor" "$inode")")
  done
  [ ${#ids[@]} -gt 0 ] || return 0
  # "1: POSIX  ADVISORY  WRITE 812 fe:00:131090 0 EOF"; a waiting request
  # has "->" after the number, and an open file description lock pid -1.
  for pid in $(awk -v ids="${ids[*]}" '
      BEGIN { n = split(ids, list, " "); for (i = 1; i <= n; i++) held[list[i]] = 1 }
      $2 != "->" && ($6 in held) { print $5 }' /proc/locks | sort -un); do
    if [ "$pid" -gt 0 ] && [ -r "/proc/$pid/comm" ]; then
      echo "$(cat "/proc/$pid/comm"), pid $pid"
    else
      echo "another program"
    fi
  done
}

# The limit in words: "10 minutes", "1 minute", "30 s".
apt_lock_timeout_text() {
  if [ "$apt_lock_timeout" -eq 60 ]; then
    echo "1 minute"
  elif [ "$apt_lock_timeout" -gt 60 ] && [ $((apt_lock_timeout % 60)) -eq 0 ]; then
    echo "$((apt_lock_timeout / 60)) minutes"
  else
    echo "$apt_lock_timeout s"
  fi
}

# Returns once no program holds apt's locks; says once that it waits, and
# fails after apt_lock_timeout seconds.
wait_for_apt() {
  local holders until=$((SECONDS + apt_lock_timeout))
  holders=$(apt_lock_holders)
  [ -n "$holders" ] || return 0
  say "waiting for another program to finish with apt (${holders//$'\n'/; });" \
    "up to $(apt_lock_timeout_text)"
  while [ -n "$holders" ]; do
    if [ "$SECONDS" -ge "$until" ]; then
      say "apt is still in use (${holders//$'\n'/; }) after $(apt_lock_timeout_text);" \
        "run scripts/setup again once it has finished" >&2
      return 1
    fi
    sleep 0.2
    holders=$(apt_lock_holders)
  done
}
