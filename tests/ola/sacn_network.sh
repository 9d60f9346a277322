#!/usr/bin/env bash
# Gives the current network namespace (a test's own, from in_netns.sh) a
# local network for sACN: a veth pair whose end sacn0 has 10.31.0.1/24 and
# carries the multicast groups (239.0.0.0/8); the other end, sacn1, is up
# with no address. Packets never leave the namespace; OLA's E1.31 plugin,
# which passes loopback over, listens on 10.31.0.1 (olad.sh ... e131).
set -euo pipefail
[ -n "${Q7341_NETNS:-}" ] || { echo "sacn_network.sh: only inside in_netns.sh" >&2; exit 1; }
! ip link show sacn0 >/dev/null 2>&1 || exit 0  # there already
ip link add sacn0 type veth peer name sacn1
ip addr add 10.31.0.1/24 dev sacn0
ip link set sacn1 up
ip link set sacn0 up
ip route add 239.0.0.0/8 dev sacn0
bash "$(dirname "$0")/links_up.sh" sacn0 sacn1
