#!/usr/bin/env bash
# The Windows program under Wine when its driver cannot be used: one notice,
# read off the screen, and a window that works on and closes cleanly.
#   1. No q7341d.dll anywhere it may be loaded from.
#   2. A q7341d.dll without SetData: the notice comes with the first fader move.
#   3. A working q7341d.dll planted in the current folder only: never loaded.
#   4. A 32-bit q7341d.dll beside the 64-bit program: the notice says which
#      panel to use, with no placeholder left in it.
# Usage: notices_e2e.sh PROGRAM TEST_DRIVER_DIR WM_CLOSE
set -euo pipefail
program=$1
drivers=$2
wm_close=$3
title="Q7341 Light Controller Demo"

source "$(dirname "$0")/../e2e/xvfb.sh"

# The visible windows titled like the panel: the window and any notices.
titled() { xdotool search --onlyvisible --name "^${title}\$" 2>/dev/null || true; }
is_panel() { xdotool getwindowgeometry "$1" 2>/dev/null | grep -q 'Geometry: 268x223'; }
panel() {
  local id
  for id in $(titled); do
    if is_panel "$id"; then echo "$id"; fi
  done
}
notices() {
  local id
  for id in $(titled); do
    if ! is_panel "$id"; then echo "$id"; fi
  done
}
wait_for_notices() {
  for _ in $(seq 100); do
    [ "$(notices | wc -l)" -ge "$1" ] && return 0
    sleep 0.1
  done
  return 1
}
# The notice's words, read off the screen.
notice_text() {
  import -window "$1" "$e2e_work/notice.png"
  convert "$e2e_work/notice.png" -resize 400% -colorspace gray "$e2e_work/notice-big.png"
  tesseract "$e2e_work/notice-big.png" - --psm 6 2>/dev/null | tr '\n' ' '
}
screenshot_sum() { import -window "$1" png:- | md5sum; }
activate() {
  xdotool windowfocus --sync "$1"
  xdotool mousemove --window "$1" 200 50 click 1
  sleep 0.2
}

run_case() {
  local name=$1 dll=$2 folder=${3:-} expected_text=$4 notice_at=$5
  echo "--- $name"
  start_windows_program "$program" "$dll" "$folder"
  window=""
  for _ in $(seq 100); do
    window=$(panel | head -n1)
    [ -n "$window" ] && break
    sleep 0.1
  done
  [ -n "$window" ] || fail "$name: the window never mapped"
  xdotool windowfocus --sync "$window"
  if [ "$notice_at" = start ]; then
    wait_for_notices 1 || fail "$name: no notice"
  else
    sleep 1
    [ "$(notices | wc -l)" -eq 0 ] || fail "$name: a notice before any fader moved"
  fi
  # The window works on while the notice is open: a key moves a fader.
  # A click brings it to the front again, as a user would click it (without
  # a window manager, the X focus alone does not).
  activate "$window"
  before=$(screenshot_sum "$window")
  xdotool key Up
  sleep 0.3
  [ "$(screenshot_sum "$window")" != "$before" ] || fail "$name: the window did not follow the key"
  wait_for_notices 1 || fail "$name: no notice"
  activate "$window"
  xdotool key Up Up
  sleep 0.5
  [ "$(notices | wc -l)" -eq 1 ] || fail "$name: $(notices | wc -l) notices, not one"
  text=$(notice_text "$(notices | head -n1)")
  grep -qi "$expected_text" <<<"$text" || fail "$name: the notice reads \"$text\""
  echo "notice: $text"
  # Closed while the notice is open: the program ends at once, and well.
  close_window "$wm_close" "$window"
  for _ in $(seq 50); do
    [ "$(notices | wc -l)" -eq 0 ] && break
    sleep 0.1
  done
}

run_case "no driver" "" "" "could not be loaded" start
[ ! -s "$record" ] || fail "no driver: calls were recorded"

run_case "no SetData" "$drivers/q7341d_without_SetData.dll" "" "has no entry" move
[ "$(head -n1 "$record")" = "StartDevice()" ] || fail "no SetData: StartDevice was not made"
[ "$(tail -n1 "$record")" = "StopDevice()" ] || fail "no SetData: StopDevice was not made last"

planted=$e2e_work/planted
mkdir -p "$planted"
cp "$drivers/q7341d_recording.dll" "$planted/q7341d.dll"
run_case "planted in the current folder" "" "$planted" "could not be loaded" start
[ ! -s "$record" ] || fail "the DLL in the current folder was loaded: $(cat "$record")"
run_case "a 32-bit driver" "$drivers/q7341d_x86.dll" "" "32-bit.*64-bit.*x86 panel" start
grep -q '%' <<<"$text" && fail "a placeholder is left in the notice: $text"
echo "PASS: one notice each, the window works on and closes cleanly"
