#!/usr/bin/env bash
# The Windows panel with the Windows stand-in under Wine, against a real
# olad whose E1.31 plugin receives universe 1, in a network namespace of
# its own (in_netns.sh) with a veth pair for its network: no packet leaves
# it. Another source sends universe 1 at a lower priority throughout.
#   - A real Up key on fader 0 makes slot 1 read 1 within 100 ms.
#   - Closing the panel (StopDevice) ends the stand-in's source at once:
#     OLA falls back to the other source with no silence before it, where a
#     source that just fell silent would hold the universe for the 2.5 s a
#     receiver waits. (Wine takes a couple of seconds to close a window
#     without a window manager: the silence, not the time from the close,
#     tells.)
#   - The stand-in says where it sends.
#   - A host that exits without StopDevice ends the source at once too,
#     and exits at once.
# Usage: sacn_e2e.sh PROGRAM STANDIN_DLL EXIT_HOST OLA_EXPECT_SLOT SACN_SOURCE WM_CLOSE
set -euo pipefail
program=$(realpath "$1")
standin=$(realpath "$2")
exit_host=$(realpath "$3")
expect_slot=$(realpath "$4")
sacn_source=$(realpath "$5")
wm_close=$(realpath "$6")
here=$(dirname "$0")

source "$here/../e2e/xvfb.sh"
unset Q7341D_SACN_DESTINATION  # multicast, inside this namespace
bash "$here/../ola/sacn_network.sh"

export WINEPREFIX=$e2e_work/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
olad_dir=$(mktemp -d /tmp/q7341-olad-XXXXXX)
trap 'wineserver -k 2>/dev/null || true; e2e_cleanup; rm -rf "$olad_dir"' EXIT
olad_pid=$(bash "$here/../ola/olad.sh" "$olad_dir" 9010 e131) || fail "olad did not start"
e2e_pids+=("$olad_pid")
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
  for _ in $(seq 100); do
    grep -q ready "$e2e_work/watch.out" 2>/dev/null && break
    sleep 0.05
  done
  grep -q ready "$e2e_work/watch.out" || fail "$what: the watcher did not start"
  echo go >&7
  eval "$action"
  wait "$watcher" || fail "$what: slot 1 did not read $level in time: $(cat "$e2e_work/watch.out")"
  exec 7>&-
  echo "$what: slot 1 read $level, $(grep seen "$e2e_work/watch.out")"
}

start_windows_program "$program" "$standin"
window=$(find_window "Q7341 Light Controller Demo") || fail "the window never mapped"
xdotool windowfocus --sync "$window"
sleep 0.5
expect_after 1 100 "Up" "xdotool key Up"
expect_after 9 10000 "closing the panel" "\"\$wm_close\" \"\$window\"" 1000
wait "$program_pid" || fail "the panel exited with $?"
grep -q "^q7341d: sending sACN to 239.255.0.1:5568, universe 1, priority 100" \
  "$e2e_work/program.log" || fail "the stand-in said: $(cat "$e2e_work/program.log")"

host=$e2e_work/host
mkdir -p "$host"
cp "$exit_host" "$host/"
cp "$standin" "$host/q7341d.dll"
run_host() {
  local status=0 began
  began=$(date +%s%N)
  (cd "$host" && timeout 20 wine "$(basename "$exit_host")" >"$e2e_work/host.log" 2>&1) ||
    status=$?
  [ "$status" -eq 0 ] || fail "the host ended with $status: $(cat "$e2e_work/host.log")"
  echo "the host ran and exited in $(( ($(date +%s%N) - began) / 1000000 )) ms"
}
expect_after 9 10000 "a host's exit without StopDevice" run_host 1000
echo "PASS: the Windows stand-in drives OLA's universe 1 through sACN, and ends its source"
