#!/usr/bin/env bash
# Qt's translation tools find the window's own texts, in the window's
# context: lupdate reads only texts marked where they are written.
# Usage: translatable_texts.sh LUPDATE UI_DIR
set -euo pipefail
lupdate=$1
ui=$2
work=$(mktemp -d)
trap 'rm -rf "$work" || true' EXIT
"$lupdate" -silent "$ui" -ts "$work/panel.ts" >/dev/null 2>"$work/log" || {
  cat "$work/log" >&2
  exit 1
}
in_context() {
  awk -v name="<name>$1</name>" '$0 ~ name { inside = 1 } inside && /<\/context>/ { exit }
    inside && /<source>/ { print }' "$work/panel.ts"
}
for entry in "q7341::Form1|Start address:" "q7341::Form1|Where the levels go: press for the details" \
  "q7341::StatusDetails|Where the levels go" "q7341::StatusDetails|&amp;Copy" \
  "q7341::StatusDetails|Close"; do
  scope=${entry%%|*}
  text=${entry#*|}
  context=$(in_context "$scope")
  grep -qF "<source>$text</source>" <<<"$context" || {
    echo "FAIL: lupdate does not find \"$text\" in $scope; it found: $context" >&2
    exit 1
  }
done
echo "ok: lupdate finds the window's texts"
