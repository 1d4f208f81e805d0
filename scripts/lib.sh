# Shared by the scripts: installs what a fresh Debian machine lacks and
# builds with CMake.
set -euo pipefail

VARIZE_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
JOBS=$(nproc 2>/dev/null || echo 2)

# ensure_packages PKG...: apt-get install the packages that are missing.
ensure_packages() {
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  echo "== installing: ${missing[*]}"
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# The packages every build needs.
BASE_PACKAGES=(cmake make g++ pkg-config libgtest-dev libgmock-dev nlohmann-json3-dev
               libcli11-dev libfmt-dev libpcap-dev libuv1-dev)

# in_root DIR: DIR itself when absolute, else DIR within the source tree.
in_root() {
  case $1 in /*) echo "$1" ;; *) echo "$VARIZE_ROOT/$1" ;; esac
}

# configure_build DIR CMAKE-ARGS...: configure (once) and build DIR.
configure_build() {
  local dir; dir=$(in_root "$1"); shift
  cmake -S "$VARIZE_ROOT" -B "$dir" "$@" >/dev/null
  cmake --build "$dir" -j"$JOBS"
}

# test_build: the configured native test build the extra stages use,
# VARIZE_TEST_BUILD (absolute, or within the source tree) or build/test,
# configured and built first when a stage runs alone on a fresh machine.
test_build() {
  local dir; dir=$(in_root "${VARIZE_TEST_BUILD:-build/test}")
  if [ ! -f "$dir/CMakeCache.txt" ]; then
    ensure_packages "${BASE_PACKAGES[@]}"
    configure_build "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVARIZE_WERROR=ON >&2
  fi
  echo "$dir"
}

# run_ctest DIR [CTEST-ARGS...]
run_ctest() {
  local dir=$1; shift
  (cd "$VARIZE_ROOT/$dir" && ctest --output-on-failure -j"$JOBS" "$@")
}
