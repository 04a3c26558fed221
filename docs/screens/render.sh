#!/bin/sh
# Renders the pictures in this folder with the screen tool, at the window's size (440 x 800):
#   ./docs/screens/render.sh [BUILD/bin] [OUT_DIR]
set -eu
bin=${1:-build/bin}
here=$(dirname "$0")
out=${2:-$here}
mkdir -p "$out"
shot="$bin/velmora-shot"
servers="$here/demo-servers.txt"
probes="Tokyo-hy2=OK 143 ms;Tokyo-vless=HTTP 403;Tokyo-trojan=FAIL: timed out"
selected='{"selected":"127.0.0.11"}'

"$shot" --screen onboarding --page 0 --out "$out/onboarding-1.png"
"$shot" --screen onboarding --page 2 --out "$out/onboarding-3.png"
"$shot" --screen home --out "$out/home.png"
# Each state as it occurs: a protocol test shows after a failure, or once connected.
"$shot" --screen home --state off --import "$servers" --prefs "$selected" --out "$out/home-off.png"
"$shot" --screen home --state connecting --import "$servers" --prefs "$selected" --out "$out/home-connecting.png"
"$shot" --screen home --state on --import "$servers" --prefs "$selected" \
    --tone success --message "Connected over Hysteria2. VLESS/Trojan were blocked on this network — that is normal in China; you can keep using Auto." \
    --probes "$probes" --out "$out/home-on.png"
"$shot" --screen home --state error --import "$servers" \
    --message "Tunnel stopped: unknown reason (see Logs)" --probes "$probes" --out "$out/home-error.png"
"$shot" --screen picker --import "$servers" --prefs "$selected" \
    --latency 127.0.0.11=42,127.0.0.12=149,127.0.0.13=150,127.0.0.14=-1 --out "$out/picker.png"
# A subscription's figures under the headline, and its menu open.
"$shot" --screen picker --import "$servers" --prefs "$selected" \
    --subscription "upload=2147483648; download=11059540787; total=107374182400; expire=1803902400" \
    --latency 127.0.0.11=42,127.0.0.12=149,127.0.0.13=150,127.0.0.14=-1 --click subscriptionMenuButton \
    --out "$out/picker-subscription.png"
"$shot" --screen protocols --import "$servers" --prefs '{"proto":"{\"127.0.0.11\":\"vless\"}"}' --out "$out/protocols.png"
printf '\nhysteria2://secret@127.0.0.20:9#Taipei-hy2\n\n' > "${TMPDIR:-/tmp}/velmora-clipboard.txt"
"$shot" --screen import --clipboard "${TMPDIR:-/tmp}/velmora-clipboard.txt" --out "$out/import.png"
# An import that leaves links out says which and why.
printf 'vless://u@203.0.113.7:443?type=kcp#Seoul-kcp\nss://YWVzLTI1Ni1nY206cA@203.0.113.34:8388#Busan-ss\n' \
    > "${TMPDIR:-/tmp}/velmora-clipboard.txt"
"$shot" --screen import --clipboard "${TMPDIR:-/tmp}/velmora-clipboard.txt" --click importConfirm \
    --out "$out/import-skipped.png"
rules=$(cat "$here/demo-rules.json")
"$shot" --screen rules --out "$out/rules-empty.png"
"$shot" --screen rules --prefs "$rules" --out "$out/rules.png"
"$shot" --screen rules --prefs "$rules" --search direct --out "$out/rules-search.png"
"$shot" --screen rule-editor --prefs "$rules" --out "$out/rule-editor-new.png"
"$shot" --screen rule-editor --prefs "$rules" --edit demo-4 --out "$out/rule-editor-edit.png"
"$shot" --screen settings --prefs "$rules" --out "$out/settings.png"
"$shot" --screen proxy-mode --prefs "$rules" --out "$out/proxy-mode.png"
"$shot" --screen proxy-mode --prefs "$rules" --state on --out "$out/proxy-mode-connected.png"
"$shot" --screen settings --click help:split --out "$out/help-split.png"
"$shot" --screen settings --click help:ipv6 --out "$out/help-ipv6.png"
# The desktop: the General rows (as on a desktop with a tray), a help sheet, and the tray's menu.
"$shot" --screen settings --tray --prefs '{"connectOnStart":true}' --out "$out/settings-general.png"
"$shot" --screen settings --tray --click help:keep_in_tray --out "$out/help-keep-in-tray.png"
"$shot" --screen tray-menu --state on --import "$servers" --prefs '{"selected":"127.0.0.12"}' --out "$out/tray-menu.png"

# Split tunnelling: no applications (as on Windows) with two stored, and a list with two picked.
"$shot" --screen split --prefs '{"splitApps":["org.example.Bank","org.example.Wallet"]}' --out "$out/split-empty.png"
"$shot" --screen split --apps "$here/demo-apps.txt" --prefs '{"splitMode":"only","splitApps":["org.example.Maps","chat-desktop"]}' \
    --out "$out/split-apps.png"

# Logs and support.
"$shot" --screen logs --state on --log "$here/demo-log.txt" --out "$out/logs.png"
"$shot" --screen cant-connect --import "$servers" --message "Exception: VPN permission denied" --out "$out/cant-connect.png"
"$shot" --screen live-chat --out "$out/live-chat.png"

# The account screens. Signed out needs no backend; a build without one previews the devices.
"$shot" --screen account --out "$out/account-sign-in.png"
"$shot" --screen account --create --out "$out/account-create.png"
"$shot" --screen account --set emailField.text=ana@example.com --set accountScreen.codeSent=true \
    --set codeField.text=4711 --out "$out/account-code-sent.png"
"$shot" --screen account --set emailField.text=ana@example.com --set accountScreen.codeSent=true \
    --set codeField.text=000000 --set accountScreen.busy=true \
    --set "accountScreen.errorText=That code is not valid any more. Ask for a new one." --out "$out/account-busy-error.png"
"$shot" --screen devices --out "$out/devices-preview.png"

# Signed in: a local velmora-dev-backend, an account with two devices, this computer the second.
backend="$bin/velmora-dev-backend"
[ -x "$backend" ] || { echo "no $backend: the signed-in pictures are left out" >&2; exit 0; }
data=$(mktemp -d)
"$backend" --data "$data" --port 0 >"$data/out" 2>"$data/err" &
pid=$!
trap 'kill $pid 2>/dev/null; rm -rf "$data"' EXIT
tries=0
until grep -q '^listening ' "$data/out" 2>/dev/null; do
    tries=$((tries + 1)); [ $tries -le 100 ] || { echo "the backend did not start" >&2; exit 1; }
    sleep 0.1
done
api=$(sed -n 's/^listening //p' "$data/out")
email=ana@example.com
# Signs in one device of the account and prints its session token.
sign_in() {
    curl -sf -H 'Content-Type: application/json' -d "{\"email\":\"$email\"}" "$api/v1/auth/code" >/dev/null
    code=$(sed -n "s/^code $email //p" "$data/err" | tail -n 1)
    curl -sf -H 'Content-Type: application/json' \
        -d "{\"email\":\"$email\",\"code\":\"$code\",\"device\":\"$1\",\"platform\":\"$2\",\"model\":\"$3\"}" \
        "$api/v1/auth/verify" | sed -n 's/.*"token" *: *"\([^"]*\)".*/\1/p'
}
sign_in "Pixel 8" android "Pixel 8" >/dev/null
token=$(sign_in "linux velmora-desk" linux "")
prefs="{\"email\":\"$email\"}"
VELMORA_SHOT_TOKEN="$token" "$shot" --screen account --api "$api" --prefs "$prefs" --out "$out/account-signed-in.png"
VELMORA_SHOT_TOKEN="$token" "$shot" --screen devices --api "$api" --prefs "$prefs" --out "$out/devices.png"
VELMORA_SHOT_TOKEN="$token" "$shot" --screen settings --api "$api" --prefs "$prefs" \
    --out "$out/settings-signed-in.png"
VELMORA_SHOT_TOKEN="$token" "$shot" --screen devices --api "$api" --prefs "$prefs" --device-limit \
    --out "$out/devices-limit.png"
