#!/usr/bin/env bash
# Times the launcher's executable search on a generated version folder (about
# 20,000 files in 2,000 folders) against find(1) looking for the same "*.exe"
# files, both as whole processes in one hyperfine run with a warm cache. Prints
# the medians and their ratio and keeps them in bench/results/exe_search.txt.
#
# Not reaching the goal is a finding, not a failure: the script then still
# ends with status 0. Any error along the way ends it with a non-zero status.
#
# Tunable through the environment:
#   BENCH_RUNS (40)      timed runs per command
#   BENCH_WARMUP (5)     untimed runs per command before them, which also fill the cache
set -euo pipefail

REPO="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
RUNS="${BENCH_RUNS:-40}"
WARMUP="${BENCH_WARMUP:-5}"
GOAL_RATIO="1.00"

fail() {
  echo "exe_search/run.sh: $*" >&2
  exit 1
}

for setting in RUNS WARMUP; do
  [[ "${!setting}" =~ ^[0-9]+$ ]] || fail "BENCH_$setting must be a whole number, got '${!setting}'"
done
((RUNS >= 3)) || fail "BENCH_RUNS must be at least 3"

for tool in cmake hyperfine python3 find; do
  command -v "$tool" >/dev/null || fail "$tool is needed (Debian package: $tool)"
done

cd "$REPO"
cmake --preset bench >/dev/null
cmake --build --preset bench --target exe_search_cli

cli="$REPO/build/bench/bench/exe_search/exe_search_cli"
[ -x "$cli" ] || fail "the build did not produce $cli"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
version="$work/engines/1.0"

echo
echo "== Version folder"
tree_summary="$(python3 "$REPO/bench/exe_search/make_tree.py" "$version")"
echo "$tree_summary"

# Both commands must do the work that is timed: the search must pick the
# engine, and find must see every program in the tree.
found="$("$cli" "$version")" || fail "the search found no executable in the generated tree"
[ "$found" = "$version/bin/VarnowEngine.exe" ] || fail "the search picked $found"
exe_count="$(find "$version" -iname '*.exe' | wc -l)"
((exe_count > 0)) || fail "find saw no programs in the generated tree"

echo
echo "== Search against find: $WARMUP warm-up and $RUNS timed runs per command"
# No shell between hyperfine and the programs; hyperfine splits each command
# line as a POSIX shell would, without expanding the pattern.
hyperfine --shell=none --warmup "$WARMUP" --runs "$RUNS" \
  --export-json "$work/exe_search.json" \
  --command-name "launcher search" "$(printf '%q %q' "$cli" "$version")" \
  --command-name "find -iname" "find $(printf '%q' "$version") -iname '*.exe'"

cpu_model="$(awk -F': *' '/^(model name|Model|Hardware)[[:space:]]*:/ {print $2; exit}' /proc/cpuinfo)"
revision="$(git -C "$REPO" rev-parse --short HEAD 2>/dev/null || echo unknown)"
if [ "$revision" != unknown ] && [ -n "$(git -C "$REPO" status --porcelain --untracked-files=no 2>/dev/null)" ]; then
  revision="$revision with local changes"
fi

mkdir -p "$REPO/bench/results"
results="$REPO/bench/results/exe_search.txt"

BENCH_DATE="$(date -u +%Y-%m-%dT%H:%M:%SZ)" \
BENCH_MACHINE="$(nproc) cores, ${cpu_model:-unknown CPU}, $(uname -sr)" \
BENCH_FILE_SYSTEM="$(stat -f -c %T "$work")" \
BENCH_FIND="$(find --version 2>/dev/null | head -n 1 || echo unknown)" \
BENCH_REVISION="$revision" \
BENCH_TREE="$tree_summary" \
BENCH_RUNS="$RUNS" BENCH_WARMUP="$WARMUP" BENCH_GOAL_RATIO="$GOAL_RATIO" \
  BENCH_LIB="$REPO/bench" python3 - "$work/exe_search.json" "$work/report.txt" <<'PYTHON'
import json
import os
import statistics
import sys

json_path, report_path = sys.argv[1:3]
env = os.environ
runs = int(env["BENCH_RUNS"])
goal = float(env["BENCH_GOAL_RATIO"])

sys.path.insert(0, env["BENCH_LIB"])
from hyperfine_report import load_timings, summary  # noqa: E402

timings = load_timings(json_path, ["launcher search", "find -iname"], runs, scale=1000.0)


def timing(name):
    return summary(timings[name])

ours, find = timing("launcher search"), timing("find -iname")
ratio = ours["median"] / find["median"]


def row(label, t):
    spread = f"{t['mean']:.2f} ± {t['sd']:.2f} ms"
    return f"{label:<22}{t['median']:>9.2f} ms{spread:>22}{t['min']:>9.2f} ms{t['max']:>9.2f} ms"


verdict = "met" if ratio <= goal else "not met"
lines = [
    "The launcher's executable search (_best_guess_exe, as the program exe_search_cli) against",
    "find DIR -iname '*.exe' on the same generated version folder; written by bench/exe_search/run.sh.",
    "",
    f"date:         {env['BENCH_DATE']}",
    f"machine:      {env['BENCH_MACHINE']}",
    f"file system:  {env['BENCH_FILE_SYSTEM']} (the temporary folder)",
    f"find:         {env['BENCH_FIND']}",
    f"revision:     {env['BENCH_REVISION']}",
    f"tree:         {env['BENCH_TREE']}",
    f"method:       hyperfine without a shell, {env['BENCH_WARMUP']} warm-up then {runs} timed runs per",
    "              command, warm cache; each run is a whole process from start to exit",
    "",
    f"{'whole process':<22}{'median':>12}{'mean ± sd':>22}{'min':>12}{'max':>12}",
    row("launcher search", ours),
    row("find -iname", find),
    f"{'ratio search/find':<22}{ratio:>12.2f}   (of the medians)",
    "",
    f"goal: ratio <= {env['BENCH_GOAL_RATIO']}: {verdict}",
]
with open(report_path, "w", encoding="utf-8") as f:
    f.write("\n".join(lines) + "\n")
PYTHON

cp "$work/report.txt" "$results"
echo
cat "$results"
echo "Written to $results"
