#!/usr/bin/env bash
# Every C library call the stand-in (and its OLA module) imports is either
# made to fail by the fault shim, and in the fault test's table, or listed
# here as one that cannot fail in a way that matters. A call the stand-in
# newly makes fails this check until it joins one of the two.
# Usage: calls_check.sh SHIM_SOURCE FAULT_TEST_SOURCE LIBRARY...
set -euo pipefail
shim=$1
fault_test=$2
shift 2

# Calls that make no system call, or cannot fail on what the stand-in
# passes them, with the reason.
cannot_fail=(
  # Memory, text and numbers: no system call.
  free memchr memcmp memcpy memmove memset snprintf strcmp strerror strlen gai_strerror
  isalnum isxdigit tolower htonl htons inet_ntop inet_pton getenv
  freeaddrinfo freeifaddrs __errno_location __libc_single_threaded __progname_full
  program_invocation_name
  # The clock and the process: cannot fail.
  time localtime_r getpid nanosleep
  # Threads, locks and signal sets of our own, all valid: cannot fail.
  pthread_join pthread_detach pthread_mutex_lock pthread_mutex_unlock pthread_cond_clockwait
  pthread_sigmask sigaddset sigemptyset sigfillset sigtimedwait __register_atfork sched_yield
  # A try on our own lock: busy is its only failure, and the caller's own
  # path for it is to leave the frame to the output's thread.
  pthread_mutex_trylock
  # Look-ups in what is loaded already: no system call.
  dladdr dlsym dlerror
  # Our own descriptors and folder listings, closed once: a failure leaves
  # nothing to do; a listing read to its end or to a failure alike.
  close closedir readdir
  # An absolute sleep on the monotonic clock, woken early only by a signal,
  # after which it sleeps on.
  clock_nanosleep
  # Our own file beside the settings, taken away after a write that failed:
  # if that fails too, it stays there, unread, and the settings are whole.
  unlink
)

injected=$(grep -o 'Fails("[a-z_]*"' "$shim" | sed 's/Fails("//; s/"//' | sort -u)
# A set, not a pipe into grep -q: under pipefail, grep leaving early makes
# its writer's SIGPIPE look like "not found".
declare -A cannot_fail_set
for call in "${cannot_fail[@]}"; do cannot_fail_set[$call]=1; done
status=0
for library in "$@"; do
  while read -r call; do
    [ -n "$call" ] || continue
    if grep -qx "$call" <<<"$injected"; then
      grep -q "{\"$call\", Output::" "$fault_test" || {
        echo "FAIL: $(basename "$library") calls $call: the shim fails it, but the fault test never does" >&2
        status=1
      }
    elif [ -z "${cannot_fail_set[$call]:-}" ]; then
      echo "FAIL: $(basename "$library") calls $call, which no test makes fail: add it to" \
        "the fault shim and the fault test, or to the calls here that cannot fail" >&2
      status=1
    fi
  # The C++ runtime and the sanitizers' own aside; a fortified call
  # (__read_chk) is the call it checks.
  done < <(nm -D --undefined-only "$library" | awk '{ sub(/@.*/, "", $2); print $2 }' |
    grep -v -E '^(_Z|__cxa_|_Unwind_|__gxx_|__stack_chk_|_ITM_|__gmon_start__|__(a|ub|l)san_|__sanitizer_)' |
    sed -E 's/^__(.*)_chk$/\1/' | sort -u)
done
[ "$status" -ne 0 ] || echo "every call the stand-in imports is made to fail in a test, or cannot fail"
exit "$status"
