#!/usr/bin/env bash
# Runs a command in a mount namespace of its own whose /dev is a private
# copy with no /dev/log, so that the command can listen there as the system
# log does, without touching the machine's own. Needs root.
# Usage: with_private_dev_log.sh COMMAND [ARGS...]
set -euo pipefail
if [ "$(id -u)" -ne 0 ]; then
  echo "with_private_dev_log.sh: skipped: a mount namespace needs root" >&2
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
  for folder in pts shm; do
    mkdir "/dev/$folder"
    [ -d "$old/$folder" ] && mount --rbind "$old/$folder" "/dev/$folder"
  done
  Q7341_PRIVATE_DEV_LOG=1 exec "$@"' with_private_dev_log "$@"
