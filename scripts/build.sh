#!/usr/bin/env bash
# Configures and builds into build/ (Ninja and ccache when present), or into
# TARNWICK_BUILD_DIR. With target names, builds only those and what they need.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${TARNWICK_BUILD_DIR:-build}"
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
extra=()
if [ "$(uname -s)" = "Darwin" ]; then
  extra=(-DCMAKE_PREFIX_PATH="$(brew --prefix qt@6);$(brew --prefix icu4c)")
fi
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" "${generator[@]}" "${extra[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
jobs=$(getconf _NPROCESSORS_ONLN 2>/dev/null || echo 2)
targets=()
for target in "$@"; do
  targets+=(--target "$target")
done
# (The +-form keeps an empty list usable under set -u in the bash of macOS.)
cmake --build "$build" --parallel "$jobs" ${targets[@]+"${targets[@]}"}
