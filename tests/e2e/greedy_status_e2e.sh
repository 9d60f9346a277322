#!/usr/bin/env bash
# The real program with a driver that tells too much: a status line of
# 100 KB, details as long, and always a byte more than it is given room
# for. The window shows a line cut to fit, stays idle while the driver is
# asked twice a second, and closes when asked, as with any driver.
#   qt    the Linux program, its driver found through LD_LIBRARY_PATH
#   wine  the Windows program under Wine, its driver beside the .exe
# Usage: greedy_status_e2e.sh KIND PROGRAM DRIVER WM_CLOSE
#   DRIVER: the greedy libq7341d.so's folder (qt), or q7341d_greedy_status.dll (wine)
set -euo pipefail
kind=$1
program=$2
driver=$3
wm_close=$4

source "$(dirname "$0")/xvfb.sh"

case $kind in
  qt) start_program "$program" "$driver" ;;
  wine) start_windows_program "$program" "$driver" ;;
  *) fail "unknown kind $kind" ;;
esac
window=$(find_window "$panel_title") || fail "the window never mapped"

# The program's own CPU time, in clock ticks: the process started here,
# which Wine's loader execs into the Windows program.
ticks() { awk '{ print $14 + $15 }' "/proc/$program_pid/stat"; }
# Past its start: the line and its details have been asked for a few times.
sleep 2
before=$(ticks)
sleep 5
used=$(( $(ticks) - before ))
hz=$(getconf CLK_TCK)
echo "in 5 s with the driver asked twice a second, the program used $((used * 1000 / hz)) ms of CPU"
# Idle is a few ms; cutting the line one character at a time took it all.
[ "$used" -lt "$hz" ] || fail "the program used $((used * 1000 / hz)) ms of CPU in 5 s: it is not idle"

began=$(date +%s%N)
"$wm_close" "$window"
# A window busy cutting its line never gets to the close: it is waited for
# as long as a busy machine may need, not for ever.
gone() { ! kill -0 "$program_pid" 2>/dev/null; }
wait_until 60 gone || fail "the window did not close within 60 s of being asked"
status=0
wait "$program_pid" || status=$?
[ "$status" -eq 0 ] || fail "the program exited with $status: $(cat "$e2e_work/program.log")"
echo "closed in $(( ($(date +%s%N) - began) / 1000000 )) ms"
echo "PASS: a driver that tells too much leaves the window idle, and it closes when asked"
