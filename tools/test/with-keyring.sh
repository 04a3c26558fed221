#!/bin/sh
# Runs a command inside a private D-Bus session with an unlocked GNOME Keyring, so tests
# use a real Secret Service without touching the user's own keyring.
#   with-keyring.sh COMMAND [ARGS...]
# HOME and XDG_RUNTIME_DIR become throwaway folders unless VELMORA_KEEP_HOME=1.
set -eu
if [ "${VELMORA_KEEP_HOME:-0}" != 1 ]; then
  scratch=$(mktemp -d)
  trap 'rm -rf "$scratch"' EXIT
  mkdir -m 700 "$scratch/run" "$scratch/home"
  export HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/run"
  unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_STATE_HOME
fi
dbus-run-session -- sh -c '
  printf velmora | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
  exec "$@"' sh "$@"
