#!/usr/bin/env bash
# The Windows program under Wine when its driver cannot be used: one notice,
# its words read from its controls, and a window that works on and closes cleanly.
#   1. No q7341d.dll anywhere it may be loaded from.
#   2. A q7341d.dll without SetData: the notice comes with the first fader move.
#   3. A working q7341d.dll planted in the current folder only: never loaded.
#   4. A 32-bit q7341d.dll beside the 64-bit program: the notice says which
#      panel to use, with no placeholder left in it.
#   5. The stand-in beside the program while a driver is in the system
#      folder: the notice says that the stand-in hides it.
# Each notice's words are read from its controls (window_texts.exe), and
# each must fit; a screenshot of each is kept in ARTIFACT_DIR.
# Usage: notices_e2e.sh PROGRAM TEST_DRIVER_DIR WM_CLOSE WINDOW_TEXTS ARTIFACT_DIR
set -euo pipefail
program=$1
drivers=$2
wm_close=$3
window_texts_exe=$4
notice_shots=$5

source "$(dirname "$0")/../e2e/xvfb.sh"
mkdir -p "$notice_shots"
unloadable='The driver library "q7341d.dll" could not be loaded:'

start_windows_program "$program" ""
notice_case "no driver" start "$unloadable" \
  "Levels will not reach the lighting interface. The panel still works."
[ ! -s "$record" ] || fail "no driver: calls were recorded"

start_windows_program "$program" "$drivers/q7341d_without_SetData.dll"
notice_case "no SetData" move 'The driver library "q7341d.dll" has no entry "SetData":' \
  "Those calls are skipped, so the lighting interface will not follow the panel fully."
[ "$(head -n1 "$record")" = "StartDevice()" ] || fail "no SetData: StartDevice was not made"
[ "$(tail -n1 "$record")" = "StopDevice()" ] || fail "no SetData: StopDevice was not made last"

planted=$e2e_work/planted
mkdir -p "$planted"
cp "$drivers/q7341d_recording.dll" "$planted/q7341d.dll"
start_windows_program "$program" "" "$planted"
notice_case "planted in the current folder" start "$unloadable"
[ ! -s "$record" ] || fail "the DLL in the current folder was loaded: $(cat "$record")"
start_windows_program "$program" "$drivers/q7341d_x86.dll"
notice_case "a 32-bit driver" start "$unloadable" \
  "q7341d.dll is a 32-bit library; this panel is 64-bit: use the x86 panel"
grep -q '%' <<<"$text" && fail "a placeholder is left in the notice: $text"

system_driver=$WINEPREFIX/drive_c/windows/system32/q7341d.dll
e2e_teardown() { rm -f "$system_driver"; }
cp "$drivers/q7341d_recording.dll" "$system_driver"
start_windows_program "$program" "$drivers/q7341d.dll"
notice_case "the stand-in hides the driver" start \
  "is loaded instead of the interface's driver C:\\windows\\system32\\q7341d.dll, so levels do not reach the interface."
[ ! -s "$record" ] || fail "the stand-in hid nothing: the driver recorded $(cat "$record")"
rm -f "$system_driver"
echo "PASS: one notice each, the window works on and closes cleanly"
