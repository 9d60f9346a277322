#!/usr/bin/env bash
# Installs the Debian package, runs the installed program on a private X
# server and removes the package again. Needs root (as CI has).
#   1. With a recording driver put first through LD_LIBRARY_PATH: the window
#      maps, one Up key sends SetData(1, 1), and it closes cleanly.
#   2. Without LD_LIBRARY_PATH, in a loopback-only network namespace with a
#      private olad: the installed stand-in is found and an Up key sets
#      universe 1, slot 1 to 1.
#   3. Removing the package leaves none of its files.
# Usage: installed_test.sh DEB RECORDING_DRIVER_DIR WM_CLOSE OLA_EXPECT_SLOT
set -euo pipefail
deb=$(realpath "$1")
driver_dir=$2
wm_close=$3
expect_slot=$4
here=$(cd "$(dirname "$0")" && pwd)

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
[ "$(id -u)" -eq 0 ] || fail "installing a package needs root"

package=$(dpkg-deb -f "$deb" Package)
files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { sub(/^\./, "", $6); print $6 }')
export DEBIAN_FRONTEND=noninteractive
apt-get install -y -qq "$deb" >/dev/null
trap 'dpkg -r "$package" >/dev/null 2>&1 || true' EXIT
program=/usr/bin/q7341-demo
[ -x "$program" ] || fail "$program was not installed"

echo "--- the installed program with a recording driver"
bash "$here/../e2e/installed_window.sh" "$program" "$driver_dir" "$wm_close"

echo "--- the installed program with the installed stand-in, to OLA"
bash "$here/../ola/in_netns.sh" bash "$here/../e2e/ola_e2e.sh" "$program" "$expect_slot" \
  "$wm_close" "$here/../ola/olad.sh"

echo "--- removing the package"
dpkg -r "$package" >/dev/null
trap - EXIT
for file in $files; do
  [ ! -e "$file" ] || fail "$file is left after removing the package"
done
echo "PASS: installed, ran, removed cleanly"
