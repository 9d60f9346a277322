#!/usr/bin/env bash
# The panel's status line and its details window, with the stand-in as the
# driver, on networks of the test's own inside a network namespace of its
# own (in_netns.sh): no packet leaves it. The same script drives both
# windows with real X input, and reads what they say from their controls,
# never from the screen: the Linux panel through AT-SPI, as a screen reader
# reads it (atspi_texts, on a D-Bus session of its own), the Windows panel
# under Wine through window_texts.exe.
#   - Art-Net with a node that answers: the node's name in the line and in
#     the details; with no node, the line says so and names the ways out.
#   - A node whose names hold a line feed, a tab, ESC and bytes that are not
#     UTF-8: one output in the line, no problem, the names as plain text in
#     the line and the details, and no line of the node's making in the log.
#   - sACN on two networks: both adapters in the line.
#   - OLA (Linux): olad not running, then started, then stopped: the line
#     follows each within a second.
#   - A destination that cannot be reached: the line says what stops it.
#   - Two outputs at once: both in the line.
#   - The details window by a click, by Enter and by Space, kept open and
#     up to date; Copy puts its text on the clipboard; Esc, its Close button
#     and a window manager's close each close it. The status line comes
#     after the start-address box in the Tab order.
#   - With the recording driver, which tells nothing of itself: the window
#     is as it always was, with no status line and no notice.
# Screenshots, for people, never a verdict, go to ARTIFACTS.
# Usage: status_e2e.sh qt PROGRAM STANDIN_DIR RECORDING_DIR WM_CLOSE ATSPI_TEXTS ARTNET_NODE ARTIFACTS
#        status_e2e.sh wine PROGRAM STANDIN_DLL RECORDING_DLL WM_CLOSE WINDOW_TEXTS ARTNET_NODE ARTIFACTS
set -euo pipefail
kind=$1
program=$(realpath "$2")
standin=$(realpath "$3")
recording=$(realpath "$4")
wm_close=$(realpath "$5")
reader=$(realpath "$6")
artnet_node=$(realpath "$7")
artifacts=$8
mkdir -p "$artifacts"
here=$(cd "$(dirname "$0")" && pwd)
[ -n "${Q7341_NETNS:-}" ] || { echo "status_e2e.sh: only inside in_netns.sh" >&2; exit 1; }

session_bus=${DBUS_SESSION_BUS_ADDRESS:-}
source "$here/xvfb.sh"
unset Q7341D_SACN_DESTINATION
export XDG_CONFIG_HOME=$e2e_work/config XDG_STATE_HOME=$e2e_work/state

case $kind in
  qt)
    # A screen reader's view: the session's accessibility bus, switched on
    # as a screen reader switches it on.
    [ -n "$session_bus" ] || fail "the Linux panel's texts need a D-Bus session (dbus-run-session)"
    export DBUS_SESSION_BUS_ADDRESS=$session_bus
    dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus \
      org.freedesktop.DBus.Properties.Set string:org.a11y.Status string:IsEnabled \
      variant:boolean:true >/dev/null || fail "no accessibility bus"
    ;;
  wine)
    export WINEPREFIX=$e2e_work/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LC_ALL=C.UTF-8
    window_texts_exe=$reader
    # Its wineserver starts in here, on this script's X server.
    wineboot -i >/dev/null 2>&1 </dev/null
    wineserver -w
    e2e_teardown() { wineserver -k 2>/dev/null || true; }
    ;;
  *) fail "unknown kind $kind" ;;
esac

line_description="Where the levels go: press for the details"
details_title="Where the levels go"

# Starts the panel with the stand-in (or DRIVER), and the settings in the
# environment of the call; sets window.
open_panel() {
  local driver=${1:-$standin}
  case $kind in
    qt) start_program "$program" "$driver" ;;
    wine) start_windows_program "$program" "$driver" ;;
  esac
  window=$(find_window "$panel_title") || fail "the window never mapped"
}
close_panel() { close_window "$wm_close" "$window"; }

# What the panel's controls say: a line each, "ROLE<TAB>TEXT<TAB>STATE",
# ROLE one of fader, label, box, status, details, details-text, button
# (the details window's), with the status line's and the details window's
# texts as a screen reader gets them. STATE is "focused" for the control
# that has the keyboard focus.
panel_texts() {
  case $kind in
    qt)
      "$reader" "$program_pid" 2>/dev/null | awk -F'\t' -v line="$line_description" -v title="$details_title" '
        { focused = index($5, "focused") ? "focused" : "" }
        $2 == "scroll bar" { print "fader\t" $3 "\t" focused }
        $2 == "label" { print "label\t" $3 "\t" focused }
        $2 == "text" && $3 == title { print "details-text\t" $6 "\t" focused; next }
        $2 == "text" { print "box\t" $6 "\t" focused }
        $2 == "push button" && $4 == line { print "status\t" $3 "\t" focused; next }
        $2 == "push button" { gsub(/&/, "", $3); print "button\t" $3 "\t" focused }
        $2 == "dialog" && $3 == title { print "details\t" $3 "\t" focused }' || true
      ;;
    wine)
      # A control has the focus when the focus line names its class and place.
      {
        window_texts "$panel_title" | awk -F'\t' '
          function state() { return $1 "\t" $3 == focus ? "focused" : "" }
          $1 == "focus" { focus = $2 "\t" $3 }
          $1 == "ScrollBar" { print "fader\t-\t" state() }
          $1 == "Static" { print "label\t" $5 "\t" }
          $1 == "Edit" { print "box\t" $5 "\t" state() }
          $1 == "Button" { print "status\t" $5 "\t" state() }'
        window_texts "$details_title" | awk -F'\t' -v title="$details_title" '
          function state() { return $1 "\t" $3 == focus ? "focused" : "" }
          $1 == "focus" { focus = $2 "\t" $3 }
          $1 == "window" { print "details\t" title "\t" }
          $1 == "Edit" { print "details-text\t" $5 "\t" state() }
          $1 == "Button" { gsub(/&/, "", $5); print "button\t" $5 "\t" state() }'
      } || true
      ;;
  esac
}
status_line() { awk -F'\t' '$1 == "status" { print $2; exit }' < <(panel_texts); }
# The details' text, its line ends as blanks: Windows' reader shows them so.
details_text() {
  awk -F'\t' '$1 == "details-text" { print $2; exit }' < <(panel_texts) | sed 's/\\n/ /g' | words
}
has_details() { grep -q '^details' < <(panel_texts); }
no_details() { ! has_details; }
focused_role() { awk -F'\t' '$3 == "focused" { print $1; exit }' < <(panel_texts); }
focus_is() { [ "$(focused_role)" = "$1" ]; }
focused_button() { awk -F'\t' '$1 == "button" && $3 == "focused" { print $2; exit }' < <(panel_texts); }
words() { tr -s '[:space:]' ' ' | sed 's/^ //; s/ $//'; }

# Waits until the status line holds every PHRASE, for at most SECONDS; says
# how long it took, and leaves it in took_ms: until the read that found it
# began, not the reader's own time.
took_ms=0
expect_line() {
  local what=$1 seconds=$2 began phrase line all deadline read_at
  shift 2
  began=$(date +%s%N)
  deadline=$((SECONDS + seconds))
  while :; do
    read_at=$(date +%s%N)
    line=$(status_line)
    all=1
    for phrase in "$@"; do
      [[ $line == *"$phrase"* ]] || all=""
    done
    [ -z "$all" ] || break
    ((SECONDS < deadline)) || fail "$what: the status line does not say \"$*\": \"$line\""
    sleep 0.05
  done
  took_ms=$(((read_at - began) / 1000000))
  echo "$what: \"$line\" after $took_ms ms"
}

# A node of our own in namespace NS-WHICH, answering polls for Port-Address 0
# (with FLAG, as artnet_node takes it).
node_pid=""
start_node() {
  ip netns exec "$Q7341_NETNS-$1" "$artnet_node" ${2:+"$2"} 0 "$e2e_work/node.log" \
    >"$e2e_work/node.out" &
  node_pid=$!
  e2e_pids+=("$node_pid")
  wait_until 30 grep -q ready "$e2e_work/node.out" || fail "the node did not start"
}
end_node() {
  kill "$node_pid" 2>/dev/null || true
  wait "$node_pid" 2>/dev/null || true
}

# The status line at 96 dpi: 8,219, 252 x 22 pixels.
click_status_line() { xdotool mousemove --window "$window" 130 230 click 1; }
# Gives the details window the keyboard.
focus_details() {
  local details
  details=$(find_window "$details_title") || fail "no details window"
  focus_window "$details" "$details_title"
}
# Tabs until the details window's button NAME has the focus, then presses
# Space: where the buttons stand is the dialog's own business.
press_button() {
  local name=$1 _
  for _ in $(seq 8); do
    if [ "$(focused_button)" = "$name" ]; then
      xdotool key space
      return 0
    fi
    xdotool key Tab
    sleep 0.2
  done
  fail "Tab never reached the $name button: $(panel_texts | tr '\n\t' '|,')"
}
# Closes the details window HOW (esc, close-button, window-manager) and
# waits until it is gone.
close_details() {
  local how=$1
  case $how in
    esc) focus_details && xdotool key Escape ;;
    close-button) focus_details && press_button Close ;;
    window-manager) "$wm_close" "$(find_window "$details_title")" ;;
  esac
  wait_until 30 no_details || fail "the details window did not close ($how)"
}
# One level up on fader 0, from the keyboard.
press_up() {
  focus_window "$window" "$panel_title" ScrollBar
  xdotool key Up
}
clipboard() { xclip -o -selection clipboard 2>/dev/null | words || true; }
clipboard_filled() { [ -n "$(clipboard)" ]; }
details_say_nobody() { [[ $(details_text) == *"sends to nobody"* ]]; }

echo "--- Art-Net with a node that answers; the details by mouse and keyboard, with Copy"
bash "$here/../ola/artnet_networks.sh" nodes
start_node a
Q7341D_OUTPUT=artnet open_panel
expect_line "a node that answers" 20 "Art-Net 0:0:0" "node-0 (10.44.1.2)"
import -window "$window" "$artifacts/status-line-$kind.png"
focus_window "$window" "$panel_title" ScrollBar
# The Tab order as it always was, then the status line, then round again.
for want in fader fader fader box status fader; do
  xdotool key Tab
  wait_until 10 focus_is "$want" || fail "Tab: the $(focused_role) has the focus, not the $want"
done
echo "ok: the status line comes after the start-address box in the Tab order"
for how in click Return space; do
  case $how in
    click) click_status_line ;;
    *)
      focus_window "$window" "$panel_title"
      for _ in $(seq 6); do
        focus_is status && break
        xdotool key Tab
        sleep 0.2
      done
      focus_is status || fail "Tab never reached the status line"
      xdotool key "$how"
      ;;
  esac
  wait_until 20 has_details || fail "$how: no details window"
  details=$(details_text)
  [[ $details == *"node node-0 at 10.44.1.2: takes it"* ]] ||
    fail "$how: the details do not name the node: $details"
  case $how in
    click)
      # Copy: the clipboard gets the details, word for word.
      focus_details
      press_button Copy
      wait_until 20 clipboard_filled || fail "Copy put nothing on the clipboard"
      [ "$(clipboard)" = "$(details_text)" ] ||
        fail "the clipboard holds \"$(clipboard)\", not the details: \"$(details_text)\""
      echo "ok: Copy put the details on the clipboard"
      close_details esc
      ;;
    Return) close_details close-button ;;
    space) close_details window-manager ;;
  esac
  echo "ok: the details by $how, and closed"
done
# Kept up to date while open: the node goes, and after its last polls the
# details say that nobody asks.
click_status_line
wait_until 20 has_details || fail "no details window"
end_node
wait_until 30 details_say_nobody || fail "the details did not follow: $(details_text)"
echo "ok: the open details follow the stand-in"
close_details esc
close_panel

echo "--- a node whose names are hostile"
start_node a --hostile-name
Q7341D_OUTPUT=artnet open_panel
# U+FFFD stands for each character that may not be shown.
expect_line "a hostile name" 20 "Art-Net 0:0:0" $'N\xef\xbf\xbdproblem\xef\xbf\xbdFAKE!!\xef\xbf\xbd (10.44.1.2)'
line=$(status_line)
[[ $line != *" · "* ]] || fail "the node's name made a second output: $line"
click_status_line
wait_until 20 has_details || fail "no details window"
details=$(details_text)
[[ $details == *$'N\xef\xbf\xbdproblem\xef\xbf\xbdFAKE!!\xef\xbf\xbd'* ]] || fail "the details do not name the node: $details"
[[ $details != *$'\e'* ]] || fail "ESC reached the details: $details"
close_details esc
close_panel
end_node
# Every line the stand-in said is its own: none begins with what the node sent.
! grep -qa '^problem' "$e2e_work/program.log" || fail "a line of the node's making: $(cat "$e2e_work/program.log")"
! grep -qaP '\x1b' "$e2e_work/program.log" || fail "ESC reached the log"
grep -qaF $'N\xef\xbf\xbdproblem\xef\xbf\xbdFAKE!!' "$e2e_work/program.log" ||
  fail "the log does not name the node as text: $(cat "$e2e_work/program.log")"
echo "ok: a hostile name is text in the line, the details and the log"

echo "--- Art-Net with no node at all"
Q7341D_OUTPUT=artnet open_panel
expect_line "no node" 20 "no node has asked for Port-Address 0:0:0" "destination" "broadcast = yes"
import -window "$window" "$artifacts/status-line-$kind-no-node.png"
close_panel
bash "$here/../ola/artnet_networks.sh" down

echo "--- a destination that cannot be reached"
# No network leads there.
Q7341D_OUTPUT=sacn Q7341D_SACN_DESTINATION=10.99.0.1 open_panel
press_up
expect_line "an unreachable destination" 20 "sACN universe 1: cannot send"
close_panel

echo "--- sACN on two networks"
bash "$here/../ola/two_networks.sh"
Q7341D_OUTPUT=sacn open_panel
# sACN sends nothing, and opens nothing, before the first level.
expect_line "sACN before the first level" 20 "sACN universe 1: waiting for the first level"
press_up
expect_line "sACN on two networks" 20 "sACN universe 1 →" "lan0" "wlan0"
close_panel

echo "--- two outputs at once"
bash "$here/../ola/artnet_networks.sh" nodes
start_node a
Q7341D_OUTPUT="sacn, artnet" open_panel
press_up
expect_line "two outputs" 20 "sACN universe 1 →" " · " "Art-Net 0:0:0 → node-0"
close_panel
end_node
bash "$here/../ola/artnet_networks.sh" down
bash "$here/../ola/two_networks.sh" down

if [ "$kind" = qt ]; then
  echo "--- OLA: olad not running, started, stopped"
  Q7341D_OUTPUT=ola open_panel
  press_up
  expect_line "olad not running" 20 "OLA universe 1: OLA is not running"
  olad_dir=$(mktemp -d /tmp/q7341-olad-XXXXXX)
  e2e_folders+=("$olad_dir")
  olad_pid=$(bash "$here/../ola/olad.sh" "$olad_dir") || fail "olad did not start"
  e2e_daemons+=("$olad_pid")
  # From olad's readiness, and from its end, to the line.
  expect_line "olad started" 20 "OLA universe 1 → olad"
  [ "$took_ms" -le 1000 ] || fail "the line followed olad's start after $took_ms ms, not within a second"
  end_process "$olad_pid"
  expect_line "olad stopped" 20 "OLA universe 1: "
  [ "$took_ms" -le 1000 ] || fail "the line followed olad's end after $took_ms ms, not within a second"
  close_panel
fi

echo "--- the recording driver tells nothing of itself: the window as it always was"
open_panel "$recording"
sleep 1
geometry=$(xdotool getwindowgeometry "$window" | sed -n 's/.*Geometry: //p')
[ "$geometry" = 268x223 ] || fail "the window is $geometry, not 268x223"
listing=$(panel_texts)
[ "$(grep -c '^fader' <<<"$listing")" -eq 4 ] || fail "the window's controls: $listing"
! grep -q '^status' <<<"$listing" || fail "a status line without the entry: $listing"
[ "$(notice_windows | wc -l)" -eq 0 ] || fail "a notice with the recording driver"
close_panel
[ "$(cat "$record")" = $'StartDevice()\nStopDevice()' ] ||
  fail "the recording driver's calls: $(tr '\n' ' ' <"$record")"
echo "PASS: the status line and its details, as the stand-in tells them"
