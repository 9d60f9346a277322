# Sourced by run-tests: stages that say their wall time when they end, and
# the table of them all that ends the run.

stage_started_at=$(date +%s.%N)
stage_times=$(mktemp /tmp/q7341-stages-XXXXXX)

stage_seconds_since() { awk -v from="$1" -v to="$(date +%s.%N)" 'BEGIN { printf "%.1f", to - from }'; }

# Runs COMMAND as the stage NAME; its time goes in the table, "failed" beside
# it when it fails (and so does the stage).
stage() {
  local name=$1 began status=0 seconds
  shift
  echo "=== $name"
  began=$(date +%s.%N)
  "$@" || status=$?
  seconds=$(stage_seconds_since "$began")
  printf '%s\t%s\t%s\t%s\n' "$(stage_seconds_since "$stage_started_at")" "$name" "$seconds" \
    "$([ "$status" -eq 0 ] || echo failed)" >>"$stage_times"
  echo "=== $name: ${seconds} s$([ "$status" -eq 0 ] || echo ", failed ($status)")"
  return "$status"
}

# The table: each stage in the order it ended, with its seconds, and the
# whole run's wall time (stages that ran side by side add up to more).
stage_table() {
  local total
  total=$(stage_seconds_since "$stage_started_at")
  echo
  printf '%-44s %9s\n' "stage" "seconds"
  sort -n "$stage_times" | awk -F'\t' '{ printf "%-44s %9s %s\n", $2, $3, $4 }'
  printf '%-44s %9s\n' "total (wall time)" "$total"
  rm -f "$stage_times"
}
