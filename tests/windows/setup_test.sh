#!/usr/bin/env bash
# The Windows setup program under Wine, each case in a fresh prefix, run as
# a script runs it (silently, uninstalled in the README's waiting form):
#   - a table of install, reinstall and uninstall sequences: every file the
#     user put anywhere stays byte for byte, and the installed panel uses a
#     driver of the user's whenever there is one (the stand-in never hides
#     it);
#   - custom, nested and non-ASCII folders, a reinstall that finds the first
#     install, and an older copy whose uninstaller leaves the install alone;
#   - uninstalling or reinstalling while the panel runs changes nothing and
#     says so in the exit code;
#   - uninstall and install back to back, five times;
#   - a user's file in the stand-in's own folder, the stand-in there in use,
#     a repair after the panel was deleted, a 32-bit driver in system32 and
#     in SysWOW64;
#   - the zip, and the x86 setup program, which cannot run here: its names
#     and keys (its event log source too) differ from the x64 one's, and its
#     contents are listed.
# With PART as N/PARTS, only every PARTS-th sequence from the Nth on (the
# zip and the x86 setup program with the first part): parts run side by
# side, each in a prefix, display and network namespace of its own.
# Usage: setup_test.sh SETUP64 ZIP64 SETUP32 RECORDING_DLL WM_CLOSE X86_DLL WINDOW_TEXTS [PART]
set -euo pipefail
source "$(dirname "$0")/../own_network.sh" "$@"
setup_source=$(realpath "$1")
zip=$(realpath "$2")
setup32=$(realpath "$3")
recording=$(realpath "$4")
wm_close=$(realpath "$5")
x86_driver=$(realpath "$6")
window_texts_exe=$(realpath "$7")
part=${8:-1/1}
part_number=${part%/*}
parts=${part#*/}

source "$(dirname "$0")/setup_common.sh"
setup=$e2e_work/setup.exe
cp "$setup_source" "$setup"
standin=$e2e_work/standin.dll
7z e -so "$setup" 'standin/q7341d.dll' >"$standin" 2>/dev/null ||
  fail "the setup program carries no standin/q7341d.dll"

# Files the user put in place, each with the file it must still equal.
user_files=()
user_file() {
  local source=$1 target=$2
  mkdir -p "$(dirname "$target")"
  cp "$source" "$target"
  user_files+=("$target" "$source")
}
check_user_files() {
  local i
  for ((i = 0; i < ${#user_files[@]}; i += 2)); do
    cmp -s "${user_files[i]}" "${user_files[i + 1]}" ||
      fail "$current: the user's ${user_files[i]#"$drive"/} was changed or removed"
  done
}

# What lies beside the panel in FOLDER: none, standin or user.
beside() {
  local file=$1/q7341d.dll
  if [ ! -e "$file" ]; then
    echo none
  elif cmp -s "$file" "$standin"; then
    echo standin
  else
    echo user
  fi
}
expect_beside() {
  local got
  got=$(beside "${2:-$installed}")
  [ "$got" = "$1" ] || fail "$current: beside the panel: $got, not $1"
}

# The installed panel in FOLDER, with a recording driver of the user's
# there: an Up key and a close reach that driver, not the stand-in.
panel_uses_the_users_driver() {
  local folder=${1:-$installed}
  start_panel "$folder"
  press_up_and_close "$current: the panel in ${folder#"$drive"/}"
  panel_running=""
}

system_driver() { user_file "$recording" "$system/q7341d.dll"; }

expect_installed() {
  local folder=${1:-$installed}
  [ -f "$folder/q7341-demo.exe" ] && [ -f "$folder/uninstall.exe" ] ||
    fail "$current: the panel is not installed in ${folder#"$drive"/}"
  [ "$(registered InstallLocation)" = "$(win_path "$folder")" ] ||
    fail "$current: Add/Remove Programs points at $(registered InstallLocation)"
  [ -f "$shortcut" ] || fail "$current: no Start-menu shortcut"
}
expect_gone() {
  [ -z "$(registered DisplayName)" ] || fail "$current: the Add/Remove Programs entry is left"
  [ ! -e "$shortcut" ] || fail "$current: the shortcut is left"
}

# --- the sequences ---------------------------------------------------------

case_plain_install() {
  setup 0
  expect_installed
  expect_beside none
  [ "$(registered DisplayVersion)" = "1.0.0" ] || fail "no version in Add/Remove Programs"
  grep -q 'q7341-demo.exe' < <(registered DisplayIcon) || fail "no icon in Add/Remove Programs"
  [ -n "$(registered EstimatedSize)" ] || fail "no size in Add/Remove Programs"
  system_driver
  panel_uses_the_users_driver
  uninstall 0
  [ ! -e "$installed" ] || fail "left behind: $(find "$installed")"
  expect_gone
}

# The stand-in's event log source, as registered: its message file.
event_source() {
  wine reg query 'HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\q7341d' \
    /v EventMessageFile 2>/dev/null | tr -d '\r' | sed -n 's/^ *EventMessageFile *REG_[A-Z_]* *//p'
}

case_stand_in_alone() {
  setup 0 /STANDIN
  expect_beside standin
  [ -f "$installed/standin/README.txt" ] || fail "the stand-in's note is missing"
  [ "$(event_source)" = "$(win_path "$installed")\standin\q7341d.dll" ] ||
    fail "the event log source is \"$(event_source)\""
  setup 0 /STANDIN # an upgrade replaces our own stand-in
  expect_beside standin
  uninstall 0
  [ ! -e "$installed" ] || fail "left behind: $(find "$installed")"
  expect_gone
  [ -z "$(event_source)" ] || fail "the event log source is left"
}

case_users_dll_replaces_the_stand_in() {
  setup 0 /STANDIN
  user_file "$recording" "$installed/q7341d.dll"
  setup 3 /STANDIN
  expect_beside user
  panel_uses_the_users_driver
  uninstall 0
  [ "$(ls -A "$installed")" = "q7341d.dll" ] || fail "left behind: $(ls -A "$installed")"
  expect_gone
}

case_users_dll_beside_before_the_first_install() {
  user_file "$recording" "$installed/q7341d.dll"
  setup 3 /STANDIN
  [ -f "$installed/standin/q7341d.dll" ] || fail "the stand-in is missing from its folder"
  panel_uses_the_users_driver
  uninstall 0
  [ "$(ls -A "$installed")" = "q7341d.dll" ] || fail "left behind: $(ls -A "$installed")"
}

case_vendor_folder_after_an_install_elsewhere() {
  setup 0 /STANDIN
  user_file "$recording" "$drive/Vendor/q7341d.dll"
  setup 0 /STANDIN '/D=C:\Vendor'
  [ "$(ls -A "$drive/Vendor")" = "q7341d.dll" ] || fail "the setup wrote to C:\\Vendor"
  expect_installed
  uninstall 0
}

case_vendor_folder_on_a_new_pc() {
  user_file "$recording" "$drive/Vendor/q7341d.dll"
  setup 3 /STANDIN '/D=C:\Vendor'
  expect_installed "$drive/Vendor"
  panel_uses_the_users_driver "$drive/Vendor"
  uninstall 0
  [ "$(ls -A "$drive/Vendor")" = "q7341d.dll" ] || fail "left behind: $(ls -A "$drive/Vendor")"
}

case_a_folder_with_another_uninstaller() {
  user_file "$zip" "$drive/Tools/uninstall.exe"
  setup 2 '/D=C:\Tools'
  [ "$(ls -A "$drive/Tools")" = "uninstall.exe" ] || fail "the setup wrote to C:\\Tools"
  expect_gone
}

case_the_stand_in_goes_when_not_chosen() {
  setup 0 /STANDIN
  setup 0
  expect_beside none
  [ ! -e "$installed/standin" ] || fail "the stand-in's folder is left"
  [ -z "$(event_source)" ] || fail "the event log source is left"
  system_driver
  panel_uses_the_users_driver
}

case_the_stand_in_goes_when_a_driver_comes() {
  setup 0 /STANDIN
  system_driver
  setup 3 /STANDIN
  expect_beside none
  panel_uses_the_users_driver
  uninstall 0
  expect_gone
}

case_a_driver_in_the_system_folder() {
  system_driver
  setup 3 /STANDIN
  expect_beside none
  [ -f "$installed/standin/q7341d.dll" ] || fail "the stand-in is missing from its folder"
  panel_uses_the_users_driver
  uninstall 0
  [ ! -e "$installed" ] || fail "left behind: $(find "$installed")"
}

case_a_reinstall_finds_the_first_install() {
  local folder="$drive/Lights Ä"
  setup 0 '/D=C:\Lights Ä'
  setup 0
  [ ! -e "$installed" ] || fail "a second copy went to Program Files"
  expect_installed "$folder"
  # An older copy of the install, elsewhere: its uninstaller removes its
  # own files and leaves the registered install alone.
  mkdir -p "$drive/Old copy"
  cp "$folder/q7341-demo.exe" "$folder/uninstall.exe" "$drive/Old copy/"
  uninstall 0 'C:\Old copy'
  [ ! -e "$drive/Old copy" ] || fail "the old copy is left: $(ls -A "$drive/Old copy")"
  expect_installed "$folder"
  uninstall 0
  [ ! -e "$folder" ] || fail "left behind: $(find "$folder")"
  expect_gone
}

case_nested_folders() {
  setup 0 '/D=C:\Nest A\Nest B\Panel Ö'
  expect_installed "$drive/Nest A/Nest B/Panel Ö"
  uninstall 0
  [ ! -e "$drive/Nest A" ] || fail "left behind: $(find "$drive/Nest A")"
  user_file "$zip" "$drive/Outer/keep.zip"
  setup 0 '/D=C:\Outer\Mid\Panel'
  uninstall 0
  [ "$(ls -A "$drive/Outer")" = "keep.zip" ] || fail "left behind: $(find "$drive/Outer")"
}

case_while_the_panel_runs() {
  setup 0 /STANDIN
  start_panel "$installed"
  find_window "$title" >/dev/null || fail "the panel never mapped"
  uninstall 2
  expect_installed
  expect_beside standin
  [ -f "$installed/standin/q7341d.dll" ] || fail "the stand-in's folder was emptied"
  setup 2
  expect_beside standin
  close_panel
  uninstall 0
  [ ! -e "$installed" ] || fail "left behind: $(find "$installed")"
  expect_gone
}

case_a_users_file_in_the_stand_ins_folder() {
  setup 0
  user_file "$recording" "$installed/standin/q7341d.dll"
  setup 3 /STANDIN
  expect_beside none
  uninstall 0
  [ -f "$installed/standin/q7341d.dll" ] || fail "the user's file in standin\\ was removed"
}

case_the_stand_ins_folder_in_use() {
  setup 0 /STANDIN
  # A program that has standin\q7341d.dll loaded: a panel copied beside it.
  cp "$installed/q7341-demo.exe" "$installed/standin/"
  start_panel "$installed/standin"
  find_window "$title" >/dev/null || fail "the panel in standin\\ never mapped"
  uninstall 2
  [ -f "$installed/standin/q7341d.dll" ] || fail "the stand-in in use was removed"
  expect_installed
  close_panel
  rm "$installed/standin/q7341-demo.exe"
  uninstall 0
  [ ! -e "$installed" ] || fail "left behind: $(find "$installed")"
}

case_a_repair_after_the_panel_was_deleted() {
  setup 0 /STANDIN
  rm "$installed/q7341-demo.exe"
  setup 0 /STANDIN
  expect_installed
  expect_beside standin
  uninstall 0
  expect_gone
}

case_a_32_bit_driver_in_system32() {
  user_file "$x86_driver" "$system/q7341d.dll"
  setup 3 /STANDIN
  expect_beside none
  uninstall 0
}

case_a_32_bit_driver_in_syswow64() {
  user_file "$x86_driver" "$drive/windows/syswow64/q7341d.dll"
  setup 3 /STANDIN
  expect_beside none
  uninstall 0
}

case_uninstall_then_install_five_times() {
  local round
  setup 0 /STANDIN
  for round in 1 2 3 4 5; do
    uninstall 0
    [ ! -e "$installed" ] || fail "round $round: left behind: $(find "$installed")"
    setup 0 /STANDIN
    expect_installed
    expect_beside standin
  done
}

sequence=0
for current in $(declare -F | sed -n 's/^declare -f \(case_.*\)/\1/p'); do
  sequence=$((sequence + 1))
  [ $(((sequence - part_number) % parts)) -eq 0 ] || continue
  echo "--- ${current#case_}"
  fresh_prefix
  user_files=()
  "$current"
  check_user_files
done
echo "ok: every sequence of part $part"
[ "$part_number" -eq 1 ] || { echo "PASS: setup programs, part $part"; exit 0; }

# --- the zip and the x86 setup program --------------------------------------

current=zip
echo "--- the zip"
listing=$(unzip -Z1 "$zip" | sort | tr '\n' ' ')
[ "$listing" = "q7341-demo.exe standin/ standin/README.txt standin/q7341d.dll " ] ||
  fail "the zip holds: $listing"
unpacked=$e2e_work/unpacked
mkdir -p "$unpacked"
unzip -q "$zip" -d "$unpacked"
fresh_prefix
system_driver
panel_uses_the_users_driver "$unpacked"
echo "ok: the panel runs from the unpacked zip"

echo "--- the x86 setup program"
script32=$(dirname "$setup32")/_CPack_Packages/win32/NSIS/project.nsi
script64=$(dirname "$setup_source")/_CPack_Packages/win64/NSIS/project.nsi
# The Name, the Add/Remove Programs key and the shortcut each script uses,
# as makensis expands them.
names_and_keys() {
  (cd "$(dirname "$1")" && makensis -PPO "$(basename "$1")" 2>/dev/null) |
    grep -oE '^Name "[^"]*"|Uninstall\\[^"]*"|\$SMPROGRAMS\\[^"]*"|EventLog\\Application\\[^"]*"' |
    sort -u
}
names32=$(names_and_keys "$script32")
names64=$(names_and_keys "$script64")
[ "$(wc -l <<<"$names32")" -eq 4 ] && [ "$(wc -l <<<"$names64")" -eq 4 ] ||
  fail "one name, key, shortcut and event log source each, not: $names32 / $names64"
[ -z "$(comm -12 <(echo "$names32") <(echo "$names64"))" ] ||
  fail "the x86 and x64 setup programs share: $(comm -12 <(echo "$names32") <(echo "$names64"))"
grep -q '(32-bit)' <<<"$names32" && grep -q '(64-bit)' <<<"$names64" ||
  fail "the names do not say which is which: $names32 / $names64"
contents=$(7z l "$setup32" | awk '/^-----/ { n++; next } n == 1 { print $NF }' | sort | tr '\n' ' ')
for file in q7341-demo.exe standin/q7341d.dll standin/README.txt; do
  grep -q "$file" <<<"$contents" || fail "the x86 setup program lacks $file: $contents"
done
extracted=$e2e_work/x86
7z x -o"$extracted" "$setup32" q7341-demo.exe >/dev/null
grep -q 'PE32 executable (GUI) Intel 80386' < <(file "$extracted/q7341-demo.exe") ||
  fail "the x86 setup's panel is $(file -b "$extracted/q7341-demo.exe")"
# Its stand-in writes to the event log source that its setup registers.
7z x -o"$extracted" "$setup32" standin/q7341d.dll >/dev/null
source32=$(sed -n 's/.*EventLog\\Application\\\([^"]*\)".*/\1/p' <<<"$names32")
grep -qF "$source32" < <(strings -e l "$extracted/standin/q7341d.dll") ||
  fail "the x86 stand-in does not write to \"$source32\""
echo "PASS: setup programs and zip"
