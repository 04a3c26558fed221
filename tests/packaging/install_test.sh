#!/usr/bin/env bash
# The package as a user meets it: velmora_*.deb installed with apt-get into a clean Debian 12
# root (mmdebstrap, the apt variant), used as a new non-root user, then removed.
#   install_test.sh PACKAGE.deb
# Needs root (mmdebstrap, chroot); without it, or without mmdebstrap, it says it was skipped.
# Every step inside the root runs in a private mount and PID namespace: /proc, /sys and /dev
# are mounted there only, so they vanish with the step, also when it fails, and no process
# outlives it. The root itself is deleted at the end.
set -euo pipefail

deb="$(realpath "${1:?usage: install_test.sh PACKAGE.deb}")"
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../.." && pwd)"

if [ "$(id -u)" != 0 ]; then
  echo "skipped: the package test needs root (mmdebstrap, chroot)"
  exit 0
fi
if ! command -v mmdebstrap >/dev/null; then
  echo "skipped: mmdebstrap is missing (make deps installs it)"
  exit 0
fi

work="$(mktemp -d /tmp/velmora-package.XXXXXX)"
root="$work/root"
cleanup() {
  # Mounts live only in the steps' own namespaces; make sure before deleting.
  if grep -q " $root" /proc/mounts; then
    grep " $root" /proc/mounts | awk '{print $2}' | sort -r | xargs -r -n1 umount -l || true
  fi
  rm -rf --one-file-system "$work"
}
trap cleanup EXIT

step() { printf '== %s\n' "$*"; }
fail() { printf 'FAIL: %s\n' "$*" >&2; exit 1; }

# Runs a shell command in the root, as root, with /proc, /sys and /dev of its own.
in_root() {
  unshare --mount --pid --fork --propagation private /bin/sh -c '
    root="$1"; shift
    mount -t proc proc "$root/proc"
    mount -t sysfs sys "$root/sys"
    mount --rbind /dev "$root/dev"
    exec chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
      DEBIAN_FRONTEND=noninteractive /bin/sh -c "$1"' sh "$root" "$1"
}
# The same as the test user, in its home.
as_user() { in_root "cd /home/tester && exec setpriv --reuid=tester --regid=tester --init-groups env HOME=/home/tester USER=tester /bin/sh -c '$1'"; }

# The machine's own package sources: the clean root gets what this machine would.
sources=/etc/apt/sources.list.d/debian.sources
[ -f "$sources" ] || sources=/etc/apt/sources.list

step "clean Debian 12 root"
mmdebstrap --variant=apt --quiet bookworm "$root" "$sources"

step "apt-get install ./$(basename "$deb")"
cp "$deb" "$root/tmp/"
in_root "apt-get update -qq && apt-get install -y -qq /tmp/$(basename "$deb") >/tmp/install.log 2>&1 || { tail -n 30 /tmp/install.log; exit 1; }"
in_root "dpkg -L velmora" >"$work/files"
for path in /usr/bin/velmora /usr/bin/velmora-cli /usr/lib/velmora/sing-box /usr/lib/velmora/libvelmora-app.so; do
  grep -qx "$path" "$work/files" || fail "$path is not in the package"
done
in_root "getcap /usr/lib/velmora/sing-box" | grep -q cap_net_admin || fail "sing-box did not get CAP_NET_ADMIN"
for path in /usr/bin/velmora /usr/bin/velmora-cli /usr/lib/velmora/libvelmora-app.so /usr/lib/velmora/sing-box; do
  if readelf -S "$root$path" | grep -q '\.debug_info'; then fail "$path is not stripped"; fi
done

step "a new user: velmora-cli --version, velmora-cli parse"
in_root "useradd --create-home --shell /bin/sh tester"
version="$(as_user "velmora-cli --version")"
echo "$version"
case "$version" in velmora-cli\ [0-9]*) ;; *) fail "velmora-cli --version printed \"$version\"";; esac
parsed="$(as_user "echo hy2://pw@203.0.113.7:8443#Tokyo-hy2 | velmora-cli parse")"
echo "$parsed" | grep -q '"server": "203.0.113.7"' || fail "velmora-cli parse printed: $parsed"
echo "$parsed" | grep -q '"type": "hysteria2"' || fail "velmora-cli parse printed: $parsed"
# What only the test needs, installed after the package so that it cannot stand in for a
# dependency the package forgot.
in_root "apt-get install -y -qq --no-install-recommends xvfb xauth xdotool dbus dbus-x11 gnome-keyring at-spi2-core \
  python3-pyatspi gir1.2-atspi-2.0 python3-xlib >/tmp/tools.log 2>&1 || { tail -n 30 /tmp/tools.log; exit 1; }"
mkdir -p "$root/opt/velmora-test"
cp "$repo/tools/test/with-keyring.sh" "$repo/tests/host/first_start_window.py" "$root/opt/velmora-test/"
chmod -R a+rX "$root/opt/velmora-test"

step "the user's own settings and keyring items"
# A setting in the user's settings file and imported servers in the user's own keyring (in
# their home): the package's removal must leave both as they are.
as_user "velmora-cli settings set notifications false >/dev/null"
as_user "echo trojan://pw@203.0.113.9:443#Seoul-trojan >/tmp/links.txt && mkdir -m 700 -p /tmp/run-tester && \
  XDG_RUNTIME_DIR=/tmp/run-tester VELMORA_KEEP_HOME=1 /opt/velmora-test/with-keyring.sh velmora-cli import /tmp/links.txt"
as_user "find /home/tester -type f -exec sha256sum {} + | sort" >"$work/home-before"
grep -q "/.config/" "$work/home-before" || fail "velmora-cli stored no settings in the user's home"
grep -q "/keyrings/" "$work/home-before" || fail "the import left no keyring in the user's home"

step "velmora in an X window: onboarding on screen"
as_user "/opt/velmora-test/with-keyring.sh python3 /opt/velmora-test/first_start_window.py /usr/bin"

step "apt-get remove velmora"
in_root "apt-get remove -y -qq velmora >/dev/null"
left=""
while read -r path; do
  case "$path" in /usr|/usr/bin|/usr/lib|/usr/share|/usr/share/applications|/usr/share/icons|/usr/share/icons/hicolor|\
    /usr/share/icons/hicolor/*/apps|/usr/share/icons/hicolor/*x*|/usr/share/icons/hicolor/scalable|/usr/share/metainfo|\
    /usr/share/doc|/.) continue;;
  esac
  if [ -e "$root$path" ] || [ -L "$root$path" ]; then left="$left $path"; fi
done <"$work/files"
[ -z "$left" ] || fail "left behind after removal:$left"
as_user "find /home/tester -type f -exec sha256sum {} + | sort" >"$work/home-after"
diff -u "$work/home-before" "$work/home-after" || fail "the removal changed the user's own files"

echo "package test passed: $(basename "$deb") ($(du -k "$deb" | cut -f1) KiB)"
