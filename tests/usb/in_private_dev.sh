#!/usr/bin/env bash
# Runs a command in a mount namespace of its own whose /dev is a private one:
# a tmpfs with the few nodes programs need, a devpts instance of its own
# (the test's pseudo-terminals only) and an empty /dev/serial/by-id, where a
# test links its fake widgets as USB serial ports are named. The machine's
# own /dev is never touched. Needs root.
# Usage: in_private_dev.sh COMMAND [ARGS...]
set -euo pipefail
# A test program's list of tests needs nothing of the kind.
for arg in "$@"; do
  [ "$arg" != --gtest_list_tests ] || exec "$@"
done
if [ "$(id -u)" -ne 0 ]; then
  echo "in_private_dev.sh: skipped: a mount namespace needs root" >&2
  exit 77  # CTest's SKIP_RETURN_CODE for these tests
fi
exec unshare --mount --propagation private bash -c '
  set -euo pipefail
  old=$(mktemp -d)
  mount --bind /dev "$old"
  mount -t tmpfs -o mode=755 q7341-dev /dev
  for node in null zero random urandom full tty; do
    [ -e "$old/$node" ] || continue
    touch "/dev/$node"
    mount --bind "$old/$node" "/dev/$node"
  done
  mkdir /dev/pts /dev/shm
  mount -t devpts -o newinstance,ptmxmode=0666,mode=0620 q7341-pts /dev/pts
  ln -s pts/ptmx /dev/ptmx
  ln -s /proc/self/fd /dev/fd
  ln -s /proc/self/fd/0 /dev/stdin
  ln -s /proc/self/fd/1 /dev/stdout
  ln -s /proc/self/fd/2 /dev/stderr
  [ -d "$old/shm" ] && mount --rbind "$old/shm" /dev/shm
  umount "$old"
  rmdir "$old"
  mkdir -p /dev/serial/by-id
  exec "$@"' in_private_dev "$@"
