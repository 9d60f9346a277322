#!/usr/bin/env bash
# The stand-in's USB output against fake widgets on pseudo-terminals, with
# a host that calls the entries step by step (its script mode), on Linux or
# under Wine (COM7 mapped to the fake). Run inside in_private_dev.sh (the
# fakes' names live in a /dev of the test's own) and in_netns.sh (sACN
# beside it goes to loopback only).
#   - A USB Pro widget named in the settings gets every change, each in a
#     frame of its own, and the last level before StopDevice returns; the
#     status line names it.
#   - Without settings (Linux: the /dev/serial/by-id names), the widget is
#     found by its identity; a port of another identity is never written
#     to; a silent one is given up within a second.
#   - A host that returns right after its SetData gets that level to the
#     widget all the same, 5 of 5; under Wine also at 0 to 9 ms after it,
#     while the output is still opening the port or asking the widget what
#     it is when the system ends its thread.
#   - Unplugged mid-run, the line says so; plugged in again, it gets the
#     current level at once, with no call from the host.
#   - Linux: permission denied and a port held by another program are said
#     in words a user can act on, and nothing is written.
#   - A widget that answers garbage or floods its port changes nothing for
#     the host or for sACN beside it.
#   - An Open DMX cable gets 513-octet frames at the settings' rate (on
#     Linux at 250,000 baud with two stop bits; Wine cannot set that rate).
# Usage: usb_e2e.sh linux STANDIN_HOST LIBQ7341D FAKE_WIDGET SACN_CAPTURE
#        usb_e2e.sh wine STANDIN_WIN_HOST_EXE Q7341D_DLL FAKE_WIDGET SACN_CAPTURE
set -euo pipefail
system=$1
host=$(realpath "$2")
driver=$(realpath "$3")
fake=$(realpath "$4")
sacn_capture=$(realpath "$5")
here=$(dirname "$0")
source "$here/../ola/end_process.sh"
source "$here/../ola/read_sacn.sh"
source "$here/../windows/exiting_host.sh"

work=$(mktemp -d)
chmod 755 "$work"
pids=()
cleanup() {
  local status=$?
  signal_children TERM "${pids[@]}"
  wait 2>/dev/null || true
  [ "$system" = wine ] && { wineserver -k 2>/dev/null || true; }
  remove_tree "$work"
  exit "$status"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  for log in "$work"/*.log; do
    [ -s "$log" ] && { echo "--- $log" >&2; tail -n 40 "$log" >&2; }
  done
  exit 1
}
now_us() { echo $(($(date +%s%N) / 1000)); }

export XDG_CONFIG_HOME=$work/config XDG_STATE_HOME=$work/state
mkdir -p "$XDG_CONFIG_HOME/q7341d" "$XDG_STATE_HOME"
settings_file=$XDG_CONFIG_HOME/q7341d/q7341d.ini
if [ "$system" = wine ]; then
  export WINEPREFIX=$work/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  unset DISPLAY
  wineboot -i >/dev/null 2>&1 </dev/null
  wineserver -w
  [ "$(dirname "$driver")" = "$(dirname "$host")" ] || fail "the host loads the q7341d.dll beside it"
  settings_file=$(ls -d "$WINEPREFIX"/drive_c/users/*/AppData/Roaming)/q7341d/q7341d.ini
  mkdir -p "$(dirname "$settings_file")"
  # COM7 is the fake at /dev/ttyUSB0, whichever pty that is now.
  wine reg add 'HKLM\Software\Wine\Ports' /v COM7 /d /dev/ttyUSB0 /f >/dev/null 2>&1
  wineserver -k
  wineserver -w
  port=COM7
else
  port=/dev/ttyUSB0
fi

# Starts a fake widget: fake NAME KIND [OPTIONS...]; its record is
# $work/NAME.rec, its pid fake_pid[NAME].
declare -A fake_pid
start_fake() {
  local name=$1 kind=$2
  shift 2
  : >"$work/$name.rec"
  "$fake" --kind "$kind" --record "$work/$name.rec" "$@" >"$work/$name.out" 2>"$work/$name.log" &
  fake_pid[$name]=$!
  pids+=($!)
  for _ in $(seq 200); do
    grep -q '^ready ' "$work/$name.out" && return 0
    sleep 0.05
  done
  fail "fake $name did not start"
}
stop_fake() {
  end_process "${fake_pid[$1]}"
}
# Waits (10 s at most) until NAME's record has a frame whose slot 1 is LEVEL.
wait_frame() {
  for _ in $(seq 1000); do
    awk -v l="$2" '$1 == "frame" && $4 == l { f = 1 } END { exit !f }' "$work/$1.rec" && return 0
    sleep 0.01
  done
  return 1
}

# The host, driven line by line: host_start [VAR=VALUE...]; host CMD
# prints the reply's first line (status: every line up to its end).
# With as_user set, the host runs as that command says (another user).
as_user=()
host_start() {
  local command=(env Q7341_HOST_DRIVER="$driver" "$@" "$host" script)
  [ "$system" = wine ] && command=(env "$@" wine "$host" script)
  coproc HOST { "${as_user[@]}" "${command[@]}" 2>"$work/host.log"; }
  host_pid=$HOST_PID
  pids+=("$host_pid")
  # Copies that command substitutions keep (a coprocess's own are closed
  # in subshells).
  exec {host_in}>&"${HOST[1]}" {host_out}<&"${HOST[0]}"
}
host() {
  echo "$1" >&"$host_in"
  local line
  while IFS= read -r -t 60 line <&"$host_out"; do
    line=${line%$'\r'}
    case $1 in
      status)
        [ "$line" = "status end" ] && return 0
        echo "$line"
        ;;
      *)
        echo "$line"
        return 0
        ;;
    esac
  done
  fail "the host did not answer $1"
}
host_end() {
  echo return >&"$host_in"
  exec {host_in}>&- {host_out}<&-
  wait "$host_pid" || fail "the host ended with status $?"
}
# The status line's words, and the whole status.
status_line() { host status | sed -n '2p' | cut -f2; }
wait_status() {
  for _ in $(seq 100); do
    [ "$(status_line)" = "$1" ] && return 0
    sleep 0.1
  done
  fail "the line never read \"$1\": $(host status)"
}

echo "--- a USB Pro widget named in the settings gets every change, and the last before the stop"
start_fake pro pro --link /dev/ttyUSB0 --serial 12345678
host_start Q7341D_OUTPUT=usb Q7341D_USB_PORT=$port
host start >/dev/null
latencies=()
for level in $(seq 1 30); do
  set_at=$(host "set 1 $level" | awk '{ print $5 }')
  wait_frame pro "$level" || fail "level $level never reached the widget"
  at=$(awk -v l="$level" '$1 == "frame" && $4 == l { print $2; exit }' "$work/pro.rec")
  latencies+=($((at - set_at)))
done
echo "set to frame at the widget, us: $(printf '%s\n' "${latencies[@]}" | sort -n | awk '{ a[NR] = $1 } END { print "median", a[int((NR + 1) / 2)], "most", a[NR] }')"
wait_status "USB: sending to Test Pro"
host "set 1 200" >/dev/null
host stop >/dev/null
wait_frame pro 200 || fail "the last level did not reach the widget by the stop"
frames_after=$(wc -l <"$work/pro.rec")
host_end
[ "$(wc -l <"$work/pro.rec")" -eq "$frames_after" ] || fail "something reached the widget after the stop"
grep -q '^asked 10 ' "$work/pro.rec" || fail "the widget was not asked its serial number"
stop_fake pro
echo "ok: 30 changes, each in a frame; the last before StopDevice returned; the line names the widget"

echo "--- a host that returns right after its SetData, without StopDevice: the level arrives"
start_fake exits pro --link /dev/ttyUSB0
for level in 91 92 93 94 95; do
  host_start Q7341D_OUTPUT=usb Q7341D_USB_PORT=$port
  host start >/dev/null
  host "set 1 $level" >/dev/null
  host_end
  wait_frame exits "$level" || fail "level $level was lost at the exit"
done
stop_fake exits
echo "ok: 5 of 5"
if [ "$system" = wine ]; then
  echo "--- a host that returns 0 to 9 ms after its SetData: the level arrives each time"
  start_fake moments pro --link /dev/ttyUSB0
  for round in $(seq 0 9); do
    level=$((100 + round))
    Q7341D_OUTPUT=usb Q7341D_USB_PORT=$port Q7341_HOST_RETURN_AFTER_US=$((round * 1000)) \
      run_exiting_host_in "$(dirname "$host")" "$(basename "$host")" "$work" "$level"
    wait_frame moments "$level" || fail "level $level was lost at an exit $round ms after its SetData"
  done
  stop_fake moments
  echo "ok: 10 of 10"
fi

if [ "$system" = linux ]; then
  echo "--- found by its identity; another identity never written to; a silent one given up"
  by_id=/dev/serial/by-id
  start_fake other pro --link "$by_id/usb-Arduino_LLC_Arduino_Uno_85736323-if00"
  start_fake silent silent --link "$by_id/usb-FTDI_FT232R_USB_UART_A1000001-if00-port0"
  start_fake found pro --link "$by_id/usb-Stage_Things_DMX_Pro_EN000002-if00-port0" --name "Found Pro"
  host_start Q7341D_OUTPUT=usb
  host start >/dev/null
  wait_status "USB: 2 widgets found"
  host "set 1 77" >/dev/null
  wait_frame found 77 || fail "the widget was not found: $(host status)"
  wait_status "USB: sending to Found Pro"
  details=$(host status)
  grep -q 'Arduino Uno.*which is no DMX widget' <<<"$details" || fail "no word of the other port: $details"
  grep -q 'did not answer' <<<"$details" || fail "no word of the silent port: $details"
  ! grep -q '^bytes' "$work/other.rec" || fail "a port of another identity was written to"
  asked=$(awk '$1 == "asked" { print $4 }' "$work/silent.rec")
  [ -n "$asked" ] || fail "the silent FTDI port was never asked"
  gave_up=$(($(tail -n1 <<<"$asked") - $(head -n1 <<<"$asked")))
  ((gave_up < 1000000)) || fail "the silent port was asked for $gave_up us"
  host stop >/dev/null
  host_end
  stop_fake other
  stop_fake silent
  stop_fake found
  echo "ok: found by identity; the other port untouched; the silent one asked for $((gave_up / 1000)) ms"
fi

echo "--- unplugged mid-run and plugged in again: the current level at once, no restart"
replug_link=/dev/ttyUSB0
replug_port=$port
if [ "$system" = linux ]; then
  replug_link=/dev/serial/by-id/usb-ENTTEC_DMX_USB_PRO_EN000003-if00-port0
  replug_port=$replug_link
fi
start_fake replug pro --link "$replug_link"
host_start Q7341D_OUTPUT=usb Q7341D_USB_PORT=$replug_port
host start >/dev/null
host "set 1 50" >/dev/null
wait_frame replug 50 || fail "no first level"
kill -USR1 "${fake_pid[replug]}"
wait_status "USB: widget unplugged"
host "set 1 60" >/dev/null
kill -USR2 "${fake_pid[replug]}"
replugged=$(now_us)
wait_frame replug 60 || fail "the level did not come back after the replug: $(host status)"
back_at=$(awk '$1 == "frame" && $4 == 60 { print $2; exit }' "$work/replug.rec")
wait_status "USB: sending to Test Pro"
host stop >/dev/null
host_end
stop_fake replug
echo "ok: back $(((back_at - replugged) / 1000)) ms after the replug"

if [ "$system" = linux ]; then
  echo "--- permission denied and a port held by another program, in words to act on"
  start_fake denied pro --link /dev/ttyUSB1 --mode 600
  mkdir "$work/nobody"
  cp "$host" "$driver" "$work/nobody/"
  chmod -R a+rX "$work/nobody"
  chmod 777 "$XDG_STATE_HOME"
  own_host=$host own_driver=$driver
  host=$work/nobody/$(basename "$host")
  driver=$work/nobody/$(basename "$driver")
  as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
  host_start Q7341D_OUTPUT=usb Q7341D_USB_PORT=/dev/ttyUSB1
  as_user=()
  host=$own_host driver=$own_driver
  host start >/dev/null
  host "set 1 5" >/dev/null
  wait_status "USB: permission denied"
  grep -q 'add your user to the group dialout and log in again' <<<"$(host status)" ||
    fail "no fix for the permission: $(host status)"
  host stop >/dev/null
  host_end
  ! grep -q '^bytes' "$work/denied.rec" || fail "a denied port was written to"
  stop_fake denied

  start_fake held pro --link /dev/ttyUSB2
  # Another program holding the port, as a lighting program does; the host
  # starts once it has it.
  bash -c 'exec 9<>/dev/ttyUSB2 && flock -x 9 && : >"$1" && exec sleep 120' holder "$work/port-taken" \
    </dev/null >/dev/null 2>&1 &
  pids+=($!)
  for _ in $(seq 300); do
    [ -e "$work/port-taken" ] && break
    sleep 0.1
  done
  [ -e "$work/port-taken" ] || fail "the other program did not take /dev/ttyUSB2"
  host_start Q7341D_OUTPUT=usb Q7341D_USB_PORT=/dev/ttyUSB2
  host start >/dev/null
  host "set 1 5" >/dev/null
  wait_status "USB: port in use"
  grep -q '/dev/ttyUSB2 is held by another program' <<<"$(host status)" ||
    fail "no word of the holder: $(host status)"
  host stop >/dev/null
  host_end
  ! grep -q '^bytes' "$work/held.rec" || fail "a held port was written to"
  stop_fake held
  echo "ok: both said, and neither port written to"
fi

echo "--- garbage and a flood from the widget change nothing for the host or for sACN beside it"
for kind in garbage flood; do
  start_fake "$kind" "$kind" --link /dev/ttyUSB0
  "$sacn_capture" lo "$work/$kind.pcapng" >"$work/capture.out" 2>"$work/capture.log" &
  capture=$!
  pids+=("$capture")
  for _ in $(seq 300); do
    grep -q ready "$work/capture.out" && break
    sleep 0.1
  done
  grep -q ready "$work/capture.out" || fail "tshark did not start capturing"
  host_start Q7341D_OUTPUT="usb, sacn" Q7341D_USB_PORT=$port Q7341D_USB_KIND=pro \
    Q7341D_SACN_DESTINATION=127.0.0.1
  host start >/dev/null
  slowest=0
  for level in $(seq 100 119); do
    before=$(now_us)
    host "set 1 $level" >/dev/null
    took=$(($(now_us) - before))
    ((took > slowest)) && slowest=$took
  done
  took=$(host stop | sed -E 's/.*took ([0-9]+) us/\1/')
  ((took < 1000000)) || fail "the stop took $took us with a $kind widget"
  ! grep -q 'did not reach' "$work/host.log" || fail "a last level was lost beside a $kind widget"
  host_end
  kill -TERM "$capture"
  wait "$capture" || fail "the capture did not end well"
  sacn_levels=$(sacn_levels "$work/$kind.pcapng")
  grep -qx 119 <<<"$sacn_levels" || fail "sACN did not deliver beside a $kind widget"
  wait_frame "$kind" 119 || fail "the $kind widget did not get the last level"
  stop_fake "$kind"
  echo "ok: $kind: each call answered within $((slowest / 1000)) ms (a round trip through the script), the stop in $((took / 1000)) ms, sACN and the widget got the last level"
done

echo "--- an Open DMX cable: 513-octet frames at the settings' rate"
printf '[USB]\nrate = 25\n' >"$settings_file"
start_fake open open --link /dev/ttyUSB0
host_start Q7341D_OUTPUT=usb Q7341D_USB_PORT=$port Q7341D_USB_KIND=open
host start >/dev/null
host "set 1 33" >/dev/null
wait_frame open 33 || fail "no frame reached the cable: $(host status)"
from=$(now_us)
host "wait 2000" >/dev/null
to=$(now_us)
host stop >/dev/null
host_end
stop_fake open
! grep -q 'bad start code' "$work/open.rec" || fail "a frame did not start with start code 0"
frames=$(awk -v a="$from" -v b="$to" '$1 == "frame" && $2 >= a && $2 <= b { n++ } END { print n + 0 }' "$work/open.rec")
! awk '$1 == "frame" && $3 != 512 { bad = 1 } END { exit !bad }' "$work/open.rec" ||
  fail "a frame without 512 slots"
rate=$(awk -v n="$frames" -v a="$from" -v b="$to" 'BEGIN { printf "%.1f", n * 1e6 / (b - a) }')
awk -v r="$rate" 'BEGIN { exit !(r <= 25.5 && r >= 12.5) }' || fail "$rate frames a second, not 25"
if [ "$system" = linux ]; then
  grep -q '^line 250000 2$' "$work/open.rec" || fail "not 250,000 baud 8N2: $(grep '^line' "$work/open.rec")"
fi
echo "ok: $frames frames in $(((to - from) / 1000)) ms: $rate a second, 513 octets each"
