#!/usr/bin/env bash
# Runs a command in a network namespace of its own with only loopback, so
# that nothing it starts can reach or disturb a network, and parallel runs can
# use the same ports. Needs root.
# Usage: in_netns.sh COMMAND [ARGS...]
set -euo pipefail
if [ "$(id -u)" -ne 0 ]; then
  echo "in_netns.sh: skipped: a network namespace needs root" >&2
  exit 77  # CTest's SKIP_RETURN_CODE for these tests
fi
name="q7341-test-$$-$RANDOM"
# Name look-ups of its own: ip netns exec mounts these over /etc/hosts and
# /etc/resolv.conf. No name server: an unknown name fails at once, and a
# test makes one appear by adding it to /etc/hosts.
mkdir -p "/etc/netns/$name"
printf '127.0.0.1 localhost\n' >"/etc/netns/$name/hosts"
printf 'nameserver 127.0.0.1\n' >"/etc/netns/$name/resolv.conf"
ip netns add "$name"
trap 'ip netns delete "$name"; rm -rf "/etc/netns/$name"' EXIT
ip netns exec "$name" ip link set lo up
status=0
# Tests that change the network's settings check that they run in here.
Q7341_NETNS=$name ip netns exec "$name" "$@" || status=$?
exit "$status"
