#!/bin/sh
# Compiles host/windows/velmora.rc as the Windows build does, then reads the compiled
# resources back: the application icon must be the icon group named IDI_ICON1 (Qt's window
# class looks it up by that name, the host loads it by name), and the manifest and version
# information must be there.
# Usage: check_resources.sh WINDRES ICON_DIR RC_FILE OUT_OBJECT
set -eu
windres="$1" icons="$2" rc="$3" out="$4"
"$windres" -I "$icons" -O coff -i "$rc" -o "$out"
listing="$("$windres" -J coff -O rc -i "$out")"
status=0
check() {  # check WHAT PATTERN
  if ! printf '%s\n' "$listing" | grep -q "$2"; then
    echo "FAIL: $1 is missing from the compiled resources"
    status=1
  fi
}
check 'the icon group "IDI_ICON1"' '^"IDI_ICON1" 14 /\* RT_GROUP_ICON \*/'
check 'the manifest' '^1 24 /\* RT_MANIFEST \*/'
check 'the version information' '^1 VERSIONINFO'
# Every size the build renders (16 to 256 pixels) is an icon of its own in the group.
icons_in_file=$(ls "$icons"/velmora-*.png | wc -l)
icons_compiled=$(printf '%s\n' "$listing" | grep -c ' 3 /\* RT_ICON \*/' || true)
if [ "$icons_compiled" -ne "$icons_in_file" ]; then
  echo "FAIL: $icons_compiled icon images compiled, $icons_in_file rendered"
  status=1
fi
exit $status
