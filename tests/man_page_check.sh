#!/usr/bin/env bash
# A manual page reads without a single warning from man or groff.
# Usage: man_page_check.sh PAGE
set -euo pipefail
warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 \
  man --warnings -E UTF-8 -l -Tutf8 -Z "$1" 2>&1 >/dev/null)
if [ -n "$warnings" ]; then
  echo "FAIL: $1: $warnings" >&2
  exit 1
fi
echo "ok: $(basename "$1") has no warnings"
