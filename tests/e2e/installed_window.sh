#!/usr/bin/env bash
# The program's window maps, it says which driver it loaded, one Up key
# sends SetData(1, 1) to that recording driver, and a window manager's close
# ends it cleanly.
# Usage: installed_window.sh PROGRAM WM_CLOSE EXPECTED_DRIVER [LD_LIBRARY_PATH]
set -euo pipefail
program=$1
wm_close=$2
expected_driver=$3
driver_dir=${4:-}

source "$(dirname "$0")/xvfb.sh"
start_program "$program" "$driver_dir"
press_up_and_close "$program"
grep -qx "q7341-demo: driver library $expected_driver" "$e2e_work/program.log" ||
  fail "expected the driver $expected_driver; the program said: $(cat "$e2e_work/program.log")"
echo "PASS: $expected_driver: mapped, SetData(1, 1), closed cleanly"
