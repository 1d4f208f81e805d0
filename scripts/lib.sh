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

# configure_build DIR CMAKE-ARGS...: configure (once) and build DIR.
configure_build() {
  local dir=$1; shift
  cmake -S "$VARIZE_ROOT" -B "$VARIZE_ROOT/$dir" "$@" >/dev/null
  cmake --build "$VARIZE_ROOT/$dir" -j"$JOBS"
}

# run_ctest DIR [CTEST-ARGS...]
run_ctest() {
  local dir=$1; shift
  (cd "$VARIZE_ROOT/$dir" && ctest --output-on-failure -j"$JOBS" "$@")
}
