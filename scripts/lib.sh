# Shared by the scripts: installs what a fresh Debian machine lacks and
# builds with CMake.  Status lines go to standard error, so a script's
# standard output is only what it was asked for (`scripts/demo --json | jq`);
# the long output of apt, CMake and CTest goes to log files under build/.
set -euo pipefail

VARIZE_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
JOBS=$(nproc 2>/dev/null || echo 2)
# Shared machines: at most 8 jobs, except on CI, which has the machine alone.
[ "${CI:-}" = true ] || [ "$JOBS" -le 8 ] || JOBS=8
VARIZE_LOGS=$VARIZE_ROOT/build/logs

# say TEXT...: one status line on standard error.
say() { echo "== $*" >&2; }

# elapsed START: the seconds since START (a $SECONDS value), as "12 s".
elapsed() { echo "$((SECONDS - $1)) s"; }

# show_log FILE [LINES]: the last lines of a log, indented, on standard error.
show_log() {
  echo "   --- last ${2:-40} lines of ${1#"$VARIZE_ROOT"/}" >&2
  tail -n "${2:-40}" "$1" | sed 's/^/   /' >&2
}

# The package lists are updated once per run: the first script of a run
# names a stamp file that the stages it starts inherit.
: "${VARIZE_APT_STAMP:=${TMPDIR:-/tmp}/varize-apt-updated.$$}"
export VARIZE_APT_STAMP

# as_root CMD...: CMD with root's rights: directly as root, else through
# sudo.  Without either it says so and fails.
as_root() {
  if [ "$(id -u)" -eq 0 ]; then
    "$@"
  elif command -v sudo >/dev/null; then
    sudo "$@"
  else
    echo "${0##*/}: this step needs root, and sudo is not installed: $*" >&2
    return 1
  fi
}

# ensure_packages PKG...: apt-get install the packages that are missing.
# Without root or sudo it names them, says how to install them, and stops.
ensure_packages() {
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ] && ! command -v sudo >/dev/null; then
    say "missing Debian packages: ${missing[*]}"
    say "install them as root, then run this again:"
    echo "   apt-get install --no-install-recommends ${missing[*]}" >&2
    say "(or install sudo and give this user the right to use it)"
    exit 1
  fi
  local start=$SECONDS log=$VARIZE_LOGS/apt.log
  mkdir -p "$VARIZE_LOGS"
  say "installing ${#missing[@]} packages: ${missing[*]}"
  if [ ! -e "$VARIZE_APT_STAMP" ]; then
    as_root env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 update -qq >>"$log" 2>&1 ||
      { show_log "$log"; return 1; }
    touch "$VARIZE_APT_STAMP"
  fi
  as_root env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends \
    "${missing[@]}" >>"$log" 2>&1 || { show_log "$log"; return 1; }
  say "installed in $(elapsed $start)"
}

# ensure_tshark: Debian's tshark, without the installer asking whether
# users who are not root may capture.
ensure_tshark() {
  dpkg-query -W -f='${Status}' tshark 2>/dev/null | grep -q 'install ok installed' && return 0
  ensure_packages debconf
  echo "wireshark-common wireshark-common/install-setuid boolean false" | as_root debconf-set-selections
  ensure_packages tshark
}

# skip REASON: this stage cannot run on this machine; it says why and ends
# with the skip status.  CI has to run everything, so there it fails.
skip() {
  if [ "${CI:-}" = true ]; then
    echo "   FAILED: cannot run here, and CI=true forbids a skip: $*"
    exit 1
  fi
  echo "   skipped: $*"
  exit 77
}

# skip_part REASON: one part of a stage cannot run here; the stage goes on
# with the rest, and stage_end reports it skipped, never passed.  Under
# CI=true it fails at once.
VARIZE_SKIPPED_PARTS=()
skip_part() {
  if [ "${CI:-}" = true ]; then
    echo "   FAILED: cannot run here, and CI=true forbids a skip: $*"
    exit 1
  fi
  echo "   skipped: $*"
  VARIZE_SKIPPED_PARTS+=("$*")
}

# stage_end: the stage's status, 77 when a part was skipped.
stage_end() {
  if [ ${#VARIZE_SKIPPED_PARTS[@]} -gt 0 ]; then
    echo "   skipped: ${#VARIZE_SKIPPED_PARTS[@]} part(s) of this stage did not run"
    exit 77
  fi
  exit 0
}

# The packages every build needs (tzdata: the tools' tests run the demo in
# other time zones, which without it are all UTC).
BASE_PACKAGES=(cmake make g++ pkg-config libgtest-dev libgmock-dev nlohmann-json3-dev
               libcli11-dev libfmt-dev libpcap-dev libuv1-dev tzdata libmicrohttpd-dev libsystemd-dev)

# in_root DIR: DIR itself when absolute, else DIR within the source tree.
in_root() {
  case $1 in /*) echo "$1" ;; *) echo "$VARIZE_ROOT/$1" ;; esac
}

# configure_build DIR CMAKE-ARGS...: configure (once) and build DIR.  It
# announces itself and its time; CMake's output goes to DIR/logs/, and a
# failure shows the end of the log.
configure_build() {
  local dir; dir=$(in_root "$1"); shift
  local start=$SECONDS type="" a
  for a in "$@"; do case $a in -DCMAKE_BUILD_TYPE=*) type=" (${a#*=})" ;; esac; done
  mkdir -p "$dir/logs"
  say "building ${dir#"$VARIZE_ROOT"/}$type…"
  cmake -S "$VARIZE_ROOT" -B "$dir" "$@" >"$dir/logs/configure.log" 2>&1 ||
    { show_log "$dir/logs/configure.log"; return 1; }
  cmake --build "$dir" -j"$JOBS" >"$dir/logs/build.log" 2>&1 ||
    { grep -E -A5 'error|Error' "$dir/logs/build.log" | head -60 >&2; show_log "$dir/logs/build.log" 20; return 1; }
  say "built ${dir#"$VARIZE_ROOT"/} in $(elapsed $start)"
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

# run_ctest DIR [CTEST-ARGS...]: runs the tests with the whole output in
# DIR/logs/ctest.log.  On screen: CTest's summary when all pass; the full
# output of every failing test when some fail.
run_ctest() {
  local dir; dir=$(in_root "$1"); shift
  local log=$dir/logs/ctest.log start=$SECONDS rc=0
  mkdir -p "$dir/logs"
  say "testing ${dir#"$VARIZE_ROOT"/}…"
  (cd "$dir" && ctest --output-on-failure -j"$JOBS" "$@") >"$log" 2>&1 || rc=$?
  if [ $rc -ne 0 ]; then
    # Everything between the run's start and its summary, for failed tests only.
    awk '/^ *[0-9]+\/[0-9]+ Test +#[0-9]+: .*\*\*\*/ {show=1; print; next}
         /^ *[0-9]+\/[0-9]+ Test +#[0-9]+: / {show=0; next}
         /tests passed, .* tests failed out of/ {show=0}
         show' "$log"
    sed -n '/tests passed, .* tests failed out of/,$p' "$log"
    echo "   (whole output: ${log#"$VARIZE_ROOT"/})"
    return $rc
  fi
  grep -E 'tests passed, .* tests failed out of|^Total Test time' "$log"
  say "tested ${dir#"$VARIZE_ROOT"/} in $(elapsed $start)"
}
