#!/usr/bin/env bash
# Installs what is missing, checks the format of what this branch changed,
# builds with every compiler warning treated as an error, and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  cat <<'TEXT'
usage: scripts/test.sh [<ctest option>...]
  Installs what is missing, builds everything (warnings are errors), checks
  that the C++ files this branch adds or changes follow .clang-format
  (scripts/check-format.sh), and runs every test. Options go to ctest, for
  example: scripts/test.sh -R Layering    scripts/test.sh -L gui
  ctest options taken: -R -E -L -LE -j -I -C -O --repeat --timeout
  --stop-time --tests-regex --exclude-regex --label-regex --label-exclude
  --parallel --output-log --tests-information --build-config --no-tests
  --fixture-exclude-any --fixture-exclude-setup --fixture-exclude-cleanup
  (each with its value, after a blank or a "="), -V -VV -N -Q -U
  --verbose --extra-verbose --output-on-failure --show-only --quiet
  --stop-on-failure --rerun-failed --schedule-random --union --progress
  --print-labels; anything else is refused before anything is installed or
  built.
  --help       this text
  Environment: TARNWICK_BUILD_DIR (the build folder; build), TARNWICK_FORMAT_BASE
  (the commit the format check compares with; see scripts/check-format.sh).
TEXT
}
for arg in "$@"; do
  case "$arg" in
    -h | --help) usage; exit 0 ;;
  esac
done
# ctest ignores an option it does not know and runs every test: a mistyped
# option would cost a whole build and run. Only ctest's own options are
# passed on, each with the value it needs.
refuse() {
  echo "scripts/test.sh: $1" >&2
  usage >&2
  exit 2
}
set -- "$@" --end-of-options
while [ "$1" != --end-of-options ]; do
  option="$1"
  shift
  case "$option" in
    -R | -E | -L | -LE | -I | -C | -O | -FA | -FS | -FC | --repeat | --timeout | --stop-time | --tests-regex | \
      --exclude-regex | --label-regex | --label-exclude | --output-log | --tests-information | --build-config | \
      --no-tests | --fixture-exclude-any | --fixture-exclude-setup | --fixture-exclude-cleanup | --parallel | -j)
      if [ "$1" = --end-of-options ]; then
        refuse "option $option needs a value"
      fi
      set -- "$@" "$option" "$1"
      shift
      ;;
    -R?* | -E?* | -L?* | -j[0-9]* | --repeat=* | --timeout=* | --stop-time=* | --tests-regex=* | --exclude-regex=* | \
      --label-regex=* | --label-exclude=* | --output-log=* | --tests-information=* | --build-config=* | --no-tests=* | \
      --parallel=* | --show-only=*)
      set -- "$@" "$option"
      ;;
    -V | -VV | -N | -Q | -U | --verbose | --extra-verbose | --output-on-failure | --show-only | --quiet | \
      --stop-on-failure | --rerun-failed | --schedule-random | --union | --progress | --print-labels)
      set -- "$@" "$option"
      ;;
    *) refuse "unknown option $option (not one of the ctest options this command takes)" ;;
  esac
done
shift

scripts/install-deps.sh
scripts/check-format.sh
TARNWICK_WERROR=ON scripts/build.sh
build="${TARNWICK_BUILD_DIR:-build}"
jobs=$(getconf _NPROCESSORS_ONLN 2>/dev/null || echo 2)
cd "$build"
# Every test keeps to a home and temporary folders of its own: the suite runs
# with a fresh home and temporary folder and fails when anything is left in
# either afterwards. They are made under /tmp, not in the build folder: the
# tests' own folders inside them hold local sockets, whose paths are limited
# to about a hundred bytes.
folders=$(mktemp -d /tmp/tw-XXXXXX)
mkdir -p "$folders/home" "$folders/tmp"
# Shared as /tmp is: some tests play a second local user in there.
chmod 0711 "$folders"
chmod 1777 "$folders/tmp"
checked=(home tmp)
# A program also finds its user's home in the user database (getpwuid), which
# $HOME does not change: with Debian's libnss-wrapper that home is a fresh
# folder of the run's own as well, checked like the others.
wrapper=()
for library in /usr/lib/*-linux-gnu/libnss_wrapper.so /usr/lib/libnss_wrapper.so; do
  [ -f "$library" ] || continue
  mkdir -p "$folders/user-home"
  printf '%s:x:%s:%s:%s:%s:/bin/sh\n' "$(id -un)" "$(id -u)" "$(id -g)" "$(id -un)" "$folders/user-home" \
    >"$folders/passwd"
  printf '%s:x:%s:\n' "$(id -gn)" "$(id -g)" >"$folders/group"
  wrapper=(LD_PRELOAD="$library" NSS_WRAPPER_PASSWD="$folders/passwd" NSS_WRAPPER_GROUP="$folders/group")
  checked+=(user-home)
  break
done
status=0
env -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_CACHE_HOME -u XDG_STATE_HOME -u XDG_RUNTIME_DIR \
  -u TARNWICK_TEST_SANDBOX -u TARNWICK_HOME HOME="$folders/home" TMPDIR="$folders/tmp" ${wrapper[@]+"${wrapper[@]}"} \
  ctest --output-on-failure -j "$jobs" --timeout 600 "$@" || status=$?
left=$(cd "$folders" && find "${checked[@]}" -mindepth 1 | head -n 20)
if [ -n "$left" ]; then
  echo "scripts/test.sh: the tests left files behind in their home or temporary folder:" >&2
  echo "$left" >&2
  status=1
fi
rm -rf "$folders"
exit "$status"
