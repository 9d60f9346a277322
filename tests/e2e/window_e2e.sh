#!/usr/bin/env bash
# Runs the real program on an X server with a recording driver, drives it
# with real X input and compares the exact sequence of driver calls. The
# same script drives both windows, so that they cannot drift apart:
#   qt    the Linux program, its driver found through LD_LIBRARY_PATH
#   wine  the Windows program under Wine, its driver beside the .exe
# Usage: window_e2e.sh KIND PROGRAM DRIVER WM_CLOSE [WINDOW_TEXTS]
#   DRIVER: the recording libq7341d.so's folder (qt), or the recording
#   q7341d.dll (wine)
#   WINDOW_TEXTS: window_texts.exe (wine), which tells where keys go
set -euo pipefail
kind=$1
program=$2
driver=$3
wm_close=$4
window_texts_exe=${5:-}

source "$(dirname "$0")/xvfb.sh"

case $kind in
  qt) start_program "$program" "$driver" ;;
  wine) start_windows_program "$program" "$driver" ;;
  *) fail "unknown kind $kind" ;;
esac

expected=()
# Waits until the program has made exactly the expected calls so far.
recorded_at_least() { [ "$(wc -l <"$record")" -ge "$1" ]; }
expect() {
  expected+=("$@")
  wait_until 30 recorded_at_least "${#expected[@]}" || true
  sleep 0.1  # any extra call would show up now
  if ! diff <(printf '%s\n' "${expected[@]}") "$record" >"$e2e_work/diff"; then
    fail "driver calls differ from the expected ones:
$(cat "$e2e_work/diff")"
  fi
}

title="Q7341 Light Controller Demo"
window=$(find_window "$title") || fail "the window never mapped"
expect "StartDevice()"
focus_window "$window" "$title" ScrollBar

# Geometry in pixels (15 twips each): fader k at x 16+40k, y 20, 21 x 173;
# its top arrow within y 20 to 34; the start-address box at 188,172, 53 x 21.
fader_x() { echo $((16 + 40 * $1 + 10)); }
click_at() {
  xdotool mousemove --window "$window" "$1" "$2" click "${3:-1}"
  sleep 0.05
}

# The focused fader 0 at the bottom: Up raises its level by one.
xdotool key Up
expect "SetData(1, 1)"

# An arrow button and a click in the track each move by exactly one, and so
# does a wheel notch over a fader.
click_at "$(fader_x 1)" 27
expect "SetData(2, 1)"
click_at "$(fader_x 2)" 80
expect "SetData(3, 1)"
click_at "$(fader_x 2)" 100 4
expect "SetData(3, 2)"

# A drag of fader 3's thumb (at the bottom of the track): one call for every
# position the thumb passes through, and the final one again at release.
x=$(fader_x 3)
y=165
xdotool mousemove --window "$window" "$x" "$y" mousedown 1
levels=()
for _ in $(seq 8); do
  y=$((y - 3))
  before=$(wc -l <"$record")
  xdotool mousemove --window "$window" "$x" "$y"
  wait_until 30 recorded_at_least $((before + 1)) || true
  line=$(tail -n1 "$record")
  [[ $line =~ ^SetData\(4,\ ([0-9]+)\)$ ]] || fail "drag gave \"$line\""
  level=${BASH_REMATCH[1]}
  if [ ${#levels[@]} -gt 0 ] && [ "$level" -le "${levels[-1]}" ]; then
    fail "drag levels do not rise: ${levels[*]} then $level"
  fi
  levels+=("$level")
  expected+=("$line")
done
xdotool mouseup 1
expect "SetData(4, ${levels[-1]})"

# Tab from the dragged fader 3 goes to the box and selects its text; typing
# replaces it. Shift+Tab goes back to fader 3.
xdotool key Tab
xdotool type --delay 50 7
expect "SetChannelCount(10)"
xdotool key shift+Tab Up
expect "SetData(10, $((levels[-1] + 1)))"

# Typing into the start-address box renumbers at every accepted text. A
# key goes where the focus was when it was queued: the box first takes it.
click_at 214 182
[ "$kind" != wine ] || focus_window "$window" "$title" Edit
xdotool key ctrl+a
xdotool type --delay 50 9
expect "SetChannelCount(12)"
xdotool key BackSpace
expect
xdotool type --delay 50 509
expect "SetChannelCount(8)" "SetChannelCount(53)" "SetChannelCount(512)"

# Cut leaves an empty box (ignored), paste brings the text back, and typing
# over it goes on.
xdotool key ctrl+a ctrl+x
expect
xdotool key ctrl+v
expect "SetChannelCount(512)"
xdotool key ctrl+a
xdotool type --delay 50 5
expect "SetChannelCount(8)"

# Fader 0 now drives channel 5.
click_at "$(fader_x 0)" 27
expect "SetData(5, 2)"

# Closed as a window manager closes it: the program ends and stops the device.
close_window "$wm_close" "$window"
expect "StopDevice()"
echo "PASS: $(wc -l <"$record") driver calls as expected"
