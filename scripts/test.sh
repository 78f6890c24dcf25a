#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
jobs=$(getconf _NPROCESSORS_ONLN 2>/dev/null || echo 2)
cd build
ctest --output-on-failure -j "$jobs" --timeout 600
