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
  Warnings are errors, as in scripts/run.sh and scripts/test.sh, so the three
  share what is compiled in the build folder.
  Environment: TARNWICK_BUILD_DIR (the build folder; build), TARNWICK_WERROR
  (ON, the default, or OFF: warnings stay warnings; a change of it compiles
  everything again).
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
# One set of compiler flags for every command (scripts/run.sh, scripts/test.sh
# and a plain build), so each reuses what another compiled in the build folder
# (and what the compiler cache holds): warnings are errors unless
# TARNWICK_WERROR=OFF asks otherwise, and a change of it compiles everything again.
werror="${TARNWICK_WERROR:-ON}"
case "$werror" in
  ON | OFF) ;;
  *) echo "scripts/build.sh: TARNWICK_WERROR is ON or OFF, not $werror" >&2; exit 2 ;;
esac
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" ${generator[@]+"${generator[@]}"} ${extra[@]+"${extra[@]}"} -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTARNWICK_WERROR="$werror"
elif ! grep -qx "TARNWICK_WERROR:BOOL=$werror" "$build/CMakeCache.txt"; then
  cmake -S . -B "$build" -DTARNWICK_WERROR="$werror"
fi
jobs=$(getconf _NPROCESSORS_ONLN 2>/dev/null || echo 2)
targets=()
for target in "$@"; do
  targets+=(--target "$target")
done
# (The +-form keeps an empty list usable under set -u in the bash of macOS.)
cmake --build "$build" --parallel "$jobs" ${targets[@]+"${targets[@]}"}
