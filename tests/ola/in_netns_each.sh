#!/usr/bin/env bash
# CTest's way in to a test program whose tests each run on their own: the
# list of tests is read directly, and each test runs in a network namespace
# of its own with settings and state folders of its own, so that tests run
# side by side share no port, no network and no state file.
# Usage: in_netns_each.sh PROGRAM [GTEST ARGS...]
set -euo pipefail
here=$(dirname "$0")
for arg in "$@"; do
  [ "$arg" != --gtest_list_tests ] || exec "$@"
done
folder=$(mktemp -d "${TMPDIR:-/tmp}/q7341-test.XXXXXX")
trap 'rm -rf "$folder" || true' EXIT
mkdir -p "$folder/config" "$folder/state"
status=0
XDG_CONFIG_HOME=$folder/config XDG_STATE_HOME=$folder/state \
  "$here/in_netns.sh" "$@" || status=$?
exit "$status"
