#!/usr/bin/env bash
# Configures and builds into build/ (Ninja and ccache when present), or into
# TARNWICK_BUILD_DIR. With target names, builds only those and what they need.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  cat <<'TEXT'
usage: scripts/build.sh [<target>...]
  Configures (the first time) and builds Tarnwick; with target names, only
  those and what they need (for example: tarnwick tw-sample-store tw-shots).
  --help       this text
  Environment: TARNWICK_BUILD_DIR (the build folder; build), TARNWICK_WERROR
  (ON: every compiler warning stops the build; the test command sets it).
TEXT
}
for arg in "$@"; do
  case "$arg" in
    -h | --help) usage; exit 0 ;;
    -*) echo "scripts/build.sh: unknown option $arg" >&2; usage >&2; exit 2 ;;
  esac
done

build="${TARNWICK_BUILD_DIR:-build}"
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
extra=()
if [ "$(uname -s)" = "Darwin" ]; then
  extra=(-DCMAKE_PREFIX_PATH="$(brew --prefix qt@6);$(brew --prefix icu4c)")
fi
options=()
if [ -n "${TARNWICK_WERROR:-}" ]; then
  options=(-DTARNWICK_WERROR="$TARNWICK_WERROR")
fi
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" "${generator[@]}" ${extra[@]+"${extra[@]}"} -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    ${options[@]+"${options[@]}"}
elif [ ${#options[@]} -gt 0 ] && ! grep -qx "TARNWICK_WERROR:BOOL=$TARNWICK_WERROR" "$build/CMakeCache.txt"; then
  cmake -S . -B "$build" "${options[@]}"
fi
jobs=$(getconf _NPROCESSORS_ONLN 2>/dev/null || echo 2)
targets=()
for target in "$@"; do
  targets+=(--target "$target")
done
# (The +-form keeps an empty list usable under set -u in the bash of macOS.)
cmake --build "$build" --parallel "$jobs" ${targets[@]+"${targets[@]}"}
