#!/usr/bin/env bash
# The program's window maps, one Up key sends SetData(1, 1), and a window
# manager's close ends it cleanly, with the driver calls recorded by the
# recording library put first through LD_LIBRARY_PATH.
# Usage: installed_window.sh PROGRAM RECORDING_DRIVER_DIR WM_CLOSE
set -euo pipefail
program=$1
driver_dir=$2
wm_close=$3

source "$(dirname "$0")/xvfb.sh"
record=$e2e_work/calls
: >"$record"
Q7341_TEST_RECORD=$record LD_LIBRARY_PATH=$driver_dir "$program" 2>"$e2e_work/program.log" &
program_pid=$!
e2e_pids+=("$program_pid")
window=$(find_window "Q7341 Light Controller Demo") || fail "the window never mapped"
xdotool windowfocus --sync "$window"
xdotool key Up
for _ in $(seq 100); do
  grep -qx 'SetData(1, 1)' "$record" && break
  sleep 0.05
done
"$wm_close" "$window"
status=0
wait "$program_pid" || status=$?
[ "$status" -eq 0 ] || fail "the program exited with $status: $(cat "$e2e_work/program.log")"
expected=$'StartDevice()\nSetData(1, 1)\nStopDevice()'
[ "$(cat "$record")" = "$expected" ] || fail "driver calls were: $(tr '\n' ' ' <"$record")"
echo "PASS: mapped, SetData(1, 1), closed cleanly"
