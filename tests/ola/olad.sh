#!/usr/bin/env bash
# Starts a private olad for a test and prints its process id once its RPC
# port answers. Its configuration folder CONFIG_DIR (created, owned by the
# olad user) disables every plugin but Dummy, whose output port 0 is patched
# to universe 1 (unless PATCH is "unpatched": then there is no universe), so
# it never touches a network or a device. With PATCH "e131", the E1.31
# plugin is enabled too, its input port 0 patched to universe 1: it
# receives sACN universe 1 on 10.31.0.1, the address that the sACN tests
# give a veth pair inside their own network namespace (OLA passes loopback
# over). With "artnet", the Art-Net plugin receives Port-Address 1 into
# universe 1 (see below).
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
case $patch in
  patched) echo "1-1-O-0 = 1" >"$dir/ola-port.conf" ;;
  e131)
    printf '%s\n' "enabled = true" "ip = 10.31.0.1" "input_ports = 1" "output_ports = 0" \
      >"$dir/ola-e131.conf"
    printf '%s\n' "1-1-O-0 = 1" "11-1-I-0 = 1" >"$dir/ola-port.conf"
    ;;
  artnet)
    # Its input port 0, patched to universe 1, takes Port-Address 1 (Net 0,
    # Sub-Net 0, Universe 1) on 10.44.3.1, artnet_networks.sh's sender network
    # (or on OLAD_ARTNET_IP, from the far end).
    printf '%s\n' "enabled = true" "ip = ${OLAD_ARTNET_IP:-10.44.3.1}" "net = 0" "subnet = 0" \
      "output_ports = 0" >"$dir/ola-artnet.conf"
    printf '%s\n' "1-1-O-0 = 1" "2-1-I-0 = 1" >"$dir/ola-port.conf"
    ;;
  *) : >"$dir/ola-port.conf" ;;
esac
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
