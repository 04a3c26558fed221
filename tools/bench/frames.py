#!/usr/bin/env python3
"""Frame-cost benchmark: the app's CPU use while its animations run, and frames drawn while
nothing changes.

Runs velmora-shot --measure in an Xvfb session (the xcb platform, real frames at the
display's rate) for each scenario and prints what it reports:

  animated   home screen connecting, the button spinning and breathing, the globe turning
             (the selected location has no coordinates); target: at most 10 % of one core
  connected  home screen connected to a location on the globe (the globe still on its marker,
             the button breathing, the elapsed time moving every second)
  still      the same screen disconnected with reduced motion; target: no frames at all

  python3 tools/bench/frames.py BUILD/bin [--seconds 10]
"""
import argparse
import os
import subprocess
import tempfile

# One location whose country has no place on the globe (the globe turns), and one in Japan
# (it rests on its marker); on loopback.
SERVERS = "hysteria2://pw@127.0.0.24:9#de1-hy2\nhysteria2://pw@127.0.0.25:9#jp1-hy2\n"


def measure(shot, seconds, reduced, state, servers, selected="127.0.0.24"):
    env = dict(os.environ, QT_QPA_PLATFORM="xcb", VELMORA_REDUCED_MOTION="1" if reduced else "0",
               GSETTINGS_BACKEND="memory")
    cmd = ["xvfb-run", "-a", "-s", "-screen 0 1280x1024x24", shot, "--screen", "home", "--servers", servers,
           "--prefs", '{"selected":"127.0.0.24"}', "--state", state, "--measure", str(seconds)]
    out = subprocess.run(cmd, env=env, capture_output=True, text=True, timeout=seconds + 60)
    lines = [line for line in out.stdout.splitlines() if line.startswith("frames=")]
    if out.returncode != 0 or not lines:
        raise SystemExit(f"velmora-shot failed: {out.stderr.strip()}")
    return dict(pair.split("=") for pair in lines[-1].split())


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("bindir")
    parser.add_argument("--seconds", type=int, default=10)
    args = parser.parse_args()
    shot = os.path.join(args.bindir, "velmora-shot")
    with tempfile.NamedTemporaryFile("w", suffix=".txt") as servers:
        servers.write(SERVERS)
        servers.flush()
        animated = measure(shot, args.seconds, False, "connecting", servers.name)
        connected = measure(shot, args.seconds, False, "on", servers.name, selected="127.0.0.25")
        still = measure(shot, args.seconds, True, "off", servers.name)
    fps = int(animated["frames"]) / args.seconds
    print(f"frames animated: {animated['frames']} frames in {args.seconds} s ({fps:.0f} fps), "
          f"CPU {animated['cpu_percent']} % of one core (target <= 10 %)")
    print(f"frames connected: {connected['frames']} frames in {args.seconds} s with the globe still, "
          f"CPU {connected['cpu_percent']} % of one core")
    print(f"frames still: {still['frames']} frames in {args.seconds} s with reduced motion (target 0), "
          f"CPU {still['cpu_percent']} %")


if __name__ == "__main__":
    main()
