#!/usr/bin/env bash
# A shared library exports exactly the given names and nothing else (no
# internals, and no unique symbols, which would keep it loaded forever).
# Usage: elf_exports_check.sh LIBRARY NAME...
set -euo pipefail
library=$1
shift
exported=$(nm -D --defined-only "$library" | awk '{ print $NF }' | sort | tr '\n' ' ')
expected=$(printf '%s\n' "$@" | sort | tr '\n' ' ')
if [ "$exported" != "$expected" ]; then
  echo "FAIL: $library exports: $exported; expected exactly: $expected" >&2
  exit 1
fi
if grep -q ' u ' < <(nm -D "$library"); then
  echo "FAIL: $library has unique symbols: $(nm -D "$library" | grep ' u ')" >&2
  exit 1
fi
echo "ok: $(basename "$library") exports $exported"
