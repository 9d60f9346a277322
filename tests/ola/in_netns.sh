#!/usr/bin/env bash
# Runs a command in a network namespace of its own with only loopback, so
# that nothing it starts can reach or disturb a network, and parallel runs can
# use the same ports. Needs root; with --loopback-multicast, a user namespace
# of its own stands in for root where the system allows one.
#   --loopback-multicast  multicast is routed to loopback too: a sender that
#                         multicasts (sACN) sends in here, and nothing leaves
# Usage: in_netns.sh [--loopback-multicast] COMMAND [ARGS...]
set -euo pipefail
multicast=""
if [ "${1:-}" = --loopback-multicast ]; then
  multicast=1
  shift
fi

# Loopback up (and taking multicast), in the namespace this runs in.
loopback_up() {
  ip link set lo up
  if [ -n "$multicast" ]; then
    ip link set lo multicast on
    ip route add 224.0.0.0/4 dev lo
  fi
}

if [ "$(id -u)" -ne 0 ]; then
  if [ -n "$multicast" ] && unshare --net --map-root-user true 2>/dev/null; then
    # Root of a user namespace: enough for its own network, not for a named
    # namespace (no hosts file of its own).
    export -f loopback_up
    export multicast
    exec unshare --net --map-root-user bash -c \
      'loopback_up && Q7341_NETNS=user-namespace exec "$@"' in_netns "$@"
  fi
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
trap 'ip netns delete "$name" || true; rm -rf "/etc/netns/$name" || true' EXIT
export -f loopback_up
export multicast
ip netns exec "$name" bash -c loopback_up
status=0
# Tests that change the network's settings check that they run in here.
Q7341_NETNS=$name ip netns exec "$name" "$@" || status=$?
exit "$status"
