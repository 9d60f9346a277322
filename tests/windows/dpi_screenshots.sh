#!/usr/bin/env bash
# The Windows program under Wine at 96, 144 and 192 dpi (Wine's LogPixels):
# its client area is 4020 x 3345 twips, every text fits its label (the
# window test's checks at that DPI, the status line's among them, and the
# running program's controls as window_texts.exe measures them), and a
# screenshot of each is kept for people to look at.
# Usage: dpi_screenshots.sh PROGRAM WINDOW_TEST RECORDING_DLL WM_CLOSE WINDOW_TEXTS ARTIFACT_DIR
set -euo pipefail
program=$1
window_test=$2
dll=$3
wm_close=$4
window_texts_exe=$5
artifacts=$6
title="Q7341 Light Controller Demo"

source "$(dirname "$0")/../e2e/xvfb.sh"
mkdir -p "$artifacts"

set_dpi() {
  wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$1" /f >/dev/null 2>&1
  wineserver -w
}
e2e_teardown() { set_dpi 96; }

for dpi in 96 144 192; do
  echo "--- $dpi dpi"
  set_dpi "$dpi"
  wine "$window_test" --gtest_brief=1 \
    --gtest_filter='*TextsFitTheirLabels:*EveryControlFromTheTwipTable:Win32StatusLine.*' ||
    fail "the window's layout or texts at $dpi dpi"

  start_windows_program "$program" "$dll"
  window=$(find_window "$title") || fail "the window never mapped at $dpi dpi"
  size=$(xdotool getwindowgeometry "$window" | sed -n 's/.*Geometry: //p')
  want="$(((4020 * dpi + 720) / 1440))x$(((3345 * dpi + 720) / 1440))"
  [ "$size" = "$want" ] || fail "at $dpi dpi the window is $size, not $want"
  # Every text of the window, and each whole in its control at this DPI.
  listing=$(window_texts "$title")
  texts=$(awk -F'\t' '$1 != "window" && $1 != "focus" && $1 != "checked" && $2 != "-" { print $5 }' <<<"$listing" | sort | tr '\n' '|')
  [ "$texts" = "00|00|00|00|1|1|2|3|4|Start address:|" ] ||
    fail "at $dpi dpi the window shows: $texts"
  awk -F'\t' '$1 != "window" && $1 != "focus" && $1 != "checked" && $2 != "whole" && $2 != "-" { bad = 1 } END { exit bad }' \
    <<<"$listing" ||
    fail "at $dpi dpi a text does not fit its control: $listing"
  shot=$artifacts/win32-dpi-$dpi.png
  import -window "$window" "$shot"
  close_window "$wm_close" "$window"
  echo "ok: $size, texts whole; $shot"
done
echo "PASS: 96, 144 and 192 dpi"
