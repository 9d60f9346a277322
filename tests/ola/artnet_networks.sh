#!/usr/bin/env bash
# Gives the current network namespace (a test's own, from in_netns.sh) the
# networks of the Art-Net tests, each far end in a namespace of its own, so
# that a program there can hold UDP port 6454 beside this namespace's:
#   nodes   an0 10.44.1.1/24 to NS-a (10.44.1.2), bn0 10.44.2.1/24 to
#           NS-b (10.44.2.2): a node on each of two networks
#   sender  art0 10.44.3.1/24 to NS-s (10.44.3.2): a sender beside a
#           receiver here that holds port 6454 on every address (olad)
# NS is this namespace's name; "down" takes them all away.
# Usage: artnet_networks.sh nodes|sender|down
set -euo pipefail
[ -n "${Q7341_NETNS:-}" ] || { echo "artnet_networks.sh: only inside in_netns.sh" >&2; exit 1; }
# Peer namespaces of a user namespace's would need root of the machine.
far() {
  local here=$1 there=$2 ns=$3 net=$4
  ip netns add "$ns"
  ip -n "$ns" link set lo up
  ip link add "$here" type veth peer name "$there" netns "$ns"
  ip addr add "10.44.$net.1/24" dev "$here"
  ip link set "$here" up
  ip -n "$ns" addr add "10.44.$net.2/24" dev "$there"
  ip -n "$ns" link set "$there" up
  bash "$(dirname "$0")/links_up.sh" "$here" "$ns/$there"
}
case ${1:-} in
  nodes)
    far an0 an1 "$Q7341_NETNS-a" 1
    far bn0 bn1 "$Q7341_NETNS-b" 2
    ;;
  sender) far art0 art1 "$Q7341_NETNS-s" 3 ;;
  down)
    for ns in a b s; do
      ! grep -qw "$Q7341_NETNS-$ns" < <(ip netns list) || ip netns delete "$Q7341_NETNS-$ns"
    done
    ;;
  *)
    echo "usage: artnet_networks.sh nodes|sender|down" >&2
    exit 2
    ;;
esac
