#!/usr/bin/env bash
# Gives the current network namespace (a test's own, from in_netns.sh) two
# more networks, as a PC with Wi-Fi and Ethernet has: veth pairs lan0/lan1
# (lan0 10.41.1.1/24, with the default route) and wlan0/wlan1 (wlan0
# 10.41.2.1/24). The far ends lan1 and wlan1 are up with no address: a
# capture there sees what leaves by each network. Packets never leave the
# namespace. With "down", takes them away again (the default route with
# them).
# Usage: two_networks.sh [down]
set -euo pipefail
[ -n "${Q7341_NETNS:-}" ] || { echo "two_networks.sh: only inside in_netns.sh" >&2; exit 1; }
if [ "${1:-}" = down ]; then
  ip link del lan0
  ip link del wlan0
  exit 0
fi
for net in lan:1 wlan:2; do
  name=${net%:*}
  ip link add "${name}0" type veth peer name "${name}1"
  ip addr add "10.41.${net#*:}.1/24" dev "${name}0"
  ip link set "${name}1" up
  ip link set "${name}0" up
done
ip route add default via 10.41.1.254 dev lan0 onlink
bash "$(dirname "$0")/links_up.sh" lan0 lan1 wlan0 wlan1
