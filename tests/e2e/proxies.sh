#!/usr/bin/env bash
# Squid proxies on loopback for the proxy tests (tests/e2e/proxy_test.cpp).
#
#   proxies.sh start STATE_DIR
#   proxies.sh stop STATE_DIR
#
# start runs one private squid (no cache, its pid and logs in STATE_DIR)
# listening on free loopback ports, each with an access log of its own,
# STATE_DIR/<name>.log, and its port in STATE_DIR/<name>.port:
#
#   open     lets every request through
#   plain    the same, for tests that do not read its log
#   watched  the same, for the one test that checks that nothing reached it
#   auth     asks for Basic authentication; the user name and password are
#            in STATE_DIR/proxy-user.txt and STATE_DIR/proxy-password.txt
#   deny     answers every request with 403
#
# STATE_DIR/refused.port names a loopback port on which nothing listens. stop
# ends squid and does not mind when it has already ended.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# shellcheck source=tests/e2e/server_lib.sh
source "$here/server_lib.sh"
squid_bin="${SQUID:-/usr/sbin/squid}"
auth_helper="${SQUID_BASIC_AUTH:-/usr/lib/squid/basic_ncsa_auth}"
names=(open plain watched auth deny)
# A password with the characters that a proxy address must percent-encode.
proxy_user="varnow-tester"
proxy_password='S3cret:p@ss/w%rd'

usage() {
  die "usage: proxies.sh start STATE_DIR | proxies.sh stop STATE_DIR"
}

# The folder where squid writes: the state folder, or, when run as root, a
# temporary folder of the user squid then becomes (it refuses to run as root),
# who may not reach a build folder below a private home. The state folder then
# links to its logs.
files_dir() {
  local state="$1"
  if [ -s "$state/squid-files" ]; then cat "$state/squid-files"; else echo "$state"; fi
}

make_files_dir() {
  local state="$1" files name
  [ "$(id -u)" -eq 0 ] || return 0
  files="$(mktemp -d "${TMPDIR:-/tmp}/varnow-squid.XXXXXX")"
  chown proxy:proxy "$files"
  echo "$files" >"$state/squid-files"
  for name in "${names[@]}" cache; do
    ln -sfn "$files/$name.log" "$state/$name.log"
  done
}

write_squid_conf() {
  local state="$1" files name
  files="$(files_dir "$state")"
  {
    for name in "${names[@]}"; do
      echo "http_port 127.0.0.1:$(cat "$state/$name.port") name=$name"
      echo "acl port_$name myportname $name"
      echo "access_log stdio:$files/$name.log port_$name"
    done
    if [ "$(id -u)" -eq 0 ]; then echo "cache_effective_user proxy"; fi
    cat <<EOF
pid_filename none
cache_log $files/cache.log
coredump_dir $files
cache deny all
cache_mem 4 MB
netdb_filename none
pinger_enable off
logfile_rotate 0
shutdown_lifetime 0 seconds
auth_param basic program $auth_helper $files/htpasswd
auth_param basic children 2
auth_param basic realm Varnow test proxy
acl authenticated proxy_auth REQUIRED
http_access deny port_deny
http_access allow port_open
http_access allow port_plain
http_access allow port_watched
http_access allow port_auth authenticated
http_access deny all
EOF
  } >"$state/squid.conf"
}

# Squid names its shared-memory segments after its service name, so each state
# folder gets a name of its own: runs of other build folders may serve at the
# same time, and a squid that was killed leaves its segments behind.
service_name() { printf 'varnow%s' "$(printf '%s' "$1" | md5sum | cut -c1-12)"; }

listening() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# Whether squid listens on every port.
started() {
  local state="$1" name
  running "$state/squid.pid" "$state" || return 1
  for name in "${names[@]}"; do
    listening "$(cat "$state/$name.port")" || return 1
  done
}

# Whether squid listens on every port or has ended.
settled() { started "$1" || ! running "$1/squid.pid" "$1"; }

start() {
  local state="${1:-}" name attempt
  if [ -z "$state" ] || [ $# -ne 1 ]; then usage; fi
  [ -x "$squid_bin" ] || die "$squid_bin is missing; install the Debian package squid"
  mkdir -p "$state"
  state="$(cd "$state" && pwd)"
  stop "$state"
  rm -f "$state"/*.log "$state"/*.port "$state/squid.out"
  make_files_dir "$state"
  printf '%s' "$proxy_user" >"$state/proxy-user.txt"
  printf '%s' "$proxy_password" >"$state/proxy-password.txt"
  printf '%s:%s\n' "$proxy_user" "$(openssl passwd -apr1 "$proxy_password")" >"$(files_dir "$state")/htpasswd"
  free_port >"$state/refused.port"
  for attempt in 1 2 3 4 5; do
    for name in "${names[@]}"; do
      free_port >"$state/$name.port"
    done
    write_squid_conf "$state"
    if [ "$(id -u)" -eq 0 ]; then chown -R proxy:proxy "$(files_dir "$state")"; fi
    # In the foreground (-N), so that the pid is the process that serves. A
    # port taken between free_port and squid's bind ends it at once, and
    # other ports are tried.
    rm -f "/dev/shm/$(service_name "$state")"-*.shm
    "$squid_bin" -N -n "$(service_name "$state")" -f "$state/squid.conf" </dev/null >>"$state/squid.out" 2>&1 &
    echo $! >"$state/squid.pid.start"
    mv "$state/squid.pid.start" "$state/squid.pid"
    await settled "$state" || die "squid does not listen; see $(files_dir "$state")/cache.log"
    if started "$state"; then
      for name in "${names[@]}"; do
        echo "squid ($name) on 127.0.0.1:$(cat "$state/$name.port")"
      done
      return 0
    fi
    echo "proxies.sh: squid could not start (attempt $attempt)" >&2
  done
  cat "$state/squid.out" "$(files_dir "$state")/cache.log" >&2 2>/dev/null || true
  die "squid did not start"
}

stop() {
  local state="${1:-}"
  [ -n "$state" ] || usage
  [ -d "$state" ] || return 0
  state="$(cd "$state" && pwd)"
  end_process "$state/squid.pid" "$state"
  rm -f "$state/squid.pid" "/dev/shm/$(service_name "$state")"-*.shm
  local files
  files="$(files_dir "$state")"
  if [ "$files" != "$state" ]; then
    case "$files" in */varnow-squid.*) rm -rf "$files" ;; esac
    rm -f "$state/squid-files"
  fi
}

case "${1:-}" in
  start) shift; start "$@" ;;
  stop) shift; stop "$@" ;;
  *) usage ;;
esac
