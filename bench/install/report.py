"""One configuration's section of bench/results/install.txt, from hyperfine's
JSON export and the lines install_probe printed during that hyperfine run.

    report.py JSON PROBE_LOG RUNS --title T --archive A --server S --goal RATIO [--python]
              [--reference NAME]

The launcher is "launcher install" in the export and curl with bsdtar is
"curl + bsdtar", or the command --reference names; --python adds the row of
"python urllib + zipfile".
"""
import argparse
import os
import statistics
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from hyperfine_report import load_timings  # noqa: E402

LAUNCHER = "launcher install"
REFERENCE = "curl + bsdtar"
PYTHON = "python urllib + zipfile"
MEMORY_GOAL_MIB = 64
STALL_GOAL_MS = 50


def spread(values):
    return statistics.median(values), min(values), max(values)


def probe_figures(probe_log, runs):
    """(stall ms, MiB above idle) of each timed run."""
    figures = []
    with open(probe_log, encoding="utf-8") as f:
        for line in f:
            if not line.startswith("stall_ms="):
                continue  # the window's own messages
            fields = dict(part.split("=") for part in line.split())
            figures.append((int(fields["stall_ms"]), int(fields["above_idle_kib"]) / 1024.0))
    # The warm-up run writes a line too; only the timed runs count.
    figures = figures[-runs:]
    if len(figures) != runs:
        sys.exit(f"install_probe reported {len(figures)} times, expected {runs}")
    return figures


def verdict(ok):
    return "met" if ok else "not met"


def section(timings, figures, args):
    names = [LAUNCHER, args.reference] + ([PYTHON] if args.python else [])
    times = {name: spread(timings[name]) for name in names}
    ratio = times[LAUNCHER][0] / times[args.reference][0]
    # hyperfine times all runs of one command, then all of the next: run i of
    # each is compared, which brackets the ratio when the load moved.
    ratios = [a / b for a, b in zip(timings[LAUNCHER], timings[args.reference])]
    stall = spread([f[0] for f in figures])
    memory = spread([f[1] for f in figures])

    lines = [
        f"== {args.title}",
        f"archive:      {args.archive}",
        f"server:       {args.server}",
        "",
        f"{'wall time':<26}{'median':>10}{'min':>10}{'max':>10}",
    ]
    for name in names:
        m, lo, hi = times[name]
        lines.append(f"{name:<26}{m:>9.2f}s{lo:>9.2f}s{hi:>9.2f}s")
    lines += [
        "",
        f"ratio ours / ({args.reference.replace(' ', '')}): {ratio:.2f} of the medians (run by run {min(ratios):.2f}-{max(ratios):.2f});"
        f" goal <= {args.goal:.2f}: {verdict(ratio <= args.goal)}",
        f"peak memory above idle:     median {memory[0]:.1f} MiB ({memory[1]:.1f}-{memory[2]:.1f});"
        f" goal <= {MEMORY_GOAL_MIB} MiB: {verdict(memory[0] <= MEMORY_GOAL_MIB)}",
        f"longest UI stall:           median {stall[0]} ms ({stall[1]}-{stall[2]});"
        f" goal <= {STALL_GOAL_MS} ms: {verdict(stall[2] <= STALL_GOAL_MS)}",
    ]
    return "\n".join(lines) + "\n"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("json_path")
    parser.add_argument("probe_log")
    parser.add_argument("runs", type=int)
    parser.add_argument("--title", required=True)
    parser.add_argument("--archive", required=True)
    parser.add_argument("--server", required=True)
    parser.add_argument("--goal", type=float, required=True, help="highest ratio of the medians that meets the goal")
    parser.add_argument("--python", action="store_true", help=f"the export holds \"{PYTHON}\" too")
    parser.add_argument("--reference", default=REFERENCE, help="the command the launcher is compared with")
    args = parser.parse_args()

    names = [LAUNCHER, args.reference] + ([PYTHON] if args.python else [])
    timings = load_timings(args.json_path, names, args.runs)
    sys.stdout.write(section(timings, probe_figures(args.probe_log, args.runs), args))


if __name__ == "__main__":
    main()
