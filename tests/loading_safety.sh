#!/usr/bin/env bash
# The program must find its driver library only where it means to:
# - its RUNPATH holds only $ORIGIN-relative entries (no ".", no empty entry,
#   no absolute path such as the build folder), and it has no RPATH;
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
  local file=$1 dynamic runpath entry
  dynamic=$(readelf -d "$file")
  grep -q '(RPATH)' <<<"$dynamic" && fail "$file has an RPATH (searched before LD_LIBRARY_PATH)"
  runpath=$(sed -n 's/.*(RUNPATH).*\[\(.*\)\]$/\1/p' <<<"$dynamic")
  [ -n "$runpath" ] || fail "$file has no RUNPATH: the stand-in driver beside it is not found"
  case ":$runpath:" in *::*) fail "$file RUNPATH \"$runpath\" has an empty entry (the current folder)" ;; esac
  IFS=: read -ra entries <<<"$runpath"
  for entry in "${entries[@]}"; do
    case $entry in
      '$ORIGIN' | '$ORIGIN/'*) ;;
      *) fail "$file RUNPATH entry \"$entry\" is not relative to \$ORIGIN" ;;
    esac
    case "/$entry/" in */./*) fail "$file RUNPATH entry \"$entry\" has a \".\" component" ;; esac
  done
  echo "ok: $file RUNPATH $runpath"
}

check_runpath "$program"

prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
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
