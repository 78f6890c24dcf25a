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

scripts/install-deps.sh
scripts/check-format.sh
TARNWICK_WERROR=ON scripts/build.sh
build="${TARNWICK_BUILD_DIR:-build}"
jobs=$(getconf _NPROCESSORS_ONLN 2>/dev/null || echo 2)
cd "$build"
ctest --output-on-failure -j "$jobs" --timeout 600 "$@"
