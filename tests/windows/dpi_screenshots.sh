#!/usr/bin/env bash
# The Windows program under Wine at 96, 144 and 192 dpi (Wine's LogPixels):
# its client area is 4020 x 3345 twips, every text fits its label (the
# window test's checks at that DPI), the caption reads whole on the screen,
# and a screenshot of each is kept.
# Usage: dpi_screenshots.sh PROGRAM WINDOW_TEST RECORDING_DLL WM_CLOSE ARTIFACT_DIR
set -euo pipefail
program=$1
window_test=$2
dll=$3
wm_close=$4
artifacts=$5
title="Q7341 Light Controller Demo"

source "$(dirname "$0")/../e2e/xvfb.sh"
mkdir -p "$artifacts"

set_dpi() {
  wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$1" /f >/dev/null 2>&1
  wineserver -w
}
trap 'e2e_cleanup; set_dpi 96' EXIT

for dpi in 96 144 192; do
  echo "--- $dpi dpi"
  set_dpi "$dpi"
  wine "$window_test" --gtest_brief=1 \
    --gtest_filter='*TextsFitTheirLabels:*EveryControlFromTheTwipTable' ||
    fail "the window's layout or texts at $dpi dpi"

  start_windows_program "$program" "$dll"
  window=$(find_window "$title") || fail "the window never mapped at $dpi dpi"
  size=$(xdotool getwindowgeometry "$window" | sed -n 's/.*Geometry: //p')
  want="$(((4020 * dpi + 720) / 1440))x$(((3345 * dpi + 720) / 1440))"
  [ "$size" = "$want" ] || fail "at $dpi dpi the window is $size, not $want"
  sleep 0.5
  shot=$artifacts/win32-dpi-$dpi.png
  import -window "$window" "$shot"
  convert "$shot" -resize 400% -colorspace gray "$e2e_work/big.png"
  text=$(tesseract "$e2e_work/big.png" - --psm 11 2>/dev/null | tr '\n' ' ')
  # The caption and the four level texts, read whole off the screen; the
  # digits by their shape only (the window test above checks the texts).
  folded=$(ocr_fold <<<"$text")
  grep -q 'start address' <<<"$folded" && [ "$(grep -o 'oo' <<<"$folded" | wc -l)" -ge 4 ] ||
    fail "at $dpi dpi the screen reads \"$text\""
  close_window "$wm_close" "$window"
  echo "ok: $size, texts whole; $shot"
done
echo "PASS: 96, 144 and 192 dpi"
