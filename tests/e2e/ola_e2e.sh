#!/usr/bin/env bash
# The real program with the stand-in driver against a private olad: a real
# Up key on fader 0 sets universe 1, slot 1 to 1. Run it in a network
# namespace of its own (in_netns.sh). With Q7341_EXPECT_DRIVER set, the
# program must have said it loaded that file as the stand-in.
# Usage: ola_e2e.sh PROGRAM OLA_EXPECT_SLOT WM_CLOSE OLAD_SH
set -euo pipefail
program=$1
expect_slot=$2
wm_close=$3
olad_sh=$4

source "$(dirname "$0")/xvfb.sh"

olad_dir=$(mktemp -d /tmp/q7341-olad-XXXXXX)
e2e_folders+=("$olad_dir")
olad_pid=$(bash "$olad_sh" "$olad_dir") || fail "olad did not start"
e2e_daemons+=("$olad_pid")

start_program "$program"
window=$(find_window "Q7341 Light Controller Demo") || fail "the window never mapped"
xdotool windowfocus --sync "$window"
xdotool key Up

"$expect_slot" 1 1 5000 || fail "universe 1 slot 1 never read 1"

close_window "$wm_close" "$window"
if [ -n "${Q7341_EXPECT_DRIVER:-}" ]; then
  grep -q "^q7341-demo: driver library $Q7341_EXPECT_DRIVER (the stand-in" "$e2e_work/program.log" ||
    fail "expected the stand-in $Q7341_EXPECT_DRIVER; the program said: $(cat "$e2e_work/program.log")"
fi
echo "PASS: universe 1 slot 1 reads 1"
