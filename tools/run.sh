#!/bin/sh
# Starts Velmora. Without a display it says so, unless HEADLESS=1 asks for Xvfb; a headless
# run never touches the machine's own network: local proxy only, and proxy settings go to
# a throwaway GSettings backend.
set -eu
app="$1"
if [ "${HEADLESS:-0}" = 1 ]; then
  export VELMORA_FORCE_PROXY=1 GSETTINGS_BACKEND=memory
  echo "Starting Velmora under Xvfb (local-proxy mode only)."
  exec env VELMORA_KEEP_HOME=1 "$(dirname "$0")/test/with-keyring.sh" xvfb-run -a -s "-screen 0 1280x1024x24" "$app"
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display is available: run 'make run HEADLESS=1' to start Velmora under Xvfb." >&2
  exit 1
fi
exec "$app"
