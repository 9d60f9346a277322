#!/usr/bin/env bash
# Runs a command on a private X server (Qt's xcb platform).
# Usage: under_xvfb.sh COMMAND [ARGS...]
set -euo pipefail
source "$(dirname "$0")/xvfb.sh"
status=0
"$@" || status=$?
exit "$status"
