# shellcheck shell=bash disable=SC2034  # the variables set here are read by the scripts that source this
# Shared by the install benchmarks: sourced, not run. Expects REPO and a
# function fail.
#
# bench_serve_archive sets probe, work, state, www, base, ca, url, archive,
# tree_summary and zip_mib; at exit the work folder is removed and the servers
# it started are stopped. run.sh uses its parts: bench_open_work,
# bench_make_archive, bench_start_servers and bench_start_capped_server.

nginx_bin="${NGINX:-/usr/sbin/nginx}"

# Builds install_probe in the bench preset.
bench_build_probe() {
  cd "$REPO" || fail "cannot enter $REPO"
  cmake --preset bench >/dev/null
  cmake --build --preset bench --target install_probe
  probe="$REPO/build/bench/bench/install/install_probe"
  [ -x "$probe" ] || fail "the build did not produce $probe"
}

# A temporary work folder with the site's www in it, removed at exit together
# with everything started here.
bench_open_work() {
  work="$(mktemp -d)"
  state="$work/servers"
  capped=""
  trap bench_cleanup EXIT
  www="$work/www"
  mkdir -p "$www/downloads/varnow-engine"
  printf 'online' >"$www/status.txt"
  archive="$www/downloads/varnow-engine/9.9.9.zip"
}

bench_cleanup() {
  if [ -n "$capped" ]; then
    bench_stop_capped_server
  fi
  "$REPO/tests/e2e/servers.sh" stop "$state" >/dev/null 2>&1 || true
  rm -rf "$work"
}

# Generates the archive of kind $1 (make_archive.py: mixed or incompressible),
# TOTAL_MIB in FILES files, at $2 and sets tree_summary and zip_mib.
bench_make_archive() {
  tree_summary="$(python3 "$REPO/bench/install/make_archive.py" "$2" "$TOTAL_MIB" "$FILES" --kind "$1")" \
    || fail "make_archive.py failed"
  zip_mib="$(($(stat -c %s "$2") / 1048576))"
}

# Serves www from the loopback nginx of tests/e2e/servers.sh over TLS.
bench_start_servers() {
  "$REPO/tests/e2e/servers.sh" start "$state" --www "$www" --no-faults >/dev/null
  base="https://127.0.0.1:$(cat "$state/nginx.port")"
  ca="$state/ca.pem"
  url="$base/downloads/varnow-engine/9.9.9.zip"
}

# Generates the mixed archive as version 9.9.9 of a site and serves it from
# the loopback nginx over TLS.
bench_serve_archive() {
  bench_open_work
  bench_make_archive mixed "$archive"
  echo "$tree_summary; archive $zip_mib MiB"
  bench_start_servers
}

# Starts a second nginx that is the first one (its configuration as
# servers.sh wrote it, the same certificate and www) but for a free port of
# its own and `limit_rate $1m` (MiB/s per connection) below /downloads/. Sets
# capped_base and capped_url. Ranges are still served as nginx serves them for
# any static file.
bench_start_capped_server() {
  local rate_mib="$1" port attempt
  capped="$work/capped"
  mkdir -p "$capped/tmp"
  for attempt in 1 2 3 4 5; do
    port="$(python3 -c 'import socket
s = socket.socket()
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])
s.close()')"
    python3 - "$state/nginx.conf" "$capped/nginx.conf" "$state" "$capped" "$port" "$rate_mib" <<'PYTHON' \
      || fail "could not derive the capped server's nginx.conf from $state/nginx.conf"
import re
import sys

source, target, state, capped, port, rate_mib = sys.argv[1:7]
conf = open(source, encoding="utf-8").read()


def replace(pattern, replacement, what):
    global conf
    conf, count = re.subn(pattern, replacement, conf)
    if count == 0:
        sys.exit(f"servers.sh's nginx.conf has no {what} any more")


# Files the server writes go to its own folder; the certificate and the root stay.
for name in ("nginx.pid", "error.log", "access.log"):
    replace(re.escape(f'"{state}/{name}"'), f'"{capped}/{name}"', name)
replace(re.escape(f'"{state}/tmp/'), f'"{capped}/tmp/', "temporary paths")
replace(r"listen 127\.0\.0\.1:\d+ ssl;", f"listen 127.0.0.1:{port} ssl;", "listen line")
replace(r"(location ~ /downloads/ \{)", rf"\1 limit_rate {rate_mib}m;", "location for /downloads/")
open(target, "w", encoding="utf-8").write(conf)
PYTHON
    rm -f "$capped/nginx.pid"
    # As in servers.sh: another process may take the port before nginx binds it.
    if "$nginx_bin" -p "$capped" -c "$capped/nginx.conf" -e "$capped/error.log" </dev/null >>"$capped/nginx.out" 2>&1; then
      capped_base="https://127.0.0.1:$port"
      capped_url="$capped_base/downloads/varnow-engine/9.9.9.zip"
      local _
      for _ in $(seq 100); do
        curl -sS -o /dev/null --max-time 5 --cacert "$ca" "$capped_base/" 2>/dev/null && return 0
        sleep 0.1
      done
      fail "the capped nginx does not answer on port $port; see $capped/error.log"
    fi
    echo "common.sh: the capped nginx could not start on port $port (attempt $attempt)" >&2
  done
  cat "$capped/nginx.out" "$capped/error.log" >&2 2>/dev/null || true
  fail "the capped nginx did not start"
}

# Stops the capped nginx if its pid file still names it.
bench_stop_capped_server() {
  local pid _
  pid="$(cat "$capped/nginx.pid" 2>/dev/null)" || return 0
  [ -n "$pid" ] && tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -qF -- "$capped/nginx.conf" || return 0
  kill "$pid" 2>/dev/null || return 0
  for _ in $(seq 100); do
    bench_alive "$pid" || return 0
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
}

# Whether process $1 lives; a zombie that nobody has reaped yet counts as ended.
bench_alive() {
  local stat
  stat="$(cat "/proc/$1/stat" 2>/dev/null)" || return 1
  stat="${stat##*) }"
  [ "${stat:0:1}" != Z ]
}

# Ends the script unless $1 answers HEAD with Accept-Ranges: bytes and a
# request for its first 100 bytes with 206 and exactly those bytes, as the
# launcher's resumed and split downloads need.
bench_check_ranges() {
  local headers size
  headers="$(curl -sS --cacert "$ca" --head "$1" | tr -d '\r')" || fail "HEAD $1 failed"
  grep -qi '^accept-ranges: *bytes$' <<<"$headers" || fail "$1 is not served with Accept-Ranges: bytes"
  size="$(curl -sS --cacert "$ca" -r 0-99 -o /dev/null -w '%{http_code} %{size_download}' "$1")" \
    || fail "a range request to $1 failed"
  [ "$size" = "206 100" ] || fail "$1 answers a range request for 100 bytes with '$size' (status, bytes)"
}

# "N cores, CPU, kernel" and the revision measured, for the results.
bench_machine() {
  local cpu_model
  cpu_model="$(awk -F': *' '/^(model name|Model|Hardware)[[:space:]]*:/ {print $2; exit}' /proc/cpuinfo)"
  echo "$(nproc) cores, ${cpu_model:-unknown CPU}, $(uname -sr)"
}

bench_revision() {
  local revision
  revision="$(git -C "$REPO" rev-parse --short HEAD 2>/dev/null || echo unknown)"
  if [ "$revision" != unknown ] && [ -n "$(git -C "$REPO" status --porcelain --untracked-files=no 2>/dev/null)" ]; then
    revision="$revision with local changes"
  fi
  echo "$revision"
}
