# Sourced by test scripts: ending processes they started but are not the
# parent of (olad, which olad.sh leaves running), and removing what they
# wrote, without a teardown ever deciding a test's verdict.

# True once process PID has ended: gone, or a zombie that nobody reaped
# yet (its files are closed and written by then).
process_ended() {
  local stat state
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 0
  state=${stat##*) }
  state=${state%% *}
  [ "$state" = Z ] || [ "$state" = X ]
}

# Ends each PID (SIGTERM, then SIGKILL after 10 s) and waits until it has:
# a daemon writes its files on the way out.
end_process() {
  local pid _
  for pid in "$@"; do
    kill -TERM "$pid" 2>/dev/null || continue
    for _ in $(seq 500); do
      process_ended "$pid" && break
      sleep 0.02
    done
    process_ended "$pid" && continue
    kill -KILL "$pid" 2>/dev/null || true
    for _ in $(seq 500); do
      process_ended "$pid" && break
      sleep 0.02
    done
  done
}

# Sends SIGNAL to each PID that is still a running child of this shell,
# and to no other: bash reaps a child as soon as it ends, and its number
# may then be another process's (numbers wrap at 32,768 here, and a full
# test run starts more processes than that, the other lanes' tests too).
signal_children() {
  local signal=$1 pid
  shift
  for pid in "$@"; do
    if running_child "$pid"; then kill "-$signal" "$pid" 2>/dev/null || true; fi
  done
  return 0
}

# True while PID is a running child of this shell.
running_child() {
  [[ " $(jobs -rp | tr '\n' ' ') " == *" $1 "* ]]
}

# Removes each folder; what cannot be removed is said, never failed on.
remove_tree() {
  local folder _
  for folder in "$@"; do
    for _ in $(seq 50); do
      rm -rf "$folder" 2>/dev/null && break
      sleep 0.1
    done
    [ ! -e "$folder" ] || echo "note: could not remove $folder" >&2
  done
  return 0
}
