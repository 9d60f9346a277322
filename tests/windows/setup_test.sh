#!/usr/bin/env bash
# The Windows setup programs and zip under Wine, in a fresh Wine prefix:
#   1. A silent install: the panel and its shortcut are there, registered for
#      Add/Remove Programs, and no q7341d.dll is beside the panel. With a
#      recording q7341d.dll in the system folder, the installed panel sends
#      Up as SetData(1, 1) and StopDevice when closed. A silent uninstall
#      leaves nothing.
#   2. With the stand-in chosen (/STANDIN) it is beside the panel; with a
#      q7341d.dll already there, that one is left as it was, byte for byte,
#      and the uninstaller leaves it too.
#   3. The zip: its layout, and the panel runs from the unpacked folder.
#   4. The x86 setup program cannot run here: its contents are listed.
# Usage: setup_test.sh SETUP64 ZIP64 SETUP32 RECORDING_DLL WM_CLOSE
set -euo pipefail
setup=$(realpath "$1")
zip=$(realpath "$2")
setup32=$(realpath "$3")
recording=$(realpath "$4")
wm_close=$(realpath "$5")
title="Q7341 Light Controller Demo"

source "$(dirname "$0")/../e2e/xvfb.sh"
export WINEPREFIX=$e2e_work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
trap 'e2e_cleanup_wine' EXIT
e2e_cleanup_wine() {
  wineserver -k 2>/dev/null || true
  e2e_cleanup
}
wineboot -i >/dev/null 2>&1 </dev/null
wineserver -w

drive=$WINEPREFIX/drive_c
installed="$drive/Program Files/$title"
shortcut="$drive/ProgramData/Microsoft/Windows/Start Menu/Programs/$title.lnk"
key="HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$title"

wine_quietly() { wine "$@" >/dev/null 2>&1 </dev/null; wineserver -w; }
registered() {
  wine reg query "$key" /v "$1" 2>/dev/null | tr -d '\r' | sed -n "s/^ *$1 *REG_[A-Z_]* *//p"
}
install() { wine_quietly "$setup" /S "$@"; }
uninstall() { wine_quietly "$installed/uninstall.exe" /S; }

# Runs the panel in FOLDER: Up on fader 0 and a window manager's close give
# exactly these calls from the recording driver in the system folder.
run_panel() {
  local folder=$1
  record=$e2e_work/calls
  : >"$record"
  (cd "$folder" && exec env Q7341_TEST_RECORD="Z:$record" wine "$folder/q7341-demo.exe") \
    2>"$e2e_work/program.log" &
  program_pid=$!
  e2e_pids+=("$program_pid")
  press_up_and_close "the panel in $folder"
}

echo "--- a silent install"
install
[ -f "$installed/q7341-demo.exe" ] || fail "the panel is not in Program Files"
[ -f "$shortcut" ] || fail "no Start-menu shortcut"
[ ! -e "$installed/q7341d.dll" ] || fail "a q7341d.dll is beside the panel"
[ "$(registered DisplayVersion)" = "1.0.0" ] || fail "no version in Add/Remove Programs"
registered DisplayIcon | grep -q 'q7341-demo.exe' || fail "no icon in Add/Remove Programs"
[ -n "$(registered EstimatedSize)" ] || fail "no size in Add/Remove Programs"
cp "$recording" "$drive/windows/system32/q7341d.dll"
run_panel "$installed"
echo "ok: installed, registered, runs with the system folder's driver"

echo "--- a silent uninstall"
uninstall
[ ! -e "$installed" ] || fail "left behind: $(find "$installed")"
[ ! -e "$shortcut" ] || fail "the shortcut is left"
[ -z "$(registered DisplayName)" ] || fail "the Add/Remove Programs entry is left"
echo "ok: nothing left"

echo "--- the stand-in chosen"
install /STANDIN
[ -f "$installed/q7341d.dll" ] || fail "the stand-in is not beside the panel"
[ -f "$installed/standin/README.txt" ] || fail "the stand-in's note is missing"
uninstall
[ ! -e "$installed" ] || fail "left behind: $(find "$installed")"

echo "--- the stand-in chosen where a q7341d.dll already is"
mkdir -p "$installed"
cp "$recording" "$installed/q7341d.dll"
install /STANDIN
cmp "$recording" "$installed/q7341d.dll" || fail "the q7341d.dll that was there was changed"
[ -f "$installed/standin/q7341d.dll" ] || fail "the stand-in is missing from its folder"
uninstall
cmp "$recording" "$installed/q7341d.dll" || fail "the uninstaller changed the q7341d.dll"
[ "$(ls -A "$installed")" = "q7341d.dll" ] || fail "left behind: $(ls -A "$installed")"
[ -z "$(registered DisplayName)" ] || fail "the Add/Remove Programs entry is left"
rm -rf "$installed"
echo "ok: a q7341d.dll that was there stays, byte for byte"

echo "--- the zip"
listing=$(unzip -Z1 "$zip" | sort | tr '\n' ' ')
[ "$listing" = "q7341-demo.exe standin/ standin/README.txt standin/q7341d.dll " ] ||
  fail "the zip holds: $listing"
unpacked=$e2e_work/unpacked
mkdir -p "$unpacked"
unzip -q "$zip" -d "$unpacked"
run_panel "$unpacked"
echo "ok: the panel runs from the unpacked zip"

echo "--- the x86 setup program, listed"
contents=$(7z l "$setup32" | awk '/^-----/ { n++; next } n == 1 { print $NF }' | sort | tr '\n' ' ')
for file in q7341-demo.exe standin/q7341d.dll standin/README.txt; do
  grep -q "$file" <<<"$contents" || fail "the x86 setup program lacks $file: $contents"
done
extracted=$e2e_work/x86
7z x -o"$extracted" "$setup32" q7341-demo.exe >/dev/null
file "$extracted/q7341-demo.exe" | grep -q 'PE32 executable (GUI) Intel 80386' ||
  fail "the x86 setup's panel is $(file -b "$extracted/q7341-demo.exe")"
echo "PASS: setup programs and zip"
