# Source it. run_exiting_host_in FOLDER EXE WORK LEVEL: the Windows host EXE
# in FOLDER (the stand-in beside it) returns from main right after its one
# SetData, LEVEL (Q7341_HOST_RETURN_AFTER_US: a spin first), its exit traced
# by Wine's loader; what it says goes to WORK/host.log. As the process
# exits, the system ends the output thread wherever it is, and now and then
# (about one exit in a thousand, measured at the output thread's first
# steps; more often on two cores) Wine then hangs in its own exit, or fails
# an assertion of its own over a descriptor the ended thread was being
# given. Before Wine lets the first library go, no code of the stand-in's
# runs: such a hang is Wine's, and it and that assertion are made again,
# twice at most. A hang in the stand-in's own clean-up, or any other end,
# fails (the caller's fail).
run_exiting_host_in() {
  local folder=$1 exe=$2 work=$3 level=$4 status attempt trace=$3/exit-trace.log
  for attempt in 1 2 3; do
    status=0
    (cd "$folder" && WINEDEBUG=-all,+module timeout 10 wine "$exe" set-return "$level" \
      >"$work/host.log" 2>"$trace") || status=$?
    if [ "$status" -eq 0 ]; then
      echo "the host (set-return $level) ran and exited"
      return 0
    elif [ "$status" -eq 124 ] && ! grep -q 'L"q7341d.dll",PROCESS_DETACH' "$trace"; then
      echo "the host (set-return $level): Wine hung in its own exit before it let a library go; again"
    elif grep -q 'server_get_unix_fd: Assertion' "$trace"; then
      echo "the host (set-return $level): an assertion of Wine's own failed at the exit; again"
    else
      break
    fi
  done
  fail "the host (set-return $level) ended with $status: $(cat "$work/host.log")" \
    "$(grep -v ':trace:module:' "$trace" | tail -5)"
}
