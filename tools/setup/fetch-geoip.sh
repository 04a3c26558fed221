#!/usr/bin/env bash
# Unpacks Debian's tor-geoipdb (the country tables of IP ranges) into DEST without
# installing it: the package depends on the tor daemon, which a build has no use for.
#   fetch-geoip.sh DEST   → DEST/usr/share/tor/geoip and geoip6
set -euo pipefail
dest="${1:?destination folder}"
[ -f "$dest/usr/share/tor/geoip" ] && [ -f "$dest/usr/share/tor/geoip6" ] && exit 0
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
if ! apt-get download tor-geoipdb >/dev/null 2>&1; then
  sudo=""; [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  apt-get download tor-geoipdb >/dev/null
fi
mkdir -p "$dest"
dpkg-deb -x tor-geoipdb_*.deb "$dest"
echo "Unpacked tor-geoipdb's tables into $dest"
