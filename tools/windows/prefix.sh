#!/usr/bin/env bash
# Unpacks the ready Windows Qt prefix (Qt 6.4.2 for x86_64-w64-mingw32, with QCoro and
# nlohmann-json inside) from the Windows material folder into DEST, checking its SHA-256
# first. Done once: a stamp file in DEST holds the checksum of what was unpacked, and a
# later run with the same tarball does nothing.
# Usage: prefix.sh MATERIAL_DIR DEST
set -euo pipefail
material="${1:?Windows material folder}"
dest="${2:?destination folder}"
tarball="$material/qt6-6.4.2-mingw-w64.tar.xz"
sums="$material/SHA256SUMS"
stamp="$dest/.unpacked-sha256"

[ -f "$tarball" ] || { echo "no Windows Qt prefix: $tarball is missing" >&2; exit 1; }
want="$(awk -v f="$(basename "$tarball")" '$2 == f || $2 == "*" f { print $1 }' "$sums")"
[ -n "$want" ] || { echo "$sums has no line for $(basename "$tarball")" >&2; exit 1; }
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ] && [ -f "$dest/lib/cmake/Qt6/qt.toolchain.cmake" ]; then
  exit 0
fi
have="$(sha256sum "$tarball" | cut -d' ' -f1)"
if [ "$have" != "$want" ]; then
  echo "$tarball: SHA-256 $have, expected $want: not unpacking it" >&2
  exit 1
fi
echo "Unpacking the Windows Qt prefix into $dest (once)..."
rm -rf "$dest" "$dest.tmp"
mkdir -p "$dest.tmp"
tar -xJf "$tarball" -C "$dest.tmp" --strip-components=1
echo "$want" > "$dest.tmp/.unpacked-sha256"
mv "$dest.tmp" "$dest"
