#!/usr/bin/env bash
# What a user sees of the Windows setup program under Wine, read from its
# controls (window_texts.exe: the words, and each text whole in its control):
#   1. The Components page at 96 and 192 dpi: the stand-in warning and the
#      stand-in's description are whole (screenshots kept).
#   2. The stand-in chosen with the interface's driver in the system folder:
#      the finish page says why it was not put beside the panel, and its
#      "Run" starts the installed panel, which uses that driver.
#   3. Uninstalling while the panel runs: the uninstaller asks to close it;
#      Cancel leaves the install whole and registered, Retry once the panel
#      is closed removes it.
#   4. A 32-bit driver in the system folder: the finish page says what the
#      panel says of it.
# Screenshots of the pages are kept in ARTIFACT_DIR for people to look at.
# Usage: setup_pages_test.sh SETUP64 RECORDING_DLL WM_CLOSE WINDOW_TEXTS ARTIFACT_DIR X86_DLL
set -euo pipefail
source "$(dirname "$0")/../own_network.sh" "$@"
setup_source=$(realpath "$1")
recording=$(realpath "$2")
wm_close=$(realpath "$3")
window_texts_exe=$(realpath "$4")
artifacts=$5
x86_driver=$(realpath "$6")

source "$(dirname "$0")/setup_common.sh"
mkdir -p "$artifacts"
setup=$e2e_work/setup.exe
cp "$setup_source" "$setup"

# The windows titled TITLE show every PHRASE, each whole in its control,
# once the page has filled in.
expect_words() {
  local title=$1 what=$2 listing deadline=$((SECONDS + 60))
  shift 2
  while :; do
    listing=$(window_texts "$title")
    (expect_whole "$listing" "$what" "$@") 2>/dev/null && return 0
    ((SECONDS < deadline)) || break
    sleep 0.25
  done
  expect_whole "$listing" "$what" "$@"
}

# The windows titled TITLE that were not in BEFORE (ids, one per line).
new_titled() {
  local title=$1 before=$2 pattern id
  pattern=$(title_pattern "$title")
  for id in $(xdotool search --onlyvisible --name "$pattern" 2>/dev/null); do
    grep -qx "$id" <<<"$before" || echo "$id"
  done
}
wait_new_titled() {
  local id deadline=$((SECONDS + 60))
  while ((SECONDS < deadline)); do
    id=$(new_titled "$1" "$2" | sed -n 1p)
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.1
  done
  return 1
}

# Starts the setup with ENV (NAME=VALUE words, maybe none), chooses the
# stand-in and installs; sets window to the setup's window, on its finish
# page.
install_with_the_stand_in() {
  env "$@" wine "$setup" >/dev/null 2>&1 &
  e2e_pids+=($!)
  window=$(find_titled "$name Setup") || fail "the setup's window never mapped"
  focus_window "$window" "$name Setup"
  xdotool key Down space Return # the stand-in chosen; Next
  wait_until 60 shows_button "$name Setup" Install || fail "no Install button after Next"
  xdotool key Return # Install
  wait_until 60 test -f "$installed/uninstall.exe" || true
}

# A window titled TITLE shows a button labelled LABEL (its & aside).
shows_button() {
  label=$2 awk -F'\t' '$1 == "Button" { text = $5; gsub("&", "", text) }
    $1 == "Button" && text == ENVIRON["label"] { found = 1 } END { exit !found }' \
    < <(window_texts "$1")
}

# Waits until WINDOW is gone.
window_gone() { ! xdotool getwindowname "$1" >/dev/null 2>&1; }
wait_gone() { wait_until 60 window_gone "$1"; }

for dpi in 96 192; do
  echo "--- the Components page at $dpi dpi"
  fresh_prefix
  wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null 2>&1
  wineserver -w
  wine "$setup" >/dev/null 2>&1 &
  e2e_pids+=($!)
  window=$(find_titled "$name Setup") || fail "the setup's window never mapped"
  focus_window "$window" "$name Setup"
  xdotool key Down # the stand-in, whose description shows
  import -window "$window" "$artifacts/setup-components-$dpi.png"
  expect_words "$name Setup" "the Components page at $dpi dpi" \
    "Never choose it while the interface's driver is installed: the lights would not follow the panel." \
    "it sends the levels as sACN to the local network, to Art-Net nodes or to a USB DMX widget." \
    "It is put beside the panel only where no other q7341d.dll is found."
  "$wm_close" "$window"
  wineserver -k
  echo "ok: $artifacts/setup-components-$dpi.png"
done

echo "--- the stand-in declined, said on the finish page"
fresh_prefix
cp "$recording" "$system/q7341d.dll"
record=$e2e_work/calls
: >"$record"
# The panel that the finish page starts inherits the setup's environment.
install_with_the_stand_in Q7341_TEST_RECORD="Z:$record"
expect_words "$name Setup" "the finish page" \
  "The stand-in driver was not put beside the panel: the interface's driver is installed"
import -window "$window" "$artifacts/setup-finish-declined.png"
[ ! -e "$installed/q7341d.dll" ] || fail "the stand-in is beside the panel"
expect_words "$name Setup" "the finish page" "Run $title"
xdotool key Return # Finish, with Run ticked
panel=$(find_window "$title") || fail "Run did not start the panel"
focus_window "$panel" "$title" ScrollBar
xdotool key Up
wait_until 30 grep -qx 'SetData(1, 1)' "$record" || true
"$wm_close" "$panel"
wait_until 60 grep -qx 'StopDevice()' "$record" || true
[ "$(cat "$record")" = $'StartDevice()\nSetData(1, 1)\nStopDevice()' ] ||
  fail "the panel that Run started made these calls: $(tr '\n' ' ' <"$record")"
wineserver -w
echo "ok: said, and the panel uses the driver"

echo "--- a 32-bit driver in the system folder, said as the panel says it"
fresh_prefix
cp "$x86_driver" "$system/q7341d.dll"
install_with_the_stand_in
expect_words "$name Setup" "the finish page" \
  "C:\\windows\\system32\\q7341d.dll is a 32-bit library; this panel is 64-bit: use the x86 panel"
import -window "$window" "$artifacts/setup-finish-32-bit-driver.png"
xdotool key space Return # Run unticked; Finish
wineserver -w
echo "ok: the finish page says which panel to use"

echo "--- uninstalling while the panel runs"
setup 0
start_panel "$installed"
find_window "$title" >/dev/null || fail "the panel never mapped"
for answer in Escape Return; do
  before=$(new_titled "$name Uninstall" "")
  wine "$installed/uninstall.exe" >/dev/null 2>&1 &
  wizard=$(wait_new_titled "$name Uninstall" "$before") || fail "no uninstaller window"
  focus_window "$wizard" "$name Uninstall"
  xdotool key Return # Uninstall
  box=$(wait_new_titled "$name Uninstall" "$before"$'\n'"$wizard") ||
    fail "the uninstaller did not ask to close the panel"
  sleep 0.5
  import -window "$box" "$artifacts/uninstall-while-running.png"
  expect_words "$name Uninstall" "the uninstaller's question" "is running" \
    "Close the panel, then choose Retry."
  if [ "$answer" = Escape ]; then
    focus_window "$box" "$name Uninstall"
    xdotool key Escape # Cancel
    wait_gone "$box" || fail "the question stayed open"
    [ -f "$installed/q7341-demo.exe" ] && [ -f "$installed/uninstall.exe" ] ||
      fail "Cancel left a half-removed install: $(ls -A "$installed")"
    [ "$(registered InstallLocation)" = "$(win_path "$installed")" ] ||
      fail "Cancel removed the Add/Remove Programs entry"
    # The uninstaller says it stopped, and ends with its own Cancel button.
    expect_words "$name Uninstall" "the stopped uninstaller" "is running: nothing more was changed"
    focus_window "$wizard" "$name Uninstall"
    xdotool key Return
    wait_gone "$wizard" || fail "the stopped uninstaller did not end"
    echo "ok: Cancel changes nothing"
  else
    close_panel
    focus_window "$box" "$name Uninstall"
    xdotool key Return # Retry
    wait_until 60 test ! -e "$installed" || true
    [ ! -e "$installed" ] || fail "Retry left: $(find "$installed")"
    [ -z "$(registered DisplayName)" ] || fail "Retry left the Add/Remove Programs entry"
    focus_window "$wizard" "$name Uninstall"
    xdotool key Return # Close
    wait_gone "$wizard" || fail "the uninstaller did not end"
    echo "ok: Retry with the panel closed removes it"
  fi
done
echo "PASS: the setup's pages say what matters"
