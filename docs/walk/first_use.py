#!/usr/bin/env python3
"""The README's first-use walk, in a real window, against a real sing-box server, without
touching this machine's network: a server and a client network namespace (the end-to-end
tests' lab), the client as a desktop user whose desktop settings live in a GSettings keyfile.

    sudo docs/walk/first_use.py BUILD_BIN_DIR [SHOTS_DIR]

1. A new profile: onboarding, then the import dialog with the user's links, then Connect.
2. The window is closed while connected: the tunnel keeps serving the desktop's proxy.
3. That sing-box dies; the next start of Velmora turns the desktop proxy off.
Screenshots: SHOTS_DIR/first-start-4.png (import), -5 (connected), -6 (after the restart).
"""

import os
import signal
import subprocess
import sys
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO / "tests" / "e2e"))
import connect_e2e as e2e  # noqa: E402


def window(lab, desktop, shots, *args):
    runtime = lab.tmp / "walk-run"
    runtime.mkdir(mode=0o700, exist_ok=True)
    os.chown(runtime, e2e.DESKTOP_UID, e2e.DESKTOP_GID)
    env = {
        "PATH": os.environ.get("PATH", "/usr/sbin:/usr/bin:/sbin:/bin"),
        "LANG": "C.UTF-8",
        "HOME": str(desktop.home),
        "XDG_RUNTIME_DIR": str(runtime),
        "VELMORA_KEEP_HOME": "1",
        "ZENTREL_SINGBOX": str(lab.sing_box),
        "SSL_CERT_FILE": str(lab.ca_bundle),
        "VELMORA_FORCE_PROXY": "1",
        **desktop.env,
    }
    command = ["unshare", "--mount", "--propagation", "private", "sh", "-c",
               'mount --bind "$0" /etc/ssl/certs && exec "$@"', str(lab.ca_dir), *desktop.as_user(),
               str(e2e.WITH_KEYRING), "/usr/bin/python3", str(REPO / "docs" / "walk" / "window_steps.py"), *args, shots]
    process = lab.spawn(lab.client_ns, command, env=env)
    if process.wait(timeout=180) != 0:
        raise e2e.CaseFailure(f"window steps {args[0]} failed")


def main():
    bin_dir = Path(sys.argv[1]).resolve()
    shots = str(Path(sys.argv[2] if len(sys.argv) > 2 else REPO / "docs" / "screens").resolve())
    lab = e2e.Lab(bin_dir)
    try:
        lab.setup()
        os.chmod(lab.tmp, 0o711)
        desktop = e2e.Desktop(lab, "walk")
        links = lab.tmp / "walk-links.txt"
        links.write_text("\n".join([lab.hy2_link(name="Tokyo-hy2"), lab.trojan_link(name="Tokyo-trojan")]) + "\n")
        os.chmod(links, 0o644)
        os.makedirs(shots, exist_ok=True)
        os.chmod(shots, 0o777)

        window(lab, desktop, shots, "first", str(bin_dir), str(links))
        ours = "'manual' '127.0.0.1':20780 '127.0.0.1':20780"
        print("window closed while connected; desktop proxy:", desktop.proxy())
        pid = int((desktop.home / ".local" / "state" / "Velmora" / "sing-box.pid").read_text())
        codes = e2e.through_proxy(lab, e2e.LOCAL_PROXY, 12)
        print("12 requests through the desktop's proxy after the window closed:", codes)
        print("sing-box still running:", e2e.command_name(pid) == "sing-box")
        if desktop.proxy() != ours or "curl" in " ".join(codes) or e2e.command_name(pid) != "sing-box":
            raise e2e.CaseFailure("the tunnel did not outlive the window")

        os.kill(pid, signal.SIGKILL)
        e2e.wait_until(lambda: e2e.command_name(pid) is None, 5)
        window(lab, desktop, shots, "again", str(bin_dir))
        mode = desktop.gsettings("get", "org.gnome.system.proxy", "mode")
        print("after sing-box died and Velmora started again, proxy mode:", mode)
        if mode != "'none'":
            raise e2e.CaseFailure("the dead proxy was left set")
        print("walk done")
    finally:
        lab.teardown()


if __name__ == "__main__":
    main()
