# Shared by the setup program's tests. Source it: it starts a private X
# server, boots one Wine prefix, and gives every case a fresh copy of it.
# The setup and its uninstaller run through cmd, as a script on Windows
# runs them: /D= and _?= must come last and unquoted.

source "$(dirname "${BASH_SOURCE[0]}")/../e2e/xvfb.sh"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LC_ALL=C.UTF-8
title="Q7341 Light Controller Demo"
name="$title (64-bit)"
key="HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$name"

template=$e2e_work/template
WINEPREFIX=$template wineboot -i >/dev/null 2>&1 </dev/null
WINEPREFIX=$template wineserver -w
e2e_teardown() { [ -z "${WINEPREFIX:-}" ] || wineserver -k 2>/dev/null || true; }

# A prefix as fresh as a new PC's, for the next case.
fresh_prefix() {
  if [ -n "${WINEPREFIX:-}" ]; then
    wineserver -k 2>/dev/null || true
    rm -rf "$WINEPREFIX"
  fi
  export WINEPREFIX=$e2e_work/prefix
  cp -a "$template" "$WINEPREFIX"
  drive=$WINEPREFIX/drive_c
  system=$drive/windows/system32
  installed="$drive/Program Files/$title"
  shortcut="$drive/ProgramData/Microsoft/Windows/Start Menu/Programs/$name.lnk"
}

# The Windows name of a file here: C:\... inside the prefix, Z:\... outside.
win_path() {
  local path=$1
  if [[ $path == "$drive"/* ]]; then
    path="C:${path#"$drive"}"
  else
    path="Z:$path"
  fi
  echo "${path//\//\\}"
}
# The file here for a Windows path on C:.
unix_path() {
  local path=${1#C:}
  echo "$drive${path//\\//}"
}

# Runs a command line through cmd and waits for the prefix to settle (not
# while a panel of the test's runs: that would wait for it); returns the
# command's exit code. What it and Wine's errors said is kept for a
# failure's message (cmd_said).
run_cmd() {
  local status=0
  WINEDEBUG=err+all wine cmd /c "$1" >"$e2e_work/cmd.log" 2>&1 </dev/null || status=$?
  if [ -z "${panel_running:-}" ]; then wineserver -w; fi
  return "$status"
}
cmd_said() { tail -n 20 "$e2e_work/cmd.log" | tr -d '\r'; }

# A value of the install's Add/Remove Programs entry, empty when there is
# none. Exported as a file: reg query would print it in the console's code
# page.
registered() {
  local file=$e2e_work/entry.reg
  rm -f "$file"
  wine reg export "$key" "$(win_path "$file")" /y >/dev/null 2>&1 </dev/null || return 0
  iconv -f UTF-16 -t UTF-8 "$file" | tr -d '\r' | sed -n "s/^\"$1\"=//p" |
    sed 's/^"\(.*\)"$/\1/; s/\\\\/\\/g'
}

# Runs the setup silently with ARGS; its exit code must be WANT.
setup() {
  local want=$1 status=0
  shift
  run_cmd "$(win_path "$setup") /S $*" || status=$?
  [ "$status" -eq "$want" ] || fail "setup /S $*: exit code $status, not $want; it said: $(cmd_said)"
}

# Uninstalls the install in FOLDER (a Windows path; the registered one when
# empty) the way the README tells scripts to, waiting for it; its exit code
# must be WANT.
uninstall() {
  local want=$1 folder=${2:-} status=0
  [ -n "$folder" ] || folder=$(registered InstallLocation)
  cp "$(unix_path "$folder")/uninstall.exe" "$e2e_work/q7341-uninstall.exe"
  run_cmd "start \"\" /wait $(win_path "$e2e_work/q7341-uninstall.exe") /S _?=$folder" ||
    status=$?
  rm -f "$e2e_work/q7341-uninstall.exe"
  [ "$status" -eq "$want" ] || fail "uninstalling $folder: exit code $status, not $want; it said: $(cmd_said)"
}

# Starts the panel in FOLDER (a path here) with its calls recorded; sets
# program_pid.
start_panel() {
  local folder=$1
  record=$e2e_work/calls
  : >"$record"
  (cd "$folder" && exec env Q7341_TEST_RECORD="Z:$record" wine "$folder/q7341-demo.exe") \
    2>"$e2e_work/program.log" &
  program_pid=$!
  e2e_pids+=("$program_pid")
  panel_running=1
}
# Closes the panel started last, as a window manager does.
close_panel() {
  close_window "$wm_close" "$(find_window "$title")"
  panel_running=""
}

# xdotool takes a title as a regular expression; NSIS ends some with a blank.
title_pattern() { echo "^$(sed 's/[().*+?$|]/[&]/g' <<<"$1") *\$"; }

# The setup's window, or one of its message boxes: the id of a visible
# window whose title is TEXT.
find_titled() {
  local text=$1 id
  text=$(title_pattern "$text")
  local deadline=$((SECONDS + 60))
  while ((SECONDS < deadline)); do
    id=$(xdotool search --onlyvisible --name "$text" 2>/dev/null | tail -n1) || true
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.1
  done
  return 1
}
