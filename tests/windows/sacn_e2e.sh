#!/usr/bin/env bash
# The Windows panel with the Windows stand-in under Wine, against a real
# olad whose E1.31 plugin receives universe 1, in a network namespace of
# its own (in_netns.sh) with a veth pair for its network: no packet leaves
# it. Another source sends universe 1 at a lower priority throughout.
#   - A real Up key on fader 0 makes slot 1 read 1; the stand-in's own
#     part, from SetData to the packet on the wire, takes at most 100 ms
#     (the host's clock against the capture's timestamps: the time Wine and
#     a busy machine add before the call is not the program's).
#   - Closing the panel (StopDevice) ends the stand-in's source at once:
#     OLA falls back to the other source with no silence before it, where a
#     source that just fell silent would hold the universe for the 2.5 s a
#     receiver waits. (Wine takes a couple of seconds to close a window
#     without a window manager: the silence, not the time from the close,
#     tells.)
#   - The stand-in says where it sends.
#   - A host that exits without StopDevice ends the source at once too,
#     and exits at once; one that returns right after its one SetData
#     delivers that level, 10 times of 10, and so does one that returns at
#     any of 10 moments in the 10 ms after it.
#   - A host that starts, sets a level and stops at once sends the level
#     three times and then ends its stream.
#   - E1.31's rules: the repeats after a change, the keep-alive, universe
#     discovery (tshark on every capture).
#   - Each program, and each copy of one running at once, is a source of its
#     own, the same on every run; a run at once after a crash is taken at
#     once.
#   - A destination whose name is found only later gets the levels then.
#   - Without a state folder, or with a full one, two copies at once are two
#     sources, and say that they are not kept.
#   - The settings line names each value's file and line or variable; a
#     file held open without sharing, or a folder in its place, is named
#     with the reason (and read at the next start once it is free); an
#     adapter with a name that is not ASCII is chosen by the variable.
#   - On a PC with two more networks, multicast and universe discovery go
#     out on every one, or on the one that Q7341D_SACN_INTERFACE names (the
#     universe's group as the destination too); a destination gets the
#     levels, and no network an announcement.
# Usage: sacn_e2e.sh PROGRAM STANDIN_DLL HOST OLA_EXPECT_SLOT SACN_SOURCE WM_CLOSE SACN_CAPTURE
#   WINDOW_TEXTS
set -euo pipefail
program=$(realpath "$1")
standin=$(realpath "$2")
win_host=$(realpath "$3")
expect_slot=$(realpath "$4")
sacn_source=$(realpath "$5")
wm_close=$(realpath "$6")
sacn_capture=$(realpath "$7")
window_texts_exe=$(realpath "$8")
here=$(dirname "$0")

source "$here/../e2e/xvfb.sh"
source "$here/../ola/read_sacn.sh"
source "$here/exiting_host.sh"
unset Q7341D_SACN_DESTINATION  # multicast, inside this namespace
bash "$here/../ola/sacn_network.sh"

# UTF-8: a variable or an adapter name that is not ASCII reaches Wine whole.
export WINEPREFIX=$e2e_work/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LC_ALL=C.UTF-8
olad_dir=$(mktemp -d /tmp/q7341-olad-XXXXXX)
e2e_folders+=("$olad_dir")
e2e_teardown() { wineserver -k 2>/dev/null || true; }
olad_pid=$(bash "$here/../ola/olad.sh" "$olad_dir" 9010 e131) || fail "olad did not start"
e2e_daemons+=("$olad_pid")
"$sacn_source" 9 &
e2e_pids+=($!)
"$expect_slot" 1 9 5000 || fail "OLA never saw the other source"

# Its wineserver starts in here, on this namespace's X server.
wineboot -i >/dev/null 2>&1 </dev/null
wineserver -w

# Does ACTION, with a watcher of universe 1 that counts from just before it:
# slot 1 must read LEVEL within WITHIN ms (and with GAP, within GAP ms of
# the universe's frame before).
expect_after() {
  local level=$1 within=$2 what=$3 action=$4 gap=${5:-} watcher
  rm -f "$e2e_work/go" "$e2e_work/watch.out"
  mkfifo "$e2e_work/go"
  "$expect_slot" 1 "$level" "$within" --after-go $gap <"$e2e_work/go" >"$e2e_work/watch.out" &
  watcher=$!
  exec 7>"$e2e_work/go"
  wait_until 60 grep -q ready "$e2e_work/watch.out" || fail "$what: the watcher did not start"
  echo go >&7
  eval "$action"
  wait "$watcher" || fail "$what: slot 1 did not read $level in time: $(cat "$e2e_work/watch.out")"
  exec 7>&-
  echo "$what: slot 1 read $level, $(grep seen "$e2e_work/watch.out")"
}

start_windows_program "$program" "$standin"
window=$(find_window "$panel_title") || fail "the window never mapped"
focus_window "$window" "$panel_title" ScrollBar
expect_after 1 10000 "Up" "xdotool key Up"
expect_after 9 10000 "closing the panel" "\"\$wm_close\" \"\$window\"" 1000
wait "$program_pid" || fail "the panel exited with $?"
grep -q "^q7341d: sending sACN to 239.255.0.1:5568, universe 1, priority 100" \
  "$e2e_work/program.log" || fail "the stand-in said: $(cat "$e2e_work/program.log")"

# Hosts of the stand-in in folders of their own (two programs: two paths).
for folder in host other; do
  mkdir -p "$e2e_work/$folder"
  cp "$win_host" "$e2e_work/$folder/"
  cp "$standin" "$e2e_work/$folder/q7341d.dll"
done
host=$e2e_work/host
# Runs the host in FOLDER (host or other) with MODE ARGS; what it says goes
# to $e2e_work/FOLDER.log.
run_host_in() {
  local folder=$1 status=0 began log=${host_log:-$e2e_work/$1.log}
  shift
  began=$(date +%s%N)
  (cd "$e2e_work/$folder" && timeout 30 wine "$(basename "$win_host")" "$@" \
    >"$log" 2>&1) || status=$?
  if [ "$1" = crash-at ]; then
    [ "$status" -eq 9 ] || fail "the crashing host ended with $status"
  else
    [ "$status" -eq 0 ] || fail "the host ($*) ended with $status: $(cat "$e2e_work/$folder.log")"
  fi
  echo "the host ($*) ran and exited in $(( ($(date +%s%N) - began) / 1000000 )) ms"
}
run_host() { run_host_in host "$@"; }
# A host that returns right after its one SetData, LEVEL (exiting_host.sh).
run_exiting_host() { run_exiting_host_in "$host" "$(basename "$win_host")" "$e2e_work" "$1"; }
expect_after 9 10000 "a host's exit without StopDevice" "run_host exit" 1000
# A host that returns right after its one SetData: the system may end the
# output thread before it has its sink. The level arrives every time.
# (Within 40 s: a run that Wine's own exit held up is made again.)
for round in $(seq 10); do
  expect_after $((60 + round)) 40000 "set and return at once, $round of 10" \
    "run_exiting_host $((60 + round))"
done
# And at other moments of its first steps (its source, its adapters, its
# sockets, its first line, for which it starts a thread of its own): the
# exit neither waits for good on what the ended thread held nor loses the
# level.
for round in $(seq 0 9); do
  expect_after $((100 + round)) 40000 "set and return $((round * 1000)) us after" \
    "Q7341_HOST_RETURN_AFTER_US=$((round * 1000)) run_exiting_host $((100 + round))"
done
# Windows ends a thread inside SetData, lock and all: the exit goes on.
for round in 1 2 3; do run_host thread-at-exit; done

# Captures sACN on INTERFACE into FILE until stop_capture INTERFACE.
declare -A capture_pid
start_capture() {
  local interface=$1 file=$2 out=$e2e_work/capture-$1.out
  "$sacn_capture" "$interface" "$file" >"$out" &
  capture_pid[$interface]=$!
  e2e_pids+=($!)
  for _ in $(seq 300); do
    grep -q ready "$out" 2>/dev/null && return 0
    kill -0 "${capture_pid[$interface]}" 2>/dev/null || break
    sleep 0.1
  done
  fail "tshark did not start capturing on $interface"
}
stop_capture() {
  kill -TERM "${capture_pid[$1]}"
  wait "${capture_pid[$1]}" || fail "the capture on $1 did not end well"
}
tshark_read() {
  local file=$1
  shift
  local status=0
  read_sacn "$file" "$@" 2>"$e2e_work/tshark.err" ||
    status=$?
  [ "$status" -eq 0 ] || echo "tshark -r $file: status $status: $(cat "$e2e_work/tshark.err")" >&2
  return "$status"
}
# The stand-in's data packets (priority 100; the other source's are 50):
# a line each, "SECONDS CID SLOT1 TERMINATED SEQUENCE" (CID in hexadecimal).
data_packets() {
  tshark_read "$1" -Y 'acn.dmx.priority == 100' -T fields -E separator=' ' \
    -e frame.time_relative -e udp.payload -e acn.dmx.option_s |
    while read -r seconds payload terminated; do
      echo "$seconds ${payload:44:32} $((16#${payload:252:2})) $terminated $((16#${payload:222:2}))"
    done
}

echo "--- a script that starts, sets and stops at once; E1.31's repeats, keep-alive and discovery"
capture=$e2e_work/rules.pcapng
start_capture sacn0 "$capture"
expect_after 33 10000 "start, set, stop" "run_host start-set-stop 33"
run_host hold 44 2000
stop_capture sacn0
complaints=$(tshark_read "$capture" -Y '_ws.malformed || _ws.expert.severity >= warning' \
  -T fields -E separator=' ' -e frame.number -e frame.time_relative -e ip.src -e _ws.expert.message \
  -e _ws.col.Info)
[ -z "$complaints" ] || fail "the dissector objects to some packets: $(head -5 <<<"$complaints")"
packets=$(data_packets "$capture")
session=$(awk '$3 == 33' <<<"$packets")
# The stand-in's own time, from SetData to the wire: the host's clock when
# it called, against the capture's stamp of the first packet.
set_at=$(awk '$1 == "set" && $2 == 44 { print $4 }' "$e2e_work/host.log")
# Each reader takes tshark's output to its end: one that left early would
# break tshark's pipe, and under pipefail fail the script in silence.
sent_at=$(tshark_read "$capture" -Y 'acn.dmx.priority == 100' -T fields -E separator=' ' \
  -e frame.time_epoch -e udp.payload |
  awk '!found && tolower(substr($2, 253, 2)) == "2c" { print $1; found = 1 }')
[ -n "$set_at" ] && [ -n "$sent_at" ] || fail "no time for the level 44: set at ${set_at:-?}, sent at ${sent_at:-?}"
took=$(awk -v sent="$sent_at" -v set="$set_at" 'BEGIN { printf "%.1f", (sent * 1e6 - set) / 1000 }')
awk -v took="$took" 'BEGIN { exit !(took >= 0 && took < 100) }' ||
  fail "SetData to the wire took $took ms (at most 100)"
echo "ok: SetData to the wire in $took ms"
# The last level three times (as after any change), then three packets that
# end the stream: one lost datagram never loses it.
[ "$(awk '{ print $4 }' <<<"$session" | tr -d '\n')" = 000111 ] ||
  fail "start-set-stop sent: $session"
echo "ok: start-set-stop sent its level three times, then three terminated packets"
# The held level: the change and two repeats at least a DMX frame apart
# (22.7 ms for 512 slots), then keep-alives 0.8 to 1 s apart.
held=$(awk '$3 == 44 && $4 == 0 { print $1 }' <<<"$packets")
gaps=$(awk 'NR > 1 { printf "%d ", ($1 - last) * 1000 } { last = $1 }' <<<"$held")
read -r -a gap <<<"$gaps"
[ "${#gap[@]}" -ge 3 ] || fail "too few packets while the level was held: $gaps"
[ "${gap[0]}" -ge 22 ] && [ "${gap[1]}" -ge 22 ] && [ "${gap[0]}" -lt 800 ] && [ "${gap[1]}" -lt 800 ] ||
  fail "the repeats after the change came $gaps ms apart"
for keep_alive in "${gap[@]:2}"; do
  [ "$keep_alive" -ge 800 ] && [ "$keep_alive" -le 1000 ] ||
    fail "keep-alives came $gaps ms apart (E1.31: 800 to 1000)"
done
echo "ok: repeats and keep-alives, ms apart: $gaps"
cid=$(awk '$3 == 44 { print $2; exit }' <<<"$packets")
discovery=$(tshark_read "$capture" -Y 'ip.dst == 239.255.250.214' -T fields -e udp.payload | sed -n 1p)
[ "${#discovery}" -eq 244 ] && [ "${discovery:36:8}" = 00000008 ] && [ "${discovery:44:32}" = "$cid" ] &&
  [ "${discovery:80:8}" = 00000002 ] && [ "${discovery:228:8}" = 00000001 ] &&
  [ "${discovery:240:4}" = 0001 ] || fail "no universe discovery packet for universe 1: $discovery"
echo "ok: universe discovery announces universe 1"

echo "--- sources: one per program and per running copy, the same on every run"
capture=$e2e_work/sources.pcapng
start_capture sacn0 "$capture"
run_host hold 5 200
# The first copy holds its level until the others have run: they run while
# it does, whatever Wine's start-ups take.
done_file=$e2e_work/others-done
expect_after 10 30000 "a first copy" \
  'Q7341_HOST_UNTIL="Z:${done_file//\//\\}" host_log=$e2e_work/first.log run_host hold 10 200 &
  first=$!'
host_log=$e2e_work/second.log run_host hold 20 200 &
second=$!
host_log=$e2e_work/third.log run_host_in other hold 30 200
wait "$second" || fail "a second copy running beside the first failed"
touch "$done_file"
wait "$first" || fail "the first copy failed"
run_host hold 40 200
stop_capture sacn0
packets=$(data_packets "$capture")
source_of() { awk -v level="$1" '$3 == level { print $2; exit }' <<<"$packets"; }
[ -n "$(source_of 5)" ] && [ "$(source_of 10)" = "$(source_of 5)" ] &&
  [ "$(source_of 40)" = "$(source_of 5)" ] || fail "one program, run again, changed its CID"
[ -n "$(source_of 20)" ] && [ "$(source_of 20)" != "$(source_of 10)" ] ||
  fail "a second copy running at once had the first's CID"
[ -n "$(source_of 30)" ] && [ "$(source_of 30)" != "$(source_of 10)" ] &&
  [ "$(source_of 30)" != "$(source_of 20)" ] || fail "another program had a CID already in use"
echo "ok: $(source_of 5) for the program on every run, $(source_of 20) for a second copy, $(source_of 30) for another"

echo "--- without a state folder, or with a full one, two copies at once are two sources"
full=$e2e_work/full
mkdir -p "$full"
mount -t tmpfs -o size=16k tmpfs "$full"  # this namespace's mounts are its own
mkdir -p "$full/q7341d"
dd if=/dev/zero of="$full/filler" bs=1k count=64 2>/dev/null || true
capture=$e2e_work/unkept.pcapng
start_capture sacn0 "$capture"
for state in - "Z:${full//\//\\}"; do
  Q7341_HOST_STATE_FOLDER=$state host_log=$e2e_work/first.log run_host hold 91 1500 &
  first=$!
  sleep 0.5
  Q7341_HOST_STATE_FOLDER=$state host_log=$e2e_work/second.log run_host hold 92 500
  wait "$first" || fail "a host without a state folder failed"
  for log in first second; do
    grep -q "not kept across runs" "$e2e_work/$log.log" ||
      fail "a copy did not say that its source is not kept: $(cat "$e2e_work/$log.log")"
  done
done
umount -l "$full"
stop_capture sacn0
packets=$(data_packets "$capture")
sources=$(awk '$3 == 91 || $3 == 92 { print $3, $2 }' <<<"$packets" | sort -u)
[ "$(awk '$1 == 91' <<<"$sources" | wc -l)" -eq 2 ] && [ "$(awk '$1 == 92' <<<"$sources" | wc -l)" -eq 2 ] &&
  [ "$(awk '{ print $2 }' <<<"$sources" | sort -u | wc -l)" -eq 4 ] ||
  fail "two copies at once shared a source: $sources"
echo "ok: two copies at once, without a state folder and with a full one: four sources"

echo "--- a run at once after a crash"
# The crashed run left no terminated packets: a receiver still holds its
# source and drops what looks older. The new run goes on from the crashed
# one's sequence under the same CID, so its level is taken while it runs
# (started again at 0, it was dropped for seconds). Wine's start-up is
# part of the bound.
capture=$e2e_work/crash.pcapng
start_capture sacn0 "$capture"
run_host crash-at 50 300
expect_after 60 10000 "the run after the crash" "run_host hold 60 1500"
stop_capture sacn0
packets=$(data_packets "$capture")
read -r _ crashed_cid _ _ crashed_sequence < <(awk '$3 == 50' <<<"$packets" | tail -n1)
read -r _ next_cid _ _ next_sequence < <(awk '$3 == 60' <<<"$packets" | head -n1)
[ -n "${crashed_cid:-}" ] && [ "$next_cid" = "$crashed_cid" ] ||
  fail "the run after the crash is another source: ${crashed_cid:-none}, then ${next_cid:-none}"
# Kept a reserve (32) ahead of what is sent: a jump forward, which E1.31
# takes at once (it drops only what lies up to 20 behind).
ahead=$(( (next_sequence - crashed_sequence + 256) % 256 ))
[ "$ahead" -ge 1 ] && [ "$ahead" -le 32 ] ||
  fail "the run after the crash began at sequence $next_sequence after the crashed run's $crashed_sequence"
echo "ok: the crashed run ended at sequence $crashed_sequence, the next began at $next_sequence"

echo "--- a destination whose name is found only later"
# The name is found once the stand-in has told that it could not find it.
rm -f "$e2e_work/host.log"
(for _ in $(seq 300); do
  if grep -q "cannot find the host lights.test" "$e2e_work/host.log" 2>/dev/null; then
    echo "10.31.0.1 lights.test" >>/etc/hosts
    exit 0
  fi
  sleep 0.05
done) &
named=$!
expect_after 70 10000 "a name that is found after the start" \
  "Q7341D_SACN_DESTINATION=lights.test run_host hold 70 3500"
wait "$named" || fail "the failed look-up was not told: $(cat "$e2e_work/host.log")"

echo "--- settings: where each value came from; a file held open, a folder in a file's place"
user_settings=$WINEPREFIX/drive_c/users/$(whoami)/AppData/Roaming/q7341d
mkdir -p "$user_settings"
printf '[sACN]\r\nuniverse = 5\r\npriority = 120\r\n' >"$host/q7341d.ini"
printf '[sACN]\r\nuniverse = 9\r\n' >"$user_settings/q7341d.ini"
Q7341D_SACN_DESTINATION=127.0.0.1 run_host start-set-stop 95
for said in "sACN priority 120 (from " "host\\q7341d.ini, line 3)" \
  "sACN universe 9 (from C:\\users\\$(whoami)\\AppData\\Roaming\\q7341d\\q7341d.ini, line 2)" \
  "sACN destination 127.0.0.1 (from Q7341D_SACN_DESTINATION)"; do
  grep -qF "$said" "$e2e_work/host.log" ||
    fail "the settings line does not say \"$said\": $(cat "$e2e_work/host.log")"
done
echo "ok: $(grep -F "settings:" "$e2e_work/host.log")"
# Held open without sharing by another program: said, and read at the next
# start once it is free.
Q7341D_SACN_DESTINATION=127.0.0.1 \
  Q7341_HOST_LOCK="C:\\users\\$(whoami)\\AppData\\Roaming\\q7341d\\q7341d.ini" \
  run_host settings-twice 96
grep -q "q7341d.ini was not read: another program holds it open without sharing" \
  "$e2e_work/host.log" || fail "a file held open was not named: $(cat "$e2e_work/host.log")"
[ "$(grep -c "sACN universe 9 (from C:" "$e2e_work/host.log")" -eq 1 ] ||
  fail "once free, the file was not read at the next start: $(cat "$e2e_work/host.log")"
echo "ok: $(grep "was not read" "$e2e_work/host.log")"
rm "$user_settings/q7341d.ini"
mkdir "$user_settings/q7341d.ini"
Q7341D_SACN_DESTINATION=127.0.0.1 run_host start-set-stop 97
grep -q "q7341d.ini was not read: it is a folder, not a file" "$e2e_work/host.log" ||
  fail "a folder in the file's place was not named: $(cat "$e2e_work/host.log")"
echo "ok: $(grep "was not read" "$e2e_work/host.log")"
rm -r "$user_settings/q7341d.ini" "$host/q7341d.ini"

echo "--- every network, or the one chosen; a destination is that node only"
bash "$here/../ola/two_networks.sh"
# A node on the wireless network; nothing there answers ARP.
ip neigh add 10.41.2.2 lladdr "$(cat /sys/class/net/wlan1/address)" dev wlan0
announcements() {
  tshark_read "$1" -Y 'ip.dst == 239.255.250.214' -T fields -e frame.number | wc -l
}
# INTERFACE/DESTINATION: where the levels go, and where universe discovery.
for case in / lan0/ 10.41.2.1/ /10.41.2.2 /239.255.0.1 wlan0/239.255.0.1; do
  chosen=${case%/*}
  destination=${case#*/}
  start_capture lan1 "$e2e_work/lan.pcapng"
  start_capture wlan1 "$e2e_work/wlan.pcapng"
  Q7341D_SACN_INTERFACE=$chosen Q7341D_SACN_DESTINATION=$destination run_host hold 80 200
  stop_capture lan1
  stop_capture wlan1
  on_lan=$(data_packets "$e2e_work/lan.pcapng" | wc -l)
  on_wlan=$(data_packets "$e2e_work/wlan.pcapng" | wc -l)
  told_lan=$(announcements "$e2e_work/lan.pcapng")
  told_wlan=$(announcements "$e2e_work/wlan.pcapng")
  # The universe's own group as the destination is multicast, as none is.
  case $case in
    / | /239.255.0.1) [ "$on_lan" -gt 0 ] && [ "$on_wlan" -gt 0 ] && [ "$told_lan" -gt 0 ] && [ "$told_wlan" -gt 0 ] ;;
    lan0/) [ "$on_lan" -gt 0 ] && [ "$on_wlan" -eq 0 ] && [ "$told_lan" -gt 0 ] && [ "$told_wlan" -eq 0 ] ;;
    10.41.2.1/ | wlan0/*) [ "$on_lan" -eq 0 ] && [ "$on_wlan" -gt 0 ] && [ "$told_lan" -eq 0 ] && [ "$told_wlan" -gt 0 ] ;;
    *) [ "$on_lan" -eq 0 ] && [ "$on_wlan" -gt 0 ] && [ "$told_lan" -eq 0 ] && [ "$told_wlan" -eq 0 ] ;;
  esac || fail "with interface \"$chosen\" and destination \"$destination\": $on_lan data and" \
    "$told_lan discovery packets on lan, $on_wlan and $told_wlan on wlan: $(cat "$e2e_work/host.log")"
  echo "ok: interface \"$chosen\", destination \"$destination\": $on_lan data and $told_lan" \
    "discovery packets on the wired network, $on_wlan and $told_wlan on the wireless one"
  [ "$case" != / ] || grep -q "lan0 (10.41.1.1), wlan0 (10.41.2.1)" "$e2e_work/host.log" ||
    fail "the first line does not name the adapters: $(cat "$e2e_work/host.log")"
done
echo "--- an adapter whose name is not ASCII, chosen by the variable"
ip link add büro0 type veth peer name büro1
ip addr add 10.41.3.1/24 dev büro0
ip link set büro1 up
ip link set büro0 up
bash "$here/../ola/links_up.sh" büro0 büro1
start_capture büro1 "$e2e_work/buero.pcapng"
Q7341D_SACN_INTERFACE=büro0 run_host hold 85 200
stop_capture büro1
on_buero=$(data_packets "$e2e_work/buero.pcapng" | wc -l)
[ "$on_buero" -gt 0 ] && grep -q "on büro0 (10.41.3.1)" "$e2e_work/host.log" ||
  fail "Q7341D_SACN_INTERFACE=büro0: $on_buero packets there: $(cat "$e2e_work/host.log")"
echo "ok: $on_buero packets on büro0, and the line names it"
ip link del büro0
bash "$here/../ola/two_networks.sh" down
echo "PASS: the Windows stand-in drives OLA's universe 1 through sACN by E1.31's rules, and ends its source"
