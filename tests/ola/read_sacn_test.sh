#!/usr/bin/env bash
# The shell tests read sACN whatever port it comes from: from an ephemeral
# port that the dissector's table gives another protocol, a packet is still
# sACN, with nothing to object to.
set -euo pipefail
source "$(dirname "$0")/read_sacn.sh"

fail() { echo "FAIL: $*"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# An E1.31 data packet of universe 1, priority 100, its first slot LEVEL,
# as hexadecimal bytes.
e131_packet() {
  local level=$1
  printf '00 10 00 00 41 53 43 2d 45 31 2e 31 37 00 00 00 '  # preamble, "ASC-E1.17"
  printf '72 6e 00 00 00 04 '                                 # root layer, 638 - 16
  printf '%s' "$(printf '%02x ' {1..16})"                     # CID
  printf '72 58 00 00 00 02 '                                 # framing layer, 638 - 38
  printf '74 65 73 74 '; printf '00 %.0s' {1..60}             # "test"
  printf '64 00 00 07 00 00 01 '                              # priority, sync, sequence, options, universe
  printf '72 0b 02 a1 00 00 00 01 02 01 00 '                  # DMP layer, 513 values, start code
  printf '%02x ' "$level"; printf '00 %.0s' {1..511}
}

# One packet a port; text2pcap makes the UDP and IP headers.
levels=()
for port in 34962 44818 37008 40000; do
  level=$((${#levels[@]} + 1))
  levels+=("$level")
  e131_packet "$level" | fold -w 48 | awk '{ printf "%06x %s\n", (NR - 1) * 16, $0 }' \
    >"$work/$port.txt"
  text2pcap -q -4 10.0.0.1,239.255.0.1 -u "$port,5568" "$work/$port.txt" "$work/$port.pcap" \
    >/dev/null 2>&1
done
mergecap -a -w "$work/all.pcap" "$work"/{34962,44818,37008,40000}.pcap

got=$(sacn_levels "$work/all.pcap" | tr '\n' ' ')
[ "$got" = "${levels[*]} " ] || fail "the levels read: '$got', not '${levels[*]} '"
complaints=$(read_sacn "$work/all.pcap" -Y '_ws.malformed || _ws.expert.severity >= warning' 2>/dev/null)
[ -z "$complaints" ] || fail "the dissector objects: $complaints"
echo "PASS: sACN is read from every port, with nothing to object to"
