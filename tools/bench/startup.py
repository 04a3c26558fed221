#!/usr/bin/env python3
"""Start-up benchmark: cold start to first frame, and resident memory at that frame.

Runs velmora and the toolkit floor (velmora-floor, the smallest Qt Quick window) the same
number of times, alternating, each until it prints "first-frame rss_kb=N", and reports
medians. Targets: velmora at most 1.5 x the floor's time and at most floor + 40 MB.

  python3 tools/bench/startup.py BUILD/bin [--runs 21] [--platform offscreen|xcb]
"""
import argparse
import os
import statistics
import subprocess
import tempfile
import time


def one_start(exe, env):
    begin = time.perf_counter()
    proc = subprocess.Popen([exe], env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        line = proc.stdout.readline()
        elapsed = time.perf_counter() - begin
        proc.wait(timeout=30)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    if not line.startswith("first-frame rss_kb="):
        raise SystemExit(f"{exe} did not report a first frame: {line!r}")
    return elapsed * 1000.0, int(line.split("=", 1)[1]) / 1024.0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("bindir")
    parser.add_argument("--runs", type=int, default=21)
    parser.add_argument("--platform", default=os.environ.get("QT_QPA_PLATFORM", "offscreen"))
    args = parser.parse_args()

    config = tempfile.mkdtemp(prefix="velmora-bench-")
    os.makedirs(os.path.join(config, "Velmora", "Velmora"))
    with open(os.path.join(config, "Velmora", "Velmora", "preferences.json"), "w") as f:
        f.write('{"onboarded":true}')
    env = dict(os.environ, QT_QPA_PLATFORM=args.platform, VELMORA_EXIT_AFTER_FIRST_FRAME="1",
               XDG_CONFIG_HOME=config, VELMORA_REDUCED_MOTION="1")

    programs = {"floor": os.path.join(args.bindir, "velmora-floor"), "velmora": os.path.join(args.bindir, "velmora")}
    results = {name: [] for name in programs}
    for name, exe in programs.items():  # warm the page cache once
        one_start(exe, env)
    for _ in range(args.runs):
        for name, exe in programs.items():
            results[name].append(one_start(exe, env))

    med = {name: (statistics.median(t for t, _ in r), statistics.median(m for _, m in r)) for name, r in results.items()}
    for name, (ms, mb) in med.items():
        print(f"{name:8s} first frame {ms:7.1f} ms (median of {args.runs})   RSS {mb:6.1f} MB")
    ratio = med["velmora"][0] / med["floor"][0]
    extra = med["velmora"][1] - med["floor"][1]
    print(f"velmora / floor time: {ratio:.2f} x (target <= 1.5)   memory above floor: {extra:.1f} MB (target <= 40)")


if __name__ == "__main__":
    main()
