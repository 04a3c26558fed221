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
"$shot" --screen protocols --import "$servers" --prefs '{"proto":"{\"127.0.0.11\":\"vless\"}"}' --out "$here/protocols.png"
printf '\nhysteria2://secret@127.0.0.20:9#Taipei-hy2\n\n' > "${TMPDIR:-/tmp}/velmora-clipboard.txt"
"$shot" --screen import --clipboard "${TMPDIR:-/tmp}/velmora-clipboard.txt" --out "$here/import.png"
rules=$(cat "$here/demo-rules.json")
"$shot" --screen rules --out "$here/rules-empty.png"
"$shot" --screen rules --prefs "$rules" --out "$here/rules.png"
"$shot" --screen rules --prefs "$rules" --search direct --out "$here/rules-search.png"
"$shot" --screen rule-editor --prefs "$rules" --out "$here/rule-editor-new.png"
"$shot" --screen rule-editor --prefs "$rules" --edit demo-4 --out "$here/rule-editor-edit.png"
