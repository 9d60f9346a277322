# Sourced first, with the script's own arguments, by a test script whose
# programs may send (the stand-in under Wine sends sACN): the script runs
# again inside a network namespace of its own whose only link is loopback,
# with multicast routed to it (in_netns.sh --loopback-multicast), unless it
# runs in one already. Wine's sockets belong to its wineserver, so every Wine
# call of the script's prefixes has to be in there: the whole script is.
# Usage: source .../own_network.sh "$@"
if [ -z "${Q7341_NETNS:-}" ]; then
  exec "$(dirname "${BASH_SOURCE[0]}")/ola/in_netns.sh" --loopback-multicast bash "$0" "$@"
fi
