#!/usr/bin/env bash
# The loopback HTTPS servers that the end-to-end tests and scripts/run talk to.
#
#   servers.sh start STATE_DIR [--www DIR] [--no-faults]
#   servers.sh stop STATE_DIR
#
# start makes a private certificate authority (STATE_DIR/ca.pem, the bundle
# clients trust) and a server certificate for 127.0.0.1 and localhost signed by
# it, then starts nginx on a free loopback port serving STATE_DIR/www (or DIR)
# with directory listings below every /downloads/ folder, and the
# fault-injecting server of tests/e2e/fault_server.py. The ports land in
# STATE_DIR/nginx.port and STATE_DIR/faults.port. stop ends both and does not
# mind when they have already ended.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
nginx_bin="${NGINX:-/usr/sbin/nginx}"

# shellcheck source=tests/e2e/server_lib.sh
source "$here/server_lib.sh"

usage() {
  die "usage: servers.sh start STATE_DIR [--www DIR] [--no-faults] | servers.sh stop STATE_DIR"
}

make_certificates() {
  local state="$1"
  cat >"$state/openssl.cnf" <<'EOF'
[req]
distinguished_name = dn
prompt = no
[dn]
CN = Varnow loopback test CA
[ca_ext]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[server_ext]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = IP:127.0.0.1, DNS:localhost
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
EOF
  openssl req -x509 -config "$state/openssl.cnf" -extensions ca_ext \
    -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes \
    -keyout "$state/ca.key" -out "$state/ca.pem" -days 2 2>/dev/null
  openssl req -new -config "$state/openssl.cnf" -subj "/CN=localhost" \
    -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes \
    -keyout "$state/server.key" -out "$state/server.csr" 2>/dev/null
  openssl x509 -req -in "$state/server.csr" -CA "$state/ca.pem" -CAkey "$state/ca.key" \
    -CAcreateserial -CAserial "$state/ca.srl" -days 2 \
    -extfile "$state/openssl.cnf" -extensions server_ext -out "$state/server.pem" 2>/dev/null
  openssl verify -CAfile "$state/ca.pem" "$state/server.pem" >/dev/null
}

write_nginx_conf() {
  local state="$1" www="$2" port="$3" user_line=""
  # Run as root, nginx would hand its workers to an unprivileged user that
  # cannot read a private build folder.
  [ "$(id -u)" -eq 0 ] && user_line="user root;"
  cat >"$state/nginx.conf" <<EOF
$user_line
daemon on;
worker_processes 1;
pid "$state/nginx.pid";
error_log "$state/error.log" warn;
events { worker_connections 256; }
http {
  access_log "$state/access.log";
  client_body_temp_path "$state/tmp/body";
  proxy_temp_path "$state/tmp/proxy";
  fastcgi_temp_path "$state/tmp/fastcgi";
  uwsgi_temp_path "$state/tmp/uwsgi";
  scgi_temp_path "$state/tmp/scgi";
  types { application/zip zip; text/plain txt; text/html html; }
  default_type text/plain;
  charset utf-8;
  sendfile off;
  # Relative redirects (a folder asked for without its slash) keep the port.
  absolute_redirect off;
  server {
    listen 127.0.0.1:$port ssl;
    server_name localhost;
    ssl_certificate "$state/server.pem";
    ssl_certificate_key "$state/server.key";
    root "$www";
    location ~ /downloads/ { autoindex on; }
  }
}
EOF
}

nginx_ctl() {
  local state="$1"
  shift
  "$nginx_bin" -p "$state" -c "$state/nginx.conf" -e "$state/error.log" "$@"
}

answers_tls() {
  local state="$1" port="$2"
  curl -sS -o /dev/null --max-time 5 --cacert "$state/ca.pem" "https://127.0.0.1:$port/" 2>/dev/null
}

start_nginx() {
  local state="$1" www="$2" port attempt
  for attempt in 1 2 3 4 5; do
    port="$(free_port)"
    write_nginx_conf "$state" "$www" "$port"
    rm -f "$state/nginx.pid"
    # Another process may take the port between free_port and nginx's bind;
    # then nginx fails at once and a new port is tried.
    if nginx_ctl "$state" </dev/null >>"$state/nginx.out" 2>&1; then
      await nonempty "$state/nginx.pid" || die "nginx wrote no pid file; see $state/error.log"
      echo "$port" >"$state/nginx.port.tmp"
      mv "$state/nginx.port.tmp" "$state/nginx.port"
      return 0
    fi
    echo "servers.sh: nginx could not start on port $port (attempt $attempt)" >&2
  done
  cat "$state/nginx.out" "$state/error.log" >&2 2>/dev/null || true
  die "nginx did not start"
}

start_faults() {
  local state="$1" www="$2" script="$here/fault_server.py"
  if [ ! -f "$script" ]; then
    echo "servers.sh: warning: $script is missing; the fault server is not started" >&2
    return 0
  fi
  rm -f "$state/faults.port"
  python3 "$script" --cert "$state/server.pem" --key "$state/server.key" \
    --port-file "$state/faults.port" --www "$www" </dev/null >>"$state/faults.log" 2>&1 &
  echo $! >"$state/faults.pid"
  await nonempty "$state/faults.port" || { cat "$state/faults.log" >&2; die "the fault server wrote no port file"; }
}

start() {
  local state="" www="" faults=1
  while [ $# -gt 0 ]; do
    case "$1" in
      --www) www="${2:?}"; shift 2 ;;
      --no-faults) faults=0; shift ;;
      -*) usage ;;
      *) [ -z "$state" ] || usage; state="$1"; shift ;;
    esac
  done
  [ -n "$state" ] || usage
  mkdir -p "$state"
  state="$(cd "$state" && pwd)"
  # A previous run that was killed before its cleanup may still be serving.
  stop "$state"
  rm -f "$state/nginx.port" "$state/faults.port" "$state/faults.pid" \
    "$state/nginx.out" "$state/faults.log" "$state/error.log" "$state/access.log"
  if [ -z "$www" ]; then
    www="$state/www"
  fi
  mkdir -p "$www" "$state/tmp"
  www="$(cd "$www" && pwd)"

  make_certificates "$state"
  start_nginx "$state" "$www"
  [ "$faults" -eq 1 ] && start_faults "$state" "$www"

  local port
  port="$(cat "$state/nginx.port")"
  await answers_tls "$state" "$port" || die "nginx does not answer over TLS on port $port; see $state/error.log"
  if [ -s "$state/faults.port" ]; then
    port="$(cat "$state/faults.port")"
    await answers_tls "$state" "$port" || die "the fault server does not answer over TLS on port $port"
  fi
  echo "nginx on https://127.0.0.1:$(cat "$state/nginx.port") serving $www"
  [ -s "$state/faults.port" ] && echo "fault server on https://127.0.0.1:$(cat "$state/faults.port")"
  return 0
}

stop() {
  local state="${1:-}"
  [ -n "$state" ] || usage
  [ -d "$state" ] || return 0
  state="$(cd "$state" && pwd)"
  end_process "$state/nginx.pid" "$state"
  end_process "$state/faults.pid" "$state"
  rm -f "$state/nginx.pid" "$state/faults.pid" "$state/nginx.port" "$state/faults.port"
}

case "${1:-}" in
  start) shift; start "$@" ;;
  stop) shift; stop "$@" ;;
  *) usage ;;
esac
