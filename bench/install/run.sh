#!/usr/bin/env bash
# Times installs of generated engine archives (about 1 GiB in about 2,000
# files, deflated) from nginx over TLS on loopback through the real window
# (install_probe) against curl followed by bsdtar -xf, one hyperfine run per
# configuration:
#
#   mixed           half random bytes and half text, from the loopback nginx of
#                   tests/e2e/servers.sh; a plain Python pipeline
#                   (naive_install.py) is timed as well
#   incompressible  60 % random bytes, the rest binary records and text, from
#                   the same nginx
#   catalogued      the mixed archive, listed with its size and SHA-256 in the
#                   server's catalogue of archives (unsigned), which the
#                   launcher then checks; timed against curl, sha256sum -c and
#                   bsdtar
#   capped          the mixed archive from a second nginx that sends at most
#                   BENCH_CAP_MIB MiB/s per connection
#
# For each it prints the medians with their spread, the ratio of ours to
# curl+bsdtar, the peak memory above the idle window and the longest UI stall,
# and keeps them, one section per configuration, in bench/results/install.txt.
#
# Not reaching a goal is a finding, not a failure: the script then still ends
# with status 0. Any error along the way ends it with a non-zero status.
#
# Tunable through the environment:
#   BENCH_RUNS (5)         timed runs per command
#   BENCH_TOTAL_MIB (1024) size of each generated tree
#   BENCH_FILES (2000)     files in it
#   BENCH_ARCHIVES ("mixed incompressible catalogued")
#                          archives timed from the nginx without a limit
#   BENCH_CAP_MIB (40)     the capped server's rate per connection in MiB/s;
#                          0 leaves the capped configuration out
set -euo pipefail

REPO="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
RUNS="${BENCH_RUNS:-5}"
TOTAL_MIB="${BENCH_TOTAL_MIB:-1024}"
FILES="${BENCH_FILES:-2000}"
ARCHIVES="${BENCH_ARCHIVES-mixed incompressible catalogued}"
CAP_MIB="${BENCH_CAP_MIB:-40}"

# Goals for the ratio of the medians, ours / (curl+bsdtar).
GOAL_UNCAPPED=0.45
GOAL_CAPPED=0.35

fail() {
  echo "install/run.sh: $*" >&2
  exit 1
}

for setting in RUNS TOTAL_MIB FILES CAP_MIB; do
  [[ "${!setting}" =~ ^[0-9]+$ ]] || fail "BENCH_$setting must be a whole number, got '${!setting}'"
done
((RUNS >= 3)) || fail "BENCH_RUNS must be at least 3"
read -r -a archives <<<"$ARCHIVES"
declare -A seen=()
for kind in "${archives[@]}"; do
  case "$kind" in
    mixed | incompressible | catalogued) ;;
    *) fail "BENCH_ARCHIVES may name mixed, incompressible and catalogued, got '$kind'" ;;
  esac
  [ -z "${seen[$kind]:-}" ] || fail "BENCH_ARCHIVES names $kind twice"
  seen[$kind]=1
done
((${#archives[@]} > 0 || CAP_MIB > 0)) || fail "nothing to time: BENCH_ARCHIVES is empty and BENCH_CAP_MIB is 0"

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

bench_open_work
appdata="$work/appdata"
out="$work/out"
mkdir -p "$work/archives"
declare -A summaries=()
sections="$work/sections.txt"
catalogue_dir="$www/downloads/varnow-engine/_meta"
configurations=0
: >"$sections"
export QT_QPA_PLATFORM=offscreen

# Generates the archive of kind $1 unless an earlier configuration did and
# puts it where the servers serve version 9.9.9; sets summary.
use_archive() {
  local kind="$1" path="$work/archives/$1.zip"
  if [ -z "${summaries[$kind]:-}" ]; then
    echo
    echo "== The $kind archive"
    bench_make_archive "$kind" "$path"
    summaries[$kind]="$tree_summary; archive $zip_mib MiB"
    echo "${summaries[$kind]}"
  fi
  summary="${summaries[$kind]}"
  ln -f "$path" "$archive"
}

# Lists the archive being served, its size and SHA-256, in the server's
# catalogue of archives, unsigned: an install checks what it downloaded
# against it. Sets sha256.
list_in_catalogue() {
  sha256="$(sha256sum "$archive" | cut -d' ' -f1)"
  mkdir -p "$catalogue_dir"
  printf '{"format":1,"sequence":1,"archives":[{"name":"varnow-engine/9.9.9.zip","size":%s,"sha256":"%s"}]}\n' \
    "$(stat -c %s "$archive")" "$sha256" >"$catalogue_dir/index.json"
}

# One configuration: archive kind $1 from $2 (the archive's URL), with the
# title $3, the server's description $4 and the ratio goal $5; "python" as $6
# times naive_install.py as well. The catalogued kind is the mixed archive,
# listed in the catalogue for this configuration only.
time_configuration() {
  local kind="$1" from="$2" title="$3" server="$4" goal="$5" with_python="${6:-}" from_base
  configurations=$((configurations + 1))
  local probe_log="$work/probe-$configurations.log" json="$work/install-$configurations.json"
  local reference="curl + bsdtar" check=""
  from_base="${from%/downloads/*}"
  if [ "$kind" = catalogued ]; then
    use_archive mixed
    list_in_catalogue
    reference="curl + sha256sum + bsdtar"
    check="$(printf ' && echo %q | sha256sum -c --quiet' "$sha256  $out/a.zip")"
  else
    use_archive "$kind"
  fi
  bench_check_ranges "$from"
  rm -rf "$appdata" "$out"
  mkdir -p "$appdata" "$out"
  : >"$probe_log"

  # Each command must do the work that is timed: one checked run of the launcher first.
  APPDATA="$appdata" "$probe" "$from_base" "$ca" >/dev/null || fail "install_probe failed ($title)"
  [ -n "$(find "$appdata" -path '*engines/9.9.9/VarnowEngine-9.9.9/bin/VarnowEngine.exe' -print -quit)" ] \
    || fail "install_probe did not install the engine ($title)"

  local commands=(
    --prepare "rm -rf $(printf '%q' "$appdata") && mkdir $(printf '%q' "$appdata")"
    --command-name "launcher install" "$(printf 'APPDATA=%q %q %q %q >>%q' "$appdata" "$probe" "$from_base" "$ca" "$probe_log")"
    --prepare "rm -rf $(printf '%q' "$out") && mkdir $(printf '%q' "$out")"
    --command-name "$reference"
    "$(printf 'curl -sS --cacert %q -o %q %q' "$ca" "$out/a.zip" "$from")$check$(printf ' && bsdtar -xf %q -C %q' "$out/a.zip" "$out")"
  )
  local report_flags=(--reference "$reference")
  if [ "$with_python" = python ]; then
    commands+=(
      --prepare "rm -rf $(printf '%q' "$out") && mkdir $(printf '%q' "$out")"
      --command-name "python urllib + zipfile"
      "$(printf 'python3 %q %q %q %q %q' "$REPO/bench/install/naive_install.py" "$from" "$ca" "$out/a.zip" "$out/x")"
    )
    report_flags+=(--python)
  fi

  echo
  echo "== $title: $RUNS timed runs per command, 1 warm-up"
  hyperfine --warmup 1 --runs "$RUNS" --export-json "$json" "${commands[@]}"
  rm -rf "$appdata" "$out" "$catalogue_dir"

  if [ -s "$sections" ]; then
    echo >>"$sections"
  fi
  python3 "$REPO/bench/install/report.py" "$json" "$probe_log" "$RUNS" --title "$title" \
    --archive "$summary" --server "$server" --goal "$goal" "${report_flags[@]}" >>"$sections"
}

bench_start_servers
if ((CAP_MIB > 0)); then
  bench_start_capped_server "$CAP_MIB"
fi

for kind in "${archives[@]}"; do
  if [ "$kind" = mixed ]; then
    time_configuration mixed "$url" "mixed archive, no rate limit" \
      "nginx over TLS on loopback (tests/e2e/servers.sh), no rate limit" "$GOAL_UNCAPPED" python
  elif [ "$kind" = catalogued ]; then
    time_configuration catalogued "$url" "mixed archive listed in the catalogue, no rate limit" \
      "nginx over TLS on loopback (tests/e2e/servers.sh), no rate limit; the unsigned catalogue
              _meta/index.json lists the archive's size and SHA-256" "$GOAL_UNCAPPED"
  else
    time_configuration "$kind" "$url" "$kind archive, no rate limit" \
      "nginx over TLS on loopback (tests/e2e/servers.sh), no rate limit" "$GOAL_UNCAPPED"
  fi
done
if ((CAP_MIB > 0)); then
  use_archive mixed
  # nginx allows a request the rate times one more second than has passed
  # since it began, so the first second's bytes go out at once.
  floor="$(awk -v bytes="$(stat -c %s "$archive")" -v cap="$CAP_MIB" \
    'BEGIN { s = bytes / (cap * 1048576) - 1; if (s < 0) s = 0; printf "%.1f", s }')"
  time_configuration mixed "$capped_url" "mixed archive, $CAP_MIB MiB/s per connection" \
    "the same nginx but for limit_rate ${CAP_MIB}m below /downloads/; one connection needs at least $floor s
              for the archive (nginx sends the first $CAP_MIB MiB at once, then $CAP_MIB MiB/s)" \
    "$GOAL_CAPPED"
fi

results="$REPO/bench/results/install.txt"
mkdir -p "$REPO/bench/results"
{
  echo "Engine installs through the real window (install_probe: HEAD, download, extraction, search)"
  echo "against curl -o then bsdtar -xf, and for the mixed archive without a rate limit against a plain"
  echo "Python pipeline (naive_install.py), from nginx over TLS on loopback; written by"
  echo "bench/install/run.sh."
  echo
  echo "date:         $(date -u +%Y-%m-%dT%H:%M:%SZ)"
  echo "machine:      $(bench_machine)"
  echo "tools:        $(curl --version | head -n 1 | cut -d' ' -f1-2); $(bsdtar --version); $(python3 --version); $("$nginx_bin" -v 2>&1 | sed 's/^nginx version: //')"
  echo "revision:     $(bench_revision)"
  echo "method:       one hyperfine run per configuration, 1 warm-up then $RUNS timed runs per command; the"
  echo "              data folder or output folder is emptied before each run (--prepare)"
  echo
  cat "$sections"
} >"$work/report.txt"
cp "$work/report.txt" "$results"
echo
cat "$results"
echo "Written to $results"
