# Shared by scripts/run and scripts/test. Source it; it sets REPO.
REPO="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"

missing_packages() {
  local pkg
  grep -v -e '^#' -e '^[[:space:]]*$' "$REPO/scripts/debian-packages" | while read -r pkg; do
    dpkg-query -W -f='${Status}\n' "$pkg" 2>/dev/null | grep -q '^install ok installed$' || echo "$pkg"
  done
}

# Installs the Debian packages that are missing; without root, says how and fails.
ensure_packages() {
  local missing
  missing="$(missing_packages | tr '\n' ' ')"
  missing="${missing% }"
  [ -z "$missing" ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "Missing Debian packages. Install them with:" >&2
    echo "  sudo apt-get install -y --no-install-recommends $missing" >&2
    exit 1
  fi
  echo "Installing missing Debian packages: $missing"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  # shellcheck disable=SC2086
  apt-get install -y -qq --no-install-recommends $missing
}

build_preset() {
  cmake --preset "$1" >/dev/null
  cmake --build --preset "$1" -j "$(nproc)"
}

# Starts the build of the Windows libraries (scripts/windows-stack) in the
# background at a lower priority when the machine has none yet; whatever needs
# them later waits for that build.
start_windows_stack() {
  "$REPO/scripts/windows-stack" --print-prefix >/dev/null && return 0
  mkdir -p "$REPO/build"
  echo "Building the Windows libraries in the background (log: build/windows-stack.log)"
  nohup nice -n 10 "$REPO/scripts/windows-stack" >"$REPO/build/windows-stack.log" 2>&1 </dev/null &
}

# Configures the Windows build of the Qt-free libraries and their tests
# (windows/CMakeLists.txt) in VARNOW_WINDOWS_BUILD or build/windows, and
# prints its folder.
windows_tests_build() {
  local build="${VARNOW_WINDOWS_BUILD:-$REPO/build/windows}"
  cmake -S "$REPO/windows" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    --toolchain "$REPO/cmake/mingw-w64-x86_64.cmake" >/dev/null
  echo "$build"
}
