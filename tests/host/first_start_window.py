#!/usr/bin/python3
"""The first start as a new user meets it: the real velmora process in a real X11 window.

On a fresh profile the window shows onboarding, three clicks on its button reach the home
screen, and the next start goes straight to home. The window is mapped out of sight
(_NET_WM_WINDOW_OPACITY 0, which a compositing desktop honours) and made opaque only once its
first frame is drawn. What is on screen is read from the
accessibility tree of the running window (AT-SPI, what a screen reader reads); clicks are
real pointer clicks at the items' places on the X server.

    first_start_window.py BIN_DIR [--shots DIR]

Runs inside a private D-Bus session (tools/test/with-keyring.sh) and starts its own Xvfb.
--shots DIR also saves a screenshot of each step as DIR/first-start-N.png.
"""

import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

import pyatspi
import Xlib.threaded  # noqa: F401 (the watch thread and the test share one connection)
from Xlib import X
from Xlib import display as xdisplay

ONBOARDING_TITLES = ["Stay linked to home", "Install before you fly", "Smart Connect"]
HOME_TEXTS = ["Tap to connect"]


def fail(message):
    print("FAIL: " + message, flush=True)
    sys.exit(1)


def start_xvfb():
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
        pass_fds=[write_end], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as pipe:
        number = pipe.readline().strip()
    if not number:
        fail("Xvfb did not start")
    return xvfb, ":" + number


def app_node(name="Velmora"):
    desktop = pyatspi.Registry.getDesktop(0)
    for index in range(desktop.childCount):
        child = desktop.getChildAtIndex(index)
        if child is not None and child.name == name:
            return child
    return None


def walk(node, depth=0):
    if node is None or depth > 60:
        return
    yield node
    try:
        count = node.childCount
    except Exception:
        return
    for index in range(count):
        try:
            child = node.getChildAtIndex(index)
        except Exception:
            continue
        yield from walk(child, depth + 1)


def showing(node):
    try:
        return node.getState().contains(pyatspi.STATE_SHOWING)
    except Exception:
        return False


def visible_texts(app):
    """Names of the items on screen, texts and buttons alike."""
    texts = []
    for node in walk(app):
        if node.name and showing(node):
            texts.append(node.name)
    return texts


def wait_for(what, predicate, seconds=30):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        result = predicate()
        if result:
            return result
        time.sleep(0.2)
    fail("timed out waiting for " + what)


def find_showing(app, name_prefix):
    for node in walk(app):
        if node.name and node.name.startswith(name_prefix) and showing(node):
            return node
    return None


def click(display, node):
    extents = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    x, y = extents.x + extents.width // 2, extents.y + extents.height // 2
    env = dict(os.environ, DISPLAY=display)
    subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "1"], env=env, check=True)


def screenshot(display, shots, name):
    if not shots:
        return
    env = dict(os.environ, DISPLAY=display)
    # The window sits at (10, 10), 440 x 800.
    subprocess.run(["import", "-window", "root", "-crop", "440x800+10+10", "+repage",
                    os.path.join(shots, name)], env=env, check=True)


class OpacityWatch(threading.Thread):
    """Records, in order, the top-level windows the X server maps and each change of their
    _NET_WM_WINDOW_OPACITY, with the value read when each window is mapped."""

    def __init__(self, display):
        super().__init__(daemon=True)
        self.display = xdisplay.Display(display)
        self.opacity = self.display.intern_atom("_NET_WM_WINDOW_OPACITY")
        self.display.screen().root.change_attributes(event_mask=X.SubstructureNotifyMask)
        self.display.sync()
        self.events = []  # ("map", window, opacity at the map) or ("opacity", window, None)
        self.lock = threading.Lock()

    def read_opacity(self, window):
        """The property as a fraction; None when the window has none (fully opaque)."""
        reply = window.get_full_property(self.opacity, X.AnyPropertyType)
        return reply.value[0] / 0xFFFFFFFF if reply is not None and len(reply.value) else None

    def run(self):
        while True:
            try:
                event = self.display.next_event()
            except Exception:  # the X server has ended
                return
            try:
                if event.type == X.CreateNotify:
                    event.window.change_attributes(event_mask=X.PropertyChangeMask)
                    self.display.flush()
                elif event.type == X.MapNotify:
                    with self.lock:
                        self.events.append(("map", event.window.id, self.read_opacity(event.window)))
                elif event.type == X.PropertyNotify and event.atom == self.opacity:
                    with self.lock:
                        self.events.append(("opacity", event.window.id, None))
            except Exception:  # a window gone meanwhile
                continue

    def revealed(self):
        """The first mapped window became opaque after it was mapped, and is opaque now."""
        with self.lock:
            events = list(self.events)
        mapped = [e for e in events if e[0] == "map"]
        if not mapped:
            return False
        window_id = mapped[0][1]
        later = events[events.index(mapped[0]) + 1:]
        if not any(e[0] == "opacity" and e[1] == window_id for e in later):
            return False
        now = self.read_opacity(self.display.create_resource_object("window", window_id))
        return now is None or now >= 1.0

    def opacity_at_map(self):
        with self.lock:
            return next((e[2] for e in self.events if e[0] == "map"), None)


class Velmora:
    def __init__(self, bin_dir, display, profile, overrides=None):
        env = dict(os.environ)
        env.update({
            "DISPLAY": display,
            "QT_QPA_PLATFORM": "xcb",
            "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
            "QT_ACCESSIBILITY": "1",
            "XDG_CONFIG_HOME": os.path.join(profile, "config"),
            "XDG_STATE_HOME": os.path.join(profile, "state"),
            "VELMORA_REDUCED_MOTION": "1",
            # Nothing here connects; should anything try, it stays off the machine's network.
            "VELMORA_FORCE_PROXY": "1",
            "GSETTINGS_BACKEND": "memory",
        })
        env.update(overrides or {})
        self.process = subprocess.Popen([os.path.join(bin_dir, "velmora")], env=env,
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT)

    def close(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        return self.process.stdout.read().decode(errors="replace")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("bin_dir")
    parser.add_argument("--shots")
    args = parser.parse_args()
    if shutil.which("Xvfb") is None or shutil.which("xdotool") is None:
        fail("Xvfb and xdotool are needed")
    if args.shots:
        os.makedirs(args.shots, exist_ok=True)

    xvfb, display = start_xvfb()
    profile = tempfile.mkdtemp(prefix="velmora-first-start-")
    app = None
    try:
        # A fresh profile: onboarding, and it stays (the next notification must not unload it).
        # The window is mapped out of sight and appears once its first frame is drawn.
        watch = OpacityWatch(display)
        watch.start()
        app = Velmora(args.bin_dir, display, profile, {"VELMORA_STARTUP_TRACE": "1"})
        node = wait_for("the window's accessibility tree", lambda: app_node())
        wait_for("onboarding's first page", lambda: find_showing(node, ONBOARDING_TITLES[0]))
        # (It is opaque again by now; should the watch have read it at the map before the first
        # frame, it was 0 there.)
        wait_for("the window to become opaque after it was mapped", watch.revealed, seconds=10)
        if watch.opacity_at_map() not in (None, 0.0, 1.0):
            fail("the window was mapped half transparent: %r" % watch.opacity_at_map())
        time.sleep(1.5)  # the controller notifies again meanwhile (reduced motion, keyring reads)
        texts = visible_texts(node)
        if ONBOARDING_TITLES[0] not in " ".join(texts):
            fail("onboarding vanished after start: " + repr(texts))
        screenshot(display, args.shots, "first-start-1.png")

        for page in range(3):
            button = wait_for("onboarding's button on page %d" % (page + 1),
                              lambda: find_showing(node, "Not now") or find_showing(node, "Next"))
            click(display, button)
            if page < 2:
                wait_for("onboarding page %d" % (page + 2), lambda: find_showing(node, ONBOARDING_TITLES[page + 1]))
                if page == 1:
                    screenshot(display, args.shots, "first-start-2.png")
        wait_for("the home screen", lambda: find_showing(node, HOME_TEXTS[0]))
        if any(find_showing(node, title) for title in ONBOARDING_TITLES[1:]):
            fail("onboarding still on screen over home")
        screenshot(display, args.shots, "first-start-3.png")
        output = app.close()
        if app.process.returncode not in (0, -signal.SIGTERM):
            fail("velmora ended with %s: %s" % (app.process.returncode, output))
        steps = [line.split()[1] for line in output.splitlines() if line.startswith("startup ") and len(line.split()) == 3]
        if "visible" not in steps or "shown" not in steps or steps.index("visible") < steps.index("shown"):
            fail("the start-up trace does not show the window appearing after it was shown: %r" % steps)

        prefs = os.path.join(profile, "config", "Velmora", "Velmora", "preferences.json")
        if not os.path.exists(prefs) or '"onboarded": true' not in open(prefs).read():
            fail("onboarding was not stored: " + (open(prefs).read() if os.path.exists(prefs) else "no file"))

        # The next start goes straight to home.
        app = Velmora(args.bin_dir, display, profile)
        node = wait_for("the window's accessibility tree after a restart", lambda: app_node())
        wait_for("the home screen after a restart", lambda: find_showing(node, HOME_TEXTS[0]))
        if any(find_showing(node, title) for title in ONBOARDING_TITLES):
            fail("a restart showed onboarding again")
        app.close()
        app = None
        print("ok: onboarding, three clicks to home, restart straight to home", flush=True)
    finally:
        if app is not None:
            app.close()
        xvfb.terminate()
        xvfb.wait()
        shutil.rmtree(profile, ignore_errors=True)


if __name__ == "__main__":
    main()
