# Sourced by bash: a 32-bit wine prefix with what the Windows tests need around it, each started here and
# ended by wine_env_stop by its own process id.
#   source scripts/wine-env.sh DIR     DIR holds the prefix, the sound server's socket and the pid files
#   ... wine prog.exe, or ctest on a build whose emulator is wine ...
#   wine_env_stop
# - One Xvfb: creating a window needs a display, and the first wine process of a prefix fixes its
#   desktop, so every wine process gets this display from the start.
# - A PulseAudio server with a null sink: DirectSound then finds a device whose play cursor moves in real
#   time (wine's ALSA null device advances it several times too fast, and with no device at all
#   DirectSoundCreate8 fails).
# - One persistent wineserver: a test program then starts in a few tens of milliseconds instead of a
#   second or more.
# - The desktop, started here and held for the whole run. Wine starts its desktop process (explorer.exe
#   /desktop) from the first program that needs a window, and that process inherits the program's Unix
#   standard error; it lives until the desktop has had no user for a second, which in a parallel test
#   run may be never. ctest reads a test's output until every holder has closed it, so the program that
#   starts the desktop would seem to hang after its last test passed. Started here,
#   the desktop writes to a log of its own, and a console program that sits idle (cmd reading a pipe
#   that nothing writes to) keeps it from closing between tests, so no test program ever starts it.
wine_env_dir=$(mkdir -p "$1" && cd "$1" && pwd)
export WINEPREFIX=$wine_env_dir/prefix WINEARCH=win32 WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES="mscoree,mshtml="   # no Mono or Gecko install prompts
mkdir -p "$wine_env_dir/pulse" && chmod 700 "$wine_env_dir/pulse"
export PULSE_SERVER=unix:$wine_env_dir/pulse/native
[ -s "$wine_env_dir/xvfb.display" ] && export DISPLAY=:$(cat "$wine_env_dir/xvfb.display")

wine_env_start() {
  if [ ! -f "$wine_env_dir/xvfb.pid" ]; then
    rm -f "$wine_env_dir/xvfb.display"
    Xvfb -displayfd 3 -nolisten tcp -screen 0 1024x768x24 3>"$wine_env_dir/xvfb.display" >/dev/null 2>&1 &
    echo $! >"$wine_env_dir/xvfb.pid"
    local i
    for i in $(seq 100); do [ -s "$wine_env_dir/xvfb.display" ] && break; sleep 0.1; done
  fi
  [ -s "$wine_env_dir/xvfb.display" ] || { echo "wine-env: Xvfb did not start" >&2; return 1; }
  export DISPLAY=:$(cat "$wine_env_dir/xvfb.display")
  if [ ! -f "$wine_env_dir/pulse.pid" ]; then
    HOME=$wine_env_dir XDG_RUNTIME_DIR=$wine_env_dir/pulse pulseaudio -n --daemonize=no --exit-idle-time=-1 \
      --use-pid-file=no --system=no --disallow-exit \
      -L "module-native-protocol-unix auth-anonymous=1 socket=$wine_env_dir/pulse/native" \
      -L "module-null-sink sink_name=nullsink rate=44100" --log-target=file:"$wine_env_dir/pulse.log" \
      >/dev/null 2>&1 &
    echo $! >"$wine_env_dir/pulse.pid"
    for i in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
  fi
  pactl info >/dev/null 2>&1 || { echo "wine-env: PulseAudio did not start" >&2; return 1; }
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    # Made with a wineserver of its own, which ends once the prefix has settled.
    wineboot -i >/dev/null 2>&1 && wineserver -w
  fi
  # One wineserver for every program of the run, up until wine_env_stop: no start-up cost per test
  # program. In the foreground (-f) so that its process id is known.
  if [ ! -f "$wine_env_dir/wineserver.pid" ]; then
    wineserver -f -p >/dev/null 2>&1 &
    echo $! >"$wine_env_dir/wineserver.pid"
    # Ready once its socket is there, so that no program starts a server of its own meanwhile. The
    # socket's folder is named after the prefix's device and inode, inside a temporary folder of wine's.
    local server socket=""
    server=$(printf 'server-%x-%x' $(stat -c '%d %i' "$WINEPREFIX"))
    for i in $(seq 100); do
      socket=$(ls -d "${TMPDIR:-/tmp}"/.wine-"$(id -u)"/"$server"/socket "${TMPDIR:-/tmp}"/wine-*/"$server"/socket 2>/dev/null | head -1 || true)
      [ -n "$socket" ] && [ -S "$socket" ] && break
      sleep 0.05
    done
    [ -n "$socket" ] || { echo "wine-env: the wineserver did not start" >&2; return 1; }
  fi
  # Anything that starts the desktop from here on writes to the log, never to a test's output; the idle
  # console program is its first user and holds it open.
  if [ ! -f "$wine_env_dir/desktop-user.pid" ]; then
    rm -f "$wine_env_dir/desktop-user"
    mkfifo "$wine_env_dir/desktop-user"
    # Opened for reading and writing, the pipe never reaches its end: cmd waits on it for good.
    wine "$WINEPREFIX/drive_c/windows/system32/cmd.exe" /k <>"$wine_env_dir/desktop-user" \
      >>"$wine_env_dir/desktop.log" 2>&1 &
    echo $! >"$wine_env_dir/desktop-user.pid"
  fi
  # The prefix's own services come up with the first program: before the tests, so that no test
  # program waits for them.
  timeout 120 wine cmd /c exit 0 >>"$wine_env_dir/desktop.log" 2>&1 || true
  # If nothing has started the desktop yet, this does; ended by wine_env_stop like every program of the
  # prefix.
  if ! wine_env_desktop_up; then wine explorer.exe /desktop >>"$wine_env_dir/desktop.log" 2>&1 & fi
  for i in $(seq 100); do wine_env_desktop_up && return 0; sleep 0.1; done
  echo "wine-env: the desktop did not start" >&2
  return 1
}

# True while this prefix's desktop process runs, and its standard error is not a test's output.
wine_env_desktop_up() {
  local pid err
  for pid in $(pgrep -u "$(id -u)" -f 'explorer\.exe /desktop' || true); do
    tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX" || continue
    err=$(readlink "/proc/$pid/fd/2" 2>/dev/null) || continue
    case $err in "$wine_env_dir/desktop.log" | /dev/null) return 0 ;; esac
  done
  return 1
}

wine_env_stop() {
  # The wine programs of this prefix first (-k reaches only its own wineserver), then the services.
  wineserver -k 2>/dev/null || true
  local f
  for f in desktop-user wineserver pulse xvfb; do
    if [ -f "$wine_env_dir/$f.pid" ]; then
      kill "$(cat "$wine_env_dir/$f.pid")" 2>/dev/null || true
      rm -f "$wine_env_dir/$f.pid"
    fi
  done
  rm -f "$wine_env_dir/xvfb.display" "$wine_env_dir/desktop-user"
}
