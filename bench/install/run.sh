#!/usr/bin/env bash
# Times an install of a generated engine archive (about 1 GiB in about 2,000
# files, half random bytes and half text, deflated) from the loopback nginx over
# TLS through the real window (install_probe), against curl followed by
# bsdtar -xf and against a plain Python pipeline (naive_install.py), all in
# one hyperfine run. Prints the medians with their spread, the ratio of ours to
# curl+bsdtar, the peak memory above the idle window and the longest UI stall,
# and keeps them in bench/results/install.txt.
#
# Not reaching a goal is a finding, not a failure: the script then still ends
# with status 0. Any error along the way ends it with a non-zero status.
#
# Tunable through the environment:
#   BENCH_RUNS (5)        timed runs per command
#   BENCH_TOTAL_MIB (1024) size of the generated tree
#   BENCH_FILES (2000)    files in it
set -euo pipefail

REPO="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
RUNS="${BENCH_RUNS:-5}"
TOTAL_MIB="${BENCH_TOTAL_MIB:-1024}"
FILES="${BENCH_FILES:-2000}"

fail() {
  echo "install/run.sh: $*" >&2
  exit 1
}

for setting in RUNS TOTAL_MIB FILES; do
  [[ "${!setting}" =~ ^[0-9]+$ ]] || fail "BENCH_$setting must be a whole number, got '${!setting}'"
done
((RUNS >= 3)) || fail "BENCH_RUNS must be at least 3"

if ! command -v bsdtar >/dev/null; then
  if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
    apt-get install -y -q libarchive-tools >/dev/null || fail "could not install libarchive-tools"
  else
    fail "bsdtar is needed: install the Debian package libarchive-tools (as root: apt-get install libarchive-tools)"
  fi
fi
for tool in cmake hyperfine python3 curl bsdtar; do
  command -v "$tool" >/dev/null || fail "$tool is needed"
done

source "$REPO/bench/install/common.sh"
bench_build_probe

echo
echo "== Archive"
bench_serve_archive

appdata="$work/appdata"
out="$work/out"
mkdir -p "$appdata" "$out"
probe_log="$work/probe.log"
: >"$probe_log"

# Each command must do the work that is timed: one checked run of each first.
APPDATA="$appdata" QT_QPA_PLATFORM=offscreen "$probe" "$base" "$ca" >/dev/null || fail "install_probe failed"
[ -n "$(find "$appdata" -path '*engines/9.9.9/VarnowEngine-9.9.9/bin/VarnowEngine.exe' -print -quit)" ] \
  || fail "install_probe did not install the engine"

echo
echo "== Install against curl + bsdtar and Python: $RUNS timed runs per command, 1 warm-up"
export APPDATA="$appdata" QT_QPA_PLATFORM=offscreen
hyperfine --warmup 1 --runs "$RUNS" --export-json "$work/install.json" \
  --prepare "rm -rf $(printf '%q' "$appdata") && mkdir $(printf '%q' "$appdata")" \
  --command-name "launcher install" "$(printf '%q %q %q >>%q' "$probe" "$base" "$ca" "$probe_log")" \
  --prepare "rm -rf $(printf '%q' "$out") && mkdir $(printf '%q' "$out")" \
  --command-name "curl + bsdtar" \
  "$(printf 'curl -sS --cacert %q -o %q %q && bsdtar -xf %q -C %q' "$ca" "$out/a.zip" "$url" "$out/a.zip" "$out")" \
  --prepare "rm -rf $(printf '%q' "$out") && mkdir $(printf '%q' "$out")" \
  --command-name "python urllib + zipfile" \
  "$(printf 'python3 %q %q %q %q %q' "$REPO/bench/install/naive_install.py" "$url" "$ca" "$out/a.zip" "$out/x")"

revision="$(bench_revision)"
mkdir -p "$REPO/bench/results"
results="$REPO/bench/results/install.txt"

BENCH_DATE="$(date -u +%Y-%m-%dT%H:%M:%SZ)" \
BENCH_MACHINE="$(bench_machine)" \
BENCH_TOOLS="$(curl --version | head -n 1 | cut -d' ' -f1-2); $(bsdtar --version); $(python3 --version)" \
BENCH_REVISION="$revision" \
BENCH_TREE="$tree_summary; archive $zip_mib MiB" \
BENCH_RUNS="$RUNS" \
  BENCH_LIB="$REPO/bench" python3 - "$work/install.json" "$probe_log" "$work/report.txt" <<'PYTHON'
import json
import os
import statistics
import sys

json_path, probe_log, report_path = sys.argv[1:4]
env = os.environ
runs = int(env["BENCH_RUNS"])
sys.path.insert(0, env["BENCH_LIB"])
from hyperfine_report import load_timings  # noqa: E402

names = ["launcher install", "curl + bsdtar", "python urllib + zipfile"]
timings = load_timings(json_path, names, runs)


def spread(values):
    return statistics.median(values), min(values), max(values)


def timing(name):
    return spread(timings[name])

probe = []
with open(probe_log, encoding="utf-8") as f:
    for line in f:
        if not line.startswith("stall_ms="):
            continue  # the window's own messages
        fields = dict(part.split("=") for part in line.split())
        probe.append((int(fields["stall_ms"]), int(fields["above_idle_kib"]) / 1024.0))
# The warm-up run writes a line too; only the timed runs count.
probe = probe[-runs:]
if len(probe) != runs:
    sys.exit(f"install_probe reported {len(probe)} times, expected {runs}")
stall = spread([p[0] for p in probe])
memory = spread([p[1] for p in probe])

times = {name: timing(name) for name in names}
ratio = times["launcher install"][0] / times["curl + bsdtar"][0]
ratios = [a / b for a, b in zip(timings["launcher install"], timings["curl + bsdtar"])]


def verdict(ok):
    return "met" if ok else "not met"


lines = [
    "An engine install through the real window (install_probe: HEAD, download, extraction, search)",
    "against curl -o then bsdtar -xf and against a plain Python pipeline (naive_install.py), from",
    "nginx over TLS on loopback; written by bench/install/run.sh.",
    "",
    f"date:         {env['BENCH_DATE']}",
    f"machine:      {env['BENCH_MACHINE']}",
    f"tools:        {env['BENCH_TOOLS']}",
    f"revision:     {env['BENCH_REVISION']}",
    f"archive:      {env['BENCH_TREE']}",
    f"method:       hyperfine, 1 warm-up then {runs} timed runs per command; the data folder or",
    "              output folder is emptied before each run (--prepare)",
    "",
    f"{'wall time':<26}{'median':>10}{'min':>10}{'max':>10}",
]
for name in names:
    m, lo, hi = times[name]
    lines.append(f"{name:<26}{m:>9.2f}s{lo:>9.2f}s{hi:>9.2f}s")
lines += [
    "",
    f"ratio ours / (curl+bsdtar): {ratio:.2f} of the medians (run by run {min(ratios):.2f}-{max(ratios):.2f});"
    f" goal <= 0.70: {verdict(ratio <= 0.70)}",
    f"peak memory above idle:     median {memory[0]:.1f} MiB ({memory[1]:.1f}-{memory[2]:.1f});"
    f" goal <= 64 MiB: {verdict(memory[0] <= 64)}",
    f"longest UI stall:           median {stall[0]} ms ({stall[1]}-{stall[2]});"
    f" goal <= 50 ms: {verdict(stall[2] <= 50)}",
]
with open(report_path, "w", encoding="utf-8") as f:
    f.write("\n".join(lines) + "\n")
PYTHON

cp "$work/report.txt" "$results"
echo
cat "$results"
echo "Written to $results"
