#!/usr/bin/env bash
# Installs what the build, the application and the tests need and is missing.
set -euo pipefail

case "${1:-}" in
  -h | --help)
    cat <<'TEXT'
usage: scripts/install-deps.sh
  Installs what the build, the application and the tests need and is missing
  (with apt-get on Debian, through sudo when not root; with Homebrew on macOS).
  --help       this text
TEXT
    exit 0
    ;;
  "") ;;
  *) echo "scripts/install-deps.sh: unknown argument $1 (see --help)" >&2; exit 2 ;;
esac

debian_packages=(
  build-essential cmake ninja-build ccache pkg-config
  qt6-base-dev qt6-base-dev-tools libgl-dev
  libsqlite3-dev sqlite3 nlohmann-json3-dev libicu-dev libplist-dev
  python3 fonts-wqy-microhei
  # Qt's own Chinese texts for its file choosers and alert buttons (Homebrew's
  # qt@6 ships them with Qt)
  qt6-translations-l10n
  # the icon theme and its SVG loader, and the platform plugins (offscreen, VNC)
  adwaita-icon-theme libqt6svg6 qt6-qpa-plugins
  # the window without a display: a private X display served by VNC on
  # 127.0.0.1 with a password (Xvnc, vncpasswd, xauth)
  tigervnc-standalone-server tigervnc-tools xauth
  # the brisklet: link scheme (xdg-mime) and the check of its desktop entry
  xdg-utils desktop-file-utils
  libgtest-dev libgmock-dev
  # the format check of the test command (scripts/check-format.sh)
  git clang-format
  # real mail written by others, read by the tests
  libpython3.11-testsuite golang-github-jhillyerd-enmime-dev
)

if [ "$(uname -s)" = "Darwin" ]; then
  command -v brew >/dev/null || { echo "Homebrew is needed: https://brew.sh" >&2; exit 1; }
  brew install cmake ninja ccache pkg-config qt@6 sqlite nlohmann-json icu4c libplist python@3 googletest clang-format
  exit 0
fi

missing=()
for package in "${debian_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
