#!/bin/sh
# A stand-in for sing-box with exact output and exit timing, chosen by FAKE_SINGBOX.
# The arguments (run -c FILE -D DIR) are accepted; only holds-port uses DIR.
idle() { while :; do sleep 0.05; done; }
# As sing-box's local proxy port: one process of a working folder holds it, a second one
# fails as sing-box does. A lock on a file stands for the port (released when the holder dies).
holds_port() {
  trap 'exit 0' TERM
  exec 9>"$1/fake-port.lock"
  if ! flock -n 9; then
    echo "FATAL[0000] start service: initialize inbound: listen tcp 127.0.0.1:20780: address already in use" >&2
    exit 1
  fi
  echo "INFO[0000] sing-box started (0.01s)"
  while :; do sleep 0.05 9>&-; done
}
case "${FAKE_SINGBOX:-started}" in
  started)
    trap 'exit 0' TERM
    echo "INFO[0000] sing-box started (0.01s)"
    idle ;;
  error-then-started)
    trap 'exit 0' TERM
    echo "ERROR[0000] dns: exchange failed" >&2
    echo "INFO[0000] sing-box started (0.01s)"
    idle ;;
  fatal)
    echo "FATAL[0000] start service: initialize inbound: listen tcp 127.0.0.1:20780: address already in use" >&2
    exit 1 ;;
  fatal-coloured)
    # As sing-box writes it without --disable-color, also into a file.
    printf '\033[36mINFO\033[0m[0000] network: updated default interface\n' >&2
    printf '\033[31mFATAL\033[0m[0000] start service: initialize inbound: listen tcp 127.0.0.1:20780: address already in use\n' >&2
    exit 1 ;;
  chatty)
    # Started, then a log line every 50 ms, as a tunnel in use does.
    trap 'exit 0' TERM
    echo "INFO[0000] sing-box started (0.01s)" >&2
    i=0; while :; do echo "INFO[0000] inbound/mixed[proxy-in]: inbound connection $i" >&2; i=$((i+1)); sleep 0.05; done ;;
  holds-port) holds_port "$5" ;;
  late-holds-port)
    # Launched at the moment another Velmora looked for a running sing-box and found none:
    # its command line names no folder, so nobody finds it, until FAKE_GATE exists; then it
    # goes for the port.
    if [ -z "${FAKE_LATE:-}" ]; then FAKE_LATE=1 FAKE_DIR="$5" exec sh "$0"; fi
    trap 'exit 0' TERM
    i=0; while [ ! -e "$FAKE_GATE" ] && [ $i -lt 400 ]; do sleep 0.05; i=$((i+1)); done
    [ -e "$FAKE_GATE" ] || exit 1
    holds_port "$FAKE_DIR" ;;
  exit0) exit 0 ;;
  exit3) echo "just a line"; exit 3 ;;
  silent) trap 'exit 0' TERM; idle ;;
  dies-later)
    echo "INFO[0000] sing-box started (0.01s)"
    sleep 0.3
    exit 2 ;;
  stale-error-then-fatal)
    # An old ERROR line, then after the start a coloured FATAL line with a window title in it.
    echo "ERROR[0000] dns: exchange failed for example.com" >&2
    echo "INFO[0000] sing-box started (0.01s)"
    sleep 0.3
    printf '\033]0;sing-box\007\033[31mFATAL\033[0m[0001] router: missing default interface\r\n' >&2
    exit 1 ;;
  panics)
    # The Go runtime's own report: its line, then a trace that says nothing to a user.
    echo "INFO[0000] sing-box started (0.01s)"
    sleep 0.3
    printf 'panic: runtime error: invalid memory address or nil pointer dereference\n' >&2
    printf '[signal SIGSEGV: segmentation violation code=0x1 addr=0x0 pc=0x4a5b6c]\n\ngoroutine 1 [running]:\n' >&2
    printf 'main.main()\n\t/build/cmd/sing-box/main.go:12 +0x1d\n' >&2
    exit 2 ;;
  killed-later)
    echo "ERROR[0000] dns: exchange failed for example.com" >&2
    echo "INFO[0000] sing-box started (0.01s)"
    echo "INFO[0000] inbound/mixed[test-0]: inbound connection from 127.0.0.1:40000"
    sleep 0.3
    kill -KILL $$ ;;
  stubborn)
    trap '' TERM
    echo "INFO[0000] sing-box started (0.01s)"
    idle ;;
  split)
    # Terminators and a character cut across writes, CR and CR LF line ends, a bad byte.
    trap 'exit 0' TERM
    printf 'one\r'; sleep 0.05; printf '\ntwo\rthree\n'; sleep 0.05
    printf 'caf\303'; sleep 0.05; printf '\251 \377end\r\n'
    echo "sing-box started"
    idle ;;
  flood)
    trap 'exit 0' TERM
    i=0; while [ $i -lt 2000 ]; do echo "INFO[0000] line $i padding padding padding padding padding"; i=$((i+1)); done
    echo "INFO[0000] sing-box started"
    idle ;;
  flood200k)
    trap 'exit 0' TERM
    awk 'BEGIN { for (i = 0; i < 200000; i++) print "INFO[0000] outbound/trojan[lo-trojan]: connection " i " to 203.0.113.7:443" }'
    echo "INFO[0000] sing-box started"
    idle ;;
esac
