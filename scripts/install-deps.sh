#!/usr/bin/env bash
# Installs what the build, the application and the tests need and is missing.
set -euo pipefail

usage() {
  cat <<'TEXT'
usage: scripts/install-deps.sh
  Installs what the build, the application and the tests need and is missing
  (with apt-get on Debian, through sudo when not root; with Homebrew on macOS).
  While another program installs packages (it holds the package manager's
  lock) it says so and ends with status 75, installing nothing.
  --help       this text
TEXT
}
case "${1:-}" in
  -h | --help) usage; exit 0 ;;
  "") ;;
  -*) echo "scripts/install-deps.sh: unknown option $1" >&2; usage >&2; exit 2 ;;
  *) echo "scripts/install-deps.sh: unexpected argument $1" >&2; usage >&2; exit 2 ;;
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
  # a session bus of the tests' own, where a stand-in file manager answers;
  # dbus-launch, which starts a bus where none runs, for the test that the
  # window never has one started
  dbus-daemon dbus-x11
  libgtest-dev libgmock-dev
  # the format check of the test command (scripts/check-format.sh), and its
  # check that no test writes into the home the user database names
  git clang-format libnss-wrapper
  # real mail written by others, read by the tests (with the test suite of the
  # Python that is installed, added below)
  golang-github-jhillyerd-enmime-dev
)

if [ "$(uname -s)" = "Darwin" ]; then
  command -v brew >/dev/null || { echo "Homebrew is needed: https://brew.sh" >&2; exit 1; }
  brew install cmake ninja ccache pkg-config qt@6 sqlite nlohmann-json icu4c libplist python@3 googletest clang-format
  exit 0
fi

# Runs apt-get (the command given) keeping what it says on standard error.
# Another install holding the package manager's lock ("Could not get lock
# /var/lib/dpkg/lock-frontend. It is held by process 4821 (apt-get)") is said
# in one sentence of ours instead of apt's lines, with status 75; anything else
# it said is passed on as it was, with its status.
apt_get() {
  local said status=0 holder
  said="$(mktemp "${TMPDIR:-/tmp}/tarnwick-apt.XXXXXX")"
  "$@" 2>"$said" || status=$?
  if [ "$status" -ne 0 ] && grep -qE 'Could not get lock|Unable to acquire the dpkg frontend lock|Unable to lock' "$said"; then
    holder="$(grep -oE 'held by process [0-9]+( \([^)]*\))?' "$said" | head -n 1 | sed -E 's/held by process ([0-9]+) ?\(?([^)]*)\)?/进程 \1 \2/;s/ $//' || true)"
    rm -f "$said"
    echo "缺少的软件包没有安装：另一个程序${holder:+（$holder）}正在安装软件包，占着软件包管理器的锁；等它结束后再运行一次。" >&2
    exit 75
  fi
  cat "$said" >&2
  rm -f "$said"
  return "$status"
}

install_missing() {
  local missing=() package sudo_cmd=()
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
  done
  [ ${#missing[@]} -gt 0 ] || return 0
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  apt_get ${sudo_cmd[@]+"${sudo_cmd[@]}"} apt-get update -qq
  apt_get env DEBIAN_FRONTEND=noninteractive ${sudo_cmd[@]+"${sudo_cmd[@]}"} apt-get install -y -qq \
    --no-install-recommends "${missing[@]}"
}

install_missing "${debian_packages[@]}"
# The standard library's own test mail comes with the Python of this Debian
# release (python3 depends on python3.<minor>), whichever that is.
python_version="$(dpkg-query -W -f='${Depends}' python3 2>/dev/null | grep -o 'python3\.[0-9]\+' | head -n 1 || true)"
if [ -n "$python_version" ]; then
  install_missing "lib$python_version-testsuite"
else
  echo "scripts/install-deps.sh: could not tell which Python 3 is installed; the tests that read its test mail skip it" >&2
fi
