#!/usr/bin/env bash
# The Windows build under Wine: the platform layer's tests as a Windows program, velmora-cli.exe
# against the Linux velmora-cli byte for byte, Velmora.exe's first start, and sing-box.exe.
# Runs in a private network namespace (only a loopback) with an Xvfb of its own and a
# throwaway Wine prefix, so nothing it starts can reach a network or a desktop.
#
# Usage: wine_test.sh WIN_BIN DIST LINUX_BIN PREFIX
#   WIN_BIN    the Windows build's bin folder (windows-platform-test.exe)
#   DIST       dist/windows/Velmora (what a user unpacks)
#   LINUX_BIN  the Linux build's bin folder (velmora-cli)
#   PREFIX     the Windows Qt prefix (the test executable's Qt DLLs)
# VELMORA_WINE_KEEP=1 keeps the work folder (logs, the grabbed first frame).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"

if [ "${VELMORA_WINE_INSIDE:-}" != 1 ]; then
  for tool in wine wineserver xvfb-run unshare identify x86_64-w64-mingw32-gcc-posix; do
    command -v "$tool" >/dev/null || { echo "the Windows tests need $tool (tools/setup/debian-packages.txt)" >&2; exit 1; }
  done
  exec env VELMORA_WINE_INSIDE=1 unshare --net --fork -- sh -c \
    'ip link set lo up && exec xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" "$@"' sh "$0" "$@"
fi

win_bin="$(cd "${1:?Windows bin folder}" && pwd)"
dist="$(cd "${2:?dist folder}" && pwd)"
linux_bin="$(cd "${3:?Linux bin folder}" && pwd)"
prefix="$(cd "${4:?Windows Qt prefix}" && pwd)"
data="$root/tests/cli/data"

work="$(mktemp -d /tmp/velmora-wine.XXXXXX)"
export WINEPREFIX="$work/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# Under Wine, Direct3D 11 draws only the clear colour (Wine's shader compiler rejects Qt's
# shaders): the tests use OpenGL. The product keeps Qt's default on Windows.
export QSG_RHI_BACKEND=opengl
failures=0
finish() {
  wineserver -k 2>/dev/null || true
  if [ "${VELMORA_WINE_KEEP:-}" = 1 ] || [ "$failures" -ne 0 ]; then
    echo "wine-test: logs in $work"
    rm -rf "$WINEPREFIX"
  else
    rm -rf "$work"
  fi
}
trap finish EXIT
pass() { echo "PASS: $*"; }
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
winpath() { printf 'Z:%s' "$1" | tr / '\\'; }

# wine_run SECONDS CMD...: one Windows program under Wine, ended after SECONDS if it has not
# ended by then (exit code 124), and the Wine server with whatever it left running after it.
wine_run() {
  local seconds="$1" rc=0; shift
  timeout -k 5 "$seconds" wine "$@" || rc=$?
  wineserver -k 2>/dev/null || true
  return $rc
}

echo "wine-test: $(wine --version), prefix $WINEPREFIX"
timeout 180 wine wineboot --init > "$work/wineboot.log" 2>&1 || { echo "wineboot failed"; cat "$work/wineboot.log"; exit 1; }
wineserver -w

# --- The platform layer and the stores, as a Windows test program ------------------------
gcc_dir="$(dirname "$(x86_64-w64-mingw32-g++-posix -print-libgcc-file-name)")"
rc=0
WINEPATH="$(winpath "$prefix/bin");$(winpath "$gcc_dir");$(winpath /usr/x86_64-w64-mingw32/lib)" \
  wine_run 120 "$win_bin/windows-platform-test.exe" > "$work/platform-test.log" 2>&1 || rc=$?
tr -d '\r' < "$work/platform-test.log" > "$work/platform-test.txt"
if [ "$rc" -eq 0 ] && grep -q '^\[  PASSED  \]' "$work/platform-test.txt"; then
  pass "windows-platform-test.exe ($(grep -c '^\[       OK \]' "$work/platform-test.txt") passed, $(grep -c '^\[  SKIPPED \] .* ms)$' "$work/platform-test.txt") skipped)"
  grep -A1 ': Skipped$' "$work/platform-test.txt" | grep -v -e '^--$' -e ': Skipped$' | sed 's/^/  skipped: /' || true
else
  fail "windows-platform-test.exe (exit $rc)"; tail -n 40 "$work/platform-test.txt"
fi

# --- velmora-cli.exe prints what the Linux velmora-cli prints, byte for byte ---------------
home="$work/linux-home"
mkdir -p "$home"
linux_cli() { HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_STATE_HOME="$home/state" XDG_RUNTIME_DIR="$home" "$linux_bin/velmora-cli" "$@"; }
linux_cli parse "$data/mixed.txt" > "$work/endpoints.json"
endpoints="$(winpath "$work/endpoints.json")"
cli_case() {  # cli_case NAME ARGS... (a Unix path to read is given as @PATH)
  local name="$1"; shift
  local linux_args=() windows_args=() a
  for a in "$@"; do
    case "$a" in
      @*) linux_args+=("${a#@}"); windows_args+=("$(winpath "${a#@}")") ;;
      *) linux_args+=("$a"); windows_args+=("$a") ;;
    esac
  done
  local lrc=0 wrc=0
  linux_cli "${linux_args[@]}" > "$work/$name.linux" 2>&1 || lrc=$?
  wine_run 60 "$dist/velmora-cli.exe" "${windows_args[@]}" > "$work/$name.windows" 2> "$work/$name.windows.err" || wrc=$?
  if [ "$lrc" -ne 0 ]; then
    fail "velmora-cli $name: the Linux velmora-cli failed ($lrc)"; cat "$work/$name.linux"
  elif [ "$wrc" -ne 0 ]; then
    fail "velmora-cli.exe $name: exit $wrc"; head -n 20 "$work/$name.windows.err"
  elif cmp -s "$work/$name.linux" "$work/$name.windows"; then
    pass "velmora-cli.exe $name: the same $(wc -c < "$work/$name.linux") bytes as on Linux"
  else
    fail "velmora-cli.exe $name differs from Linux"
    cmp "$work/$name.linux" "$work/$name.windows" || true
    diff <(od -c "$work/$name.linux") <(od -c "$work/$name.windows") | head -n 10
  fi
}
cli_case parse-catalogue parse --catalogue "@$data/mixed.txt"
cli_case parse parse "@$data/mixed.txt"
cli_case parse-explain parse --explain "@$data/mixed.txt"
cli_case config-defaults config --endpoints "@$work/endpoints.json"
cli_case config-proxy-secure-ipv6 config --endpoints "@$work/endpoints.json" --net systemProxy --mode secure --ipv6 \
  --check-url https://probe.example/204

# --- Velmora.exe: a fresh profile starts at onboarding, and ends when asked ------------------
# With Qt Quick's software renderer: a Qt Quick program on OpenGL under Wine 8.0 (Velmora, and
# the smallest Qt Quick window alike) draws and quits but its process never ends, so each run
# would wait out the timeout. The screen shown, the window's icon and the drawn frame are
# checked, and that it ends with exit code 0. Wine hands no QT_* variable of the Unix
# environment to a Windows program: it is set inside Windows, by cmd.
rc=0
VELMORA_EXIT_AFTER_FIRST_FRAME=1 VELMORA_FIRST_FRAME_GRAB="$(winpath "$work/first-frame.png")" \
  wine_run 60 cmd /c "set QT_QUICK_BACKEND=software&& $(winpath "$dist/Velmora.exe")" \
  > "$work/velmora.out" 2> "$work/velmora.err" || rc=$?
out="$(tr -d '\r' < "$work/velmora.out")"
if ! grep -q '^first-frame ' <<< "$out"; then
  fail "Velmora.exe drew no first frame (exit $rc)"; tail -n 20 "$work/velmora.err"
elif [ "$rc" -eq 0 ]; then
  pass "Velmora.exe drew its first frame, quit when asked and ended with exit code 0"
else
  fail "Velmora.exe asked to quit after its first frame: exit $rc"; tail -n 20 "$work/velmora.err"
fi
if grep -qx 'shown-screen onboarding' <<< "$out"; then
  pass "Velmora.exe on a fresh profile shows onboarding"
else
  fail "Velmora.exe on a fresh profile does not show onboarding"; printf '%s\n' "$out"; tail -n 20 "$work/velmora.err"
fi
icon_sizes="$(sed -n 's/^window-icon //p' <<< "$out")"
if [[ ",$icon_sizes," == *",16,"* && ",$icon_sizes," == *",32,"* && ",$icon_sizes," == *",256,"* ]]; then
  pass "the window's icon is Velmora's, from IDI_ICON1 ($icon_sizes)"
else
  fail "the window's icon is not Velmora's (window-icon ${icon_sizes:-not printed})"
fi
# Drawn, not only cleared: the onboarding screen has text, a logo and buttons in many colours.
colours="$(identify -format '%k' "$work/first-frame.png" 2>/dev/null || echo 0)"
if [ "$colours" -gt 64 ]; then
  pass "the first frame is drawn ($colours colours, $(identify -format '%wx%h' "$work/first-frame.png"))"
else
  fail "the first frame shows $colours colours: nothing was drawn"
fi

# --- sing-box.exe ----------------------------------------------------------------------------
x86_64-w64-mingw32-gcc-posix -O2 -shared -Wl,--kill-at -o "$WINEPREFIX/drive_c/windows/system32/bcryptprimitives.dll" \
  "$here/wine/bcryptprimitives.c" -lbcrypt
want="$(sed -n 's/^SINGBOX_VERSION=//p' "$root/tools/setup/install-singbox.sh")"
rc=0
wine_run 60 "$dist/sing-box.exe" version > "$work/singbox-version.log" 2>&1 || rc=$?
if [ "$rc" -eq 0 ] && grep -q "^sing-box version $want" "$work/singbox-version.log"; then
  pass "sing-box.exe version: $(head -n1 "$work/singbox-version.log" | tr -d '\r')"
else
  fail "sing-box.exe version (exit $rc)"; head -n 10 "$work/singbox-version.log"
fi
if find "$dist" -iname 'bcryptprimitives*' | grep -q .; then
  fail "the test-only bcryptprimitives.dll is in $dist"
fi

if [ "$failures" -ne 0 ]; then
  echo "wine-test: $failures failed"
  exit 1
fi
echo "wine-test: all passed"
