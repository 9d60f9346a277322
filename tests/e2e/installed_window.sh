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
start_program "$program" "$driver_dir"
window=$(find_window "Q7341 Light Controller Demo") || fail "the window never mapped"
xdotool windowfocus --sync "$window"
xdotool key Up
for _ in $(seq 100); do
  grep -qx 'SetData(1, 1)' "$record" && break
  sleep 0.05
done
close_window "$wm_close" "$window"
expected=$'StartDevice()\nSetData(1, 1)\nStopDevice()'
[ "$(cat "$record")" = "$expected" ] || fail "driver calls were: $(tr '\n' ' ' <"$record")"
echo "PASS: mapped, SetData(1, 1), closed cleanly"
