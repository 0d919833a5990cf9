# Fresh minimal Debian 12 roots, for the tests that install or build as on a
# newly installed machine (scripts/package-test, scripts/fresh-root-test).
# Sourced by a script that defines say() for its messages; making and
# entering a root needs root.
#
# The roots are unpacked from one minimal Debian 12 made by mmdebstrap, kept
# in $debian_root_cache with the packages apt downloads for them, so that
# only the first run waits for the archive; nothing of the machine's own
# packages changes. Delete the folder to have it made anew.

debian_root_cache=/var/cache/vellastra-package-test
debian_root_base=$debian_root_cache/bookworm-minbase.tar
debian_root_archives=$debian_root_cache/archives

# Makes the base once; mmdebstrap's output goes to the log file $1, whose
# end is shown when it fails.
make_debian_root_base() {
  local log=$1
  mkdir -p "$debian_root_archives/partial"
  [ ! -f "$debian_root_base" ] || return 0
  say "making the minimal Debian root (once; kept in $debian_root_cache)"
  # The same archive as the machine's own apt, with man-db for man -w and
  # systemd for systemd-analyze.
  # A part of its own, since two tests may make the base at once.
  local part=$debian_root_base.$$.part
  if ! mmdebstrap --variant=minbase --include=man-db,systemd --skip=cleanup/apt/lists \
    --format=tar bookworm "$part" >>"$log" 2>&1; then
    rm -f "$part"
    tail -30 "$log"
    return 1
  fi
  mv "$part" "$debian_root_base"
}

# Unpacks a fresh root from the base and prints its folder.
new_debian_root() {
  local root
  root=$(mktemp -d /var/tmp/vellastra-root.XXXXXX) || return 1
  if ! tar -xf "$debian_root_base" -C "$root" || ! cp /etc/resolv.conf "$root/etc/resolv.conf"; then
    remove_debian_root "$root"
    return 1
  fi
  echo "$root"
}

remove_debian_root() {
  [ -z "$1" ] || rm -rf --one-file-system "$1"
}

# Runs a command of this machine with the root $1's /proc, /dev and package
# cache mounted, and the further bind mounts "SOURCE:TARGET" (the target
# inside the root) of the array debian_root_binds, in a mount namespace of its
# own so that they are unmounted whatever happens.
with_debian_root_mounted() {
  local root=$1
  shift
  unshare --mount --fork -- sh -c '
    set -e
    root=$1 archives=$2 binds=$3
    shift 3
    mount -t proc proc "$root/proc"
    mount --rbind /dev "$root/dev"
    mount --bind "$archives" "$root/var/cache/apt/archives"
    for bind in $binds; do
      mount --bind "${bind%%:*}" "$root${bind#*:}"
    done
    exec "$@"' sh "$root" "$debian_root_archives" "${debian_root_binds[*]:-}" "$@"
}

# Runs a command in the root $1 as root, with a clean environment.
in_debian_root() {
  local root=$1
  shift
  with_debian_root_mounted "$root" chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin \
    HOME=/root LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive XDG_RUNTIME_DIR=/tmp "$@"
}

# A free TCP port below the system's ephemeral range (32768 up), where no
# program that asks the system for a port can be given it meanwhile. The
# roots share this machine's loopback.
free_port_below_ephemeral() {
  local port
  for _ in $(seq 200); do
    port=$((20000 + RANDOM % 12000))
    if [ -z "$(ss -Hltn "sport = :$port" 2>/dev/null)" ]; then
      echo "$port"
      return
    fi
  done
  return 1
}
