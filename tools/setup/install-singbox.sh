#!/usr/bin/env bash
# Builds the pinned sing-box with `go install` into .deps/, once.
# Usage: install-singbox.sh DEST_DIR   (prints nothing when it is already there)
set -euo pipefail
SINGBOX_VERSION=1.14.1
# The tags our configurations need: QUIC (Hysteria2), uTLS (fingerprints and REALITY),
# gVisor (the `mixed` TUN stack), and the linkname pair the release documents.
SINGBOX_TAGS="with_gvisor,with_quic,with_utls,badlinkname,tfogo_checklinkname0"
GO_MIN=1.26.0

dest="${1:?destination folder}"
bin="$dest/sing-box"
if [ -x "$bin" ] && "$bin" version 2>/dev/null | grep -q "version $SINGBOX_VERSION\$"; then
  exit 0
fi
if ! command -v go >/dev/null; then
  echo "Velmora needs Go $GO_MIN or newer to build sing-box $SINGBOX_VERSION: install Go (apt-get install golang-go, or a newer Go) and run again." >&2
  exit 1
fi
have="$(GOTOOLCHAIN=local go env GOVERSION | sed 's/^go//')"
if [ "$(printf '%s\n%s\n' "$GO_MIN" "$have" | sort -V | head -n1)" != "$GO_MIN" ]; then
  echo "Velmora needs Go $GO_MIN or newer to build sing-box $SINGBOX_VERSION, but this machine has Go $have: install a newer Go and run again." >&2
  exit 1
fi
mkdir -p "$dest"
echo "Building sing-box $SINGBOX_VERSION with Go $have (once; later builds reuse it)..."
GOTOOLCHAIN=local GOBIN="$(cd "$dest" && pwd)" CGO_ENABLED=0 go install -trimpath \
  -tags "$SINGBOX_TAGS" \
  -ldflags "-s -w -checklinkname=0 -X github.com/sagernet/sing-box/constant.Version=$SINGBOX_VERSION" \
  "github.com/sagernet/sing-box/cmd/sing-box@v$SINGBOX_VERSION"
"$bin" version | head -n1
