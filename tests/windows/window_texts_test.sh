#!/usr/bin/env bash
# window_texts.exe tells a text cut by its control from a whole one, in the
# control's own font, at 96 and 192 dpi: a page made wrong on purpose holds
# the setup's warning once whole and once cut to its first line, and a check
# box whose text runs past its edge. expect_whole, which the window tests
# use, fails on the cut ones.
# Usage: window_texts_test.sh WINDOW_TEXTS CLIPPED_PAGE WM_CLOSE
set -euo pipefail
window_texts_exe=$1
page=$2
wm_close=$3

source "$(dirname "$0")/../e2e/xvfb.sh"

set_dpi() {
  wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$1" /f >/dev/null 2>&1
  wineserver -w
}
e2e_teardown() { set_dpi 96; }

warning="Never choose it while the interface's driver is installed: the lights would not follow the panel."
for dpi in 96 192; do
  echo "--- $dpi dpi"
  set_dpi "$dpi"
  start_windows_program "$page"
  window=$(find_window "Clipped page") || fail "the page never mapped"
  listing=$(window_texts "Clipped page")
  echo "$listing"
  fits=$(phrase=$warning awk -F'\t' 'index($5, ENVIRON["phrase"]) { print $2 }' <<<"$listing" |
    tr '\n' ' ')
  [ "$fits" = "whole cut " ] || fail "at $dpi dpi the two warnings read as: $fits"
  [ "$(awk -F'\t' '$1 == "Button" { print $2 }' <<<"$listing" | tr '\n' ' ')" = "whole cut " ] ||
    fail "at $dpi dpi the check boxes read wrong"
  grep -q "^window	ClippedPage	$dpi	" <<<"$listing" || fail "the page's DPI is not $dpi"
  # The matcher takes the whole text, and refuses the cut one.
  expect_whole "$listing" "the page" "$warning" "Run it"
  cut_only=$(grep -v "	whole	" <<<"$listing")
  if (expect_whole "$cut_only" "the cut page" "$warning") 2>/dev/null; then
    fail "expect_whole took a cut warning for whole"
  fi
  if (expect_whole "$listing" "the page" "a phrase the page does not hold") 2>/dev/null; then
    fail "expect_whole found a phrase that is not there"
  fi
  close_window "$wm_close" "$window"
  echo "ok: $dpi dpi"
done
echo "PASS: whole and cut texts told apart"
