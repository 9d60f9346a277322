#!/usr/bin/env bash
# Installs the two Debian packages, runs the installed program on a private
# X server in each way it can find its driver, and removes them again.
# Needs root (as CI has).
#   1. A driver first in LD_LIBRARY_PATH is the one loaded.
#   2. A vendor-like driver where ld.so.cache finds it is loaded instead of
#      the stand-in; LD_LIBRARY_PATH still comes first.
#   3. With neither, the stand-in comes from its private folder: in a
#      loopback-only network namespace with a private olad, an Up key sets
#      universe 1, slot 1 to 1.
#   4. With the stand-in package removed alone, the panel says once that the
#      driver is missing, and works on.
#   5. Purging both leaves none of their files.
# Usage: installed_test.sh PANEL_DEB STANDIN_DEB RECORDING_DRIVER_DIR WM_CLOSE OLA_EXPECT_SLOT
set -euo pipefail
panel_deb=$(realpath "$1")
standin_deb=$(realpath "$2")
driver_dir=$(realpath "$3")
wm_close=$(realpath "$4")
expect_slot=$(realpath "$5")
here=$(cd "$(dirname "$0")" && pwd)
e2e=$here/../e2e

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
[ "$(id -u)" -eq 0 ] || fail "installing a package needs root"

files() { dpkg-deb -c "$1" | awk '$1 !~ /^d/ { sub(/^\./, "", $6); print $6 }'; }
panel_files=$(files "$panel_deb")
standin_files=$(files "$standin_deb")
vendor=$(mktemp -d /tmp/q7341-vendor-XXXXXX)
ld_conf=/etc/ld.so.conf.d/zz-q7341-test-vendor.conf
# The checks' status stands: nothing here changes it.
cleanup() {
  local status=$?
  rm -f "$ld_conf" || true
  ldconfig || true
  rm -rf "$vendor" || true
  dpkg --purge q7341-demo q7341-standin >/dev/null 2>&1 || true
  exit "$status"
}
trap cleanup EXIT

export DEBIAN_FRONTEND=noninteractive
apt-get install -y -qq "$panel_deb" "$standin_deb" >/dev/null
program=/usr/bin/q7341-demo
stand_in=/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/q7341-demo/libq7341d.so
[ -x "$program" ] && [ -f "$stand_in" ] || fail "the packages did not install the program and stand-in"

echo "--- 1. a driver first in LD_LIBRARY_PATH"
bash "$e2e/installed_window.sh" "$program" "$wm_close" "$driver_dir/libq7341d.so" "$driver_dir"

echo "--- 2. a vendor's driver where ld.so.cache finds it, then LD_LIBRARY_PATH before it"
cp "$driver_dir/libq7341d.so" "$vendor/libq7341d.so"
echo "$vendor" >"$ld_conf"
ldconfig
grep -q "$vendor/libq7341d.so" < <(ldconfig -p) || fail "ldconfig does not know the vendor's driver"
bash "$e2e/installed_window.sh" "$program" "$wm_close" "$vendor/libq7341d.so"
bash "$e2e/installed_window.sh" "$program" "$wm_close" "$driver_dir/libq7341d.so" "$driver_dir"
rm -f "$ld_conf"
ldconfig

echo "--- 3. neither: the stand-in from its private folder, to OLA"
Q7341_EXPECT_DRIVER=$stand_in bash "$here/../ola/in_netns.sh" bash "$e2e/ola_e2e.sh" \
  "$program" "$expect_slot" "$wm_close" "$here/../ola/olad.sh"

echo "--- 4. the stand-in package removed alone"
dpkg --remove --force-depends q7341-standin >/dev/null 2>&1
[ ! -e "$stand_in" ] || fail "$stand_in is left"
bash "$e2e/missing_driver.sh" "$program" "$wm_close"

echo "--- 5. purging both"
dpkg --purge q7341-demo q7341-standin >/dev/null
for file in $panel_files $standin_files; do
  [ ! -e "$file" ] || fail "$file is left after purging the packages"
done
echo "PASS: installed, found its driver every way, worked without one, purged cleanly"
