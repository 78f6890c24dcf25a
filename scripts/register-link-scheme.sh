#!/usr/bin/env bash
# scripts/register-link-scheme.sh <executable> [<home>]
#
# Registers the "brisklet:" link scheme for this user (never system-wide): a
# desktop entry "tarnwick.desktop" in $XDG_DATA_HOME/applications (default
# ~/.local/share/applications) that starts <executable>, with TARNWICK_HOME set
# to <home> when one is given, and makes it the handler of brisklet: links.
# Each call replaces the entry, so it follows the home of the last start.
set -euo pipefail
usage() {
  cat <<'TEXT'
usage: scripts/register-link-scheme.sh <executable> [<home>]
  Makes <executable> (the path of the built program, build/app/tarnwick) this
  user's handler of brisklet: links through the desktop entry tarnwick.desktop
  (with TARNWICK_HOME=<home>, a folder, when given) and installs Tarnwick's icon
  beside it. scripts/run.sh calls it on every start on Linux.
  --help       this text
TEXT
}
refuse() {
  echo "scripts/register-link-scheme.sh: $1" >&2
  usage >&2
  exit 2
}
if [ "${1:-}" = "--help" ] || [ "${1:-}" = "-h" ]; then
  usage
  exit 0
fi
if [ $# -ge 1 ] && [[ "$1" == -* ]]; then
  refuse "unknown option $1"
fi
if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  usage >&2
  exit 2
fi
# A word that names no program (or no folder) would become the handler of
# every brisklet: link, and each link would then fail without a word. Both
# are written into the entry as absolute paths: a desktop runs the entry from
# a folder of its own.
if [ ! -f "$1" ] || [ ! -x "$1" ]; then
  refuse "not an executable program: $1"
fi
if [ -n "${2:-}" ] && [ ! -d "$2" ]; then
  refuse "not a folder: $2"
fi
absolute() {
  case "$1" in
    /*) printf '%s' "$1" ;;
    *) printf '%s/%s' "$PWD" "$1" ;;
  esac
}
executable="$(absolute "$1")"
home=""
if [ -n "${2:-}" ]; then
  home="$(absolute "$2")"
fi
cd "$(dirname "$0")/.."

# One argument of the Exec key. The desktop-entry format quotes an argument
# only when it holds a reserved character; a plain one stays bare, which also
# keeps simple launchers (xdg-open without a desktop) working, as they split
# the line at blanks and do not understand quotes. Inside quotes, ", `, $ and
# \ are escaped with a backslash, and every backslash is then doubled once
# more because the value of a string key is itself unescaped first.
exec_argument() {
  local text="$1"
  if [[ "$text" =~ ^[A-Za-z0-9_./:=+,@-]+$ ]]; then
    printf '%s' "$text"
    return
  fi
  text="${text//\\/\\\\\\\\}"
  text="${text//\"/\\\\\"}"
  text="${text//\`/\\\\\`}"
  text="${text//\$/\\\\\$}"
  text="${text//%/%%}"
  printf '"%s"' "$text"
}

exec_line="$(exec_argument "$executable")"
if [ -n "$home" ]; then
  exec_line="env $(exec_argument "TARNWICK_HOME=$home") $exec_line"
fi

data="${XDG_DATA_HOME:-$HOME/.local/share}"
applications="$data/applications"
mkdir -p "$applications"
# The entry names its icon "tarnwick": the drawing the window shows, installed
# where desktops look for this user's application icons.
icons="$data/icons/hicolor/scalable/apps"
mkdir -p "$icons"
cp ui/kit/appicon/tarnwick.svg "$icons/tarnwick.svg.tmp"
mv "$icons/tarnwick.svg.tmp" "$icons/tarnwick.svg"
# sed's replacement text treats "&", "\" and the delimiter specially.
replacement="$(printf '%s' "$exec_line" | sed -e 's/[&|\\]/\\&/g')"
sed -e "s|@EXEC@|$replacement|" app/linux/tarnwick.desktop.in > "$applications/tarnwick.desktop.tmp"
mv "$applications/tarnwick.desktop.tmp" "$applications/tarnwick.desktop"
if command -v xdg-mime >/dev/null 2>&1; then
  xdg-mime default tarnwick.desktop x-scheme-handler/brisklet
fi
if command -v update-desktop-database >/dev/null 2>&1; then
  update-desktop-database "$applications" >/dev/null 2>&1 || true
fi
