#!/usr/bin/env bash
# Installs of the install benchmark's archive (about 1 GiB) interrupted on
# purpose, through the real window (install_probe): launchers killed at random
# points of the download and started again, whose next install must fetch at
# most 8 MiB a second time; cancels at random points, answered within a
# second; and the longest UI stall throughout, at most 50 ms. The figures go
# to bench/results/install_interrupted.txt.
#
# Not reaching a goal is a finding, not a failure: the script then still ends
# with status 0. Any error along the way ends it with a non-zero status.
#
# Tunable through the environment:
#   BENCH_POINTS (10)      kills, and cancels, each at its own random point
#   BENCH_SEED (1)         of the generator that picks the points
#   BENCH_TOTAL_MIB (1024) size of the generated tree
#   BENCH_FILES (2000)     files in it
set -euo pipefail

REPO="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
POINTS="${BENCH_POINTS:-10}"
SEED="${BENCH_SEED:-1}"
TOTAL_MIB="${BENCH_TOTAL_MIB:-1024}"
FILES="${BENCH_FILES:-2000}"

fail() {
  echo "install/interrupt.sh: $*" >&2
  exit 1
}

for setting in POINTS SEED TOTAL_MIB FILES; do
  [[ "${!setting}" =~ ^[0-9]+$ ]] || fail "BENCH_$setting must be a whole number, got '${!setting}'"
done
((POINTS >= 3)) || fail "BENCH_POINTS must be at least 3"
for tool in cmake python3; do
  command -v "$tool" >/dev/null || fail "$tool is needed"
done

source "$REPO/bench/install/common.sh"
bench_build_probe

echo
echo "== Archive"
bench_serve_archive

echo
echo "== $POINTS kills and $POINTS cancels at random points (seed $SEED)"
python3 "$REPO/bench/install/interrupt.py" "$probe" "$base" "$ca" "$www/downloads/varnow-engine/9.9.9.zip" \
  "$state/access.log" "$work" "$POINTS" "$SEED" "$work/figures.txt"

mkdir -p "$REPO/bench/results"
results="$REPO/bench/results/install_interrupted.txt"
{
  echo "Installs through the real window (install_probe) from nginx over TLS on loopback, interrupted on"
  echo "purpose; written by bench/install/interrupt.sh."
  echo
  echo "date:         $(date -u +%Y-%m-%dT%H:%M:%SZ)"
  echo "machine:      $(bench_machine)"
  echo "revision:     $(bench_revision)"
  echo "archive:      $tree_summary; archive $zip_mib MiB"
  echo "method:       a kill is SIGKILL once the partial download holds the point's bytes, then a second"
  echo "              install on the same data folder to its end; bytes fetched twice = nginx's bytes sent"
  echo "              for the archive in both runs less its size. A cancel is a click on the button once"
  echo "              the partial download holds the point's bytes, timed until \"Install cancelled.\"."
  echo
  cat "$work/figures.txt"
} >"$results"
echo
cat "$results"
echo "Written to $results"
