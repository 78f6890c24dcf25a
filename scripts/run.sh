#!/usr/bin/env bash
# Installs what is missing, builds and starts Tarnwick. Without a mail store in
# this home (no ~/Library/Mail), it starts on a sample home built from the
# fixture kit, so there is something to look at.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
if [ -z "${TARNWICK_HOME:-}" ] && [ ! -d "$HOME/Library/Mail" ]; then
  sample="${XDG_CACHE_HOME:-$HOME/.cache}/tarnwick-sample-home"
  if [ -x build/tools/tw-sample-store ]; then
    [ -d "$sample/Library/Mail" ] || build/tools/tw-sample-store "$sample"
  else
    mkdir -p "$sample"
  fi
  export TARNWICK_HOME="$sample"
  echo "No mail store in this home; using the sample store at $sample"
fi
exec build/app/tarnwick
