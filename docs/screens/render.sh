#!/bin/sh
# Renders the pictures in this folder with the screen tool: ./docs/screens/render.sh [BUILD/bin]
set -eu
bin=${1:-build/bin}
here=$(dirname "$0")
shot="$bin/velmora-shot"
servers="$here/demo-servers.txt"
probes="Tokyo-hy2=OK 143 ms;Tokyo-vless=HTTP 403;Tokyo-trojan=FAIL: timed out"
selected='{"selected":"127.0.0.11"}'

"$shot" --screen onboarding --page 0 --out "$here/onboarding-1.png"
"$shot" --screen onboarding --page 2 --out "$here/onboarding-3.png"
"$shot" --screen home --out "$here/home.png"
"$shot" --screen home --state off --import "$servers" --prefs "$selected" --size 440x1000 \
    --probes "$probes" --out "$here/home-off.png"
"$shot" --screen home --state connecting --import "$servers" --prefs "$selected" --size 440x1000 \
    --probes "Tokyo-hy2=testing…;Tokyo-vless=testing…;Tokyo-trojan=testing…" --out "$here/home-connecting.png"
"$shot" --screen home --state on --import "$servers" --prefs "$selected" --size 440x1000 \
    --message "Connected over Hysteria2. VLESS/Trojan were blocked on this network — that is normal in China; you can keep using Auto." \
    --probes "$probes" --out "$here/home-on.png"
"$shot" --screen home --state error --import "$servers" --size 440x1000 \
    --message "Tunnel stopped: unknown reason (see Logs)" --probes "$probes" --out "$here/home-error.png"
"$shot" --screen picker --import "$servers" --prefs "$selected" --size 440x1000 \
    --latency 127.0.0.11=42,127.0.0.12=149,127.0.0.13=150,127.0.0.14=-1 --out "$here/picker.png"
# A subscription's figures under the headline, and its menu open.
"$shot" --screen picker --import "$servers" --prefs "$selected" --size 440x1000 \
    --subscription "upload=2147483648; download=11059540787; total=107374182400; expire=1803902400" \
    --latency 127.0.0.11=42,127.0.0.12=149,127.0.0.13=150,127.0.0.14=-1 --click subscriptionMenuButton \
    --out "$here/picker-subscription.png"
"$shot" --screen protocols --import "$servers" --prefs '{"proto":"{\"127.0.0.11\":\"vless\"}"}' --out "$here/protocols.png"
printf '\nhysteria2://secret@127.0.0.20:9#Taipei-hy2\n\n' > "${TMPDIR:-/tmp}/velmora-clipboard.txt"
"$shot" --screen import --clipboard "${TMPDIR:-/tmp}/velmora-clipboard.txt" --out "$here/import.png"
# An import that leaves links out says which and why.
printf 'vless://u@203.0.113.7:443?type=kcp#Seoul-kcp\nss://YWVzLTI1Ni1nY206cA@203.0.113.34:8388#Busan-ss\n' \
    > "${TMPDIR:-/tmp}/velmora-clipboard.txt"
"$shot" --screen import --clipboard "${TMPDIR:-/tmp}/velmora-clipboard.txt" --click importConfirm \
    --out "$here/import-skipped.png"
rules=$(cat "$here/demo-rules.json")
"$shot" --screen rules --out "$here/rules-empty.png"
"$shot" --screen rules --prefs "$rules" --out "$here/rules.png"
"$shot" --screen rules --prefs "$rules" --search direct --out "$here/rules-search.png"
"$shot" --screen rule-editor --prefs "$rules" --out "$here/rule-editor-new.png"
"$shot" --screen rule-editor --prefs "$rules" --edit demo-4 --out "$here/rule-editor-edit.png"
"$shot" --screen settings --prefs "$rules" --size 440x1000 --out "$here/settings.png"
"$shot" --screen proxy-mode --prefs "$rules" --out "$here/proxy-mode.png"
"$shot" --screen proxy-mode --prefs "$rules" --state on --out "$here/proxy-mode-connected.png"
"$shot" --screen settings --click help:split --out "$here/help-split.png"
"$shot" --screen settings --click help:ipv6 --out "$here/help-ipv6.png"
# The desktop: the General rows (as on a desktop with a tray), a help sheet, and the tray's menu.
"$shot" --screen settings --tray --prefs '{"connectOnStart":true}' --size 440x1300 --out "$here/settings-general.png"
"$shot" --screen settings --tray --size 440x1300 --click help:keep_in_tray --out "$here/help-keep-in-tray.png"
"$shot" --screen tray-menu --state on --import "$servers" --prefs '{"selected":"127.0.0.12"}' --out "$here/tray-menu.png"

# Split tunnelling: no applications (as on Windows) with two stored, and a list with two picked.
"$shot" --screen split --prefs '{"splitApps":["org.example.Bank","org.example.Wallet"]}' --out "$here/split-empty.png"
"$shot" --screen split --apps "$here/demo-apps.txt" --prefs '{"splitMode":"only","splitApps":["org.example.Maps","chat-desktop"]}' \
    --out "$here/split-apps.png"

# Logs and support.
"$shot" --screen logs --state on --log "$here/demo-log.txt" --out "$here/logs.png"
"$shot" --screen cant-connect --import "$servers" --message "Exception: VPN permission denied" --out "$here/cant-connect.png"
"$shot" --screen live-chat --out "$here/live-chat.png"

# The account screens. Signed out needs no backend; a build without one previews the devices.
"$shot" --screen account --out "$here/account-sign-in.png"
"$shot" --screen account --create --out "$here/account-create.png"
"$shot" --screen account --set emailField.text=ana@example.com --set accountScreen.codeSent=true \
    --set codeField.text=4711 --out "$here/account-code-sent.png"
"$shot" --screen account --set emailField.text=ana@example.com --set accountScreen.codeSent=true \
    --set codeField.text=000000 --set accountScreen.busy=true \
    --set "accountScreen.errorText=That code is not valid any more. Ask for a new one." --out "$here/account-busy-error.png"
"$shot" --screen devices --out "$here/devices-preview.png"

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
VELMORA_SHOT_TOKEN="$token" "$shot" --screen account --api "$api" --prefs "$prefs" --out "$here/account-signed-in.png"
VELMORA_SHOT_TOKEN="$token" "$shot" --screen devices --api "$api" --prefs "$prefs" --out "$here/devices.png"
VELMORA_SHOT_TOKEN="$token" "$shot" --screen settings --api "$api" --prefs "$prefs" --size 440x1000 \
    --out "$here/settings-signed-in.png"
VELMORA_SHOT_TOKEN="$token" "$shot" --screen devices --api "$api" --prefs "$prefs" --device-limit --size 440x1000 \
    --out "$here/devices-limit.png"
