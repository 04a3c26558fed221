#!/bin/sh
# Runs a command with a loopback of its own (a private network namespace with only `lo` up),
# so suites that run side by side never meet on the fixed local ports of the tunnel
# (20780, 20790, 20800 + i). Where no namespace can be made (not root), it runs as it is.
#   own-loopback.sh COMMAND [ARGS...]
set -eu
if unshare --net --fork -- true 2>/dev/null; then
  exec unshare --net --fork -- sh -c 'ip link set lo up && exec "$@"' sh "$@"
fi
exec "$@"
