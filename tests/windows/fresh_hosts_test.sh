#!/usr/bin/env bash
# Many short-lived hosts, each starting the stand-in, setting a level and
# stopping: the first threads of a fresh process are where a lost wake-up
# once hung one run in ten. Every run must return within the bound.
# Usage: fresh_hosts_test.sh STANDIN_WIN_HOST [RUNS]
set -euo pipefail
host=$1
runs=${2:-60}
bound=30
output=$(mktemp)
trap 'rm -f "$output"' EXIT
# Wine itself, now and then, fails to start a program: a run that ended
# before the host had even loaded the stand-in (no "set" line, no word of
# its own) is Wine's and is run again, twice at most in all.
wine_failures=0

run=1
while [ "$run" -le "$runs" ]; do
  status=0
  timeout "$bound" wine "$host" start-set-stop "$run" >"$output" 2>&1 || status=$?
  if [ "$status" -eq 124 ]; then
    echo "FAIL: run $run of $runs did not return within $bound s" >&2
    exit 1
  fi
  if [ "$status" -ne 0 ]; then
    if [ "$status" -eq 1 ] && [ "$wine_failures" -lt 2 ] &&
      ! grep -q -e '^set ' -e '^q7341d.dll ' "$output"; then
      wine_failures=$((wine_failures + 1))
      echo "run $run: Wine did not start the host (status 1); again. It printed:"
      cat "$output"
      continue
    fi
    echo "FAIL: run $run of $runs ended with $status; it printed:" >&2
    cat "$output" >&2
    exit 1
  fi
  run=$((run + 1))
done
echo "all $runs hosts returned"
