#!/bin/sh
# The desktop integration files as the package installs them: installed into a throwaway
# prefix, the .desktop entry passes desktop-file-validate, the AppStream metainfo passes
# appstreamcli validate (offline), and the icon is there in every hicolor size.
#   desktop_files_test.sh BUILD_DIR
set -eu
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
fail=0
check() { if ! "$@"; then echo "FAILED: $*"; fail=1; fi; }

check desktop-file-validate "$prefix/share/applications/velmora.desktop"
check appstreamcli validate --no-net --explain "$prefix/share/metainfo/io.velmora.Velmora.metainfo.xml"
# The metainfo names the entry it describes and this build's version.
check grep -q '<launchable type="desktop-id">velmora.desktop</launchable>' "$prefix/share/metainfo/io.velmora.Velmora.metainfo.xml"
version=$(sed -n 's/^project(Velmora VERSION \([0-9.]*\).*/\1/p' "$(dirname "$0")/../../CMakeLists.txt")
check grep -q "<release version=\"$version\"" "$prefix/share/metainfo/io.velmora.Velmora.metainfo.xml"
for size in 16 24 32 48 64 128 256; do
  icon="$prefix/share/icons/hicolor/${size}x${size}/apps/velmora.png"
  if [ ! -f "$icon" ]; then echo "FAILED: no $icon"; fail=1; continue; fi
  # A PNG of that size (the header's width and height).
  dims=$(od -An -tu1 -j16 -N8 "$icon" | awk '{print $3*256+$4 "x" $7*256+$8}')
  [ "$dims" = "${size}x${size}" ] || { echo "FAILED: $icon is $dims"; fail=1; }
done
check test -f "$prefix/share/icons/hicolor/scalable/apps/velmora.svg"
exit $fail
