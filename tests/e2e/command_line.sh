#!/usr/bin/env bash
# The program's command line: --help and --version answer and exit 0 with no
# window; anything unknown gets one line on standard error and exit status
# 2. Every answer comes before the window system is touched: there is no
# display here, and Qt would abort on its way to one. Qt's own options are
# still taken.
# Usage: command_line.sh PROGRAM VERSION
set -euo pipefail
program=$1
version=$2
work=$(mktemp -d)
trap 'rm -rf "$work" || true' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# run ARGS...: sets status, out and err.
run() {
  status=0
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM XDG_RUNTIME_DIR="$work" \
    "$program" "$@" >"$work/out" 2>"$work/err" </dev/null || status=$?
  out=$(cat "$work/out")
  err=$(cat "$work/err")
}

for option in --help -h --help-all; do
  run "$option"
  [ "$status" -eq 0 ] || fail "$option exits $status: $err"
  grep -q '^Usage: .*q7341-demo \[options\]' <<<"$out" || fail "$option prints: $out"
  grep -q -- '--version' <<<"$out" || fail "$option does not mention --version"
  [ -z "$err" ] || fail "$option writes to standard error: $err"
done

for option in --version -v; do
  run "$option"
  [ "$status" -eq 0 ] && [ "$out" = "q7341-demo $version" ] && [ -z "$err" ] ||
    fail "$option: status $status, \"$out\", \"$err\""
done

for arguments in --bogus -x "--start=9" extra; do
  run $arguments
  [ "$status" -eq 2 ] || fail "$arguments exits $status"
  [ "$(wc -l <<<"$err")" -eq 1 ] && grep -q '^q7341-demo: .*try --help' <<<"$err" ||
    fail "$arguments says on standard error: $err"
  [ -z "$out" ] || fail "$arguments prints: $out"
done
run -platform offscreen -style Fusion -reverse --version
[ "$status" -eq 0 ] && [ "$out" = "q7341-demo $version" ] ||
  fail "Qt's own options: status $status, \"$out\", \"$err\""
echo "PASS: --help, --version, Qt's options and unknown options, with no display"
