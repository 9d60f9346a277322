#!/usr/bin/env bash
# The Windows program is what a technician can copy and run: a GUI program
# that imports only Windows' own DLLs (static runtime), with its manifest
# and version embedded. A 32-bit program calls the driver's entries with the
# standard calling convention, as the vendor's 32-bit library exports them:
# shown by the unoptimised driver link in CONVENTION_OBJECT when given (an
# optimised program inlines its entry types away), else by the program.
# Usage: pe_check.sh OBJDUMP PROGRAM [CONVENTION_OBJECT]
set -euo pipefail
objdump=$1
program=$2
convention=${3:-$program}

fail() {
  echo "FAIL: $program: $*" >&2
  exit 1
}

format=$("$objdump" -f "$program" | sed -n 's/.*file format //p')
headers=$("$objdump" -p "$program")
grep -q 'Subsystem.*(Windows GUI)' <<<"$headers" || fail "not a GUI program"

system_dlls='^(kernel32|user32|gdi32|comctl32|ole32|oleaut32|advapi32|shell32|msvcrt)\.dll$'
while read -r dll; do
  grep -qiE "$system_dlls" <<<"$dll" || fail "imports $dll, which Windows does not have"
done < <(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$headers")

grep -q 'PerMonitorV2' "$program" || fail "no per-monitor DPI manifest"
grep -q 'Microsoft.Windows.Common-Controls' "$program" || fail "no Common Controls 6 manifest"
grep -qx 'Q7341 Light Controller Demo' < <(strings -el "$program") || fail "no version information"

case $format in
  pei-x86-64) ;;
  pei-i386)
    # Every entry type the driver link binds is __stdcall, and the call
    # leaves the popping of the arguments to the entry.
    bound=$("$objdump" -t -C "$convention" | grep -o 'DriverLink::Bound<void ([^)]*)([^)]*)>' |
      sort -u) || true
    [ "$(wc -l <<<"$bound")" -eq 3 ] || fail "expected three entry types, found: $bound"
    if grep -v 'stdcall' <<<"$bound"; then fail "entries not called __stdcall"; fi
    grep -q 'sub[[:space:]]*\$0x8,%esp' < <("$objdump" -d -C --no-show-raw-insn "$convention" |
      awk '/<q7341::DriverLink::SetData\(int, int\)>:/,/ret/' | grep -A1 'call[[:space:]]*\*') ||
      fail "SetData's call does not leave the arguments to the entry"
    ;;
  *) fail "unexpected format $format" ;;
esac
echo "ok: $(basename "$program"): $format, GUI, system DLLs only, manifest and version embedded"
