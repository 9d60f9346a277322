#!/usr/bin/env bash
# The tests' own way of ending their children signals a running child, and
# neither a child that has ended (its number may be another process's by
# then) nor a process that is not a child of the script.
set -euo pipefail
source "$(dirname "$0")/end_process.sh"

fail() { echo "FAIL: $*"; exit 1; }

sleep 60 &
running=$!
true &
ended=$!
wait "$ended"
# Not a child: a grandchild whose parent has gone.
stranger=$(bash -c 'sleep 60 >/dev/null 2>&1 & echo $!')
trap 'kill "$stranger" 2>/dev/null || true' EXIT

signal_children TERM "$running" "$ended" "$stranger"
status=0
wait "$running" || status=$?
[ "$status" -eq 143 ] || fail "the running child was not ended by SIGTERM (status $status)"
# A signal takes a moment to end a process.
for _ in $(seq 20); do
  ! process_ended "$stranger" || fail "a process that is not a child was signalled"
  sleep 0.1
done
# Nothing left to signal: a child that has ended is not signalled again.
signal_children TERM "$running" "$ended" || fail "signal_children failed with nothing to signal"
echo "PASS: only running children are signalled"
