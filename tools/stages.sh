# Sourced by run-tests: stages that say their wall time when they end, lanes
# of stages that run side by side, and the table of them all that ends the
# run.

stage_started_at=$(date +%s.%N)
stage_dir=$(mktemp -d /tmp/q7341-stages-XXXXXX)
# Where a lane's stages say that they start and end, as they do: the
# terminal, also while the lane's own output waits in its log.
exec 3>&1

# A line for the run's own output; a lane's also goes to the terminal.
stage_say() {
  echo "$1"
  [ -z "${in_lane:-}" ] || echo "$1" >&3
}

stage_seconds_since() { awk -v from="$1" -v to="$(date +%s.%N)" 'BEGIN { printf "%.1f", to - from }'; }

# Runs COMMAND as the stage NAME; its time goes in the table, "failed"
# beside it when it fails. Once any stage has failed, the stages after it do
# not start. Stages run in && and || lists, where bash ignores set -e even
# in a subshell: a stage's function chains its commands itself.
stage() {
  local name=$1 began status=0 seconds
  shift
  if [ -e "$stage_dir/failed" ]; then
    echo "=== $name: not started, a stage failed" >&3
    return 1
  fi
  stage_say "=== $name"
  began=$(date +%s.%N)
  "$@" || status=$?
  seconds=$(stage_seconds_since "$began")
  printf '%s\t%s\t%s\t%s\n' "$(stage_seconds_since "$stage_started_at")" "$name" "$seconds" \
    "$([ "$status" -eq 0 ] || echo failed)" >>"$stage_dir/times"
  stage_say "=== $name: ${seconds} s$([ "$status" -eq 0 ] || echo ", failed ($status)")"
  [ "$status" -eq 0 ] || touch "$stage_dir/failed"
  return "$status"
}

# Says that MARK is reached, for the lanes that wait for it.
reached() { touch "$stage_dir/reached-$1"; }

# Waits until every MARK is reached; fails once a stage has failed.
after() {
  local mark
  for mark in "$@"; do
    until [ -e "$stage_dir/reached-$mark" ]; do
      [ ! -e "$stage_dir/failed" ] || return 1
      sleep 1
    done
  done
}

# Runs FUNCTION as the lane NAME, beside the caller; its output goes to a
# log of its own, shown whole when the lane ends (a test runner's output
# stays in one piece).
lane_pids=()
lane_names=()
lane() {
  local name=$1
  shift
  (in_lane=1 "$@" >"$stage_dir/lane-$name.log" 2>&1 || touch "$stage_dir/failed") &
  lane_pids+=($!)
  lane_names+=("$name")
}

# Waits for every lane, showing each one's log; fails when a stage failed.
lanes_end() {
  local i
  for i in "${!lane_pids[@]}"; do
    wait "${lane_pids[$i]}" || true
    echo "----- ${lane_names[$i]}: its output"
    cat "$stage_dir/lane-${lane_names[$i]}.log"
  done
  lane_pids=()
  lane_names=()
  [ ! -e "$stage_dir/failed" ]
}

# The table: each stage in the order it ended, with its seconds, and the
# whole run's wall time (stages that ran side by side add up to more).
stage_table() {
  local total
  total=$(stage_seconds_since "$stage_started_at")
  echo
  printf '%-44s %9s\n' "stage" "seconds"
  if [ -e "$stage_dir/times" ]; then
    sort -n "$stage_dir/times" | awk -F'\t' '{ printf "%-44s %9s %s\n", $2, $3, $4 }'
  fi
  printf '%-44s %9s\n' "total (wall time)" "$total"
  rm -rf "$stage_dir"
}
