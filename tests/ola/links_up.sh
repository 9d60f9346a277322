#!/usr/bin/env bash
# Waits until each LINK has its carrier as programs see it (IFF_RUNNING,
# operational state UP). A veth pair just made and set up can take a second
# or more to get there, and until then a program that looks for the
# adapters that are up finds none.
# Usage: links_up.sh [NETNS/]LINK...
set -euo pipefail
deadline=$((SECONDS + 30))
for link in "$@"; do
  in_ns=()
  name=$link
  if [[ $link == */* ]]; then
    in_ns=(-n "${link%%/*}")
    name=${link#*/}
  fi
  until grep -q 'state UP' < <(ip "${in_ns[@]}" -o link show dev "$name" 2>/dev/null); do
    ((SECONDS < deadline)) || { echo "links_up.sh: $link has no carrier after 30 s" >&2; exit 1; }
    sleep 0.02
  done
done
