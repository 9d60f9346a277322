#!/usr/bin/env bash
# The Windows stand-in under Wine as an Art-Net 4 controller, in a network
# namespace of its own (in_netns.sh): nodes of our own (artnet_node) at the
# far ends of two networks, olad's Art-Net input at the far end of a third,
# an sACN capture on a fourth. No packet leaves it.
#   - A node that asks for our Port-Address gets the levels by unicast; a
#     node on the other network that asks for another one gets none.
#   - ArtPoll on every network, 2.5 to 3 s apart; the stand-in answers a
#     poll as a controller without ports.
#   - ArtDmx by the rules: keep-alives once a second, sequence 1 to 255 one
#     more each time, an even length.
#   - olad's Art-Net input gets the levels by the destination, and by
#     broadcast = yes.
#   - sACN and Art-Net at once each deliver.
#   - Whatever reaches port 6454 (artnet_peer hostile), the host lives, a
#     node gets the levels to the end, and the stand-in says one line of it.
#   - Another program on the PC holding port 6454, started before the host
#     or after it, gets every ArtDmx meant for it, and the node the levels;
#     one that holds it on IPv6 only changes nothing, and one that takes
#     IPv4 too gets it once, with no flip-flop;
#     two copies of a host both reach the node; a receiver on the PC gets
#     the levels by destination = 127.0.0.1.
#   - As nodes and other controllers expect: another controller's poll is
#     answered before the first level; every port of every bound device
#     counts; a node that never answers gets nothing by default, a line
#     names the ways out, and broadcast = yes sends each packet once; a node
#     that joins gets the repeats of a change; an adapter by name is every
#     address it has.
# Usage: artnet_e2e.sh STANDIN_DLL HOST ARTNET_NODE OLA_EXPECT_SLOT SACN_CAPTURE ARTNET_PEER
set -euo pipefail
standin=$(realpath "$1")
win_host=$(realpath "$2")
artnet_node=$(realpath "$3")
expect_slot=$(realpath "$4")
sacn_capture=$(realpath "$5")
artnet_peer=$(realpath "$6")
here=$(cd "$(dirname "$0")" && pwd)
[ -n "${Q7341_NETNS:-}" ] || { echo "artnet_e2e.sh: only inside in_netns.sh" >&2; exit 1; }

source "$here/../ola/end_process.sh"
source "$here/../ola/read_sacn.sh"

work=$(mktemp -d)
pids=()
olad_dir=""
# Whatever the checks decided stands: nothing here changes the status.
cleanup() {
  local status=$?
  signal_children TERM "${pids[@]}"
  [ -z "${olad_pid:-}" ] || end_process "$olad_pid"
  wait 2>/dev/null || true
  wineserver -k 2>/dev/null || true
  bash "$here/../ola/artnet_networks.sh" down 2>/dev/null || true
  remove_tree "$work" ${olad_dir:+"$olad_dir"}
  exit "$status"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

bash "$here/../ola/artnet_networks.sh" nodes
bash "$here/../ola/artnet_networks.sh" sender
bash "$here/../ola/sacn_network.sh"
# Its wineserver starts in here: every socket of the hosts is in here.
export WINEPREFIX=$work/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=
wineboot -i >/dev/null 2>&1 </dev/null
wineserver -w
mkdir -p "$work/host"
cp "$win_host" "$work/host/"
cp "$standin" "$work/host/q7341d.dll"
# Runs the host with ARGS; what it says goes to $host_log (host.log).
run_host() {
  local status=0 log=${host_log:-$work/host.log}
  (cd "$work/host" && timeout 60 wine "$(basename "$win_host")" "$@" >"$log" 2>&1) ||
    status=$?
  [ "$status" -eq 0 ] || fail "the host ($*) ended with $status: $(cat "$log")"
}
# A node in namespace NS-WHICH (this one's for "here") for PORT_ADDRESS,
# logging to $work/NAME.log.
declare -A node_pid
node() {
  local which=$1 port_address=$2 name=$3 out=$work/$3.out ns=$Q7341_NETNS
  shift 3
  [ "$which" = here ] || ns=$Q7341_NETNS-$which
  ip netns exec "$ns" "$artnet_node" "$port_address" "$work/$name.log" "$@" >"$out" &
  pids+=($!)
  node_pid[$name]=$!
  await "$out" ready 30 || fail "the node $name did not start"
}
# Microseconds since 1970, as the host's "set LEVEL at" counts them.
now_us() { echo $(($(date +%s%N) / 1000)); }
# A node NAME in NS-WHICH with FLAG (--silent, --bound) for PORT_ADDRESS.
flagged_node() {
  local which=$1 flag=$2 port_address=$3 name=$4 out=$work/$4.out
  ip netns exec "$Q7341_NETNS-$which" "$artnet_node" "$flag" "$port_address" "$work/$name.log" \
    >"$out" &
  pids+=($!)
  node_pid[$name]=$!
  await "$out" ready 30 || fail "the node $name did not start"
}
# Ends the nodes NAMES, and waits for them.
end_nodes() {
  local name
  for name in "$@"; do
    signal_children TERM "${node_pid[$name]}"
    wait "${node_pid[$name]}" 2>/dev/null || true
  done
}
# Runs artnet_peer MODE at ADDRESS for SECONDS in NS-WHICH; prints how many
# datagrams it sent.
peer() {
  ip netns exec "$Q7341_NETNS-$1" "$artnet_peer" "$2" "$3" "$4" | sed -n 's/^sent //p'
}
now_ms() { echo $(($(date +%s%N) / 1000000)); }
# The longest silence between two ArtDmx of a node's log LINES, in ms.
longest_gap() { awk '$3 == "dmx" { if (n++) { gap = $1 - last; if (gap > most) most = gap } last = $1 } END { print most + 0 }'; }

# Waits until a line of FILE holds TEXT, for at most SECONDS.
await() {
  local file=$1 text=$2 seconds=$3
  for _ in $(seq $((seconds * 20))); do
    grep -qF -- "$text" "$file" 2>/dev/null && return 0
    sleep 0.05
  done
  return 1
}

echo "--- the node that asks gets the levels, the other nothing; polls, a reply, the rules"
node a 0:0:1 asking
node b 0:0:2 other
Q7341_HOST_CHANNELS=5 Q7341D_OUTPUT=artnet Q7341D_ARTNET_UNIVERSE=0:0:1 run_host hold 51 6500 &
host=$!
# Once the levels flow, the stand-in's socket is there to be polled.
await "$work/asking.log" " dmx " 30 || fail "the asking node got no levels: $(cat "$work/host.log")"
node b 0:0:9 poller 10.44.2.1
await "$work/poller.log" " reply " 5 || fail "the stand-in did not answer the poll"
wait "$host" || fail "the host failed"
levels=$(awk '$3 == "dmx"' "$work/asking.log")
[ -n "$levels" ] || fail "the asking node got no levels: $(cat "$work/host.log")"
# While the table is built, every network gets the levels by broadcast,
# the same packets; after that only the node that asked, by unicast.
sent_to() { awk -v to="$2" '$3 == "dmx" && $8 == to' "$1" | wc -l; }
[ "$(sent_to "$work/other.log" 10.44.2.255)" -eq "$(awk '$3 == "dmx"' "$work/other.log" | wc -l)" ] ||
  fail "a node that did not ask got levels by unicast: $(cat "$work/other.log")"
[ "$(sent_to "$work/asking.log" 10.44.1.255)" -eq "$(sent_to "$work/other.log" 10.44.2.255)" ] ||
  fail "a broadcast after the table was built: $levels"
[ "$(sent_to "$work/asking.log" 10.44.1.2)" -ge 3 ] && [ "$(tail -n1 <<<"$levels" | awk '{ print $8 }')" = 10.44.1.2 ] ||
  fail "no unicast once the table was built: $levels"
awk '$2 != "10.44.1.1" || $4 != 1 || $6 != 6 || $7 != 51 { exit 1 }' <<<"$levels" ||
  fail "ArtDmx not from the stand-in, for Port-Address 1, six slots long, with the level: $levels"
awk 'NR > 1 && $5 != last % 255 + 1 { exit 1 } $5 < 1 { exit 1 } { last = $5 }' <<<"$levels" ||
  fail "the sequence is not 1 to 255, one more each time: $levels"
gaps=$(awk 'NR > 1 { printf "%d ", $1 - last } { last = $1 }' <<<"$levels")
read -r -a gap <<<"$gaps"
[ "${#gap[@]}" -ge 5 ] || fail "too few ArtDmx: $gaps"
# A change (or a node that joins) and its repeats a DMX frame apart; while
# nothing changes, once a second. A busy machine holds one back now and
# then: the rate shows in the middle gap, and one left out would make 2 s.
keep_alives=()
for keep_alive in "${gap[@]}"; do
  [ "$keep_alive" -ge 500 ] || continue
  keep_alives+=("$keep_alive")
  [ "$keep_alive" -ge 900 ] && [ "$keep_alive" -lt 1900 ] || fail "keep-alives came $gaps ms apart"
done
[ "${#keep_alives[@]}" -ge 3 ] || fail "too few keep-alives: $gaps"
middle=$(printf '%s\n' "${keep_alives[@]}" | sort -n | sed -n "$((${#keep_alives[@]} / 2 + 1))p")
[ "$middle" -le 1200 ] || fail "keep-alives came late, $gaps ms apart"
echo "ok: ArtDmx to the asking node, ms apart: $gaps"
for log in asking other; do
  polls=$(awk '$3 == "poll" { print $1 }' "$work/$log.log")
  [ "$(wc -l <<<"$polls")" -ge 2 ] || fail "too few polls reached the $log node"
  awk 'NR > 1 && ($1 - last < 2500 || $1 - last > 3000) { exit 1 } { last = $1 }' <<<"$polls" ||
    fail "polls to the $log node came at $(tr '\n' ' ' <<<"$polls") ms"
done
echo "ok: polls on both networks"
reply=$(awk '$3 == "reply"' "$work/poller.log")
[ "$(awk '{ print $2, $4, $5, $6 }' <<<"$reply")" = "10.44.2.1 1 0 standin_win_host" ] ||
  fail "the stand-in's reply to a poll: $reply"
echo "ok: the stand-in answers a poll as a controller without ports"
grep -q "sending Art-Net to Port-Address 0:0:1 (1) to 10.44.1.2 (node-1)" "$work/host.log" ||
  fail "the line does not name the node: $(cat "$work/host.log")"

echo "--- olad's Art-Net input, by the destination and by broadcast"
olad_dir=$(mktemp -d /tmp/q7341-olad-XXXXXX)
olad_pid=$(OLAD_ARTNET_IP=10.44.3.2 ip netns exec "$Q7341_NETNS-s" \
  bash "$here/../ola/olad.sh" "$olad_dir" 9010 artnet) || fail "olad did not start"
for setting in DESTINATION=10.44.3.2:61 BROADCAST=yes:62; do
  level=${setting##*:}
  # A watcher of olad's universe that watches before the host starts.
  rm -f "$work/go" "$work/watch.out"
  mkfifo "$work/go"
  ip netns exec "$Q7341_NETNS-s" "$expect_slot" 1 "$level" 10000 --after-go <"$work/go" \
    >"$work/watch.out" &
  watcher=$!
  exec 7>"$work/go"
  for _ in $(seq 100); do
    grep -q ready "$work/watch.out" 2>/dev/null && break
    sleep 0.05
  done
  grep -q ready "$work/watch.out" || fail "the watcher of olad's universe did not start"
  echo go >&7
  (export "Q7341D_ARTNET_${setting%:*}" && Q7341D_OUTPUT=artnet Q7341D_ARTNET_UNIVERSE=1 \
    run_host hold "$level" 1000)
  wait "$watcher" || fail "olad never had $level (${setting%:*}): $(cat "$work/watch.out") $(cat "$work/host.log")"
  exec 7>&-
  echo "ok: olad got $level with ${setting%:*}, $(grep seen "$work/watch.out")"
done
# olad writes its configuration on the way out: gone before its folder is.
end_process "$olad_pid"
olad_pid=""
remove_tree "$olad_dir"
olad_dir=""

echo "--- sACN and Art-Net at once"
"$sacn_capture" sacn0 "$work/sacn.pcapng" >"$work/capture.out" &
capture=$!
pids+=("$capture")
for _ in $(seq 300); do
  grep -q ready "$work/capture.out" 2>/dev/null && break
  sleep 0.1
done
grep -q ready "$work/capture.out" || fail "tshark did not start capturing"
Q7341D_OUTPUT="sacn, artnet" Q7341D_ARTNET_UNIVERSE=0:0:1 run_host hold 71 1500
kill -TERM "$capture"
wait "$capture" || fail "the capture did not end well"
sacn_levels=$(sacn_levels "$work/sacn.pcapng")
grep -qx 71 <<<"$sacn_levels" || fail "sACN did not deliver: $(cat "$work/host.log")"
awk '$3 == "dmx" && $7 == 71 { found = 1 } END { exit !found }' "$work/asking.log" ||
  fail "Art-Net did not deliver: $(cat "$work/host.log")"
echo "ok: both outputs delivered 71"
end_nodes asking other poller

echo "--- whatever the network sends, the host lives and the node gets the levels to the end"
node a 0:0:1 steady
steady_started=$(now_ms)
Q7341D_OUTPUT=artnet Q7341D_ARTNET_UNIVERSE=0:0:1 run_host hold 53 9000 &
host=$!
await "$work/steady.log" " dmx " 30 || fail "the node got no levels: $(cat "$work/host.log")"
sent=$(peer b hostile 10.44.2.1 3)
flood_ended=$(($(now_ms) - steady_started))
wait "$host" || fail "the host failed"
[ "${sent:-0}" -gt 1000 ] || fail "the peer sent too little to tell: ${sent:-nothing}"
! grep -q "stopped" "$work/host.log" || fail "the output stopped: $(cat "$work/host.log")"
[ "$(grep -c "skipped a datagram" "$work/host.log")" -le 1 ] || fail "more than one line: $(cat "$work/host.log")"
awk '$3 == "dmx" && $7 != 53 { exit 1 }' "$work/steady.log" || fail "the node got other levels"
gap=$(longest_gap <"$work/steady.log")
[ "$gap" -lt 2500 ] || fail "the node went $gap ms without levels"
last=$(awk '$3 == "dmx" { last = $1 } END { print last + 0 }' "$work/steady.log")
[ "$last" -gt "$flood_ended" ] || fail "no levels after the flood (the last at $last ms, the flood ended at $flood_ended)"
echo "ok: $sent datagrams at the host; the node's levels at most $gap ms apart, to the end"
end_nodes steady

echo "--- another program on the PC holds port 6454: it gets what is meant for it, the node the levels"
for order in other-first panel-first; do
  rm -f "$work/node-$order.log" "$work/visualiser-$order.log"
  node a 0:0:1 "node-$order"
  [ "$order" = panel-first ] || node here 0:0:5 "visualiser-$order"
  Q7341D_OUTPUT=artnet Q7341D_ARTNET_UNIVERSE=0:0:1 run_host hold 54 6000 &
  host=$!
  await "$work/node-$order.log" " dmx " 30 || fail "$order: the node got no levels"
  [ "$order" = other-first ] || node here 0:0:5 "visualiser-$order"
  sent=$(peer a dmx 10.44.1.1 2)
  wait "$host" || fail "$order: the host failed"
  meant=$(awk '$2 == "10.44.1.2" && $3 == "dmx" && $4 == 5' "$work/visualiser-$order.log" | wc -l)
  [ "${sent:-0}" -gt 20 ] && [ "$meant" -eq "$sent" ] ||
    fail "$order: the other program got $meant of the ${sent:-?} ArtDmx meant for it"
  gap=$(longest_gap <"$work/node-$order.log")
  [ "$gap" -lt 2500 ] || fail "$order: the node went $gap ms without levels"
  [ "$(awk '$3 == "dmx" { last = $7 } END { print last }' "$work/node-$order.log")" = 54 ] ||
    fail "$order: the node's last level is not 54"
  [ "$(grep -c "another program on this PC holds UDP port 6454" "$work/host.log")" -eq 1 ] ||
    fail "$order: not one line of the port: $(cat "$work/host.log")"
  echo "ok: $order: the other program got all $sent ArtDmx, the node the levels (at most $gap ms apart)"
  end_nodes "node-$order" "visualiser-$order"
done

echo "--- a program that holds port 6454 on IPv6 only changes nothing; one that takes IPv4 gets it"
for kind in v6only dual; do
  rm -f "$work/node-$kind.log"
  node a 0:0:1 "node-$kind"
  Q7341D_OUTPUT=artnet Q7341D_ARTNET_UNIVERSE=0:0:1 run_host hold 59 11000 &
  host=$!
  await "$work/node-$kind.log" " dmx " 30 || fail "$kind: the node got no levels"
  # Four of the stand-in's looks at the port, 2 s apart.
  got=$(ip netns exec "$Q7341_NETNS" "$artnet_peer" hold6 "$kind" 8 | sed -n 's/^sent //p')
  wait "$host" || fail "$kind: the host failed"
  [ -n "$got" ] || fail "$kind: the other program could not hold the port"
  left=$(grep -c "another program on this PC holds UDP port 6454" "$work/host.log" || true)
  if [ "$kind" = v6only ]; then
    [ "$got" -eq 0 ] || fail "an IPv6-only socket got $got IPv4 datagrams"
    [ "$left" -eq 0 ] || fail "the stand-in left the port to an IPv6-only holder: $(cat "$work/host.log")"
  else
    [ "$left" -eq 1 ] || fail "dual: left $left times: $(cat "$work/host.log")"
  fi
  gap=$(longest_gap <"$work/node-$kind.log")
  [ "$gap" -lt 2500 ] || fail "$kind: the node went $gap ms without levels"
  echo "ok: $kind: the stand-in left the port $left times; the node's levels at most $gap ms apart"
  end_nodes "node-$kind"
done

echo "--- two copies of a host both reach the node; a receiver on the PC by 127.0.0.1"
node a 0:0:1 copies
Q7341D_OUTPUT=artnet Q7341D_ARTNET_UNIVERSE=0:0:1 host_log=$work/first.log run_host hold 56 5000 &
host=$!
await "$work/copies.log" " dmx " 30 || fail "the first copy's level never came"
Q7341D_OUTPUT=artnet Q7341D_ARTNET_UNIVERSE=0:0:1 host_log=$work/second.log run_host hold 57 1500
wait "$host" || fail "the first copy failed"
awk '$3 == "dmx" && $7 == 57 { found = 1 } END { exit !found }' "$work/copies.log" ||
  fail "the second copy's level never reached the node: $(cat "$work/second.log")"
grep -q "another program on this PC holds UDP port 6454" "$work/second.log" ||
  fail "the second copy did not say that it has no port: $(cat "$work/second.log")"
echo "ok: both copies' levels reached the node"
end_nodes copies
node here 0:0:1 receiver
Q7341D_OUTPUT=artnet Q7341D_ARTNET_UNIVERSE=0:0:1 Q7341D_ARTNET_DESTINATION=127.0.0.1 \
  run_host hold 58 1500
awk '$2 == "127.0.0.1" && $3 == "dmx" && $7 == 58 { found = 1 } END { exit !found }' \
  "$work/receiver.log" || fail "the receiver on the PC got no levels: $(cat "$work/host.log")"
echo "ok: a receiver on the PC got the levels by 127.0.0.1"
end_nodes receiver

echo "--- as nodes and other controllers expect"
node a 0:0:9 watch
# The level is set only once the test says so: slow starts on a busy
# machine cannot bring it before the poll.
win_file() { local path=$1; echo "Z:${path//\//\\}"; }
Q7341D_OUTPUT=artnet Q7341_HOST_SET_WHEN=$(win_file "$work/set") run_host hold 70 500 &
host=$!
await "$work/watch.log" " poll" 30 || fail "the stand-in never polled"
node b 0:0:8 early-poller 10.44.2.1
await "$work/early-poller.log" " reply " 10 || fail "the stand-in did not answer the poll"
replied_by=$(now_us)
touch "$work/set"
wait "$host" || fail "the host failed"
set_at=$(tr -d '\r' <"$work/host.log" | awk '$1 == "set" && $2 == 70 { print $4 }')
[ -n "$set_at" ] && [ "$replied_by" -lt "$set_at" ] ||
  fail "another controller's poll was answered only once a level was set"
echo "ok: another controller's poll answered before the first level"
end_nodes watch early-poller

flagged_node a --bound 0:0:1 bound
Q7341D_OUTPUT=artnet Q7341D_ARTNET_UNIVERSE=0:0:1 run_host hold 73 3000
[ "$(awk '$3 == "dmx" { last = $8 } END { print last }' "$work/bound.log")" = 10.44.1.2 ] ||
  fail "a node with three bound devices, ours on an input of the third, was not subscribed"
echo "ok: every port of every bound device counts"
end_nodes bound

flagged_node a --silent 0:0:1 silent
Q7341D_OUTPUT=artnet Q7341D_ARTNET_UNIVERSE=0:0:1 Q7341_HOST_SET_AFTER=2000 run_host hold 74 2500
# By the node's own clock: levels only by the broadcast of the first 1.2 s
# after the first poll, while the table is built.
awk '$3 == "poll" && !first { first = $1 } $3 == "dmx" && ($8 != "10.44.1.255" || $1 > first + 1300) { bad = 1 }
  END { exit bad }' "$work/silent.log" || fail "levels went to a node that never answers: $(cat "$work/silent.log")"
grep -q "A node that never answers polls gets them with destination = its address, or with broadcast = yes" \
  "$work/host.log" || fail "no line names the ways out: $(cat "$work/host.log")"
grep -q "the last levels did not reach Art-Net to Port-Address" "$work/host.log" ||
  fail "the stop did not say that the last levels reached nobody: $(cat "$work/host.log")"
node a 0:0:1 asking-too
Q7341D_OUTPUT=artnet Q7341D_ARTNET_UNIVERSE=0:0:1 Q7341D_ARTNET_BROADCAST=yes run_host hold 75 3000
for log in silent asking-too; do
  awk '$3 == "dmx" && $7 == 75 { if (n++ && $5 != last % 255 + 1) bad = 1; if ($8 != "10.44.1.255") bad = 1; last = $5 }
    END { exit bad || n < 3 }' "$work/$log.log" ||
    fail "broadcast = yes: not each packet once by broadcast at the $log node: $(cat "$work/$log.log")"
done
echo "ok: a node that never answers gets nothing but by the ways out; broadcast = yes once a packet"
end_nodes silent asking-too

node b 0:0:9 watch-join
# The host holds its level until the node has joined and had its repeats.
Q7341D_OUTPUT=artnet Q7341D_ARTNET_UNIVERSE=0:0:1 Q7341_HOST_UNTIL=$(win_file "$work/joined") \
  run_host hold 76 1000 &
host=$!
await "$work/watch-join.log" " poll" 30 || fail "the stand-in never polled"
sleep 2 # not a verdict: past the power-on broadcast
node a 0:0:1 joining
await "$work/joining.log" " dmx " 30 || true
for _ in $(seq 500); do
  [ "$(awk '$3 == "dmx"' "$work/joining.log" | wc -l)" -ge 3 ] && break
  sleep 0.02
done
touch "$work/joined"
wait "$host" || fail "the host failed"
awk '$3 == "dmx" { n++; ms[n] = $1; to[n] = $8 } END {
    exit !(n >= 3 && to[1] == "10.44.1.2" && ms[2] - ms[1] < 500 && ms[3] - ms[2] < 500) }' \
  "$work/joining.log" || fail "a node that joined did not get the repeats of a change: $(cat "$work/joining.log")"
echo "ok: a node that joins gets the repeats of a change"
end_nodes watch-join joining

ip addr add 2.0.0.1/8 dev an0
ip -n "$Q7341_NETNS-a" addr add 2.0.0.2/8 dev an1
node a 0:0:1 two-addresses
Q7341D_OUTPUT=artnet Q7341D_ARTNET_INTERFACE=an0 run_host hold 77 1500
[ "$(awk '$3 == "poll" { print $2 }' "$work/two-addresses.log" | sort -u | tr '\n' ' ')" = "10.44.1.1 2.0.0.1 " ] ||
  fail "an adapter with two addresses was not polled on both: $(cat "$work/two-addresses.log")"
echo "ok: an adapter by name is every address it has"
end_nodes two-addresses
echo "PASS: the Windows stand-in is an Art-Net 4 controller, beside sACN too"
