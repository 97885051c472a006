# shellcheck shell=bash disable=SC2034  # DEMO_BASE and DEMO_CA are read by the script that sources this
# The local demo distribution server of scripts/run: nginx over TLS on a free
# loopback port, with a private certificate authority made for the run.
# Source it after common.sh.

DEMO_SERVERS="$REPO/tests/e2e/servers.sh"

# Starts the server for the files under $2, keeping its state in $1. Sets
# DEMO_BASE ("https://127.0.0.1:PORT") and DEMO_CA (the PEM file to trust).
start_demo_server() {
  local state="$1" www="$2"
  bash "$DEMO_SERVERS" start "$state" --www "$www" --no-faults >/dev/null
  DEMO_BASE="https://127.0.0.1:$(cat "$state/nginx.port")"
  DEMO_CA="$state/ca.pem"
}

# Makes the Ed25519 signing key $1 on first use (kept afterwards, so that a
# build that trusts it stays the same) and prints its public key, the value of
# VARNOW_SIGNING_KEY.
demo_signing_key() {
  local key="$1"
  if [ ! -s "$key" ]; then
    mkdir -p "$(dirname "$key")"
    (umask 077 && openssl genpkey -algorithm ed25519 -out "$key.tmp" && mv "$key.tmp" "$key")
  fi
  python3 "$REPO/tools/publish_site.py" public-key "$key"
}

stop_demo_server() {
  bash "$DEMO_SERVERS" stop "$1"
}
