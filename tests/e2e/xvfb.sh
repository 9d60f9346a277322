# Shared by the tests that run the program on a private X server.
# Source it; it starts Xvfb, exports DISPLAY and cleans up on exit. Windows
# programs run under Wine on the X server their Wine prefix was booted with
# (WINEPREFIX and DISPLAY set by tests/windows/run-under-wine): no new one.

e2e_work=$(mktemp -d)
e2e_pids=()

e2e_cleanup() {
  local pid
  for pid in "${e2e_pids[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  wait 2>/dev/null || true
  rm -rf "$e2e_work"
}
trap e2e_cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

if [ -n "${WINEPREFIX:-}" ]; then
  [ -n "${DISPLAY:-}" ] || fail "a Wine prefix for windows needs the DISPLAY it was booted with"
else
  # Xvfb picks a free display and writes its number to fd 3.
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset \
    3>"$e2e_work/display" 2>"$e2e_work/xvfb.log" &
  e2e_pids+=($!)
  for _ in $(seq 100); do
    [ -s "$e2e_work/display" ] && break
    sleep 0.1
  done
  [ -s "$e2e_work/display" ] || fail "Xvfb did not start: $(cat "$e2e_work/xvfb.log")"
  export DISPLAY=":$(head -n1 "$e2e_work/display")"
fi
export QT_QPA_PLATFORM=xcb
# No session bus: the program needs none, and tests stay apart from the desktop.
export DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/q7341-test-bus

# Prints the id of the program's window once it is mapped.
find_window() {
  local title=$1 id
  for _ in $(seq 100); do
    id=$(xdotool search --onlyvisible --name "^${title}\$" 2>/dev/null | head -n1) || true
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.1
  done
  return 1
}

# Starts PROGRAM; with DRIVER_DIR, the recording driver there comes first and
# its calls go to $record. Sets program_pid.
start_program() {
  local program=$1 driver_dir=${2:-}
  record=$e2e_work/calls
  : >"$record"
  if [ -n "$driver_dir" ]; then
    Q7341_TEST_RECORD=$record LD_LIBRARY_PATH=$driver_dir "$program" 2>"$e2e_work/program.log" &
  else
    "$program" 2>"$e2e_work/program.log" &
  fi
  program_pid=$!
  e2e_pids+=("$program_pid")
}

# Starts the Windows program EXE under Wine from a folder of its own, with
# DLL beside it as q7341d.dll (none when DLL is empty); its calls go to
# $record. Runs from FOLDER when given. Sets program_pid.
start_windows_program() {
  local exe=$1 dll=${2:-} folder=${3:-}
  local app=$e2e_work/app
  record=$e2e_work/calls
  : >"$record"
  rm -rf "$app"
  mkdir -p "$app"
  cp "$exe" "$app/"
  [ -z "$dll" ] || cp "$dll" "$app/q7341d.dll"
  (
    cd "${folder:-$app}"
    exec env Q7341_TEST_RECORD="Z:$record" wine "$app/$(basename "$exe")"
  ) 2>"$e2e_work/program.log" &
  program_pid=$!
  e2e_pids+=("$program_pid")
}

# Closes WINDOW as a window manager does (with the WM_CLOSE helper) and
# checks that the program ends cleanly.
close_window() {
  local wm_close=$1 window=$2 status=0
  "$wm_close" "$window"
  wait "$program_pid" || status=$?
  [ "$status" -eq 0 ] || fail "the program exited with $status: $(cat "$e2e_work/program.log")"
}
