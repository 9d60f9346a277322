#!/usr/bin/env bash
# Each driver DLL exports StartDevice, StopDevice, SetData and
# SetChannelCount under exactly those names, and no decorated ones.
# Usage: exports_check.sh OBJDUMP DLL...
set -euo pipefail
objdump=$1
shift
for dll in "$@"; do
  names=$("$objdump" -p "$dll" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' |
    sed -n 's/^[[:space:]]*\[ *[0-9]*\] //p')
  for entry in StartDevice StopDevice SetData SetChannelCount; do
    grep -qx "$entry" <<<"$names" || { echo "FAIL: $dll does not export $entry: $names" >&2; exit 1; }
  done
  if grep -q '@' <<<"$names"; then
    echo "FAIL: $dll exports decorated names: $names" >&2
    exit 1
  fi
  echo "ok: $(basename "$dll") exports $(tr '\n' ' ' <<<"$names")"
done
