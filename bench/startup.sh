#!/usr/bin/env bash
# Times the launcher's start to its first painted window against a bare Qt
# window of the same size, and against that window with one line of text (what
# showing any text costs), all offscreen, and
# measures the resident memory of each after it has sat idle. Prints the
# figures and keeps them in bench/results/startup.txt.
#
# Not reaching the goal is a finding, not a failure: the script then still
# ends with status 0. Any error along the way ends it with a non-zero status.
#
# Tunable through the environment:
#   BENCH_RUNS (40)          timed runs per program, over all rounds
#   BENCH_ROUNDS (4)         hyperfine runs that share them, the programs' order
#                            reversed from one to the next
#   BENCH_WARMUP (5)         untimed runs per program before them
#   BENCH_IDLE_MS (2000)     idle time before the memory is read
#   BENCH_MEMORY_RUNS (5)    memory readings per program; their median is kept
set -euo pipefail

REPO="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
RUNS="${BENCH_RUNS:-40}"
ROUNDS="${BENCH_ROUNDS:-4}"
WARMUP="${BENCH_WARMUP:-5}"
IDLE_MS="${BENCH_IDLE_MS:-2000}"
MEMORY_RUNS="${BENCH_MEMORY_RUNS:-5}"
# The goals: the first paint at most this many times the text window's, and
# the idle memory at most this much above the bare window's.
GOAL_RATIO="1.50"
GOAL_MEMORY_MIB="15"

fail() {
  echo "startup.sh: $*" >&2
  exit 1
}

for setting in RUNS ROUNDS WARMUP IDLE_MS MEMORY_RUNS; do
  [[ "${!setting}" =~ ^[0-9]+$ ]] || fail "BENCH_$setting must be a whole number, got '${!setting}'"
done
# A median of fewer than three runs says nothing about the spread.
((RUNS >= 3)) || fail "BENCH_RUNS must be at least 3"
((ROUNDS >= 1 && RUNS % ROUNDS == 0)) || fail "BENCH_RUNS must be a multiple of BENCH_ROUNDS (at least 1)"
((MEMORY_RUNS >= 1)) || fail "BENCH_MEMORY_RUNS must be at least 1"

for tool in cmake hyperfine python3; do
  command -v "$tool" >/dev/null || fail "$tool is needed (Debian package: $tool)"
done

cd "$REPO"
cmake --preset bench >/dev/null
cmake --build --preset bench -j "$(nproc)"

probes="$REPO/build/bench/bench"
bare="$probes/bare_window_probe"
text="$probes/text_window_probe"
launcher="$probes/launcher_start_probe"
for probe in "$bare" "$text" "$launcher"; do
  [ -x "$probe" ] || fail "the build did not produce $probe"
done

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# The launcher's data folder (config.json, engines/) lives here for the run and
# goes with it; the user's own data folder is never touched.
export APPDATA="$work/appdata"
mkdir -p "$APPDATA"
export QT_QPA_PLATFORM=offscreen
# Without it Qt warns on every start; both programs get the same folder.
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  export XDG_RUNTIME_DIR="$work/runtime"
  mkdir -m 700 "$XDG_RUNTIME_DIR"
fi

echo
echo "== Start to first paint: $RUNS timed runs per program in $ROUNDS rounds, $WARMUP warm-up runs in each"
# Load on a shared machine comes and goes over seconds: short rounds, with the
# programs' order reversed each time, let all of them meet the same load.
# No shell between hyperfine and the programs, so only their own start is
# timed; hyperfine splits the command line as a POSIX shell would.
bare_command=(--command-name "bare window" "$(printf '%q' "$bare")")
text_command=(--command-name "text window" "$(printf '%q' "$text")")
launcher_command=(--command-name "launcher" "$(printf '%q' "$launcher")")
for round in $(seq "$ROUNDS"); do
  if ((round % 2)); then
    commands=("${bare_command[@]}" "${text_command[@]}" "${launcher_command[@]}")
  else
    commands=("${launcher_command[@]}" "${text_command[@]}" "${bare_command[@]}")
  fi
  hyperfine --shell=none --warmup "$WARMUP" --runs "$((RUNS / ROUNDS))" \
    --export-json "$work/startup-$round.json" "${commands[@]}"
done

echo
echo "== Resident memory after $IDLE_MS ms idle: $MEMORY_RUNS runs per program"
: >"$work/memory.txt"
for name in bare launcher; do
  probe="$bare"
  [ "$name" = launcher ] && probe="$launcher"
  for _ in $(seq "$MEMORY_RUNS"); do
    if ! "$probe" --idle-ms "$IDLE_MS" >"$work/probe.out" 2>"$work/probe.err"; then
      cat "$work/probe.out" "$work/probe.err" >&2
      fail "$probe --idle-ms $IDLE_MS failed"
    fi
    # The launcher logs to standard output as well; only the figures count.
    grep -E '^(VmRSS_kB|VmHWM_kB|qt_version) ' "$work/probe.out" | sed "s/^/$name /" >>"$work/memory.txt" ||
      fail "$probe --idle-ms $IDLE_MS printed no memory figures"
  done
done

cpu_model="$(awk -F': *' '/^(model name|Model|Hardware)[[:space:]]*:/ {print $2; exit}' /proc/cpuinfo)"
revision="$(git -C "$REPO" rev-parse --short HEAD 2>/dev/null || echo unknown)"
if [ "$revision" != unknown ] && [ -n "$(git -C "$REPO" status --porcelain --untracked-files=no 2>/dev/null)" ]; then
  revision="$revision with local changes"
fi

mkdir -p "$REPO/bench/results"
results="$REPO/bench/results/startup.txt"

BENCH_DATE="$(date -u +%Y-%m-%dT%H:%M:%SZ)" \
BENCH_MACHINE="$(nproc) cores, ${cpu_model:-unknown CPU}, $(uname -sr)" \
BENCH_REVISION="$revision" \
BENCH_RUNS="$RUNS" BENCH_ROUNDS="$ROUNDS" BENCH_WARMUP="$WARMUP" BENCH_IDLE_MS="$IDLE_MS" BENCH_MEMORY_RUNS="$MEMORY_RUNS" \
BENCH_GOAL_RATIO="$GOAL_RATIO" BENCH_GOAL_MEMORY_MIB="$GOAL_MEMORY_MIB" \
  BENCH_LIB="$REPO/bench" BENCH_WORK="$work" python3 - "$work/memory.txt" "$work/report.txt" <<'PYTHON'
import os
import statistics
import sys

memory_path, report_path = sys.argv[1:3]
env = os.environ
runs, rounds = int(env["BENCH_RUNS"]), int(env["BENCH_ROUNDS"])
memory_runs = int(env["BENCH_MEMORY_RUNS"])
goal = float(env["BENCH_GOAL_RATIO"])
goal_memory_kb = int(env["BENCH_GOAL_MEMORY_MIB"]) * 1024

sys.path.insert(0, env["BENCH_LIB"])
from hyperfine_report import load_timings, summary  # noqa: E402

names = ["bare window", "text window", "launcher"]
timings = {name: [] for name in names}
round_ratios = []
text_round_ratios = []
for round_number in range(1, rounds + 1):
    json_path = os.path.join(env["BENCH_WORK"], f"startup-{round_number}.json")
    in_round = load_timings(json_path, names, runs // rounds, scale=1000.0)
    for name in names:
        timings[name] += in_round[name]
    round_ratios.append(statistics.median(in_round["launcher"]) / statistics.median(in_round["bare window"]))
    text_round_ratios.append(statistics.median(in_round["launcher"]) / statistics.median(in_round["text window"]))


def timing(name):
    return summary(timings[name])

bare, text, launcher = timing("bare window"), timing("text window"), timing("launcher")
ratio = launcher["median"] / bare["median"]
text_ratio = launcher["median"] / text["median"]

readings = {}
qt_versions = set()
with open(memory_path, encoding="utf-8") as f:
    for line in f:
        name, key, value = line.split()
        if key == "qt_version":
            qt_versions.add(value)
        else:
            readings.setdefault((name, key), []).append(int(value))


def memory(name, key):
    values = readings.get((name, key), [])
    if len(values) != memory_runs:
        sys.exit(f"{name}: expected {memory_runs} readings of {key}, got {len(values)}")
    return round(statistics.median(values))


rss = {n: memory(n, "VmRSS_kB") for n in ("bare", "launcher")}
hwm = {n: memory(n, "VmHWM_kB") for n in ("bare", "launcher")}
if len(qt_versions) != 1:
    sys.exit(f"the programs report different Qt versions: {sorted(qt_versions)}")


def row(label, t):
    spread = f"{t['mean']:.1f} ± {t['sd']:.1f} ms"
    return f"{label:<22}{t['median']:>9.1f} ms{spread:>20}{t['min']:>9.1f} ms{t['max']:>9.1f} ms"


def size(value, signed=False):
    sign = "+" if signed and value >= 0 else ""
    return f"{sign}{value} kB ({sign}{value / 1024:.1f} MiB)"


def verdict(met):
    return "met" if met else "not met"


memory_above_bare = rss["launcher"] - rss["bare"]
lines = [
    "Launcher start to first painted window against a bare Qt window of the same size (980x560)",
    "and against that window with one line of text in the launcher's font, all on Qt's offscreen",
    "platform; written by bench/startup.sh.",
    "",
    f"date:      {env['BENCH_DATE']}",
    f"machine:   {env['BENCH_MACHINE']}",
    f"Qt:        {qt_versions.pop()}",
    f"revision:  {env['BENCH_REVISION']}",
    f"method:    hyperfine in {rounds} rounds, the programs' order reversed in each; {env['BENCH_WARMUP']} warm-up",
    f"           then {runs // rounds} timed runs per program and round, {runs} in all, each from process",
    f"           start to its exit right after the first paint; memory: median of {memory_runs}",
    f"           runs per program, read from /proc/self/status after {env['BENCH_IDLE_MS']} ms idle",
    "",
    f"{'start to first paint':<22}{'median':>12}{'mean ± sd':>20}{'min':>12}{'max':>12}",
    row("bare window", bare),
    row("text window", text),
    row("launcher", launcher),
    f"{'ratio launcher/bare':<22}{ratio:>12.2f}   (of the medians; round by round "
    f"{min(round_ratios):.2f}-{max(round_ratios):.2f})",
    f"{'ratio launcher/text':<22}{text_ratio:>12.2f}   (of the medians; round by round "
    f"{', '.join(f'{r:.2f}' for r in text_round_ratios)})",
    f"{'ratio text/bare':<22}{text['median'] / bare['median']:>12.2f}   (the bare window with one line of text)",
    "",
    f"{'resident memory':<22}{'idle (VmRSS)':>26}{'peak (VmHWM)':>26}",
    f"{'bare window':<22}{size(rss['bare']):>26}{size(hwm['bare']):>26}",
    f"{'launcher':<22}{size(rss['launcher']):>26}{size(hwm['launcher']):>26}",
    f"{'difference':<22}{size(rss['launcher'] - rss['bare'], True):>26}"
    f"{size(hwm['launcher'] - hwm['bare'], True):>26}",
    "",
    f"goal: ratio launcher/text <= {env['BENCH_GOAL_RATIO']}: {verdict(text_ratio <= goal)}",
    f"goal: idle memory at most {env['BENCH_GOAL_MEMORY_MIB']} MiB above the bare window: "
    f"{verdict(memory_above_bare <= goal_memory_kb)}",
]
with open(report_path, "w", encoding="utf-8") as f:
    f.write("\n".join(lines) + "\n")
PYTHON

# Replaced whole, so an interrupted run leaves the previous figures intact.
cp "$work/report.txt" "$results.tmp"
mv "$results.tmp" "$results"
echo
cat "$results"
echo
echo "Written to ${results#"$REPO"/}"
