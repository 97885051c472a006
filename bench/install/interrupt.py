#!/usr/bin/env python3
"""Interrupted installs through the real window, for bench/install/interrupt.sh.

    interrupt.py PROBE BASE CA ARCHIVE ACCESS_LOG WORK POINTS SEED REPORT

Kills: for each of POINTS random offsets of the archive, starts install_probe
on an empty data folder, kills it (SIGKILL) once its partial download holds
that many bytes, then runs install_probe again on the same folder until the
install ends. The bytes fetched twice are what nginx's access log says it sent
for the archive in both runs together, less the archive's size.

Cancels: for each of POINTS other random offsets, runs install_probe with
--cancel-at and takes the time from the click to "Install cancelled.".

The longest UI stall of every run that went to its end is kept too. Writes the
report to REPORT.
"""

import os
import random
import re
import signal
import statistics
import subprocess
import sys
import time
import shutil

MIB = 1024 * 1024
POLL_S = 0.002
LIMIT_S = 600
GET_LINE = re.compile(r'"GET [^"]*/9\.9\.9\.zip HTTP/[^"]*" (\d{3}) (\d+)')


def fields(output):
    for line in output.splitlines():
        if line.startswith("stall_ms="):
            return {k: int(v) for k, v in (part.split("=") for part in line.split())}
    sys.exit(f"install_probe printed no result:\n{output}")


def served_since(access_log, offset):
    with open(access_log, encoding="utf-8", errors="replace") as f:
        f.seek(offset)
        return [(int(m.group(1)), int(m.group(2))) for m in map(GET_LINE.search, f) if m]


def main():
    probe, base, ca, archive, access_log, work, points, seed, report = sys.argv[1:10]
    points, size = int(points), os.path.getsize(archive)
    rng = random.Random(int(seed))
    appdata = os.path.join(work, "interrupted")
    partial = os.path.join(appdata, "Varnow Launcher", "tmp", "VarnowEngine-9.9.9.zip.part")
    env = dict(os.environ, APPDATA=appdata, QT_QPA_PLATFORM="offscreen")

    def fresh():
        shutil.rmtree(appdata, ignore_errors=True)
        os.makedirs(appdata)

    def run(*extra):
        done = subprocess.run([probe, base, ca, *extra], env=env, capture_output=True, text=True, timeout=LIMIT_S)
        if done.returncode != 0:
            sys.exit(f"install_probe failed:\n{done.stdout}\n{done.stderr}")
        result = fields(done.stdout)
        if result["stall_ms"] > 50:
            print("  " + "\n  ".join(line for line in done.stderr.splitlines() if "longest gap" in line), flush=True)
        return result

    kills = []
    for point in sorted(rng.randrange(size // 50, size - size // 50) for _ in range(points)):
        fresh()
        log_start = os.path.getsize(access_log)
        killed = subprocess.Popen([probe, base, ca], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + LIMIT_S
        while not (os.path.exists(partial) and os.path.getsize(partial) >= point):
            if killed.poll() is not None or time.monotonic() > deadline:
                sys.exit(f"install_probe ended or hung before its download reached {point} bytes")
            time.sleep(POLL_S)
        killed.send_signal(signal.SIGKILL)
        killed.wait()
        kept = os.path.getsize(partial) if os.path.exists(partial) else 0
        result = run()
        answers = served_since(access_log, log_start)
        fetched_twice = sum(sent for _, sent in answers) - size
        kills.append((point, kept, answers, fetched_twice, result["stall_ms"]))
        print(f"killed at {point / MIB:8.1f} MiB: part {kept / MIB:8.1f} MiB, answers {answers},"
              f" fetched twice {fetched_twice / MIB:.2f} MiB, stall {result['stall_ms']} ms", flush=True)

    cancels = []
    for point in sorted(rng.randrange(size // 50, size - size // 50) for _ in range(points)):
        fresh()
        result = run("--cancel-at", str(point))
        left = sorted(os.listdir(os.path.join(appdata, "Varnow Launcher", "tmp")))
        cancels.append((point, result["cancel_ms"], result["stall_ms"], left))
        print(f"cancelled at {point / MIB:8.1f} MiB: {result['cancel_ms']} ms, stall {result['stall_ms']} ms,"
              f" tmp holds {left}", flush=True)

    twice = [k[3] / MIB for k in kills]
    cancel_ms = [c[1] for c in cancels]
    stalls = [k[4] for k in kills] + [c[2] for c in cancels]

    def verdict(ok):
        return "met" if ok else "not met"

    lines = [
        f"kills:   {points} random points; the next install fetched again median {statistics.median(twice):.2f} MiB"
        f" ({min(twice):.2f}-{max(twice):.2f}); goal <= 8 MiB each time: {verdict(max(twice) <= 8)}",
        f"cancels: {points} random points; answered in median {statistics.median(cancel_ms)} ms"
        f" ({min(cancel_ms)}-{max(cancel_ms)}); goal <= 1000 ms: {verdict(max(cancel_ms) <= 1000)}",
        f"longest UI stall over all {len(stalls)} runs: median {statistics.median(stalls)} ms"
        f" ({min(stalls)}-{max(stalls)}); goal <= 50 ms: {verdict(max(stalls) <= 50)}",
        f"nothing left in tmp after a cancel: {verdict(all(not c[3] for c in cancels))}",
    ]
    with open(report, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
