#!/usr/bin/env python3
"""Start-up benchmark: cold start to the first frame that shows the first screen, and
resident memory at that frame.

Runs velmora and the toolkit floor (velmora-floor, the smallest Qt Quick window) the same
number of times, alternating, each until it prints "first-frame rss_kb=N", and reports
medians. Velmora counts only a frame that shows its first screen (home, or onboarding with
--screen onboarding), never one of the empty page before it. Two settings: offscreen (no
window system), and a mapped X11 window under a private Xvfb (QT_QPA_PLATFORM=xcb).
Targets: velmora at most 1.5 x the floor's time and at most floor + 40 MB, in both.

  python3 tools/bench/startup.py BUILD/bin [--runs 21] [--platform both|offscreen|xcb]
                                 [--screen home|onboarding] [--trace]

--trace also prints where the time goes: the median moment of each step of each program's
start (VELMORA_STARTUP_TRACE=1), counted from the launch of the process. Run it inside a D-Bus
session with an unlocked keyring (tools/test/with-keyring.sh), as `make bench` does.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import tempfile
import time


def one_start(exe, env, trace=False):
    begin_monotonic = time.monotonic() * 1000.0
    begin = time.perf_counter()
    proc = subprocess.Popen([exe], env=env, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE if trace else subprocess.DEVNULL, text=True)
    try:
        line = proc.stdout.readline()
        elapsed = time.perf_counter() - begin
        err = proc.communicate(timeout=30)[1] if trace else ""
        proc.wait(timeout=30)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    if not line.startswith("first-frame rss_kb="):
        raise SystemExit(f"{exe} did not report a first frame: {line!r}")
    steps = {}
    for entry in (err or "").splitlines():
        parts = entry.split()
        if len(parts) == 3 and parts[0] == "startup":
            steps.setdefault(parts[1], float(parts[2]) - begin_monotonic)
    return elapsed * 1000.0, int(line.split("=", 1)[1]) / 1024.0, steps


def start_xvfb():
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
        pass_fds=[write_end], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as pipe:
        number = pipe.readline().strip()
    if not number:
        xvfb.kill()
        raise SystemExit("Xvfb did not start")
    return xvfb, ":" + number


def measure(label, programs, env, runs, trace):
    results = {name: [] for name in programs}
    for exe in programs.values():  # warm the page cache once
        one_start(exe, env)
    for _ in range(runs):
        for name, exe in programs.items():
            results[name].append(one_start(exe, env, trace))

    med = {name: (statistics.median(t for t, _, _ in r), statistics.median(m for _, m, _ in r))
           for name, r in results.items()}
    print(f"-- {label}")
    for name, (ms, mb) in med.items():
        print(f"{name:8s} first frame {ms:7.1f} ms (median of {runs})   RSS {mb:6.1f} MB")
    ratio = med["velmora"][0] / med["floor"][0]
    extra = med["velmora"][1] - med["floor"][1]
    print(f"velmora / floor time: {ratio:.2f} x (target <= 1.5)   memory above floor: {extra:.1f} MB (target <= 40)")
    for name in programs if trace else []:
        names = []
        for _, _, steps in results[name]:
            names += [n for n in steps if n not in names]
        previous = 0.0
        print(f"{name} steps (median ms after launch, and since the step before):")
        for step in sorted(names, key=lambda n: statistics.median(s[n] for _, _, s in results[name] if n in s)):
            at = statistics.median(s[step] for _, _, s in results[name] if step in s)
            print(f"  {step:18s} {at:7.1f}  (+{at - previous:5.1f})")
            previous = at
    return ratio, extra


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("bindir")
    parser.add_argument("--runs", type=int, default=21)
    parser.add_argument("--platform", choices=["both", "offscreen", "xcb"], default="both")
    parser.add_argument("--screen", choices=["home", "onboarding"], default="home")
    parser.add_argument("--trace", action="store_true")
    args = parser.parse_args()

    config = tempfile.mkdtemp(prefix="velmora-bench-")
    os.makedirs(os.path.join(config, "Velmora", "Velmora"))
    if args.screen == "home":
        with open(os.path.join(config, "Velmora", "Velmora", "preferences.json"), "w") as f:
            f.write('{"onboarded":true}')
    # A runtime folder of its own: a Velmora the user has open would otherwise answer each
    # start (one Velmora per user) and the measured one would end before its first frame.
    runtime = os.path.join(config, "run")
    os.mkdir(runtime, 0o700)
    env = dict(os.environ, VELMORA_EXIT_AFTER_FIRST_FRAME="1", XDG_CONFIG_HOME=config,
               XDG_RUNTIME_DIR=runtime, VELMORA_REDUCED_MOTION="1")
    if args.trace:
        env["VELMORA_STARTUP_TRACE"] = "1"

    programs = {"floor": os.path.join(args.bindir, "velmora-floor"), "velmora": os.path.join(args.bindir, "velmora")}
    try:
        if args.platform in ("both", "offscreen"):
            measure("offscreen", programs, dict(env, QT_QPA_PLATFORM="offscreen"), args.runs, args.trace)
        if args.platform in ("both", "xcb"):
            if not shutil.which("Xvfb"):
                raise SystemExit("Xvfb is needed for the mapped-window measurement")
            xvfb, display = start_xvfb()
            try:
                measure(f"mapped window, Xvfb {display}", programs,
                        dict(env, QT_QPA_PLATFORM="xcb", DISPLAY=display), args.runs, args.trace)
            finally:
                xvfb.terminate()
                xvfb.wait()
    finally:
        shutil.rmtree(config, ignore_errors=True)


if __name__ == "__main__":
    main()
