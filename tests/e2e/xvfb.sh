# Shared by the tests that run the program on a private X server.
# Source it; it starts Xvfb, exports DISPLAY and cleans up on exit. Windows
# programs run under Wine on the X server their Wine prefix was booted with
# (WINEPREFIX and DISPLAY set by tests/windows/run-under-wine): no new one.

source "$(dirname "${BASH_SOURCE[0]}")/../ola/end_process.sh"

e2e_work=$(mktemp -d)
# Children of the script, ended and waited for at the end; daemons it
# started but is not the parent of (olad), ended and waited for by their
# ids; folders of theirs, removed after them.
e2e_pids=()
e2e_daemons=()
e2e_folders=()

# The end of every test; a script's own e2e_teardown (if it has one) runs
# once its processes have ended, before their folders go. The status the
# checks left stands: nothing here changes it.
e2e_cleanup() {
  local status=$?
  signal_children TERM "${e2e_pids[@]}"
  end_process "${e2e_daemons[@]}"
  wait 2>/dev/null || true
  if declare -F e2e_teardown >/dev/null; then e2e_teardown || true; fi
  remove_tree "$e2e_work" "${e2e_folders[@]}"
  exit "$status"
}
trap e2e_cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Runs COMMAND until it succeeds, for at most SECONDS: a wait for something
# to be ready, as long as a busy machine may need; only a failure waits it
# out.
wait_until() {
  local seconds=$1 deadline
  shift
  deadline=$((SECONDS + seconds))
  until "$@"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.05
  done
}

if [ -n "${WINEPREFIX:-}" ]; then
  [ -n "${DISPLAY:-}" ] || fail "a Wine prefix for windows needs the DISPLAY it was booted with"
else
  # True once Xvfb (PID) is ready, or has ended.
  xvfb_settled() {
    test -s "$e2e_work/display" || ! running_child "$1"
  }
  # Xvfb picks a free display and writes its number to fd 3. Once in a
  # while, among many tests at once, it ends at its start, its keymap not
  # compiled ("XKB: Failed to compile keymap"): it is started once more.
  for attempt in 1 2; do
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset \
      3>"$e2e_work/display" 2>"$e2e_work/xvfb.log" &
    e2e_pids+=($!)
    wait_until 60 xvfb_settled "$!" || break
    test -s "$e2e_work/display" && break
    [ "$attempt" -eq 2 ] || echo "Xvfb ended at its start, once more: $(cat "$e2e_work/xvfb.log")" >&2
  done
  test -s "$e2e_work/display" || fail "Xvfb did not start: $(cat "$e2e_work/xvfb.log")"
  export DISPLAY=":$(head -n1 "$e2e_work/display")"
fi
export QT_QPA_PLATFORM=xcb
# A Windows stand-in sends sACN: to loopback only, unless a test in a
# network namespace of its own asks for more.
export Q7341D_SACN_DESTINATION=${Q7341D_SACN_DESTINATION-127.0.0.1}
# No session bus: the program needs none, and tests stay apart from the desktop.
export DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/q7341-test-bus

# Prints the id of the program's window once it is mapped.
find_window() {
  local title=$1 id deadline=$((SECONDS + 60))
  while ((SECONDS < deadline)); do
    id=$(xdotool search --onlyvisible --name "^${title}\$" 2>/dev/null | head -n1) || true
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.1
  done
  return 1
}

# Starts PROGRAM; with DRIVER_DIR, the driver there comes first (through
# LD_LIBRARY_PATH). A recording driver's calls go to $record, and what the
# program says to $e2e_work/program.log. Sets program_pid.
start_program() {
  local program=$1 driver_dir=${2:-}
  record=$e2e_work/calls
  : >"$record"
  if [ -n "$driver_dir" ]; then
    Q7341_TEST_RECORD=$record LD_LIBRARY_PATH=$driver_dir "$program" 2>"$e2e_work/program.log" &
  else
    Q7341_TEST_RECORD=$record "$program" 2>"$e2e_work/program.log" &
  fi
  program_pid=$!
  e2e_pids+=("$program_pid")
}

# The panel's visible windows: the window itself (268 x 223 at 96 dpi, or
# 268 x 247 with a status line) and its notices, which carry the same title.
panel_title="Q7341 Light Controller Demo"
titled() { xdotool search --onlyvisible --name "^${panel_title}\$" 2>/dev/null || true; }
is_panel() { grep -qE 'Geometry: 268x(223|247)$' < <(xdotool getwindowgeometry "$1" 2>/dev/null); }
panel_window() {
  local id
  for id in $(titled); do
    if is_panel "$id"; then echo "$id"; fi
  done
}
notice_windows() {
  local id
  for id in $(titled); do
    if ! is_panel "$id"; then echo "$id"; fi
  done
}
# Waits for COUNT notices and moves them off the window: without a window
# manager they open on top of it, at the screen's corner.
wait_for_notices() {
  local id deadline=$((SECONDS + 60))
  while ((SECONDS < deadline)); do
    if [ "$(notice_windows | wc -l)" -ge "$1" ]; then
      for id in $(notice_windows); do xdotool windowmove "$id" 600 500; done
      sleep 0.2
      return 0
    fi
    sleep 0.1
  done
  return 1
}
screenshot_sum() { import -window "$1" png:- | md5sum; }
has_panel_window() { [ -n "$(panel_window)" ]; }
# WINDOW no longer looks as its screenshot sum BEFORE said.
window_changed() { [ "$(screenshot_sum "$1")" != "$2" ]; }

# Gives WINDOW the keyboard focus, and waits until keys reach it. Qt takes
# the X focus in order with the keys after it. Wine routes a key by the
# window it holds in the foreground when the key is queued, some time after
# the X focus moved: with TITLE (WINDOW's), a Windows window's keys wait
# until window_texts (in $window_texts_exe) says that a control of WINDOW
# has the focus (of window class CLASS when given).
focus_window() {
  local window=$1 title=${2:-} class=${3:-} deadline
  xdotool windowfocus --sync "$window"
  [ -n "$title" ] && [ -n "${WINEPREFIX:-}" ] || return 0
  [ -n "${window_texts_exe:-}" ] || fail "focus_window: a Wine window's focus is read by window_texts"
  deadline=$((SECONDS + 60))
  while ((SECONDS < deadline)); do
    awk -F'\t' -v class="$class" -v window="$window" '$1 == "focus" && $5 == window &&
      (class == "" || $2 == class) { found = 1 } END { exit !found }' < <(window_texts "$title") &&
      return 0
    xdotool windowfocus --sync "$window" 2>/dev/null || true
    sleep 0.1
  done
  fail "the keyboard focus never reached a control of \"$title\" $class"
}
# What a Windows program under Wine shows in the visible windows titled
# TITLE (of window class CLASS when given), read from its controls by the
# test helper window_texts.exe (its path in $window_texts_exe): a line per
# window and per control, fields separated by tabs.
window_texts() { wine "$window_texts_exe" "$@" 2>/dev/null | tr -d '\r' || true; }
# Each PHRASE stands, word for word, in the text of one control of LISTING
# (window_texts' lines), and that text fits its control: none of it is cut.
# WHAT names the window in a failure.
expect_whole() {
  local listing=$1 what=$2 phrase line
  shift 2
  for phrase in "$@"; do
    line=$(phrase=$phrase awk -F'\t' '$1 != "window" && $1 != "focus" && index($5, ENVIRON["phrase"]) { print; exit }' \
      <<<"$listing")
    [ -n "$line" ] || fail "$what does not say \"$phrase\"; its texts: $(cut -f5 <<<"$listing" | tr '\n' '|')"
    [ "$(cut -f2 <<<"$line")" = whole ] ||
      fail "$what does not show \"$phrase\" whole: $line"
  done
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

# The program just started, with a recording driver: its window maps, one
# Up key sends SetData(1, 1), and a window manager's close (the caller's
# $wm_close) ends it, StopDevice last. WHAT names it in a failure.
press_up_and_close() {
  local what=$1 window
  window=$(find_window "$panel_title") || fail "$what: the window never mapped"
  focus_window "$window" "$panel_title" ScrollBar
  xdotool key Up
  wait_until 30 grep -qx 'SetData(1, 1)' "$record" || true
  close_window "$wm_close" "$window"
  [ "$(cat "$record")" = $'StartDevice()\nSetData(1, 1)\nStopDevice()' ] ||
    fail "$what: driver calls were: $(tr '\n' ' ' <"$record")"
}

# The program just started cannot use its driver: one notice (at the start,
# or, with NOTICE_AT "move", only after a fader has moved) with every
# PHRASE: shown whole in the Windows panel's notice (read from its
# controls), said once on standard error by the Qt panel. The window works
# on while the notice is open, and closes cleanly while it is (with the
# caller's $wm_close). Sets text to the notice's words.
notice_case() {
  local name=$1 notice_at=$2 window="" before listing
  shift 2
  echo "--- $name"
  wait_until 60 has_panel_window || fail "$name: the window never mapped"
  window=$(panel_window | sed -n 1p)
  xdotool windowfocus --sync "$window"
  if [ "$notice_at" = start ]; then
    wait_for_notices 1 || fail "$name: no notice"
  else
    sleep 1
    [ "$(notice_windows | wc -l)" -eq 0 ] || fail "$name: a notice before any fader moved"
  fi
  # A click on a fader's arrow moves it while the notice is open (a click:
  # without a window manager, the notice keeps the keyboard).
  before=$(screenshot_sum "$window")
  xdotool mousemove --window "$window" 26 27 click 1
  wait_until 30 window_changed "$window" "$before" ||
    fail "$name: the window did not follow the click"
  wait_for_notices 1 || fail "$name: no notice"
  xdotool mousemove --window "$window" 26 27 click 1
  sleep 0.1
  xdotool mousemove --window "$window" 26 27 click 1
  sleep 0.5
  [ "$(notice_windows | wc -l)" -eq 1 ] || fail "$name: $(notice_windows | wc -l) notices, not one"
  # Kept for people to look at, never read by the test.
  import -window "$(notice_windows | head -n1)" "${notice_shots:-$e2e_work}/notice-${name// /-}.png"
  if [ -n "${window_texts_exe:-}" ]; then
    listing=$(window_texts "$panel_title" '#32770')
    expect_whole "$listing" "$name: the notice" "$@"
    text=$(awk -F'\t' '$1 != "window" && $1 != "focus" { print $5 }' <<<"$listing" | tr '\n' ' ')
  else
    # The Qt panel says each notice on standard error as well, once.
    text=$(tr '\n' ' ' <"$e2e_work/program.log")
    for phrase in "$@"; do
      [ "$(grep -cF "$phrase" "$e2e_work/program.log")" -eq 1 ] ||
        fail "$name: the notice does not say \"$phrase\" once; the program said: $text"
    done
  fi
  echo "notice: $text"
  close_window "$wm_close" "$window"
  for _ in $(seq 50); do
    [ "$(notice_windows | wc -l)" -eq 0 ] && break
    sleep 0.1
  done
}

# Closes WINDOW as a window manager does (with the WM_CLOSE helper) and
# checks that the program ends cleanly.
close_window() {
  local wm_close=$1 window=$2 status=0
  "$wm_close" "$window"
  wait "$program_pid" || status=$?
  [ "$status" -eq 0 ] || fail "the program exited with $status: $(cat "$e2e_work/program.log")"
}
