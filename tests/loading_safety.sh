#!/usr/bin/env bash
# The program must find its driver library only where it means to:
# - it has neither RUNPATH nor RPATH: the system's own search finds the
#   driver (and an entry there would be searched before ld.so.cache, hiding
#   an installed driver behind the stand-in); the stand-in is loaded by its
#   path, relative to the program, only when that search finds none;
# - the same holds for the installed program, and no installed file holds
#   the build folder's path;
# - the Windows loader asks for the safe search (never the current folder).
# Usage: loading_safety.sh PROGRAM BUILD_DIR SOURCE_DIR [--allow-build-paths]
# (sanitizer builds record full source names in their own metadata; they are
# never installed, so they may pass --allow-build-paths)
set -euo pipefail
program=$1
build_dir=$2
source_dir=$3
allow_build_paths=${4:-}

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

check_runpath() {
  local file=$1 dynamic
  dynamic=$(readelf -d "$file")
  if grep -E '\((RPATH|RUNPATH)\)' <<<"$dynamic"; then
    fail "$file has a library search path of its own, searched before the system's"
  fi
  echo "ok: $file has no RPATH or RUNPATH"
}

check_runpath "$program"

prefix=$(mktemp -d)
trap 'rm -rf "$prefix" || true' EXIT
cmake --install "$build_dir" --prefix "$prefix" >/dev/null
installed=$(find "$prefix" -type f -name "$(basename "$program")")
[ -n "$installed" ] || fail "the program was not installed"
check_runpath "$installed"
if [ "$allow_build_paths" != --allow-build-paths ]; then
  if grep -rlF "$build_dir" "$prefix" >/dev/null; then
    fail "installed files hold the build path: $(grep -rlF "$build_dir" "$prefix" | tr '\n' ' ')"
  fi
  echo "ok: no installed file holds $build_dir"
fi

loader=$source_dir/driver/library_loader.cpp
grep -q 'LoadLibraryExW(.*LOAD_LIBRARY_SEARCH_DEFAULT_DIRS' "$loader" ||
  fail "the Windows loader does not restrict the search to the default folders"
if grep -nE '\bLoadLibrary(A|W)?[[:space:]]*\(' "$loader"; then
  fail "the Windows loader calls LoadLibrary, which searches the current folder"
fi
echo "ok: the Windows loader uses LoadLibraryExW with LOAD_LIBRARY_SEARCH_DEFAULT_DIRS"
