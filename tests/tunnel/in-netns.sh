#!/bin/sh
# Runs a command in a private network namespace with only its own loopback up, so a real
# sing-box (TUN interface, routes, local proxy) never touches the machine's own network.
set -eu
exec unshare --net --fork -- sh -c 'ip link set lo up && exec "$@"' sh "$@"
