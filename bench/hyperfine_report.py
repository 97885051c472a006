"""Reads hyperfine's JSON export the same way for every benchmark script here."""
import json
import statistics
import sys


def load_timings(json_path, names, runs, scale=1.0):
    """The timed runs of each named command, multiplied by `scale`.

    Ends the script when a command is missing or ran another number of times
    than asked: a figure from a partial run must not be written down.
    """
    with open(json_path, encoding="utf-8") as f:
        results = {r["command"]: r for r in json.load(f)["results"]}
    missing = set(names) - results.keys()
    if missing:
        sys.exit(f"hyperfine's report lacks {sorted(missing)}")
    timings = {}
    for name in names:
        times = results[name]["times"]
        if len(times) != runs:
            sys.exit(f"{name}: expected {runs} timed runs, the report holds {len(times)}")
        timings[name] = [t * scale for t in times]
    return timings


def summary(values):
    return {
        "median": statistics.median(values),
        "mean": statistics.fmean(values),
        "sd": statistics.stdev(values),
        "min": min(values),
        "max": max(values),
    }
