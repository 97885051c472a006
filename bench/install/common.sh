# Shared by the install benchmarks: sourced, not run. Expects REPO and a
# function fail; sets probe, work, state, www, base, ca, url, tree_summary,
# zip_mib and removes the work folder and stops the servers at exit.

# Builds install_probe in the bench preset.
bench_build_probe() {
  cd "$REPO"
  cmake --preset bench >/dev/null
  cmake --build --preset bench --target install_probe
  probe="$REPO/build/bench/bench/install/install_probe"
  [ -x "$probe" ] || fail "the build did not produce $probe"
}

# Generates the archive (TOTAL_MIB in FILES files) as version 9.9.9 of a site
# and serves it from the loopback nginx over TLS.
bench_serve_archive() {
  work="$(mktemp -d)"
  state="$work/servers"
  trap '"$REPO/tests/e2e/servers.sh" stop "$state" >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
  www="$work/www"
  mkdir -p "$www/downloads/varnow-engine"
  printf 'online' >"$www/status.txt"
  tree_summary="$(python3 "$REPO/bench/install/make_archive.py" "$www/downloads/varnow-engine/9.9.9.zip" "$TOTAL_MIB" "$FILES")"
  zip_mib="$(($(stat -c %s "$www/downloads/varnow-engine/9.9.9.zip") / 1048576))"
  echo "$tree_summary; archive $zip_mib MiB"
  "$REPO/tests/e2e/servers.sh" start "$state" --www "$www" --no-faults >/dev/null
  base="https://127.0.0.1:$(cat "$state/nginx.port")"
  ca="$state/ca.pem"
  url="$base/downloads/varnow-engine/9.9.9.zip"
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
