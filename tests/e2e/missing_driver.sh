#!/usr/bin/env bash
# The program with no driver at all: it says so once in a notice and the
# window works on; closed, it ends cleanly.
# Usage: missing_driver.sh PROGRAM WM_CLOSE
set -euo pipefail
program=$1
wm_close=$2

source "$(dirname "$0")/xvfb.sh"
start_program "$program"
notice_case "no driver" start "could not be loaded"
echo "PASS: one notice, the window works on and closes cleanly"
