#!/usr/bin/env bash
# Installs what is missing, builds and starts Tarnwick. Without a mail store in
# this home (no ~/Library/Mail), it starts on a sample home built from the
# fixture kit, so there is something to look at. On Linux it registers the
# "brisklet:" link scheme for this user (never system-wide). Without a display
# it starts the window on Qt's VNC platform and says where to connect.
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
executable="$(pwd)/build/app/tarnwick"

# A desktop entry argument in double quotes, with the characters the
# desktop-entry format reserves inside quotes escaped.
desktop_quote() {
  local text="$1"
  text="${text//\\/\\\\\\\\}"
  text="${text//\"/\\\\\"}"
  text="${text//\`/\\\\\`}"
  text="${text//\$/\\\\\$}"
  printf '"%s"' "$text"
}

if [ "$(uname -s)" = "Linux" ]; then
  applications="${XDG_DATA_HOME:-$HOME/.local/share}/applications"
  mkdir -p "$applications"
  exec_line="$(desktop_quote "$executable")"
  if [ -n "${TARNWICK_HOME:-}" ]; then
    exec_line="env $(desktop_quote "TARNWICK_HOME=$TARNWICK_HOME") $exec_line"
  fi
  # sed's replacement text treats "&" and "\" specially; escape both.
  replacement="$(printf '%s' "$exec_line" | sed -e 's/[&|\\]/\\&/g')"
  sed -e "s|@EXEC@|$replacement|" app/linux/tarnwick.desktop.in > "$applications/tarnwick.desktop.tmp"
  mv "$applications/tarnwick.desktop.tmp" "$applications/tarnwick.desktop"
  if command -v xdg-mime >/dev/null 2>&1; then
    xdg-mime default tarnwick.desktop x-scheme-handler/brisklet >/dev/null 2>&1 || true
  fi
  if command -v update-desktop-database >/dev/null 2>&1; then
    update-desktop-database "$applications" >/dev/null 2>&1 || true
  fi
fi

if [ "$(uname -s)" = "Linux" ] && [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  port="${TARNWICK_VNC_PORT:-5900}"
  host="$(hostname -I 2>/dev/null | awk '{print $1}')"
  echo "No display (DISPLAY and WAYLAND_DISPLAY are unset): Tarnwick starts on Qt's VNC platform; connect a VNC viewer to ${host:-127.0.0.1}:$port (it listens on every network interface of this machine)."
  export QT_QPA_PLATFORM="vnc:size=1240x840:port=$port"
fi
exec "$executable" "$@"
