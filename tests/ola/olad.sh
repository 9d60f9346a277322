#!/usr/bin/env bash
# Starts a private olad for a test and prints its process id once its RPC
# port answers. Its configuration folder CONFIG_DIR (created, owned by the
# olad user) disables every plugin but Dummy, whose output port 0 is patched
# to universe 1 (unless PATCH is "unpatched": then there is no universe), so
# it never touches a network or a device.
# Usage: olad.sh CONFIG_DIR [RPC_PORT] [PATCH]
set -euo pipefail
dir=$1
port=${2:-9010}
patch=${3:-patched}

mkdir -p "$dir"
for plugin in artnet e131 espnet ftdidmx gpio karate kinet milinst opendmx \
  openpixelcontrol osc pathport renard sandnet shownet spi stageprofi uartdmx \
  usbdmx usbserial; do
  echo "enabled = false" >"$dir/ola-$plugin.conf"
done
echo "enabled = true" >"$dir/ola-dummy.conf"
if [ "$patch" = patched ]; then
  echo "1-1-O-0 = 1" >"$dir/ola-port.conf"
else
  : >"$dir/ola-port.conf"
fi
chown -R olad "$dir"

# olad refuses to run as root. setpriv execs, so $! is olad itself.
# Without --no-register-with-dns-sd and no avahi, olad spins at full CPU.
setpriv --reuid=olad --regid=nogroup --clear-groups \
  olad -c "$dir" --rpc-port "$port" --no-http --no-register-with-dns-sd \
  >"$dir/olad.log" 2>&1 </dev/null &
pid=$!

# Readiness: the RPC port accepts a connection (plain socket, no OLA tool,
# which would start an olad of its own).
for _ in $(seq 200); do
  if ! kill -0 "$pid" 2>/dev/null; then
    echo "olad exited: $(tail -n 5 "$dir/olad.log")" >&2
    exit 1
  fi
  if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
    echo "$pid"
    exit 0
  fi
  sleep 0.02
done
kill "$pid" 2>/dev/null || true
echo "olad did not answer on port $port" >&2
exit 1
