# Sourced after xvfb.sh: runs a real desktop's window manager or compositor
# on the tests' Xvfb and gives the program the environment that desktop's
# session gives its programs. Everything a desktop starts runs in sessions of
# its own (setsid); they are all ended at the end, and desktop_stop fails the
# script when any process of them outlives its end.
#
#   desktop_start KIND   gnome-wayland: mutter --nested --wayland, with XWayland
#                        plasma-wayland: kwin_wayland --xwayland
#                        gnome-x11: mutter as the X11 window manager
#                        plasma-x11: kwin_x11 as the X11 window manager
#                        wayland-only: mutter --nested --wayland --no-x11
#   session_run CMD...   starts CMD as the session starts its programs; sets
#                        SESSION_PID (also the id of its own process session)
#   INNER_DISPLAY        the X display the session's programs see (XWayland's on
#                        Wayland), empty when there is none
#   SCALE                (set before) 2: a display of 3840 x 2160 device pixels
#                        at scale 2, as each desktop's settings give it (the
#                        outer Xvfb must be as large: XVFB_SCREEN); 1 (the
#                        default): 1920 x 1080
#
# Keys, pointer and screenshots always go through the outer Xvfb: a nested
# compositor is one window of it, at 0,0, as large as the screen.

DESKTOP_DIR=$XVFB_DIR/desktop
SCALE=${SCALE:-1}
SCREEN_SIZE=$((1920 * SCALE))x$((1080 * SCALE))
DESKTOP_SIDS=()
INNER_DISPLAY=''
INNER_XAUTHORITY=''
mkdir -p "$DESKTOP_DIR"
export HOME=$DESKTOP_DIR/home XDG_RUNTIME_DIR=$DESKTOP_DIR/run
export XDG_CONFIG_HOME=$HOME/.config XDG_DATA_HOME=$HOME/.local/share XDG_CACHE_HOME=$HOME/.cache
export XDG_STATE_HOME=$HOME/.local/state
mkdir -p "$HOME/Desktop" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_STATE_HOME"
mkdir -m 700 "$XDG_RUNTIME_DIR"
unset QT_QPA_PLATFORM QT_QUICK_BACKEND WAYLAND_DISPLAY XAUTHORITY DBUS_SESSION_BUS_ADDRESS
unset XDG_SESSION_TYPE XDG_CURRENT_DESKTOP KDE_FULL_SESSION KDE_SESSION_VERSION

# Starts "$@" in a process session of its own; sets LAST_SID to its id. A background
# child of a script is no group leader, so setsid makes it the leader of a new
# session without a fork: its pid is the session's id.
in_session() {
  setsid "$@" &
  DESKTOP_SIDS+=($!)
  LAST_SID=$!
}

# The processes still in session $1.
session_processes() { ps -e -o pid=,sid=,args= | awk -v s="$1" '$2 == s'; }

# Ends every session started here; with $1 = check, fails when a process of
# them has to be killed outright or is left.
desktop_stop() {
  local sid left='' i
  for sid in "${DESKTOP_SIDS[@]}"; do kill -TERM -- "-$sid" 2>/dev/null || true; done
  for sid in "${DESKTOP_SIDS[@]}"; do
    for i in $(seq 100); do
      wait "$sid" 2>/dev/null || true
      [ -z "$(session_processes "$sid")" ] && break
      sleep 0.05
    done
    if [ -n "$(session_processes "$sid")" ]; then
      left+="$(session_processes "$sid")"$'\n'
      kill -KILL -- "-$sid" 2>/dev/null || true
      for _ in $(seq 100); do
        [ -z "$(session_processes "$sid")" ] && break
        sleep 0.05
      done
    fi
  done
  DESKTOP_SIDS=()
  if [ "${1:-}" = check ] && [ -n "$left" ]; then
    echo "FAIL: processes left after the end of the desktop:" >&2
    echo "$left" >&2
    return 1
  fi
  return 0
}
on_exit 'desktop_stop'

# Waits until $1 (a command) succeeds, up to $2 tenths of a second.
poll() {
  local i
  for i in $(seq "$2"); do
    eval "$1" && return 0
    sleep 0.1
  done
  return 1
}

session_bus() {
  in_session dbus-daemon --session --nofork --nopidfile --address="unix:path=$XDG_RUNTIME_DIR/bus" \
    >"$DESKTOP_DIR/dbus.log" 2>&1
  export DBUS_SESSION_BUS_ADDRESS=unix:path=$XDG_RUNTIME_DIR/bus
  poll '[ -S "$XDG_RUNTIME_DIR/bus" ]' 100 || { echo "FAIL: no session bus" >&2; exit 1; }
}

# XWayland, started by the compositor in session $1: its display and auth file
# from its command line, once it answers.
find_xwayland() {
  local pid args
  for _ in $(seq 300); do
    pid=$(ps -e -o pid=,sid=,comm= | awk -v s="$1" '$2 == s && $3 == "Xwayland" {print $1; exit}')
    if [ -n "$pid" ]; then
      mapfile -d '' args <"/proc/$pid/cmdline" 2>/dev/null || args=()
      INNER_DISPLAY=${args[1]:-}
      INNER_XAUTHORITY=''
      local i
      for ((i = 0; i < ${#args[@]}; i++)); do
        [ "${args[i]}" = -auth ] && INNER_XAUTHORITY=${args[i + 1]}
      done
      if [ -n "$INNER_DISPLAY" ] && XAUTHORITY=$INNER_XAUTHORITY xdpyinfo -display "$INNER_DISPLAY" >/dev/null 2>&1; then
        return 0
      fi
    fi
    running "$1" || return 1
    sleep 0.1
  done
  return 1
}

# True once an X11 window manager runs on the outer display.
wm_ready() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }

# True once the nested compositor's window shows on the outer display.
nested_ready() { xwininfo -root -children 2>/dev/null | grep -q " $SCREEN_SIZE+0+0 "; }

desktop_start() {
  DESKTOP=$1
  local wl=wayland-kepo-e2e log=$DESKTOP_DIR/compositor.log
  session_bus
  case $DESKTOP in
    gnome-wayland | wayland-only)
      local x11=()
      [ "$DESKTOP" = wayland-only ] && x11=(--no-x11)
      SESSION_ENV=(XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=GNOME WAYLAND_DISPLAY=$wl)
      MUTTER_DEBUG_DUMMY_MODE_SPECS=$SCREEN_SIZE MUTTER_DEBUG_DUMMY_MONITOR_SCALES=$SCALE in_session mutter --nested --wayland --wayland-display=$wl "${x11[@]}" \
        >"$log" 2>&1
      ;;
    plasma-wayland)
      # The packaged binary carries a file capability; where a process may not
      # gain it the exec fails. A copy carries none.
      cp "$(command -v kwin_wayland)" "$DESKTOP_DIR/kwin_wayland"
      # Plasma's "apply scaling themselves" for X11 programs: XWayland at
      # device pixels (the session then gives them Xft.dpi, below).
      printf '[Xwayland]\nScale=%s\n' "$SCALE" >"$XDG_CONFIG_HOME/kwinrc"
      SESSION_ENV=(XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=KDE KDE_FULL_SESSION=true KDE_SESSION_VERSION=5
        WAYLAND_DISPLAY=$wl)
      in_session "$DESKTOP_DIR/kwin_wayland" --x11-display "$DISPLAY" --width 1920 --height 1080 --scale "$SCALE" \
        --socket $wl \
        --xwayland --no-lockscreen --no-global-shortcuts --no-kactivities >"$log" 2>&1
      ;;
    gnome-x11)
      SESSION_ENV=(XDG_SESSION_TYPE=x11 XDG_CURRENT_DESKTOP=GNOME)
      in_session mutter --x11 --replace >"$log" 2>&1
      ;;
    plasma-x11)
      SESSION_ENV=(XDG_SESSION_TYPE=x11 XDG_CURRENT_DESKTOP=KDE KDE_FULL_SESSION=true KDE_SESSION_VERSION=5)
      in_session kwin_x11 --replace >"$log" 2>&1
      ;;
    *) echo "FAIL: no desktop $DESKTOP" >&2; exit 1 ;;
  esac
  local sid=$LAST_SID
  case $DESKTOP in
    *-x11)
      INNER_DISPLAY=$DISPLAY
      poll wm_ready 300 || { cat "$log" >&2; echo "FAIL: $DESKTOP: no window manager" >&2; exit 1; }
      ;;
    *)
      poll '[ -S "$XDG_RUNTIME_DIR/$wl" ] && nested_ready' 300 \
        || { cat "$log" >&2; echo "FAIL: $DESKTOP: the compositor did not start" >&2; exit 1; }
      if [ "$DESKTOP" != wayland-only ]; then
        find_xwayland "$sid" || { cat "$log" >&2; echo "FAIL: $DESKTOP: no XWayland" >&2; exit 1; }
        SESSION_ENV+=(DISPLAY=$INNER_DISPLAY)
        [ -n "$INNER_XAUTHORITY" ] && SESSION_ENV+=(XAUTHORITY=$INNER_XAUTHORITY)
      fi
      ;;
  esac
  [ "${DESKTOP%-x11}" != "$DESKTOP" ] && SESSION_ENV+=(DISPLAY=$DISPLAY)
  # X11 programs learn the scale from the dots per inch the session puts in
  # the X resources (GNOME's settings daemon through XSETTINGS, Plasma
  # through xrdb): 96 a unit of scale.
  if [ "$SCALE" != 1 ] && [ -n "$INNER_DISPLAY" ]; then
    inner_x xrdb -merge <<<"Xft.dpi: $((96 * SCALE))" || { echo "FAIL: $DESKTOP: no X resources" >&2; exit 1; }
  fi
  SESSION_ENV+=(DBUS_SESSION_BUS_ADDRESS=$DBUS_SESSION_BUS_ADDRESS)
}

# What the test stage itself sets for every program (the sanitized build's
# report settings, the GL rasterizer) goes on to the session's programs.
HARNESS_ENV=()
for v in ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS TSAN_OPTIONS GALLIUM_DRIVER; do
  [ -n "${!v:-}" ] && HARNESS_ENV+=("$v=${!v}")
done

# Runs "$@" as the desktop's session runs a program: fresh HOME and XDG
# folders, the session's variables, nothing else (no QT_QPA_PLATFORM).
session_run() {
  in_session env -i PATH="$PATH" LANG=C.UTF-8 HOME="$HOME" USER="${USER:-root}" XDG_RUNTIME_DIR="$XDG_RUNTIME_DIR" \
    XDG_CONFIG_HOME="$XDG_CONFIG_HOME" XDG_DATA_HOME="$XDG_DATA_HOME" XDG_CACHE_HOME="$XDG_CACHE_HOME" \
    XDG_STATE_HOME="$XDG_STATE_HOME" "${SESSION_ENV[@]}" "${HARNESS_ENV[@]}" "$@"
  SESSION_PID=$LAST_SID
}

# Runs "$@" on the session's X display (XWayland's on Wayland).
inner_x() { DISPLAY=$INNER_DISPLAY XAUTHORITY=$INNER_XAUTHORITY "$@"; }
