#!/usr/bin/env bash
# The panel's status line and its details window, with the stand-in as the
# driver, on networks of the test's own inside a network namespace of its
# own (in_netns.sh): no packet leaves it. The same script drives both
# windows with real X input, and reads what they say from their controls,
# never from the screen: the Linux panel through AT-SPI, as a screen reader
# reads it (atspi_texts, on a D-Bus session of its own), the Windows panel
# under Wine through window_texts.exe.
#   - Art-Net with a node that answers: the node's name in the line and a
#     row in the details; with no node, the line says so, the details name
#     the ways out, and no figure of sent levels is shown, as a capture
#     agrees: none left.
#   - A node whose names hold a line feed, a tab, ESC and bytes that are not
#     UTF-8: one output in the line, no problem, the names as plain text in
#     the line and the details, and no line of the node's making in the log.
#   - The details' row for a node that takes the levels gives the packets a
#     second that a capture counts, within 10 %.
#   - sACN on two networks: ready on both before the first level, sending
#     on both after.
#   - OLA (Linux): olad not running is said before the first level; then
#     started, then stopped: the line follows each within a second.
#   - A destination that cannot be reached: the line says what stops it.
#   - Two outputs at once: both in the line.
#   - The outputs chosen in the window: sACN switched to Art-Net, and a
#     node gets the levels with no restart; the settings file keeps its
#     comment; a hand edit of it is taken while the panel runs; a refused
#     value is shown beside its control, and nothing is written.
#   - The details window by a click, by Enter and by Space, kept open and
#     up to date; Copy puts its text on the clipboard; Esc, its Close button
#     and a window manager's close each close it. The status line comes
#     after the start-address box in the Tab order. The details stand
#     beside the panel, not over it.
#   - With the recording driver, which tells nothing of itself: the window
#     is as it always was, with no status line and no notice.
# Screenshots, for people, never a verdict, go to ARTIFACTS.
# Usage: status_e2e.sh qt PROGRAM STANDIN_DIR RECORDING_DIR WM_CLOSE ATSPI_TEXTS ARTNET_NODE ARTIFACTS SACN_CAPTURE
#        status_e2e.sh wine PROGRAM STANDIN_DLL RECORDING_DLL WM_CLOSE WINDOW_TEXTS ARTNET_NODE ARTIFACTS SACN_CAPTURE
set -euo pipefail
kind=$1
program=$(realpath "$2")
standin=$(realpath "$3")
recording=$(realpath "$4")
wm_close=$(realpath "$5")
reader=$(realpath "$6")
artnet_node=$(realpath "$7")
artifacts=$8
sacn_capture=$(realpath "$9")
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
    # The accessibility bus's socket goes in a runtime folder of this
    # test's own: without one it is ~/.cache/at-spi/bus, one path for every
    # test that runs at the same time, and one test's reader would then
    # meet another test's programs and not its own.
    export XDG_RUNTIME_DIR=$e2e_work/runtime
    mkdir -m 700 "$XDG_RUNTIME_DIR"
    dbus-update-activation-environment XDG_RUNTIME_DIR || fail "the session bus did not take the runtime folder"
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

# What the panel's controls say: a line each, "ROLE<TAB>TEXT<TAB>STATE<TAB>MORE",
# ROLE one of fader, label, box, status, details, details-text, button
# (the details window's), check (a box to tick: MORE "checked" when it is)
# and field (the outputs form's: TEXT its caption, MORE its value), with the
# status line's and the details window's texts as a screen reader gets them.
# STATE is "focused" for the control that has the keyboard focus.
panel_texts() {
  case $kind in
    qt)
      "$reader" "$program_pid" 2>/dev/null | awk -F'\t' -v line="$line_description" -v title="$details_title" '
        { focused = index($5, "focused") ? "focused" : "" }
        $2 == "scroll bar" { print "fader\t" $3 "\t" focused }
        $2 == "label" { print "label\t" $3 "\t" focused }
        $2 == "text" && $3 == title { print "details-text\t" $6 "\t" focused; next }
        $2 == "text" && ($3 == "" || index($3, "Start address")) { print "box\t" $6 "\t" focused; next }
        $2 == "text" || $2 == "combo box" { print "field\t" $3 "\t" focused "\t" $6; next }
        $2 == "check box" { print "check\t" $3 "\t" focused "\t" (index($5, "checked") ? "checked" : "") }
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
          $1 == "ScrollBar" { print "fader\t" $3 "\t" state() }
          $1 == "Static" { print "label\t" $5 "\t" }
          $1 == "Edit" { print "box\t" $5 "\t" state() }
          $1 == "Button" { print "status\t" $5 "\t" state() }'
        # The details' first text is theirs; the form's each follow their caption.
        window_texts "$details_title" | awk -F'\t' -v title="$details_title" '
          function state() { return $1 "\t" $3 == focus ? "focused" : "" }
          function flush() { if (held != "") print held (checked ? "\tchecked" : ""); held = ""; checked = 0 }
          $1 == "checked" { checked = 1; next }
          { flush() }
          $1 == "focus" { focus = $2 "\t" $3 }
          $1 == "window" { print "details\t" title "\t" }
          $1 == "Static" { caption = $5; print "label\t" $5 "\t" }
          $1 == "Edit" && !text { text = 1; print "details-text\t" $5 "\t" state(); next }
          $1 == "Edit" || $1 == "ComboBox" { print "field\t" caption "\t" state() "\t" $5 }
          $1 == "Button" { gsub(/&/, "", $5); held = "button\t" $5 "\t" state() }
          END { flush() }'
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
# The text of the control that has the focus, among buttons, boxes to tick
# and the form's fields.
focused_name() {
  awk -F'\t' '$3 == "focused" && ($1 == "button" || $1 == "check" || $1 == "field") { print $2; exit }' \
    < <(panel_texts)
}
# "checked" when the box to tick named NAME is.
ticked() { name=$1 awk -F'\t' '($1 == "button" || $1 == "check") && $2 == ENVIRON["name"] { print $4; exit }' < <(panel_texts); }
shows_label() { text=$1 awk -F'\t' '$1 == "label" && $2 == ENVIRON["text"] { found = 1 } END { exit !found }' < <(panel_texts); }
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
# Waits until the details hold PHRASE, for at most SECONDS.
details_say() { [[ $(details_text) == *"$1"* ]]; }
expect_details() {
  wait_until "$2" details_say "$1" || fail "the details do not say \"$1\": $(details_text)"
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
  signal_children TERM "$node_pid"
  wait "$node_pid" 2>/dev/null || true
}
# sACN and Art-Net on INTERFACE into FILE, until end_capture.
capture_pid=""
start_capture() {
  "$sacn_capture" "$1" "$2" "udp port 5568 or udp port 6454" >"$e2e_work/capture.out" &
  capture_pid=$!
  e2e_pids+=("$capture_pid")
  wait_until 30 grep -q ready "$e2e_work/capture.out" || fail "the capture on $1 did not start"
}
end_capture() {
  kill -TERM "$capture_pid"
  wait "$capture_pid" || fail "the capture did not end well"
}
# The ArtDmx in FILE, a line each: "EPOCH-SECONDS DESTINATION".
artdmx() {
  tshark -r "$1" -Y 'artnet.header.opcode == 0x5000' -T fields -E separator=' ' \
    -e frame.time_epoch -e ip.dst 2>"$e2e_work/tshark.err" ||
    fail "tshark could not read $1: $(cat "$e2e_work/tshark.err")"
}

# The status line at 96 dpi: 8,219, 252 x 22 pixels.
click_status_line() { xdotool mousemove --window "$window" 130 230 click 1; }
# Gives the details window the keyboard. A click on its text first: Wine
# with no window manager keeps the window that was clicked last in front,
# whatever has the X focus.
focus_details() {
  local details
  details=$(find_window "$details_title") || fail "no details window"
  xdotool mousemove --window "$details" 40 40 click 1
  sleep 0.4
  focus_window "$details" "$details_title"
}
# Tabs until the details window's control NAME (a button, a box to tick or
# a field, by its caption) has the focus; where each stands is the window's
# own business.
tab_to() {
  local name=$1 _
  for _ in $(seq 40); do
    [ "$(focused_name)" = "$name" ] && return 0
    xdotool key Tab
    sleep 0.15
  done
  fail "Tab never reached $name: $(panel_texts | tr '\n\t' '|,')"
}
# Tabs to the button or box NAME, and presses Space.
press_button() {
  tab_to "$1"
  xdotool key space
  sleep 0.2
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
open_details() {
  click_status_line
  wait_until 20 has_details || fail "no details window"
}
# The keyboard on a fader of the panel's: where it was, or on the next one
# Tab reaches (a click on the status line left it there).
focus_fader() {
  focus_window "$window" "$panel_title"
  tab_until fader 8
}
# The focused control, by role and name (a fader by its place on Wine; the
# status line by its role alone, its text changes).
focused_control() {
  awk -F'\t' '$3 == "focused" { print $1 "\t" ($1 == "status" ? "" : $2); exit }' < <(panel_texts)
}
focus_moved() { local now; now=$(focused_control) && [ -n "$now" ] && [ "$now" != "$1" ]; }
# The control of ROLE has the focus, and still has it a moment later: the
# window has settled, and the next key goes to it.
settled_on() { focus_is "$1" && sleep 0.3 && focus_is "$1"; }
# Tabs on the panel until the control of ROLE has the focus, at most TIMES:
# each Tab waits for the focus to move (a window that has none yet gets it
# from the first Tab), so a busy machine, slow to take a key, never gets a
# second one before it has shown the first.
tab_until() {
  local role=$1 times=$2 before _
  for _ in $(seq "$times"); do
    settled_on "$role" && return 0
    before=$(focused_control)
    xdotool key Tab
    wait_until 10 focus_moved "$before" || fail "Tab did not move the focus from \"$before\""
  done
  settled_on "$role" || fail "Tab never reached the $role: $(panel_texts | tr '\n\t' '|,')"
}
# One level up on a fader, from the keyboard.
press_up() {
  focus_fader
  xdotool key Up
}
clipboard() { xclip -o -selection clipboard 2>/dev/null | words || true; }
clipboard_filled() { [ -n "$(clipboard)" ]; }
# The panel's and the details' windows do not overlap.
apart() {
  local a b
  a=$(xdotool getwindowgeometry "$window" | awk '/Position/ { split($2, p, ","); x = p[1]; y = p[2] }
    /Geometry/ { split($2, g, "x"); print x, y, x + g[1], y + g[2] }')
  b=$(xdotool getwindowgeometry "$(find_window "$details_title")" | awk '/Position/ { split($2, p, ","); x = p[1]; y = p[2] }
    /Geometry/ { split($2, g, "x"); print x, y, x + g[1], y + g[2] }')
  read -r ax ay ax2 ay2 <<<"$a"
  read -r bx by bx2 by2 <<<"$b"
  ((ax2 <= bx || bx2 <= ax || ay2 <= by || by2 <= ay))
}
# The user's own settings file, where the window writes.
case $kind in
  qt) settings_file=$XDG_CONFIG_HOME/q7341d/q7341d.ini ;;
  wine) settings_file=$WINEPREFIX/drive_c/users/$(id -un)/AppData/Roaming/q7341d/q7341d.ini ;;
esac

echo "--- Art-Net with a node that answers; the details by mouse and keyboard, with Copy"
bash "$here/../ola/artnet_networks.sh" nodes
start_node a
Q7341D_OUTPUT=artnet open_panel
# Before the first level, it says what it found.
expect_line "a node that answers" 20 "Art-Net: node-0 found"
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
      tab_until status 6
      xdotool key "$how"
      ;;
  esac
  wait_until 20 has_details || fail "$how: no details window"
  details=$(details_text)
  [[ $details == *"node-0 (10.44.1.2), universe 0:0:0: takes it"* ]] ||
    fail "$how: the details have no row for the node: $details"
  case $how in
    click)
      wait_until 20 apart || fail "the details window covers the panel"
      import -window "$(find_window "$details_title")" "$artifacts/status-details-$kind.png"
      echo "ok: the details stand beside the panel"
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

echo "--- a node's row gives the packets a second that a capture counts"
start_capture an0 "$e2e_work/rate.pcapng"
# The details open, a fader's arrow held down for 8 s: it steps on by
# itself, a steady stream of levels, whichever window has the keyboard.
open_details
xdotool mousemove --window "$window" 26 27 mousedown 1
sleep 6.5
row=$(grep -o 'node-0 (10.44.1.2), universe 0:0:0: takes it; [0-9.]* packets a second' <<<"$(details_text)") ||
  fail "no rate in the node's row: $(details_text)"
read_at=$(date +%s.%N)
sleep 1.5
xdotool mouseup 1
end_capture
shown=$(grep -o '[0-9.]* packets a second' <<<"$row" | cut -d' ' -f1)
counted=$(artdmx "$e2e_work/rate.pcapng" | awk -v end="$read_at" '$2 == "10.44.1.2" && $1 > end - 5.5 && $1 <= end - 0.5' | wc -l)
awk -v shown="$shown" -v counted="$counted" 'BEGIN { rate = counted / 5; exit !(rate > 0 && shown >= 0.9 * rate && shown <= 1.1 * rate) }' ||
  fail "the details say $shown packets a second; the capture counted $counted in 5 s"
echo "ok: the details say $shown packets a second, the capture $(awk -v c="$counted" 'BEGIN { print c / 5 }')"
# Kept up to date while open: the node goes, and after its last polls the
# details say that nobody asks.
end_node
expect_details "no node has asked for universe 0:0:0" 30
echo "ok: the open details follow the stand-in"
close_details esc
close_panel

echo "--- a node whose names are hostile"
start_node a --hostile-name
Q7341D_OUTPUT=artnet open_panel
# U+FFFD stands for each character that may not be shown.
expect_line "a hostile name" 20 $'Art-Net: N\xef\xbf\xbdproblem\xef\xbf\xbdFAKE!!\xef\xbf\xbd found'
line=$(status_line)
[[ $line != *" · "* ]] || fail "the node's name made a second output: $line"
press_up
open_details
details=$(details_text)
[[ $details == *$'N\xef\xbf\xbdproblem\xef\xbf\xbdFAKE!!\xef\xbf\xbd (10.44.1.2)'* ]] ||
  fail "the details do not name the node: $details"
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

echo "--- Art-Net with no node at all: no figure of levels sent, as a capture agrees"
start_capture an0 "$e2e_work/nobody.pcapng"
Q7341D_OUTPUT=artnet open_panel
expect_line "no node" 20 "Art-Net: no node found"
press_up
open_details
expect_details "no node has asked for universe 0:0:0" 10
expect_details "Art-Net destination" 10
expect_details "No packets sent yet" 10
sleep 2
details=$(details_text)
[[ $details != *"packets a second"* ]] || fail "levels shown as sent with no node: $details"
import -window "$window" "$artifacts/status-line-$kind-no-node.png"
close_details esc
close_panel
end_capture
sent=$(artdmx "$e2e_work/nobody.pcapng" | wc -l)
[ "$sent" -eq 0 ] || fail "the capture saw $sent ArtDmx with no node"
echo "ok: no level left, and none was said to"
bash "$here/../ola/artnet_networks.sh" down

echo "--- a destination that cannot be reached"
# No network leads there.
Q7341D_OUTPUT=sacn Q7341D_SACN_DESTINATION=10.99.0.1 open_panel
press_up
expect_line "an unreachable destination" 20 "sACN: cannot send"
close_panel

echo "--- sACN on two networks"
bash "$here/../ola/two_networks.sh"
Q7341D_OUTPUT=sacn open_panel
# sACN sends nothing, and opens nothing, before the first level: it says
# where it would.
expect_line "sACN before the first level" 20 "sACN: ready on 2 networks"
press_up
expect_line "sACN on two networks" 20 "sACN: sending on 2 networks"
open_details
expect_details "multicast on lan0 (239.255.0.1), universe 1: sending" 10
expect_details "multicast on wlan0 (239.255.0.1), universe 1: sending" 10
close_details esc
close_panel

echo "--- two outputs at once"
bash "$here/../ola/artnet_networks.sh" nodes
start_node a
Q7341D_OUTPUT="sacn, artnet" open_panel
press_up
expect_line "two outputs" 20 "sACN: sending" " · " "Art-Net: sending"
close_panel

echo "--- the outputs chosen in the window: no restart, the file's comment kept"
mkdir -p "$(dirname "$settings_file")"
printf '; my rig, by hand\noutput = sacn\n' >"$settings_file"
open_panel
press_up
expect_line "sACN from the file" 20 "sACN: sending"
open_details
focus_details
press_button "sACN (E1.31), to the network"
press_button "Art-Net, to the nodes that ask"
[ -z "$(ticked "sACN (E1.31), to the network")" ] && [ "$(ticked "Art-Net, to the nodes that ask")" = checked ] ||
  fail "the boxes are not as ticked: $(panel_texts | tr '\n\t' '|,')"
: >"$e2e_work/node.log"
press_button Apply
expect_line "Art-Net from the window" 20 "Art-Net: sending to node-0"
wait_until 20 grep -q " dmx 0 [0-9]* [0-9]* 1 10.44.1.2" "$e2e_work/node.log" ||
  fail "the node got no levels: $(cat "$e2e_work/node.log")"
grep -qx '; my rig, by hand' "$settings_file" && grep -qx 'output = artnet' "$settings_file" ||
  fail "the settings file holds: $(cat "$settings_file")"
echo "ok: the node got the current level from the new output; the file: $(tr '\n' '|' <"$settings_file")"
kill -0 "$program_pid" || fail "the panel is gone"

echo "--- a hand edit of the file is taken while the panel runs"
sed -i 's/^output = artnet$/output = sacn/' "$settings_file"
expect_line "a hand edit" 20 "sACN: sending"

echo "--- a value refused: shown beside its control, nothing written"
before=$(md5sum <"$settings_file")
focus_details
tab_to Universe
xdotool key End shift+Home
xdotool type 70000
press_button Apply
wait_until 20 shows_label "Not taken: is not a whole number from 1 to 63999" ||
  fail "the refusal is not shown: $(panel_texts | tr '\n\t' '|,')"
[ "$(md5sum <"$settings_file")" = "$before" ] || fail "a refused value was written: $(cat "$settings_file")"
echo "ok: refused, with the stand-in's words beside it, and the file as it was"
import -window "$(find_window "$details_title")" "$artifacts/status-details-$kind-refused.png"
close_details esc
close_panel
rm -f "$settings_file"
end_node
bash "$here/../ola/artnet_networks.sh" down
bash "$here/../ola/two_networks.sh" down

if [ "$kind" = qt ]; then
  echo "--- OLA: olad not running, before the first level; started, stopped"
  Q7341D_OUTPUT=ola open_panel
  expect_line "olad not running, before any level" 20 "OLA: not running"
  olad_dir=$(mktemp -d /tmp/q7341-olad-XXXXXX)
  e2e_folders+=("$olad_dir")
  olad_pid=$(bash "$here/../ola/olad.sh" "$olad_dir") || fail "olad did not start"
  e2e_daemons+=("$olad_pid")
  # From olad's readiness, and from its end, to the line.
  expect_line "olad started" 20 "OLA: ready"
  [ "$took_ms" -le 1000 ] || fail "the line followed olad's start after $took_ms ms, not within a second"
  press_up
  expect_line "a level to olad" 20 "OLA: sending to universe 1"
  end_process "$olad_pid"
  expect_line "olad stopped" 20 "OLA: connection lost"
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
