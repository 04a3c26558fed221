#!/usr/bin/env python3
"""`velmora-cli connect` end to end, against a real sing-box server.

    connect_e2e.py BUILD_BIN_DIR [CASE...]     (the cases named, or all)

Two private network namespaces joined by a veth pair:
  server  10.213.0.1/24, 10.213.0.3/24 and 10.213.9.1/32: sing-box with hysteria2 (UDP 443), VLESS+REALITY
          (TCP 8443), VLESS+TLS (TCP 9443), Trojan (TCP 10443), VLESS over WebSocket with TLS
          and early data (TCP 11443), Trojan over gRPC with TLS (TCP 12443), VMess over
          WebSocket (TCP 13080, and with TLS 13443), Shadowsocks 2022-blake3-aes-128-gcm
          (14443) and TUIC with TLS, alpn h3 (UDP 15443), and an HTTPS check server
          on port 4443 (/generate_204 -> 204, /503 -> 503), also the REALITY handshake
          target. It answers 403 to the client's own address, so a probe only passes when it
          went through the tunnel; /source answers (and logs) the address a request came from.
  client  10.213.0.2/24, default route via the server: velmora-cli (a copy beside an empty
          built-in server list) inside a private D-Bus session with its own keyring, in a
          private mount namespace whose /etc/ssl/certs holds only the test certificates: the
          probes' Qt client trusts the system's certificate folders, not SSL_CERT_FILE.
Neither namespace forwards packets, so nothing leaves them.
The check URL is HTTPS, as the built-in one is: the probe then asks its local proxy for a
CONNECT, and a dial that fails behind it is a failure. Over plain HTTP sing-box's local proxy
answers such a dial with its own "502", which reads as "HTTP 502" rather than a failure.

Cases:
  proxy-<protocol>  local proxy mode, one protocol of the imported location: connected, every
                    endpoint of that protocol (and only those) probes OK, no verdict text;
                    SIGTERM disconnects and exits 0.
  proxy-vless-ws, proxy-trojan-grpc, proxy-vmess-ws, proxy-shadowsocks, proxy-tuic
                    the same for a server of that form imported alone from its share link(s),
                    with the location's automatic protocol: vless://…type=ws with
                    path=/e2e-ws?ed=2048, trojan://…type=grpc&serviceName=…, two vmess://
                    links (WebSocket plain, and with TLS whose server name comes from its
                    host), two ss:// links (SIP002 base64url and plain percent-encoded) and
                    tuic:// checked against the test certificate. The server refuses a wrong
                    WebSocket path or gRPC service name, so a probe passes only when the
                    link's transport reached sing-box intact.
  tun-hysteria2     TUN mode: the Velmora interface exists while connected, probe OK, and is
                    gone after SIGTERM.
  blocked-tcp       hysteria2 and a Trojan endpoint whose port is closed, two locations in one
                    connection: "Connected over Hysteria2." verdict.
  all-fail-tcp      the check URL's port is closed: every probe fails, "TCP protocols were
                    reset" verdict with a Trojan endpoint among them.
  all-fail-hy2      the same with hysteria2 alone: "Tunnel is up but no protocol" verdict.
  http-503          the check URL answers 503: "HTTP 503" probe, "Tunnel is up" verdict.
  singbox-killed    sing-box SIGKILLed while connected: "status error Tunnel stopped: " soon,
                    then velmora-cli ends by itself with exit code 1.
  singbox-hung      sing-box SIGSTOPped while connected: "Tunnel stopped: sing-box stopped
                    responding" within seconds, and the hung sing-box is ended.
  left-running      as a desktop user (GSettings in a keyfile): connected, velmora-cli
                    SIGKILLed; sing-box keeps serving 127.0.0.1:20780 and logging; a start
                    of Velmora leaves it alone; once it is killed the next start turns the
                    desktop proxy off, and one pointing elsewhere stays as it is.
  split-tun-bypass  TUN mode, split tunnelling by application: the one application chosen is a
                    desktop entry (in a throwaway XDG_DATA_HOME) whose Exec is curl, and a user
                    rule sends 10.213.9.1 through the tunnel (a private address otherwise goes
                    direct). curl's request to it arrives from the client's own address,
                    Python's through the tunnel (from the server's own address).
  split-tun-only    the same with `only`: curl's through the tunnel, Python's direct.
  split-proxy-bypass, split-proxy-only  the same in local proxy mode, both programs told to
                    use the local proxy.
  cancel-while-connecting  SIGTERM while connecting: disconnected, no sing-box left.
  heal-*            a tunnel that stops carrying traffic heals (VELMORA_QUICK_HEALING=1: at most
                    4 s between tries, 20 s between switches). One location of Hysteria2,
                    VLESS (REALITY) and Trojan on one host; traffic is judged by requests
                    through the tunnel's route (127.0.0.1:20790, which only the tunnel
                    brings to the check server's 204):
    heal-udp-dropped         Auto over Hysteria2, UDP dropped at the server (nftables): traffic
                             again within 10 s, "Reconnected over VLESS: UDP is blocked …".
    heal-udp-dropped-before  UDP dropped before Connect: traffic within 15 s of Connect.
    heal-tcp-reset           moved to VLESS as above, then TCP reset (reject with tcp reset)
                             after the hold: back over Hysteria2.
    heal-flapping            UDP dropped for 3 s every 20 s: at most one switch.
    heal-link-changed        the client's address and route change: traffic within 5 s.
    heal-server-back         over Trojan, the server killed: "status reconnecting" within 10 s;
                             back: traffic within 20 s; killed again: SIGTERM during the wait
                             disconnects at once, nothing left.
  server-stopped    the server side stops while connected: every protocol fails, so the verdict
                    advises none, and within 10 s the status is "reconnecting".
  subscription      a subscription served over HTTPS from the server namespace (the check
                    server's certificate, which the client trusts): the base64 of the Lab's
                    hysteria2, VLESS and Trojan links with a Subscription-Userinfo header;
                    `connect --import https://...` imports it and connects, probe OK.
After every case: exit code 0 (1 for singbox-killed and singbox-hung) and no sing-box left in the client
namespace.

Needs root and `ip netns`; without them it prints a "skipped" line and exits 0.
"""

import base64
import json
import os
import queue
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path
from urllib.parse import quote

REPO = Path(__file__).resolve().parents[2]
WITH_KEYRING = REPO / "tools" / "test" / "with-keyring.sh"

SERVER_IP = "10.213.0.1"
SECOND_IP = "10.213.0.3"  # the same server, seen as another location
# The server again, outside the shared subnet: the client reaches it through its default
# route, which the TUN mode takes over (sing-box leaves directly connected subnets alone).
REMOTE_IP = "10.213.9.1"
CLIENT_IP = "10.213.0.2"
CHECK_PORT = 4443
CLOSED_PORT = 4999  # nothing listens there
SNI = "e2e.velmora.test"
SHORT_ID = "a1b2c3d4"
# The server's transports and further protocols.
VLESS_WS_PORT = 11443
TROJAN_GRPC_PORT = 12443
VMESS_WS_PORT = 13080
VMESS_WS_TLS_PORT = 13443
SS_PORT = 14443
TUIC_PORT = 15443  # UDP
SERVER_TCP_PORTS = (VLESS_WS_PORT, TROJAN_GRPC_PORT, VMESS_WS_PORT, VMESS_WS_TLS_PORT, SS_PORT)
WS_PATH = "/e2e-ws"
GRPC_SERVICE = "e2e.Tunnel"
SS_METHOD = "2022-blake3-aes-128-gcm"

DESKTOP_UID = DESKTOP_GID = 65534  # nobody: the desktop user of the left-running cases
LOCAL_PROXY = "127.0.0.1:20780"

CONNECT_LIMIT = 20.0  # s from start to "status connected"
VERDICT_LIMIT = 25.0  # s from connected to the verdict (2 s delay + at most 10 s per probe)
EXIT_LIMIT = 15.0
KILL_NOTICE_LIMIT = 4.0
# Two unanswered checks three seconds apart, then the stop's own limit before it kills.
HANG_NOTICE_LIMIT = 20.0

CHECK_SERVER = r'''
import http.server, ssl, sys
cert, key, host, port, client = sys.argv[1:6]

class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    timeout = 15
    def do_GET(self):
        if self.path == "/source":
            # Where the request came from: the client itself, or the server's own address
            # when it came through the tunnel. Logged too, for a failing case's report.
            seen = self.client_address[0].encode()
            sys.stderr.write(f"source {self.client_address[0]} {self.headers.get('User-Agent', '')}\n")
            sys.stderr.flush()
            self.send_response(200)
            self.send_header("Content-Length", str(len(seen)))
            self.end_headers()
            self.wfile.write(seen)
            return
        if self.client_address[0] == client:
            code = 403  # came straight from the client, not through the tunnel
        else:
            code = {"/generate_204": 204, "/503": 503}.get(self.path, 404)
        self.send_response(code)
        if code != 204:
            self.send_header("Content-Length", "0")
        self.end_headers()
    def log_message(self, *args):
        pass

class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    def handle_error(self, request, client_address):
        pass  # REALITY's handshake relays and aborted probes end abruptly

context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server = Server((host, int(port)), Handler)
# The handshake happens in the handler's thread, so one stalled peer cannot block accept().
server.socket = context.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
print("ready", flush=True)
server.serve_forever()
'''


class CaseFailure(Exception):
    pass


def run(*args, check=True, timeout=20):
    return subprocess.run(list(args), check=check, timeout=timeout, capture_output=True, text=True)


def process_tree():
    """pid -> (parent pid, command name) of every process."""
    tree = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            stat = Path(f"/proc/{entry}/stat").read_text()
        except OSError:
            continue
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        tree[int(entry)] = (int(stat[stat.rindex(")") + 2:].split()[1]), name)
    return tree


def descendants(pid):
    tree = process_tree()
    found, todo = [], [pid]
    while todo:
        parent = todo.pop()
        for child, (ppid, name) in tree.items():
            if ppid == parent:
                found.append((child, name))
                todo.append(child)
    return found


def command_name(pid):
    try:
        return Path(f"/proc/{pid}/comm").read_text().strip()
    except OSError:
        return None


def says_ready(process, limit=10):
    """Whether a server started with a piped stdout prints "ready" as its first line in time."""
    lines = queue.Queue()
    threading.Thread(target=lambda: lines.put(process.stdout.readline()), daemon=True).start()
    try:
        return lines.get(timeout=limit).strip() == "ready"
    except queue.Empty:
        return False


def wait_until(predicate, limit, step=0.1):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(step)
    return predicate()


class Lab:
    """The two namespaces, the server side, and every process started in them."""

    def __init__(self, bin_dir: Path):
        self.bin_dir = bin_dir
        self.sing_box = bin_dir / "sing-box"
        self.tmp = Path(tempfile.mkdtemp(prefix="velmora-e2e-"))
        self.tmp.chmod(0o711)  # the desktop user's runs reach their files in it, no listing
        tag = os.getpid()
        self.server_ns = f"velmora-e2e-srv-{tag}"
        self.client_ns = f"velmora-e2e-cli-{tag}"
        self.namespaces = []
        self.processes = []

    # -- set-up ---------------------------------------------------------------------------
    def setup(self):
        for ns in (self.server_ns, self.client_ns):
            run("ip", "netns", "add", ns)
            self.namespaces.append(ns)
            run("ip", "-n", ns, "link", "set", "lo", "up")
        # Created inside the server namespace with its peer straight in the client's: the
        # pair never appears in the machine's own namespace.
        run("ip", "-n", self.server_ns, "link", "add", "e2e-srv", "type", "veth",
            "peer", "name", "e2e-cli", "netns", self.client_ns)
        run("ip", "-n", self.server_ns, "addr", "add", f"{SERVER_IP}/24", "dev", "e2e-srv")
        run("ip", "-n", self.server_ns, "addr", "add", f"{SECOND_IP}/24", "dev", "e2e-srv")
        run("ip", "-n", self.server_ns, "addr", "add", f"{REMOTE_IP}/32", "dev", "lo")
        run("ip", "-n", self.server_ns, "link", "set", "e2e-srv", "up")
        run("ip", "-n", self.client_ns, "addr", "add", f"{CLIENT_IP}/24", "dev", "e2e-cli")
        run("ip", "-n", self.client_ns, "link", "set", "e2e-cli", "up")
        run("ip", "-n", self.client_ns, "route", "add", "default", "via", SERVER_IP)
        for ns in self.namespaces:
            run("ip", "netns", "exec", ns, "sysctl", "-qw", "net.ipv4.ip_forward=0")

        self.make_secrets()
        self.start_check_server()
        self.start_server()
        self.make_client_copy()

    def make_secrets(self):
        def keypair(name, stem):
            text = run(str(self.sing_box), "generate", "tls-keypair", name).stdout
            key = re.search(r"-----BEGIN PRIVATE KEY-----.*?-----END PRIVATE KEY-----\n", text, re.S)
            cert = re.search(r"-----BEGIN CERTIFICATE-----.*?-----END CERTIFICATE-----\n", text, re.S)
            if not key or not cert:
                raise RuntimeError(f"unexpected tls-keypair output: {text[:200]!r}")
            (self.tmp / f"{stem}.key").write_text(key.group(0))
            (self.tmp / f"{stem}.crt").write_text(cert.group(0))
            return cert.group(0)

        # The proxy servers' certificate, and the check server's (its URL names the address).
        certificates = [keypair(SNI, "server"), keypair(SERVER_IP, "check")]
        self.ca_bundle = self.tmp / "trusted.pem"
        self.ca_bundle.write_text("".join(certificates))
        # The same as an OpenSSL certificate folder (subject-hash names), for Qt.
        self.ca_dir = self.tmp / "certs"
        self.ca_dir.mkdir()
        for stem in ("server", "check"):
            path = self.tmp / f"{stem}.crt"
            digest = run("openssl", "x509", "-hash", "-noout", "-in", str(path)).stdout.strip()
            shutil.copy(path, self.ca_dir / f"{digest}.0")
        reality = run(str(self.sing_box), "generate", "reality-keypair").stdout
        self.reality_private = re.search(r"PrivateKey:\s*(\S+)", reality).group(1)
        self.reality_public = re.search(r"PublicKey:\s*(\S+)", reality).group(1)
        self.uuid = run(str(self.sing_box), "generate", "uuid").stdout.strip()
        self.password = run(str(self.sing_box), "generate", "rand", "12", "--hex").stdout.strip()
        # A 2022 cipher's password is its key: 16 random bytes in base64 ("+", "/", "=" and
        # all), which the share links must carry intact.
        self.ss_key = run(str(self.sing_box), "generate", "rand", "16", "--base64").stdout.strip()

    def spawn(self, ns, args, **kwargs):
        process = subprocess.Popen(["ip", "netns", "exec", ns, *args], start_new_session=True, **kwargs)
        self.processes.append(process)
        return process

    def start_check_server(self):
        log = open(self.tmp / "check-server.log", "w")
        process = self.check_server = self.spawn(self.server_ns, [sys.executable, "-c", CHECK_SERVER, str(self.tmp / "check.crt"),
                                              str(self.tmp / "check.key"), "0.0.0.0", str(CHECK_PORT), CLIENT_IP],
                             stdout=subprocess.PIPE, stderr=log, text=True)
        if not says_ready(process):
            raise RuntimeError("the check server did not start: " + (self.tmp / "check-server.log").read_text()[-500:])

    def start_server(self):
        tls = {"enabled": True, "server_name": SNI, "certificate_path": str(self.tmp / "server.crt"),
               "key_path": str(self.tmp / "server.key")}
        config = {
            "log": {"level": "warn"},
            "inbounds": [
                {"type": "hysteria2", "tag": "hy2-in", "listen": "0.0.0.0", "listen_port": 443,
                 "users": [{"password": self.password}], "tls": {**tls, "alpn": ["h3"]}},
                {"type": "vless", "tag": "reality-in", "listen": "0.0.0.0", "listen_port": 8443,
                 "users": [{"uuid": self.uuid, "flow": "xtls-rprx-vision"}],
                 "tls": {"enabled": True, "server_name": SNI,
                         "reality": {"enabled": True, "handshake": {"server": SERVER_IP, "server_port": CHECK_PORT},
                                     "private_key": self.reality_private, "short_id": [SHORT_ID]}}},
                {"type": "vless", "tag": "vless-tls-in", "listen": "0.0.0.0", "listen_port": 9443,
                 "users": [{"uuid": self.uuid}], "tls": tls},
                {"type": "trojan", "tag": "trojan-in", "listen": "0.0.0.0", "listen_port": 10443,
                 "users": [{"password": self.password}], "tls": tls},
                # The forms subscriptions are full of: WebSocket (with early data in the
                # handshake's Sec-WebSocket-Protocol header), gRPC, VMess, Shadowsocks 2022, TUIC.
                {"type": "vless", "tag": "vless-ws-in", "listen": "0.0.0.0", "listen_port": VLESS_WS_PORT,
                 "users": [{"uuid": self.uuid}], "tls": tls,
                 "transport": {"type": "ws", "path": WS_PATH, "max_early_data": 2048,
                               "early_data_header_name": "Sec-WebSocket-Protocol"}},
                {"type": "trojan", "tag": "trojan-grpc-in", "listen": "0.0.0.0", "listen_port": TROJAN_GRPC_PORT,
                 "users": [{"password": self.password}], "tls": tls,
                 "transport": {"type": "grpc", "service_name": GRPC_SERVICE}},
                {"type": "vmess", "tag": "vmess-ws-in", "listen": "0.0.0.0", "listen_port": VMESS_WS_PORT,
                 "users": [{"uuid": self.uuid, "alterId": 0}],
                 "transport": {"type": "ws", "path": WS_PATH}},
                {"type": "vmess", "tag": "vmess-ws-tls-in", "listen": "0.0.0.0", "listen_port": VMESS_WS_TLS_PORT,
                 "users": [{"uuid": self.uuid, "alterId": 0}], "tls": tls,
                 "transport": {"type": "ws", "path": WS_PATH}},
                {"type": "shadowsocks", "tag": "ss-in", "listen": "0.0.0.0", "listen_port": SS_PORT,
                 "method": SS_METHOD, "password": self.ss_key},
                {"type": "tuic", "tag": "tuic-in", "listen": "0.0.0.0", "listen_port": TUIC_PORT,
                 "users": [{"uuid": self.uuid, "password": self.password}], "congestion_control": "bbr",
                 "tls": {**tls, "alpn": ["h3"]}},
            ],
            "outbounds": [{"type": "direct", "tag": "direct"}],
        }
        path = self.tmp / "server.json"
        path.write_text(json.dumps(config, indent=1))
        checked = run(str(self.sing_box), "check", "-c", str(path), check=False)
        if checked.returncode != 0:
            raise RuntimeError("server configuration refused: " + checked.stderr)
        self.server_log = self.tmp / "server.log"
        self.server = self.spawn(self.server_ns, [str(self.sing_box), "run", "-c", str(path)],
                                 stdout=subprocess.DEVNULL, stderr=open(self.server_log, "w"))

        def listening():
            tcp = run("ss", "-N", self.server_ns, "-Hltn", check=False).stdout
            udp = run("ss", "-N", self.server_ns, "-Hlun", check=False).stdout
            return all(f":{port} " in tcp for port in (8443, 9443, 10443, *SERVER_TCP_PORTS)) and \
                all(f":{port} " in udp for port in (443, TUIC_PORT))

        if not wait_until(listening, 10, 0.2):
            raise RuntimeError("the sing-box server did not come up: " + self.server_log.read_text()[-800:])

    def make_client_copy(self):
        # velmora-cli reads its assets beside itself: this copy sees an empty built-in list, so
        # only imported servers exist and all of them are Smart Location's candidates.
        client_dir = self.tmp / "client"
        client_dir.mkdir()
        shutil.copy2(self.bin_dir / "velmora-cli", client_dir / "velmora-cli")
        shutil.copytree(self.bin_dir / "assets", client_dir / "assets")
        (client_dir / "assets" / "servers.txt").write_text("")
        self.client = client_dir / "velmora-cli"

    # -- share links ------------------------------------------------------------------------
    def hy2_link(self, host=SERVER_IP, name="e2e-hy2"):
        return f"hy2://{self.password}@{host}:443?sni={SNI}&insecure=1#{name}"

    def reality_link(self, host=SERVER_IP, name="e2e-vless-reality"):
        return (f"vless://{self.uuid}@{host}:8443?security=reality&sni={SNI}&fp=chrome&pbk={self.reality_public}"
                f"&sid={SHORT_ID}&flow=xtls-rprx-vision#{name}")

    def vless_tls_link(self, host=SERVER_IP, name="e2e-vless-tls"):
        return f"vless://{self.uuid}@{host}:9443?security=tls&sni={SNI}&fp=chrome#{name}"

    def trojan_link(self, host=SERVER_IP, port=10443, name="e2e-trojan"):
        return f"trojan://{self.password}@{host}:{port}?sni={SNI}&insecure=1#{name}"

    def vless_ws_link(self, host=SERVER_IP, name="e2e-vless-ws"):
        # The path carries its early-data size, as such links do: "/e2e-ws?ed=2048".
        path = quote(f"{WS_PATH}?ed=2048", safe="")
        return (f"vless://{self.uuid}@{host}:{VLESS_WS_PORT}?encryption=none&security=tls&sni={SNI}&fp=chrome"
                f"&type=ws&host={SNI}&path={path}#{name}")

    def trojan_grpc_link(self, host=SERVER_IP, name="e2e-trojan-grpc"):
        return (f"trojan://{self.password}@{host}:{TROJAN_GRPC_PORT}?security=tls&sni={SNI}&type=grpc"
                f"&serviceName={GRPC_SERVICE}&mode=gun#{name}")

    def vmess_links(self, host=SERVER_IP):
        """VMess over WebSocket, plain and with TLS. As generators write them: the port a
        string in one and a number in the other; the TLS one names no sni, so the server
        name comes from its host."""
        plain = {"v": "2", "ps": "e2e-vmess-ws", "add": host, "port": str(VMESS_WS_PORT), "id": self.uuid,
                 "aid": "0", "scy": "auto", "net": "ws", "type": "none", "host": SNI, "path": WS_PATH, "tls": ""}
        secure = {"v": "2", "ps": "e2e-vmess-ws-tls", "add": host, "port": VMESS_WS_TLS_PORT, "id": self.uuid,
                  "aid": 0, "scy": "auto", "net": "ws", "type": "none", "host": SNI, "path": WS_PATH, "tls": "tls",
                  "fp": "chrome"}
        return ["vmess://" + base64.b64encode(json.dumps(link).encode()).decode() for link in (plain, secure)]

    def ss_links(self, host=SERVER_IP):
        """Shadowsocks 2022 in both SIP002 forms: the user part in unpadded base64url, and
        plain with the key percent-encoded."""
        encoded = base64.urlsafe_b64encode(f"{SS_METHOD}:{self.ss_key}".encode()).decode().rstrip("=")
        plain = f"{quote(SS_METHOD, safe='')}:{quote(self.ss_key, safe='')}"
        return [f"ss://{encoded}@{host}:{SS_PORT}#e2e-ss", f"ss://{plain}@{host}:{SS_PORT}#e2e-ss-plain"]

    def tuic_link(self, host=SERVER_IP, name="e2e-tuic"):
        # No allow_insecure: the client checks the server's certificate against the test ones.
        return (f"tuic://{self.uuid}:{self.password}@{host}:{TUIC_PORT}?congestion_control=bbr&alpn=h3"
                f"&sni={SNI}&udp_relay_mode=native#{name}")

    def check_url(self, path="/generate_204", port=CHECK_PORT):
        return f"https://{SERVER_IP}:{port}{path}"

    # -- inspection -------------------------------------------------------------------------
    def client_ns_processes(self):
        out = run("ip", "netns", "pids", self.client_ns, check=False).stdout
        return [(int(pid), command_name(int(pid))) for pid in out.split()]

    def client_has_link(self, name):
        return run("ip", "-n", self.client_ns, "link", "show", name, check=False).returncode == 0

    def server_alive(self):
        return self.server.poll() is None and self.check_server.poll() is None

    # -- tear-down --------------------------------------------------------------------------
    def kill_namespace_processes(self, ns):
        out = run("ip", "netns", "pids", ns, check=False).stdout
        for pid in out.split():
            try:
                os.kill(int(pid), signal.SIGKILL)
            except ProcessLookupError:
                pass

    def teardown(self):
        for process in self.processes:
            if process.poll() is None:
                try:
                    os.killpg(process.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
        for process in self.processes:
            try:
                process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                pass
        for ns in self.namespaces:
            self.kill_namespace_processes(ns)
        for ns in self.namespaces:
            wait_until(lambda: not run("ip", "netns", "pids", ns, check=False).stdout.strip(), 5)
            run("ip", "netns", "del", ns, check=False)
        shutil.rmtree(self.tmp, ignore_errors=True)


class Desktop:
    """A desktop user of the client namespace (not root: sing-box sets no desktop proxy for
    root) with its own home and GSettings in a keyfile under XDG_CONFIG_HOME, which lasts
    across runs of velmora-cli."""

    def __init__(self, lab: Lab, name: str):
        self.lab = lab
        self.home = lab.tmp / name / "home"
        self.home.mkdir(parents=True)
        self.config = self.home / ".config"
        self.config.mkdir()
        for path in (self.home, self.config):
            os.chown(path, DESKTOP_UID, DESKTOP_GID)
        self.env = {"GSETTINGS_BACKEND": "keyfile", "XDG_CONFIG_HOME": str(self.config)}

    def as_user(self):
        return ["setpriv", f"--reuid={DESKTOP_UID}", f"--regid={DESKTOP_GID}", "--clear-groups"]

    def gsettings(self, *args):
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": str(self.home), **self.env}
        done = subprocess.run(["ip", "netns", "exec", self.lab.client_ns, *self.as_user(), "gsettings", *args],
                              env=env, capture_output=True, text=True, timeout=20)
        if done.returncode != 0:
            raise CaseFailure(f"gsettings {' '.join(args)}: {done.stderr.strip()}")
        return done.stdout.strip()

    def proxy(self):
        """The desktop proxy as 'mode http-host:port socks-host:port'."""
        def entry(kind):
            return f"{self.gsettings('get', f'org.gnome.system.proxy.{kind}', 'host')}:" \
                   f"{self.gsettings('get', f'org.gnome.system.proxy.{kind}', 'port')}"
        return f"{self.gsettings('get', 'org.gnome.system.proxy', 'mode')} {entry('http')} {entry('socks')}"

    def point_proxy_at(self, host, port):
        for kind in ("http", "socks"):
            self.gsettings("set", f"org.gnome.system.proxy.{kind}", "host", host)
            self.gsettings("set", f"org.gnome.system.proxy.{kind}", "port", str(port))
        self.gsettings("set", "org.gnome.system.proxy", "mode", "manual")


class Client:
    """One `velmora-cli connect` in the client namespace, its stdout read line by line; run as
    root, or as `desktop`'s user in its home."""

    def __init__(self, lab: Lab, name: str, links, args, proxy=True, desktop=None, extra_env=None, prepare=(),
                 import_from=None, reuse=False):
        """reuse: the profile of an earlier Client of this name (its home and runtime folders)."""
        self.lab = lab
        self.home = desktop.home if desktop else lab.tmp / name / "home"
        runtime = lab.tmp / name / "run"
        self.home.mkdir(parents=True, exist_ok=True)
        runtime.mkdir(parents=True, mode=0o700, exist_ok=reuse)
        links_file = lab.tmp / name / "links.txt"
        links_file.write_text("\n".join(links) + "\n")
        env = {
            "PATH": os.environ.get("PATH", "/usr/sbin:/usr/bin:/sbin:/bin"),
            "LANG": "C.UTF-8",
            "HOME": str(self.home),
            "XDG_RUNTIME_DIR": str(runtime),
            "VELMORA_KEEP_HOME": "1",
            "GSETTINGS_BACKEND": "memory",
            "QT_QPA_PLATFORM": "offscreen",
            "ZENTREL_SINGBOX": str(lab.sing_box),
            "SSL_CERT_FILE": str(lab.ca_bundle),  # how sing-box trusts the VLESS+TLS server
        }
        as_user = []
        if desktop:
            env.update(desktop.env)
            os.chown(runtime, DESKTOP_UID, DESKTOP_GID)
            as_user = desktop.as_user()
        if proxy:
            env["VELMORA_FORCE_PROXY"] = "1"
        env.update(extra_env or {})
        self.stderr_path = lab.tmp / name / "stderr.txt"
        # A mount namespace of its own: the test certificates replace /etc/ssl/certs for this
        # run only (Qt reads its trusted certificates from there).
        # import_from: a subscription's address to import instead of the links.
        connect = [str(lab.client), "connect", "--import", import_from or str(links_file), *args]
        if prepare:
            # Other velmora-cli commands first (settings to store), in the same keyring session;
            # their output goes to standard error, away from the connect's lines.
            script = "".join(f"{shlex.join([str(lab.client), *step])} >&2 || exit 3\n" for step in prepare)
            connect = ["sh", "-c", script + "exec " + shlex.join(connect)]
        command = ["unshare", "--mount", "--propagation", "private", "sh", "-c",
                   'mount --bind "$0" /etc/ssl/certs && exec "$@"', str(lab.ca_dir), *as_user,
                   str(WITH_KEYRING), *connect]
        self.process = lab.spawn(lab.client_ns, command,
                                 env=env, stdout=subprocess.PIPE, stderr=open(self.stderr_path, "w"), text=True)
        self.lines = []
        self.ended = False  # the output reached its end
        self.changed = threading.Condition()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        self.cli_pid = None

    def _read(self):
        for line in self.process.stdout:
            with self.changed:
                self.lines.append(line.rstrip("\n"))
                self.changed.notify_all()
        with self.changed:
            self.ended = True
            self.changed.notify_all()

    def wait_for(self, predicate, limit, what):
        """The first line from index 0 on that satisfies predicate, within limit seconds."""
        deadline = time.monotonic() + limit
        with self.changed:
            while True:
                for index, line in enumerate(self.lines):
                    if predicate(line):
                        return index, line
                left = deadline - time.monotonic()
                if left <= 0 or self.ended:
                    raise CaseFailure(f"no {what} within {limit:.0f} s; {self.transcript()}")
                self.changed.wait(min(left, 0.2))

    def transcript(self):
        with self.changed:
            shown = " | ".join(self.lines[-12:])
        try:
            err = self.stderr_path.read_text().strip().splitlines()[-3:]
        except OSError:
            err = []
        return f"output: [{shown}]" + (f" stderr: [{' | '.join(err)}]" if err else "")

    def velmora_pid(self):
        if self.cli_pid is None:
            for pid, name in descendants(self.process.pid):
                if name == "velmora-cli":
                    self.cli_pid = pid
        return self.cli_pid

    def connected(self):
        self.wait_for(lambda l: l.split(" ", 2)[:2] == ["status", "connected"], CONNECT_LIMIT, "'status connected'")
        if self.velmora_pid() is None:
            raise CaseFailure("velmora-cli's process not found")

    def probes_and_verdict(self):
        """The probe results of the first test, and its verdict text."""
        index, verdict = self.wait_for(lambda l: l == "verdict" or l.startswith("verdict "), VERDICT_LIMIT, "verdict")
        probes = {}
        with self.changed:
            for line in self.lines[:index]:
                if line.startswith("probe "):
                    _, tag, result = line.split(" ", 2)
                    probes[tag] = result
        return probes, verdict[len("verdict "):]

    def stop(self):
        """SIGTERM to velmora-cli: a clean disconnect and exit code 0, nothing left behind."""
        pid = self.velmora_pid()
        if pid is None:
            raise CaseFailure("velmora-cli's process not found")
        os.kill(pid, signal.SIGTERM)
        try:
            code = self.process.wait(timeout=EXIT_LIMIT)
        except subprocess.TimeoutExpired:
            raise CaseFailure(f"velmora-cli did not exit within {EXIT_LIMIT:.0f} s of SIGTERM; {self.transcript()}")
        self.reader.join(timeout=5)
        if code != 0:
            raise CaseFailure(f"exit code {code} after SIGTERM; {self.transcript()}")
        with self.changed:
            last_status = [l for l in self.lines if l.startswith("status ")][-1:]
        if not last_status or last_status[0].split(" ", 2)[:2] != ["status", "disconnected"]:
            raise CaseFailure(f"last status is not 'status disconnected'; {self.transcript()}")
        left = [p for p in self.lab.client_ns_processes() if p[1] == "sing-box"]
        if left:
            raise CaseFailure(f"sing-box still running after exit: {left}")

    def ended_by_tunnel_stop(self):
        """Nothing is left to report: velmora-cli ends by itself with exit code 1, its
        "status error Tunnel stopped: " line last, and no sing-box behind."""
        try:
            code = self.process.wait(timeout=EXIT_LIMIT)
        except subprocess.TimeoutExpired:
            raise CaseFailure(f"velmora-cli still runs {EXIT_LIMIT:.0f} s after its tunnel stopped; {self.transcript()}")
        self.reader.join(timeout=5)
        if code != 1:
            raise CaseFailure(f"exit code {code} after the tunnel stopped, expected 1; {self.transcript()}")
        with self.changed:
            last = self.lines[-1:]
        if not last or not last[0].startswith("status error Tunnel stopped: "):
            raise CaseFailure(f"the last line is not the 'status error' line; {self.transcript()}")
        left = [p for p in self.lab.client_ns_processes() if p[1] == "sing-box"]
        if left:
            raise CaseFailure(f"sing-box still running after exit: {left}")

    def close(self):
        """Ends whatever is still running of this case (the keyring daemon outlives its bus)."""
        if self.process.poll() is None:
            try:
                os.killpg(self.process.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            try:
                self.process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                pass
        self.lab.kill_namespace_processes(self.lab.client_ns)
        wait_until(lambda: not self.lab.client_ns_processes(), 5)


OK_RESULT = re.compile(r"OK \d+ ms")


def expect_probes(client, probes, expected):
    """expected: tag -> predicate on its result; exactly those tags must have been probed."""
    if set(probes) != set(expected):
        raise CaseFailure(f"probed {sorted(probes)}, expected {sorted(expected)}; {client.transcript()}")
    for tag, check in expected.items():
        if not check(probes[tag]):
            raise CaseFailure(f"probe {tag}: {probes[tag]!r}; {client.transcript()}")


def is_ok(result):
    return OK_RESULT.fullmatch(result) is not None


def is_fail(result):
    return result.startswith("FAIL: ")


def session(lab, name, links, args, body, proxy=True):
    client = Client(lab, name, links, args, proxy)
    try:
        body(client)
    finally:
        client.close()


def all_links(lab):
    return [lab.hy2_link(), lab.reality_link(), lab.vless_tls_link(), lab.trojan_link()]


# The tags of all_links: every one has its test inbound, the chosen protocol's and the others
# the tunnel could move to.
ALL_TAGS = ["e2e-hy2", "e2e-vless-reality", "e2e-vless-tls", "e2e-trojan"]


def proxy_case(protocol, tags):
    def case(lab):
        def body(client):
            client.wait_for(lambda l: l == "imported 1 location(s)", CONNECT_LIMIT, "'imported 1 location(s)'")
            client.connected()
            probes, verdict = client.probes_and_verdict()
            expect_probes(client, probes, {tag: is_ok for tag in ALL_TAGS})
            if verdict:
                raise CaseFailure(f"verdict {verdict!r} although every probe passed")
            client.stop()

        session(lab, f"proxy-{protocol}", all_links(lab),
                ["--location", SERVER_IP, "--protocol", protocol, "--check-url", lab.check_url()], body)
    return case


def form_case(name, links):
    """proxy-<form>: only `links` (tag -> link, one server) imported; local proxy mode with the
    location's automatic choice: connected, every endpoint probes OK through the server's
    inbound of that form, SIGTERM disconnects and exits 0."""
    def case(lab):
        def body(client):
            client.wait_for(lambda l: l == "imported 1 location(s)", CONNECT_LIMIT, "'imported 1 location(s)'")
            client.connected()
            probes, verdict = client.probes_and_verdict()
            expect_probes(client, probes, {tag: is_ok for tag in links(lab)})
            if verdict:
                raise CaseFailure(f"verdict {verdict!r} although every probe passed")
            client.stop()

        session(lab, name, list(links(lab).values()), ["--location", SERVER_IP, "--check-url", lab.check_url()], body)
    return case


def tun_case(lab):
    def body(client):
        client.connected()
        if not lab.client_has_link("Velmora"):
            raise CaseFailure("connected in TUN mode but there is no Velmora interface")
        probes, _ = client.probes_and_verdict()
        expect_probes(client, probes, {tag: is_ok for tag in ALL_TAGS})
        client.stop()
        if not wait_until(lambda: not lab.client_has_link("Velmora"), 5):
            raise CaseFailure("the Velmora interface outlived the disconnect")

    session(lab, "tun-hysteria2", all_links(lab),
            ["--location", SERVER_IP, "--protocol", "hysteria2", "--check-url", lab.check_url()], body, proxy=False)


def verdict_case(name, links, check_url, args, expected, verdict_start):
    def case(lab):
        def body(client):
            client.connected()
            probes, verdict = client.probes_and_verdict()
            expect_probes(client, probes, expected)
            if not verdict.startswith(verdict_start):
                raise CaseFailure(f"verdict {verdict!r}, expected it to start with {verdict_start!r}")
            client.stop()

        session(lab, name, links(lab), ["--check-url", check_url(lab), *args], body)
    return case


def client_singbox_pid(lab, client):
    pid_file = client.home / ".local" / "state" / "Velmora" / "sing-box.pid"
    pid = int(pid_file.read_text().strip())
    if command_name(pid) != "sing-box" or pid not in dict(lab.client_ns_processes()):
        raise CaseFailure(f"sing-box.pid names {pid} ({command_name(pid)}), not the client's sing-box")
    return pid


def killed_case(lab):
    def body(client):
        client.connected()
        client.probes_and_verdict()  # the tunnel works before it is killed
        pid = client_singbox_pid(lab, client)
        os.kill(pid, signal.SIGKILL)
        killed = time.monotonic()
        client.wait_for(lambda l: l.startswith("status error Tunnel stopped: "), KILL_NOTICE_LIMIT + 1,
                        "'status error Tunnel stopped: ...'")
        noticed = time.monotonic() - killed
        if noticed > KILL_NOTICE_LIMIT:
            raise CaseFailure(f"the killed sing-box was noticed only after {noticed:.1f} s")
        client.ended_by_tunnel_stop()

    session(lab, "singbox-killed", [lab.hy2_link()],
            ["--location", SERVER_IP, "--check-url", lab.check_url()], body)


def hung_case(lab):
    def body(client):
        client.connected()
        client.probes_and_verdict()  # the tunnel works before it hangs
        pid = client_singbox_pid(lab, client)
        os.kill(pid, signal.SIGSTOP)
        try:
            client.wait_for(lambda l: l == "status error Tunnel stopped: sing-box stopped responding",
                            HANG_NOTICE_LIMIT, "'status error Tunnel stopped: sing-box stopped responding'")
        finally:
            if command_name(pid) == "sing-box":
                os.kill(pid, signal.SIGCONT)  # nothing stays stopped behind the case
        client.ended_by_tunnel_stop()

    session(lab, "singbox-hung", [lab.hy2_link()],
            ["--location", SERVER_IP, "--check-url", lab.check_url()], body)


def restore_only(lab, desktop, name):
    """velmora-cli as `desktop`'s user, up to its restore: an unknown location ends it there."""
    client = Client(lab, name, [lab.hy2_link()], ["--location", "no-such-location"], desktop=desktop)
    try:
        code = client.process.wait(timeout=EXIT_LIMIT)
    except subprocess.TimeoutExpired:
        raise CaseFailure(f"{name}: velmora-cli did not exit within {EXIT_LIMIT:.0f} s; {client.transcript()}")
    finally:
        if client.process.poll() is None:
            os.killpg(client.process.pid, signal.SIGKILL)
    if code != 1 or "Unknown location" not in client.stderr_path.read_text():
        raise CaseFailure(f"{name}: exit code {code}, expected 1 for the unknown location; {client.transcript()}")


def through_proxy(lab, proxy, count):
    """`count` HTTPS requests to the check server through `proxy`; their status codes."""
    codes = []
    for _ in range(count):
        done = run("ip", "netns", "exec", lab.client_ns, "curl", "-sk", "-o", "/dev/null", "-w", "%{http_code}",
                   "--max-time", "10", "-x", f"http://{proxy}", lab.check_url(), check=False, timeout=15)
        codes.append(done.stdout.strip() if done.returncode == 0 else f"curl exit {done.returncode}")
    return codes


def left_running_case(lab):
    """The window closes while connected (velmora-cli SIGKILLed): sing-box keeps serving the
    desktop's proxy. Once that sing-box is gone, the next start of Velmora turns the proxy
    off; a proxy pointing anywhere else is never touched."""
    desktop = Desktop(lab, "left-running")
    ours = f"'manual' '127.0.0.1':20780 '127.0.0.1':20780"
    client = Client(lab, "left-running", [lab.hy2_link()],
                    ["--location", SERVER_IP, "--check-url", lab.check_url()], desktop=desktop)
    try:
        client.connected()
        if desktop.proxy() != ours:
            raise CaseFailure(f"connected, but the desktop proxy is {desktop.proxy()}")
        state = client.home / ".local" / "state" / "Velmora"
        pid = int((state / "sing-box.pid").read_text().strip())
        log = state / "sing-box.log"
        os.kill(client.velmora_pid(), signal.SIGKILL)
        client.process.wait(timeout=EXIT_LIMIT)
        lines_before = len(log.read_text(errors="replace").splitlines())

        # The desktop's proxy answers: it sends private addresses such as the check server's
        # direct, so the server sees the client (403); a dead proxy refuses (curl exit 7).
        codes = through_proxy(lab, LOCAL_PROXY, 12)
        if codes != ["403"] * 12:
            raise CaseFailure(f"through the left-running sing-box's local proxy: {codes}")
        # And the tunnel itself still carries traffic (the endpoint's test inbound).
        codes = through_proxy(lab, "127.0.0.1:20800", 2)
        if codes != ["204"] * 2:
            raise CaseFailure(f"through the left-running sing-box's tunnel: {codes}")
        if not wait_until(lambda: len(log.read_text(errors="replace").splitlines()) >= lines_before + 12, 5):
            raise CaseFailure(f"sing-box logged {len(log.read_text().splitlines()) - lines_before} lines for 12 requests")
        if command_name(pid) != "sing-box":
            raise CaseFailure("the left-running sing-box died after logging")
        if "\x1b" in log.read_text(errors="replace"):
            raise CaseFailure("sing-box.log holds terminal escape sequences")

        restore_only(lab, desktop, "left-running-restore-alive")
        if desktop.proxy() != ours or command_name(pid) != "sing-box":
            raise CaseFailure(f"a start of Velmora touched a working tunnel: proxy {desktop.proxy()}")

        os.kill(pid, signal.SIGKILL)
        if not wait_until(lambda: command_name(pid) is None, 5):
            raise CaseFailure("the left-running sing-box survived SIGKILL")
        if desktop.proxy() != ours:
            raise CaseFailure(f"expected the dead proxy to stay set before Velmora starts: {desktop.proxy()}")
        restore_only(lab, desktop, "left-running-restore-dead")
        mode = desktop.gsettings("get", "org.gnome.system.proxy", "mode")
        if mode != "'none'":
            raise CaseFailure(f"after a start of Velmora the desktop proxy mode is {mode}, expected 'none'")

        # The user's own proxy for HTTP and SOCKS (HTTPS and FTP still name our port, as
        # sing-box left them): not Velmora's to reset.
        desktop.point_proxy_at("10.0.0.1", 3128)
        elsewhere = desktop.proxy()
        restore_only(lab, desktop, "left-running-restore-elsewhere")
        if desktop.proxy() != elsewhere:
            raise CaseFailure(f"a proxy pointing elsewhere changed: {elsewhere} -> {desktop.proxy()}")
    finally:
        client.close()


ADOPT_LIMIT = 5.0  # s from a second velmora-cli connect to its "status connected" over the left tunnel


def adopted_case(lab):
    """velmora-cli killed while connected leaves sing-box running; a second `connect` of the
    same profile takes that tunnel over: connected within seconds, the same single sing-box,
    traffic through it, and SIGINT ends it."""
    first = Client(lab, "adopted", heal_links(lab), ["--location", SERVER_IP, "--check-url", lab.check_url()])
    second = None
    try:
        first.connected()
        pid = client_singbox_pid(lab, first)
        os.kill(first.velmora_pid(), signal.SIGKILL)
        first.process.wait(timeout=EXIT_LIMIT)
        if command_name(pid) != "sing-box":
            raise CaseFailure("sing-box did not outlive the killed velmora-cli")
        # The same profile (home and runtime folders) again.
        started = time.monotonic()
        second = Client(lab, "adopted", heal_links(lab), ["--location", SERVER_IP, "--check-url", lab.check_url()],
                        reuse=True)
        second.connected()
        took = time.monotonic() - started
        if took > ADOPT_LIMIT:
            raise CaseFailure(f"connected over the left tunnel only after {took:.1f} s")
        running = [p for p, name in lab.client_ns_processes() if name == "sing-box"]
        if running != [pid]:
            raise CaseFailure(f"sing-box processes {running}, expected only the adopted {pid}")
        passes_within(lab, 5, "the adoption")
        print(f"     connected over the left tunnel {took:.1f} s after the second start", flush=True)
        os.kill(second.velmora_pid(), signal.SIGINT)
        code = second.process.wait(timeout=EXIT_LIMIT)
        if code != 0:
            raise CaseFailure(f"exit code {code} after SIGINT; {second.transcript()}")
        if not wait_until(lambda: not [p for p, name in lab.client_ns_processes() if name == "sing-box"], 5):
            raise CaseFailure("sing-box outlived the adopting velmora-cli's SIGINT")
    finally:
        first.close()
        if second:
            second.close()


def cancel_case(lab):
    def body(client):
        # SIGTERM as soon as it says it is connecting: it ends disconnected, nothing left.
        client.wait_for(lambda l: l == "status connecting", CONNECT_LIMIT, "'status connecting'")
        client.stop()

    session(lab, "cancel-while-connecting", [lab.hy2_link()],
            ["--location", SERVER_IP, "--check-url", lab.check_url()], body)


def server_stopped_case(lab):
    def body(client):
        client.connected()
        # The server goes away before the protocol test (2 s after connecting): every protocol
        # fails, so no protocol is advised, and within seconds the status stops saying
        # connected. Runs last.
        lab.server.kill()
        lab.server.wait(timeout=5)
        stopped = time.monotonic()
        probes, verdict = client.probes_and_verdict()
        expect_probes(client, probes, {tag: is_fail for tag in ALL_TAGS})
        if not verdict.startswith("Tunnel is up but no protocol could reach the server."):
            raise CaseFailure(f"verdict {verdict!r}, expected no protocol to be advised")
        client.wait_for(lambda l: l.startswith("status reconnecting "), DEAD_NOTICE_LIMIT, "'status reconnecting'")
        noticed = time.monotonic() - stopped
        if noticed > DEAD_NOTICE_LIMIT:
            raise CaseFailure(f"the dead tunnel was noticed only after {noticed:.1f} s")
        client.stop()

    session(lab, "server-stopped", all_links(lab),
            ["--location", SERVER_IP, "--protocol", "trojan", "--check-url", lab.check_url()], body)


# -- healing ----------------------------------------------------------------------------------
DEAD_NOTICE_LIMIT = 10.0  # s from the tunnel going dead to a status that no longer says connected
# s from a protocol blocked mid-session to traffic through the tunnel again: the aim is 10 s
# (here the median is about 8.5 s: a check every 4 s, two looks of at most 2 s, the restart);
# the limit leaves room for a machine loaded with other suites.
HEAL_LIMIT = 12.0
FIRST_HEAL_LIMIT = 15.0   # s from Connect, with the protocol blocked before, to traffic
BACK_LIMIT = 20.0         # s from the server's return to traffic again
LINK_LIMIT = 5.0          # s from the client's link changing to traffic again
QUICK_SWITCH_HOLD = 20.0  # s between protocol switches with VELMORA_QUICK_HEALING=1
FLAPS = 2                 # flaps of the flapping case, 20 s each


def heal_links(lab):
    """One location, one host: Hysteria2, VLESS (REALITY) and Trojan."""
    return [lab.hy2_link(), lab.reality_link(), lab.trojan_link()]


WATCH_PROXY = "127.0.0.1:20790"  # into the endpoint group, as all tunnelled traffic goes


def passes(lab):
    """Whether one request through the tunnel's route reaches the check server (which answers
    204 only to what comes out of the tunnel; the desktop's local proxy would send its
    private address direct)."""
    done = run("ip", "netns", "exec", lab.client_ns, "curl", "-sk", "-o", "/dev/null", "-w", "%{http_code}",
               "--max-time", "2", "-x", f"http://{WATCH_PROXY}", lab.check_url(), check=False, timeout=5)
    return done.stdout.strip() == "204"


def passes_within(lab, limit, what):
    """Seconds until traffic passes, polled every 0.25 s; CaseFailure after `limit`."""
    started = time.monotonic()
    if not wait_until(lambda: passes(lab), limit, 0.25):
        raise CaseFailure(f"no traffic through the tunnel within {limit:.0f} s of {what}")
    return time.monotonic() - started


class Firewall:
    """nftables in the server namespace: `rule` (for example "udp dport 443 drop") on input."""

    def __init__(self, lab, rule):
        self.lab = lab
        self.rule = rule

    def __enter__(self):
        script = ("table inet e2e {\n  chain input {\n    type filter hook input priority 0;\n"
                  f"    {self.rule}\n  }}\n}}\n")
        done = subprocess.run(["ip", "netns", "exec", self.lab.server_ns, "nft", "-f", "-"], input=script, text=True,
                              capture_output=True, timeout=10)
        if done.returncode != 0:
            raise CaseFailure(f"nft refused {script!r}: {done.stderr.strip()}")
        return self

    def __exit__(self, *exc):
        run("ip", "netns", "exec", self.lab.server_ns, "nft", "delete", "table", "inet", "e2e", check=False)


def healing_client(lab, name, args):
    return Client(lab, name, heal_links(lab), ["--location", SERVER_IP, "--check-url", lab.check_url(), *args],
                  extra_env={"VELMORA_QUICK_HEALING": "1"})


def healed_line(client):
    return client.wait_for(lambda l: l.startswith("status connected Reconnected"), 1, "'status connected Reconnected…'")[1]


def udp_dropped_case(lab):
    """Auto over Hysteria2, then UDP dropped at the server: traffic again over a TCP protocol
    without a word from the user, and the status line says what happened."""
    client = healing_client(lab, "heal-udp-dropped", [])
    try:
        client.connected()
        passes_within(lab, 5, "connecting")
        with Firewall(lab, "udp dport 443 drop"):
            took = passes_within(lab, HEAL_LIMIT, "UDP being dropped")
            line = healed_line(client)
            if "UDP is blocked on this network" not in line:
                raise CaseFailure(f"the heal said {line!r}")
            print(f"     traffic again {took:.1f} s after UDP was dropped: {line}", flush=True)
            client.stop()
    finally:
        client.close()


def udp_dropped_before_case(lab):
    """UDP dropped before Connect, Auto: traffic over a TCP protocol soon after Connect."""
    with Firewall(lab, "udp dport 443 drop"):
        client = healing_client(lab, "heal-udp-dropped-before", [])
        try:
            started = time.monotonic()
            client.connected()
            passes_within(lab, FIRST_HEAL_LIMIT, "Connect")
            took = time.monotonic() - started
            if took > FIRST_HEAL_LIMIT:
                raise CaseFailure(f"traffic only {took:.1f} s after Connect")
            print(f"     traffic {took:.1f} s after Connect: {healed_line(client)}", flush=True)
            client.stop()
        finally:
            client.close()


def tcp_reset_case(lab):
    """Auto on VLESS (it moved there while UDP was dropped), then TCP reset by the network
    (nftables: reject with tcp reset) once the hold between switches has passed: back to
    Hysteria2."""
    client = healing_client(lab, "heal-tcp-reset", [])
    try:
        with Firewall(lab, "udp dport 443 drop"):
            client.connected()
            passes_within(lab, FIRST_HEAL_LIMIT, "Connect")
            line = healed_line(client)
            if "over VLESS" not in line:
                raise CaseFailure(f"expected the move to VLESS first: {line!r}")
            moved = time.monotonic()
        time.sleep(max(0.0, QUICK_SWITCH_HOLD + 1 - (time.monotonic() - moved)))
        with Firewall(lab, "tcp dport { 8443, 10443 } reject with tcp reset"):
            took = passes_within(lab, HEAL_LIMIT, "TCP being reset")
            line = client.wait_for(lambda l: l.startswith("status connected Reconnected over Hysteria2"), 1,
                                   "'status connected Reconnected over Hysteria2…'")[1]
            if "TCP protocols are blocked on this network" not in line:
                raise CaseFailure(f"the heal said {line!r}")
            print(f"     traffic again {took:.1f} s after TCP was reset: {line}", flush=True)
            client.stop()
    finally:
        client.close()


def flapping_case(lab):
    """UDP dropped for 3 s every 20 s: at most one switch in the whole run."""
    client = healing_client(lab, "heal-flapping", [])
    try:
        client.connected()
        passes_within(lab, 5, "connecting")
        for _ in range(FLAPS):
            with Firewall(lab, "udp dport 443 drop"):
                time.sleep(3)
            time.sleep(17)
        with client.changed:
            switches = [l for l in client.lines if l.startswith("status connected Reconnected over")]
        if len(switches) > 1:
            raise CaseFailure(f"{len(switches)} switches in {FLAPS * 20} s: {switches}")
        passes_within(lab, HEAL_LIMIT, "the last flap")
        print(f"     {len(switches)} switch(es) in {FLAPS * 20} s", flush=True)
        client.stop()
    finally:
        client.close()


def link_changed_case(lab):
    """The client's link moves to a new address and route while connected: traffic again soon,
    without the user."""
    client = healing_client(lab, "heal-link-changed", [])
    moved_ip = "10.213.0.4"
    try:
        client.connected()
        passes_within(lab, 5, "connecting")
        # The new address first, kept when the old one goes (a secondary of the same subnet
        # would go with it otherwise), then the default route from it.
        for step in (["ip", "netns", "exec", lab.client_ns, "sysctl", "-qw", "net.ipv4.conf.e2e-cli.promote_secondaries=1"],
                     ["ip", "-n", lab.client_ns, "addr", "add", f"{moved_ip}/24", "dev", "e2e-cli"],
                     ["ip", "-n", lab.client_ns, "addr", "del", f"{CLIENT_IP}/24", "dev", "e2e-cli"],
                     ["ip", "-n", lab.client_ns, "route", "replace", "default", "via", SERVER_IP, "src", moved_ip]):
            done = run(*step, check=False)
            if done.returncode != 0:
                raise CaseFailure(f"{' '.join(step)}: {done.stderr.strip()}")
        took = passes_within(lab, LINK_LIMIT, "the link's change")
        print(f"     traffic again {took:.1f} s after the link changed", flush=True)
        client.stop()
    finally:
        client.close()
        run("ip", "-n", lab.client_ns, "addr", "add", f"{CLIENT_IP}/24", "dev", "e2e-cli", check=False)
        run("ip", "-n", lab.client_ns, "addr", "del", f"{moved_ip}/24", "dev", "e2e-cli", check=False)
        run("ip", "-n", lab.client_ns, "route", "replace", "default", "via", SERVER_IP, "src", CLIENT_IP, check=False)


def server_back_case(lab):
    """Over Trojan chosen by the user: the server killed, then back. The status stops saying
    connected within seconds, traffic comes back without the user, and a disconnect while it
    waits to try again ends at once with nothing left."""
    client = healing_client(lab, "heal-server-back", ["--protocol", "trojan"])
    try:
        client.connected()
        passes_within(lab, 5, "connecting")
        lab.server.kill()
        lab.server.wait(timeout=5)
        killed = time.monotonic()
        index, _ = client.wait_for(lambda l: l.startswith("status reconnecting "), DEAD_NOTICE_LIMIT + 1,
                                   "'status reconnecting'")
        noticed = time.monotonic() - killed
        if noticed > DEAD_NOTICE_LIMIT:
            raise CaseFailure(f"the dead tunnel was noticed only after {noticed:.1f} s")
        lab.start_server()
        took = passes_within(lab, BACK_LIMIT, "the server's return")
        print(f"     noticed {noticed:.1f} s after the kill; traffic {took:.1f} s after the server came back", flush=True)
        # Down again: a disconnect during the wait ends it all at once.
        lab.server.kill()
        lab.server.wait(timeout=5)
        def reconnecting_lines():
            with client.changed:
                return sum(1 for l in client.lines if l.startswith("status reconnecting "))
        before = reconnecting_lines()
        if not wait_until(lambda: reconnecting_lines() > before, DEAD_NOTICE_LIMIT + 1, 0.2):
            raise CaseFailure(f"the second loss was not noticed; {client.transcript()}")
        client.stop()
    finally:
        client.close()
        if not lab.server_alive():
            lab.start_server()


SPLIT_APP_ID = "velmora-e2e-curl"
SOURCE_LIMIT = 15  # s per request of the split cases


def source_seen(lab, program, proxy):
    """The address the check server saw a request to /source come from, asked by `program`
    ("curl" or "python3") in the client namespace: through the local proxy at `proxy`, or
    with none at all when that is None."""
    url = f"https://{REMOTE_IP}:{CHECK_PORT}/source"
    if program == "curl":
        route = ["-x", f"http://{proxy}"] if proxy else ["--noproxy", "*"]
        command = ["curl", "-sk", "--max-time", "10", *route, url]
    else:
        proxies = {"https": f"http://{proxy}"} if proxy else {}
        command = ["python3", "-c",
                   "import ssl, sys, urllib.request\n"
                   "opener = urllib.request.build_opener(\n"
                   "    urllib.request.HTTPSHandler(context=ssl._create_unverified_context()),\n"
                   f"    urllib.request.ProxyHandler({proxies!r}))\n"
                   f"sys.stdout.write(opener.open({url!r}, timeout=10).read().decode())\n"]
    done = run("ip", "netns", "exec", lab.client_ns, *command, check=False, timeout=SOURCE_LIMIT)
    return done.stdout.strip() if done.returncode == 0 else f"{program} exit {done.returncode}: {done.stderr.strip()[-200:]}"


def split_case(mode, proxy):
    """Split tunnelling by application: a desktop entry (in a throwaway XDG_DATA_HOME) whose
    Exec is curl is the one application chosen, and a user rule sends REMOTE_IP through the
    tunnel (without it, a private address goes direct anyway). With `bypass`, curl's request
    reaches the server from the client's own address while Python's comes through the tunnel
    (from the server's own address); with `only`, the other way round. `proxy`: the local
    proxy, which both programs are told to use; else TUN, which takes all of the namespace's
    routed traffic."""
    def case(lab):
        name = f"split-{'proxy' if proxy else 'tun'}-{mode}"
        data = lab.tmp / name / "data"
        (data / "applications").mkdir(parents=True)
        (data / "applications" / f"{SPLIT_APP_ID}.desktop").write_text(
            "[Desktop Entry]\nType=Application\nName=Transfer Tool\nExec=curl %U\n")
        via = LOCAL_PROXY if proxy else None
        # Through the tunnel the server's sing-box connects to its own address.
        ours, theirs = (CLIENT_IP, REMOTE_IP) if mode == "bypass" else (REMOTE_IP, CLIENT_IP)
        expected = {"curl": ours, "python3": theirs}

        def body(client):
            client.connected()
            seen = {program: source_seen(lab, program, via) for program in expected}
            if seen != expected:
                log = (lab.tmp / "check-server.log").read_text(errors="replace").strip().splitlines()[-4:]
                raise CaseFailure(f"sources seen {seen}, expected {expected}; server log {log}; {client.transcript()}")
            client.stop()

        client = Client(lab, name, [lab.hy2_link()],
                        ["--location", SERVER_IP, "--check-url", lab.check_url(), "--logs"], proxy=proxy,
                        extra_env={"XDG_DATA_HOME": str(data), "XDG_DATA_DIRS": str(lab.tmp / name / "none")},
                        prepare=[["split", mode, "--clear", "--add", SPLIT_APP_ID],
                                 ["rule", "add", "ip_cidr", f"{REMOTE_IP}/32", "proxy"]])
        try:
            body(client)
        finally:
            client.close()
    return case


SUBSCRIPTION_PORT = 4460
SUBSCRIPTION_USAGE = "upload=2147483648; download=11059540787; total=107374182400; expire=1803902400"

SUBSCRIPTION_SERVER = r'''
import http.server, ssl, sys
cert, key, host, port, body_path, usage = sys.argv[1:7]
body = open(body_path, "rb").read()

class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    timeout = 15
    def do_GET(self):
        sys.stderr.write(f"GET {self.path} from {self.client_address[0]}\n")
        sys.stderr.flush()
        ok = self.path.startswith("/api/v1/client/subscribe?token=")
        self.send_response(200 if ok else 404)
        self.send_header("Content-Type", "text/plain; charset=utf-8")
        self.send_header("Content-Length", str(len(body) if ok else 0))
        if ok:
            self.send_header("Subscription-Userinfo", usage)
        self.end_headers()
        if ok:
            self.wfile.write(body)
    def log_message(self, *args):
        pass

context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server = http.server.ThreadingHTTPServer((host, int(port)), Handler)
server.socket = context.wrap_socket(server.socket, server_side=True)
print("ready", flush=True)
server.serve_forever()
'''


def subscription_case(lab):
    """A provider's subscription: served over HTTPS from the server namespace with the check
    server's certificate (for SERVER_IP, trusted in the client's /etc/ssl/certs), holding the
    base64 of the Lab's links. velmora-cli connect --import fetches it directly (nothing is
    connected yet), imports it and connects."""
    base = lab.tmp / "subscription"
    base.mkdir()
    links = [lab.hy2_link(), lab.vless_tls_link(), lab.trojan_link()]
    body = base / "body.txt"
    body.write_bytes(base64.b64encode("\n".join(links).encode()) + b"\n")
    log_path = base / "server.log"
    server = lab.spawn(lab.server_ns, [sys.executable, "-c", SUBSCRIPTION_SERVER, str(lab.tmp / "check.crt"),
                                       str(lab.tmp / "check.key"), "0.0.0.0", str(SUBSCRIPTION_PORT), str(body),
                                       SUBSCRIPTION_USAGE],
                       stdout=subprocess.PIPE, stderr=open(log_path, "w"), text=True)
    try:
        if not says_ready(server):
            raise CaseFailure("the subscription server did not start: " + log_path.read_text()[-500:])
        token = f"tok{os.getpid()}Secr3t"
        url = f"https://{SERVER_IP}:{SUBSCRIPTION_PORT}/api/v1/client/subscribe?token={token}"

        def body_of(client):
            client.wait_for(lambda l: l == "imported 1 location(s)", CONNECT_LIMIT, "'imported 1 location(s)'")
            client.connected()
            probes, verdict = client.probes_and_verdict()
            # Hysteria2 carries the traffic; the other two are tested as what it could move to.
            expect_probes(client, probes, {tag: is_ok for tag in ("e2e-hy2", "e2e-vless-tls", "e2e-trojan")})
            if verdict:
                raise CaseFailure(f"verdict {verdict!r} although the probe passed")
            client.stop()
            with client.changed:
                shown = "\n".join(client.lines)
            if token in shown or token in client.stderr_path.read_text():
                raise CaseFailure("the subscription's token was printed")
            asked = [l for l in log_path.read_text().splitlines() if l.startswith("GET ")]
            if len(asked) != 1 or not asked[0].endswith(f" from {CLIENT_IP}"):
                raise CaseFailure(f"the subscription server saw {asked}, expected one request from {CLIENT_IP}")

        client = Client(lab, "subscription", [], ["--location", SERVER_IP, "--check-url", lab.check_url()], import_from=url)
        try:
            body_of(client)
        finally:
            client.close()
    finally:
        if server.poll() is None:
            os.killpg(server.pid, signal.SIGKILL)
            server.wait(timeout=5)


CASES = [
    ("proxy-hysteria2", proxy_case("hysteria2", ["e2e-hy2"])),
    ("proxy-vless", proxy_case("vless", ["e2e-vless-reality", "e2e-vless-tls"])),
    ("proxy-trojan", proxy_case("trojan", ["e2e-trojan"])),
    ("proxy-vless-ws", form_case("proxy-vless-ws", lambda lab: {"e2e-vless-ws": lab.vless_ws_link()})),
    ("proxy-trojan-grpc", form_case("proxy-trojan-grpc", lambda lab: {"e2e-trojan-grpc": lab.trojan_grpc_link()})),
    ("proxy-vmess-ws", form_case("proxy-vmess-ws",
                                 lambda lab: dict(zip(["e2e-vmess-ws", "e2e-vmess-ws-tls"], lab.vmess_links())))),
    ("proxy-shadowsocks", form_case("proxy-shadowsocks", lambda lab: dict(zip(["e2e-ss", "e2e-ss-plain"], lab.ss_links())))),
    ("proxy-tuic", form_case("proxy-tuic", lambda lab: {"e2e-tuic": lab.tuic_link()})),
    ("tun-hysteria2", tun_case),
    ("split-tun-bypass", split_case("bypass", proxy=False)),
    ("split-tun-only", split_case("only", proxy=False)),
    ("split-proxy-bypass", split_case("bypass", proxy=True)),
    ("split-proxy-only", split_case("only", proxy=True)),
    # Two locations (two server addresses) and no --location: both are connected at once.
    ("blocked-tcp", verdict_case(
        "blocked-tcp",
        lambda lab: [lab.hy2_link(), lab.trojan_link(SECOND_IP, port=10444, name="e2e2-trojan")],
        lambda lab: lab.check_url(), [],
        {"e2e-hy2": is_ok, "e2e2-trojan": is_fail}, "Connected over Hysteria2.")),
    ("all-fail-tcp", verdict_case(
        "all-fail-tcp",
        lambda lab: [lab.vless_tls_link(), lab.trojan_link(SECOND_IP, name="e2e2-trojan")],
        lambda lab: lab.check_url(port=CLOSED_PORT), [],
        {"e2e-vless-tls": is_fail, "e2e2-trojan": is_fail}, "TCP protocols were reset")),
    ("all-fail-hy2", verdict_case(
        "all-fail-hy2", all_links, lambda lab: lab.check_url(port=CLOSED_PORT),
        ["--location", SERVER_IP, "--protocol", "hysteria2"],
        {tag: is_fail for tag in ALL_TAGS}, "Tunnel is up but no protocol could reach the server.")),
    ("http-503", verdict_case(
        "http-503", all_links, lambda lab: lab.check_url("/503"),
        ["--location", SERVER_IP, "--protocol", "trojan"],
        {tag: (lambda r: r == "HTTP 503") for tag in ALL_TAGS}, "Tunnel is up but no protocol could reach the server.")),
    ("singbox-killed", killed_case),
    ("singbox-hung", hung_case),
    ("left-running", left_running_case),
    ("cancel-while-connecting", cancel_case),
    ("adopted", adopted_case),
    ("subscription", subscription_case),
    ("heal-udp-dropped", udp_dropped_case),
    ("heal-udp-dropped-before", udp_dropped_before_case),
    ("heal-tcp-reset", tcp_reset_case),
    ("heal-flapping", flapping_case),
    ("heal-link-changed", link_changed_case),
    ("heal-server-back", server_back_case),
    ("server-stopped", server_stopped_case),  # last: it stops the server
]


def netns_available():
    if os.geteuid() != 0:
        return False, "needs root"
    if shutil.which("ip") is None:
        return False, "no ip command"
    try:
        if run("ip", "netns", "list", check=False).returncode != 0:
            return False, "ip netns does not work here"
    except (OSError, subprocess.TimeoutExpired):
        return False, "ip netns does not work here"
    return True, ""


def interrupted(signum, frame):
    raise KeyboardInterrupt


def main():
    if len(sys.argv) < 2 or any(name not in dict(CASES) for name in sys.argv[2:]):
        print("usage: connect_e2e.py BUILD_BIN_DIR [CASE...]", file=sys.stderr)
        return 2
    bin_dir = Path(sys.argv[1]).resolve()
    chosen = sys.argv[2:]  # none: every case
    available, why = netns_available()
    if not available:
        print(f"skipped: network namespaces unavailable ({why})")
        return 0
    for needed in (bin_dir / "velmora-cli", bin_dir / "sing-box", WITH_KEYRING):
        if not os.access(needed, os.X_OK):
            print(f"missing: {needed}", file=sys.stderr)
            return 2

    lab = Lab(bin_dir)
    passed = failed = 0
    signal.signal(signal.SIGTERM, interrupted)  # a ctest time-out still tears everything down
    try:
        try:
            lab.setup()
        except (RuntimeError, subprocess.SubprocessError, OSError) as error:
            detail = getattr(error, "stderr", "") or ""
            print(f"FAIL setup: {error} {detail}".strip())
            print("0 passed, 1 failed")
            return 1
        for name, case in CASES:
            if chosen and name not in chosen:
                continue
            started = time.monotonic()
            try:
                if not lab.server_alive():
                    raise CaseFailure("the server side stopped: " + lab.server_log.read_text()[-500:])
                case(lab)
            except CaseFailure as failure:
                failed += 1
                print(f"FAIL {name}: {failure}", flush=True)
                continue
            passed += 1
            print(f"ok   {name} ({time.monotonic() - started:.1f} s)", flush=True)
    finally:
        lab.teardown()
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
