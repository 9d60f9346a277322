# Sourced by run-tests: watches the machine's own networks while the tests
# run, for sACN (UDP 5568) and Art-Net (UDP 6454) from this machine's own
# addresses. The tests keep their packets in network namespaces of their
# own; one that leaks fails the run, with the packets named. Needs root (a
# capture); tshark is started and ended by its process id.

leak_watch_dir=""
leak_watch_pid=""

# The interfaces to watch: the default route's, and every other one that is
# up, loopback aside.
leak_watch_interfaces() {
  {
    ip -4 route show default | awk '{ for (i = 1; i < NF; i++) if ($i == "dev") print $(i + 1) }'
    ip -o link show up | awk -F': ' '{ sub(/@.*/, "", $2); print $2 }'
  } | grep -vx lo | sort -u
}

# Starts the capture; returns once tshark says it captures.
leak_watch_start() {
  local interfaces=() addresses=() interface address args=() filter hosts=""
  mapfile -t interfaces < <(leak_watch_interfaces)
  for interface in "${interfaces[@]}"; do
    while read -r address; do
      [ -n "$address" ] && addresses+=("$address")
    done < <(ip -4 -o addr show dev "$interface" | awk '{ sub(/\/.*/, "", $4); print $4 }')
    args+=(-i "$interface")
  done
  if [ ${#interfaces[@]} -eq 0 ] || [ ${#addresses[@]} -eq 0 ]; then
    echo "leak watch: this machine has no network of its own to watch"
    return 0
  fi
  for address in "${addresses[@]}"; do hosts+="${hosts:+ or }src host $address"; done
  filter="udp and (dst port 5568 or dst port 6454) and ($hosts)"
  leak_watch_dir=$(mktemp -d /tmp/q7341-leak-watch-XXXXXX)
  # A capture filter before the first -i is every interface's.
  tshark -q -n -f "$filter" "${args[@]}" -w "$leak_watch_dir/leaks.pcapng" \
    >"$leak_watch_dir/tshark.log" 2>&1 </dev/null &
  leak_watch_pid=$!
  for _ in $(seq 300); do
    grep -q "Capturing on" "$leak_watch_dir/tshark.log" && break
    kill -0 "$leak_watch_pid" 2>/dev/null || break
    sleep 0.1
  done
  if ! grep -q "Capturing on" "$leak_watch_dir/tshark.log"; then
    echo "leak watch: tshark did not start: $(cat "$leak_watch_dir/tshark.log")" >&2
    return 1
  fi
  echo "leak watch: on ${interfaces[*]}, for $filter"
}

# Ends the capture (by its process id). Fails, naming each packet, when
# anything of ours left by the machine's own networks.
leak_watch_check() {
  [ -n "$leak_watch_pid" ] || return 0
  local pid=$leak_watch_pid packets
  leak_watch_pid=""
  if ! kill -INT "$pid" 2>/dev/null; then
    echo "FAIL: the leak watch ended early: $(cat "$leak_watch_dir/tshark.log")" >&2
    return 1
  fi
  wait "$pid" 2>/dev/null || true
  packets=$(tshark -r "$leak_watch_dir/leaks.pcapng" -n -T fields -E separator=' ' \
    -e frame.time -e frame.interface_name -e ip.src -e ip.dst -e udp.dstport 2>/dev/null || true)
  rm -rf "$leak_watch_dir"
  if [ -n "$packets" ]; then
    echo "FAIL: tests sent $(wc -l <<<"$packets") packet(s) by this machine's own networks:" >&2
    head -n 50 <<<"$packets" | sed 's/^/  /' >&2
    return 1
  fi
  echo "leak watch: nothing left by this machine's own networks"
}
