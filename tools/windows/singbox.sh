#!/usr/bin/env bash
# Cross-builds sing-box.exe (windows/amd64) from source with `go install`, with the version,
# build tags and flags tools/setup/install-singbox.sh pins for Linux, into DEST/VERSION/.
# Done once per version: a later run finds DEST/VERSION/sing-box.exe and prints its path.
# Usage: singbox.sh DEST   (prints the path of sing-box.exe on its last line)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
pins="$here/../setup/install-singbox.sh"
version="$(sed -n 's/^SINGBOX_VERSION=//p' "$pins")"
tags="$(sed -n 's/^SINGBOX_TAGS="\(.*\)"$/\1/p' "$pins")"
[ -n "$version" ] && [ -n "$tags" ] || { echo "cannot read the sing-box pin from $pins" >&2; exit 1; }

dest="${1:?destination folder}/$version"
exe="$dest/sing-box.exe"
if [ ! -f "$exe" ]; then
  command -v go >/dev/null || { echo "Go is needed to build sing-box.exe $version" >&2; exit 1; }
  echo "Building sing-box.exe $version for Windows (once; later builds reuse it)..." >&2
  mkdir -p "$dest"
  gobin="$(mktemp -d)"
  # GOBIN cannot be set for a cross build: go install puts it in GOPATH/bin/windows_amd64.
  GOTOOLCHAIN=local GOOS=windows GOARCH=amd64 CGO_ENABLED=0 GOPATH="$gobin" \
    GOMODCACHE="$(go env GOMODCACHE)" GOCACHE="$(go env GOCACHE)" \
    go install -trimpath -tags "$tags" \
    -ldflags "-s -w -checklinkname=0 -X github.com/sagernet/sing-box/constant.Version=$version" \
    "github.com/sagernet/sing-box/cmd/sing-box@v$version" >&2
  mv "$gobin/bin/windows_amd64/sing-box.exe" "$exe.tmp"
  chmod -R u+w "$gobin" && rm -rf "$gobin"
  mv "$exe.tmp" "$exe"
fi
echo "$exe"
