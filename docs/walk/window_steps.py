#!/usr/bin/python3
"""One part of the first-use walk in a real window, as a user does it: inside the caller's
D-Bus session, on its own Xvfb, reading the screen through the accessibility tree.

    window_steps.py first BIN_DIR LINKS_FILE SHOTS_DIR   onboarding, import, connect, close
    window_steps.py again BIN_DIR SHOTS_DIR               start, wait for home, close
"""

import os
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tests" / "host"))
import first_start_window as w  # noqa: E402


def key(display, *keys):
    subprocess.run(["xdotool", "key", *keys], env=dict(os.environ, DISPLAY=display), check=True)


def type_text(display, text):
    subprocess.run(["xdotool", "type", "--delay", "2", text], env=dict(os.environ, DISPLAY=display), check=True)


def named(app, name):
    """The item on screen named exactly `name`."""
    for node in w.walk(app):
        if node.name == name and w.showing(node):
            return node
    return None


def close_window(display):
    """The window's close button, as a window manager passes it on: WM_DELETE_WINDOW."""
    from Xlib import X, display as xdisplay, protocol

    connection = xdisplay.Display(display)
    delete = connection.intern_atom("WM_DELETE_WINDOW")
    protocols = connection.intern_atom("WM_PROTOCOLS")
    env = dict(os.environ, DISPLAY=display)
    ids = subprocess.run(["xdotool", "search", "--name", "Velmora"], env=env, capture_output=True, text=True).stdout.split()
    for window_id in ids:
        window = connection.create_resource_object("window", int(window_id))
        event = protocol.event.ClientMessage(window=window, client_type=protocols, data=(32, [delete, X.CurrentTime, 0, 0, 0]))
        window.send_event(event, event_mask=X.NoEventMask)
    connection.flush()
    connection.close()


def main():
    mode, bin_dir = sys.argv[1], sys.argv[2]
    shots = sys.argv[-1]
    xvfb, display = w.start_xvfb()
    profile = os.environ["HOME"]
    app = None
    try:
        # The walk keeps the desktop user's own folders and desktop settings (a keyfile).
        app = w.Velmora(bin_dir, display, profile, {
            "XDG_CONFIG_HOME": os.environ["XDG_CONFIG_HOME"],
            "XDG_STATE_HOME": os.path.join(profile, ".local", "state"),
            "GSETTINGS_BACKEND": os.environ.get("GSETTINGS_BACKEND", "memory"),
        })
        node = w.wait_for("the window", lambda: w.app_node())
        if mode == "first":
            links = Path(sys.argv[3]).read_text().strip()
            for page in range(3):
                button = w.wait_for("onboarding", lambda: w.find_showing(node, "Not now") or w.find_showing(node, "Next"))
                w.click(display, button)
            w.wait_for("home", lambda: w.find_showing(node, "Tap to connect"))
            key(display, "ctrl+i")
            field = w.wait_for("the import dialog", lambda: w.find_showing(node, "Servers to import"))
            w.click(display, field)
            key(display, "ctrl+a")
            for index, line in enumerate(links.splitlines()):
                if index:
                    key(display, "Return")
                type_text(display, line)
            time.sleep(0.5)
            w.screenshot(display, shots, "first-start-4.png")
            w.click(display, w.wait_for("Import", lambda: named(node, "Import")))
            w.wait_for("the imported location", lambda: w.find_showing(node, "⚡ Smart Location") and
                       not w.find_showing(node, "⚡ Smart Location. No servers yet"))
            w.click(display, w.wait_for("the connect button", lambda: named(node, "Connect")))
            w.wait_for("Connected", lambda: named(node, "Connected"), 30)
            time.sleep(8)  # the protocol test starts two seconds after connecting
            w.screenshot(display, shots, "first-start-5.png")
        else:
            w.wait_for("home", lambda: w.find_showing(node, "Tap to connect"))
            w.screenshot(display, shots, "first-start-6.png")
        close_window(display)
        try:
            app.process.wait(15)
        except subprocess.TimeoutExpired:
            w.fail("the window did not close")
        print("window closed, exit code %d" % app.process.returncode, flush=True)
        app = None
    finally:
        if app is not None:
            print(app.close()[-3000:])
        xvfb.terminate()
        xvfb.wait()


if __name__ == "__main__":
    main()
