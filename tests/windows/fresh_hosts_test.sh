#!/usr/bin/env bash
# Many short-lived hosts, each starting the stand-in, setting a level and
# stopping: the first threads of a fresh process are where a lost wake-up
# once hung one run in ten. Every run must return within the bound.
# Usage: fresh_hosts_test.sh STANDIN_WIN_HOST [RUNS]
set -euo pipefail
host=$1
runs=${2:-60}
bound=30

for run in $(seq "$runs"); do
  status=0
  timeout "$bound" wine "$host" start-set-stop "$run" >/dev/null 2>&1 || status=$?
  if [ "$status" -eq 124 ]; then
    echo "FAIL: run $run of $runs did not return within $bound s" >&2
    exit 1
  fi
  [ "$status" -eq 0 ] || { echo "FAIL: run $run of $runs ended with $status" >&2; exit 1; }
done
echo "all $runs hosts returned"
