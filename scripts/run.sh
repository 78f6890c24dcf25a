#!/usr/bin/env bash
# Installs what is missing, builds the application (and the sample-store
# builder it may need) and starts Tarnwick. The terminal gets one line per
# start: where the window is, that the running window was brought to the
# front, or why nothing started. What the application prints for diagnosis
# goes to "standard-output.log" in the folder of its logs (on Linux
# ~/.local/state/Tarnwick/<mail home>); nothing is written into the mail home.
#
# Without a mail store in this home (no ~/Library/Mail), it starts on a sample
# home built from the fixture kit, so there is something to look at. On Linux
# it registers the "brisklet:" link scheme for this user (never system-wide).
# Without a display it starts a private X display served by VNC on 127.0.0.1
# only, with a password made for this start, and starts the window there.
set -euo pipefail
# A relative TARNWICK_HOME names a folder from where the command was typed,
# not from the checkout this script works in.
if [ -n "${TARNWICK_HOME:-}" ] && [[ "$TARNWICK_HOME" != /* ]]; then
  typed="$TARNWICK_HOME"
  while [[ "$typed" == ./* ]]; do typed="${typed#./}"; done
  export TARNWICK_HOME="$PWD${typed:+/$typed}"
fi
cd "$(dirname "$0")/.."

usage() {
  cat <<'EOF'
usage: scripts/run.sh [--no-build] [brisklet://open?path=<folder>]
  Installs what is missing, builds Tarnwick and starts its window.
  --no-build   start what is built, without installing or building
  --help       this text
  Environment: TARNWICK_HOME (the home folder to read; a relative one from the
  folder the command is run in), TARNWICK_PYTHON (the
  Python 3 for the message worker), TARNWICK_VNC_PORT (without a display; 5900),
  TARNWICK_BUILD_DIR (the build folder; build).
EOF
}

build_first=1
links=()
for arg in "$@"; do
  case "$arg" in
    -h | --help) usage; exit 0 ;;
    --no-build) build_first=0 ;;
    -*) echo "scripts/run.sh: unknown option $arg" >&2; usage >&2; exit 2 ;;
    *) links+=("$arg") ;;
  esac
done

say() { printf '%s\n' "$*"; }

# Why TARNWICK_HOME will not do, in the words the application uses; nothing
# when it will. Checked before a build, which can take long.
home_problem() {
  local home="$1" at="$1" next hops=0
  if [ -d "$home" ]; then
    if [ -r "$home" ] && [ -x "$home" ]; then return 0; fi
    printf 'Tarnwick 没有启动：TARNWICK_HOME 指向的文件夹无法读取：%s' "$home"
  elif [ -e "$home" ]; then
    printf 'Tarnwick 没有启动：TARNWICK_HOME 指向的不是文件夹：%s' "$home"
  else
    # Not there, or a chain of links that never ends (which cannot be read).
    while [ -L "$at" ] && [ "$hops" -lt 40 ]; do
      next="$(readlink -- "$at")"
      case "$next" in
        /*) at="$next" ;;
        *) at="$(dirname -- "$at")/$next" ;;
      esac
      hops=$((hops + 1))
    done
    if [ -L "$at" ]; then
      printf 'Tarnwick 没有启动：TARNWICK_HOME 指向的文件夹无法读取：%s' "$home"
    else
      printf 'Tarnwick 没有启动：TARNWICK_HOME 指向的文件夹不存在：%s' "$home"
    fi
  fi
}
if [ -n "${TARNWICK_HOME:-}" ]; then
  problem="$(home_problem "$TARNWICK_HOME")"
  if [ -n "$problem" ]; then
    say "$problem" >&2
    exit 1
  fi
fi

# The worker falls back to the system's Python when TARNWICK_PYTHON names no
# Python 3; say so here, once, rather than let it happen unseen.
is_python3() {
  local bounded=()
  command -v timeout >/dev/null && bounded=(timeout 10)
  [ -f "$1" ] && [ -x "$1" ] \
    && ${bounded[@]+"${bounded[@]}"} "$1" -c 'import sys; sys.exit(sys.version_info[0] != 3)' >/dev/null 2>&1
}
if [ -n "${TARNWICK_PYTHON:-}" ] && ! is_python3 "$TARNWICK_PYTHON"; then
  fallback=""
  for candidate in /Library/Frameworks/Python.framework/Versions/3.12/bin/python3 /opt/homebrew/bin/python3 \
    /usr/local/bin/python3 /usr/bin/python3; do
    if [ -f "$candidate" ] && [ -x "$candidate" ]; then fallback="$candidate"; break; fi
  done
  say "TARNWICK_PYTHON（$TARNWICK_PYTHON）不是可用的 Python 3 程序；邮件处理程序改用 ${fallback:-系统的 Python 3（没有找到）}。"
  unset TARNWICK_PYTHON
fi

# Passes the build's output on to the log and says on the terminal how far it
# has got: a line each time another 5 per cent of the build steps are done (Ninja
# counts "[done/all]", Make "[ percent%]"). The first time it says that it
# builds; a build with nothing to do says nothing.
report_build_progress() {
  local log="$1" announced="$2" line finished="" all="" percent shown=0
  while IFS= read -r line; do
    printf '%s\n' "$line" >>"$log"
    percent=""
    if [[ "$line" =~ ^\[([0-9]+)/([0-9]+)\]\  ]]; then
      finished="${BASH_REMATCH[1]}"
      all="${BASH_REMATCH[2]}"
      [ "$all" -gt 0 ] && percent=$((finished * 100 / all))
    elif [[ "$line" =~ ^\[\ *([0-9]+)%\]\  ]]; then
      percent="${BASH_REMATCH[1]}"
    fi
    [ -n "$percent" ] || continue
    # Ninja's check of the globbed source folders (and CMake's re-run after
    # it) comes first in every build, also one with nothing to do.
    [[ "$line" == *"Re-checking globbed directories"* || "$line" == *"Re-running CMake"* ]] && continue
    if [ "$announced" = 0 ]; then
      say "正在构建 Tarnwick（只重建改动过的部分）；构建输出：$log"
      announced=1
    fi
    if [ "$percent" -ge $((shown + 5)) ]; then
      shown=$((percent / 5 * 5))
      say "构建进度：$percent%${finished:+（$finished/$all 步）}"
    fi
  done
}

build="${TARNWICK_BUILD_DIR:-build}"
if [ "$build_first" = 1 ]; then
  mkdir -p "$build"
  build_log="$(cd "$build" && pwd)/run-build.log"
  announced=0
  if [ ! -x "$build/app/tarnwick" ]; then
    say "第一次启动：先安装缺少的软件包，再构建 Tarnwick，通常要几分钟（机器忙时可能半小时）；构建输出：$build_log"
    announced=1
  fi
  # It says itself why nothing was installed while another install holds the
  # package manager's lock (status 75).
  installed=0
  scripts/install-deps.sh || installed=$?
  if [ "$installed" = 75 ]; then
    exit 1
  elif [ "$installed" != 0 ]; then
    say "Tarnwick 没有启动：安装缺少的软件包失败（退出状态 $installed）。" >&2
    exit 1
  fi
  : >"$build_log"
  # Only the application and the sample-store builder: the tests are built by
  # scripts/test.sh.
  if ! scripts/build.sh tarnwick tw-sample-store 2>&1 | report_build_progress "$build_log" "$announced"; then
    tail -n 30 "$build_log" >&2
    say "Tarnwick 没有启动：构建失败（完整输出：$build_log）。" >&2
    exit 1
  fi
fi
case "$build" in
  /*) executable="$build/app/tarnwick" ;;
  *) executable="$PWD/$build/app/tarnwick" ;;
esac
if [ ! -x "$executable" ]; then
  say "Tarnwick 没有启动：还没有构建，没有找到 $executable（先不带 --no-build 运行 scripts/run.sh）。" >&2
  exit 1
fi

sample_note=""
if [ -z "${TARNWICK_HOME:-}" ] && [ ! -d "$HOME/Library/Mail" ]; then
  sample="${XDG_CACHE_HOME:-$HOME/.cache}/tarnwick-sample-home"
  if [ ! -d "$sample/Library/Mail" ]; then
    if [ -x "$build/tools/tw-sample-store" ]; then
      "$build/tools/tw-sample-store" "$sample" --long-used-mail >/dev/null
    else
      mkdir -p "$sample"
    fi
  fi
  # The window says it shows the sample store when it finds this mark (the
  # sample-store builder writes it; a sample home built before it did lacks it).
  [ -e "$sample/.tarnwick-sample-home" ] || : >"$sample/.tarnwick-sample-home"
  export TARNWICK_HOME="$sample"
  sample_note="这个用户没有邮件库，用的是示例邮件库 $sample。"
fi

# The folder of the application's logs, as the application finds it (see
# Platform::applicationLogFolder): on Linux the mail home's own folder in the
# user's XDG state folder, never inside the mail home, which may be a copy or
# read-only.
mail_home_key() {
  local home label
  home="$(realpath -e -- "$1" 2>/dev/null || printf '%s' "$1")"
  label="$(printf '%s' "${home##*/}" | head -c 32 | LC_ALL=C tr -c 'A-Za-z0-9._-' '_')"
  label="${label/#./_}"
  printf '%s-%s' "${label:-home}" "$(printf '%s' "$home" | sha256sum | cut -c1-16)"
}
if [ -n "${TARNWICK_APP_SUPPORT:-}" ]; then
  log_folder="$TARNWICK_APP_SUPPORT/Tarnwick"
elif [ "$(uname -s)" = "Darwin" ]; then
  log_folder="${TARNWICK_HOME:-$HOME}/Library/Application Support/Tarnwick"
else
  state="$HOME/.local/state"
  [[ "${XDG_STATE_HOME:-}" == /* ]] && state="$XDG_STATE_HOME"
  log_folder="$state/Tarnwick/$(mail_home_key "${TARNWICK_HOME:-$HOME}")"
fi
(umask 077 && mkdir -p "$log_folder")
log="$log_folder/standard-output.log"
if [ -f "$log" ] && [ "$(wc -c <"$log")" -gt 5000000 ]; then
  mv -f "$log" "$log.1"
fi
printf '\n==== %s scripts/run.sh\n' "$(date -u +%Y-%m-%dT%H:%M:%SZ)" >>"$log"

if [ "$(uname -s)" = "Linux" ]; then
  scripts/register-link-scheme.sh "$executable" "${TARNWICK_HOME:-}" >>"$log" 2>&1 \
    || say "注意：brisklet: 链接没有注册（见 $log）。"
fi

# A folder of this user's own that nobody else may enter: $XDG_RUNTIME_DIR or
# tarnwick-<uid> in the temporary folder. Empty when neither will do.
private_folder() {
  local folder
  for folder in "${XDG_RUNTIME_DIR:-}" "${TMPDIR:-/tmp}/tarnwick-$(id -u)"; do
    [[ "$folder" == /* ]] || continue
    [ -e "$folder" ] || (umask 077 && mkdir "$folder" 2>/dev/null) || continue
    if [ -d "$folder" ] && [ ! -L "$folder" ] && [ "$(stat -c '%u %a' "$folder")" = "$(id -u) 700" ]; then
      printf '%s' "$folder"
      return
    fi
  done
}

runtime="$(mktemp -d "${TMPDIR:-/tmp}/tarnwick-run.XXXXXX")"
app_pid=""
xvnc_pid=""
record=""
cleanup() {
  trap - INT TERM EXIT
  if [ -n "$app_pid" ] && kill -0 "$app_pid" 2>/dev/null; then
    kill -TERM "$app_pid" 2>/dev/null || true
    wait "$app_pid" 2>/dev/null || true
  fi
  if [ -n "$xvnc_pid" ]; then
    kill -TERM "$xvnc_pid" 2>/dev/null || true
    wait "$xvnc_pid" 2>/dev/null || true
    [ -n "$record" ] && rm -f "$record"
  fi
  [ -f "$runtime/status" ] && tail -n +2 "$runtime/status" >>"$log" 2>/dev/null
  rm -rf "$runtime"
}
trap cleanup EXIT
trap 'cleanup; exit 130' INT
trap 'cleanup; exit 143' TERM

where=""
if [ "$(uname -s)" = "Linux" ] && [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] \
  && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  port="${TARNWICK_VNC_PORT:-5900}"
  if ! [[ "$port" =~ ^[0-9]+$ ]] || [ "$port" -lt 1 ] || [ "$port" -gt 65535 ]; then
    say "Tarnwick 没有启动：TARNWICK_VNC_PORT（$port）不是端口号。" >&2
    exit 1
  fi
  # Another local user can make tarnwick-<uid> first: then this start's own
  # folder (made by mktemp, 0700) holds the record, and a later start does not
  # find this display but starts its own.
  private="$(private_folder)"
  [ -n "$private" ] || private="$runtime"
  port_in_use() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
  running="$private/tarnwick-vnc-$port"
  if port_in_use "$port"; then
    # Our own display from an earlier start: the window goes there (and a
    # running instance takes the request over and comes to the front).
    if [ -f "$running" ] && read -r display xauthority pid <"$running" && kill -0 "$pid" 2>/dev/null; then
      export DISPLAY="$display" XAUTHORITY="$xauthority" QT_QPA_PLATFORM=xcb
      where="：在已经运行的 VNC 显示上，127.0.0.1:$port（密码见第一次启动时的那一行）"
    else
      say "Tarnwick 没有启动：VNC 端口 $port 已被别的程序占用；用 TARNWICK_VNC_PORT 指定另一个端口。" >&2
      exit 1
    fi
  else
    if ! command -v Xvnc >/dev/null || ! command -v vncpasswd >/dev/null || ! command -v xauth >/dev/null; then
      say "Tarnwick 没有启动：没有显示器，也没有 Xvnc（运行 scripts/install-deps.sh 安装 tigervnc-standalone-server）。" >&2
      exit 1
    fi
    # VNC passwords are 8 characters; a fresh one for every start.
    password="$(head -c 6 /dev/urandom | base64 | tr '+/' 'xy')"
    (umask 077 && printf '%s\n' "$password" | vncpasswd -f >"$runtime/vnc-password")
    # A display number another start takes at the same moment makes Xvnc end
    # at once: then the next free number is tried.
    number=10
    ready=0
    for _ in 1 2 3 4 5; do
      while [ -e "/tmp/.X$number-lock" ] || [ -e "/tmp/.X11-unix/X$number" ]; do
        number=$((number + 1))
      done
      (umask 077
        : >"$runtime/Xauthority"
        xauth -q -f "$runtime/Xauthority" add ":$number" . "$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')")
      Xvnc ":$number" -localhost -interface 127.0.0.1 -rfbport "$port" -rfbauth "$runtime/vnc-password" \
        -SecurityTypes VncAuth -auth "$runtime/Xauthority" -nolisten tcp -geometry 1240x840 -depth 24 \
        -desktop Tarnwick -AlwaysShared >>"$log" 2>&1 &
      xvnc_pid=$!
      for _ in $(seq 100); do
        kill -0 "$xvnc_pid" 2>/dev/null || break
        if [ -S "/tmp/.X11-unix/X$number" ] && port_in_use "$port"; then ready=1; break; fi
        sleep 0.1
      done
      [ "$ready" = 1 ] && break
      kill -TERM "$xvnc_pid" 2>/dev/null || true
      wait "$xvnc_pid" 2>/dev/null || true
      xvnc_pid=""
      # The port taken meanwhile is not a display clash: refuse below.
      port_in_use "$port" && break
      number=$((number + 1))
    done
    if [ "$ready" != 1 ]; then
      say "Tarnwick 没有启动：Xvnc 没能在 127.0.0.1:$port 上启动（见 $log）。" >&2
      exit 1
    fi
    record="$running"
    printf '%s %s %s\n' ":$number" "$runtime/Xauthority" "$xvnc_pid" >"$record"
    export DISPLAY=":$number" XAUTHORITY="$runtime/Xauthority" QT_QPA_PLATFORM=xcb
    where="：VNC 127.0.0.1:$port，密码 $password（只在本机监听；从另一台机器连接请先建 SSH 隧道：ssh -L $port:127.0.0.1:$port 用户@这台机器，再连接本机的 localhost:$port）"
  fi
else
  where="（显示 ${WAYLAND_DISPLAY:-${DISPLAY:-${QT_QPA_PLATFORM:-系统默认}}}）"
fi

# The application says on standard error whether its window opened, a running
# window took over, or why it could not start; its diagnostics go to the log.
"$executable" ${links[@]+"${links[@]}"} >>"$log" 2>"$runtime/status" &
app_pid=$!
first=""
while :; do
  if [ -s "$runtime/status" ] && [ "$(tail -c 1 "$runtime/status" | od -An -c | tr -d ' ')" = '\n' ]; then
    first="$(head -n 1 "$runtime/status")"
    break
  fi
  kill -0 "$app_pid" 2>/dev/null || { first="$(head -n 1 "$runtime/status" 2>/dev/null || true)"; break; }
  sleep 0.1
done
case "$first" in
  "Tarnwick 的窗口已打开"*)
    say "Tarnwick 的窗口已打开$where。$sample_note诊断输出：$log"
    status=0
    wait "$app_pid" || status=$?
    app_pid=""
    exit "$status"
    ;;
  *)
    status=0
    wait "$app_pid" || status=$?
    app_pid=""
    if [ -n "$first" ] && [ "$status" = 0 ]; then
      say "$first"
    elif [ -n "$first" ]; then
      say "$first" >&2
    else
      say "Tarnwick 没有启动（退出状态 $status；见 $log）。" >&2
    fi
    exit "$status"
    ;;
esac
