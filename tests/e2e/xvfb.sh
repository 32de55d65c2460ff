# Sourced by the end-to-end scripts and scripts/screenshot.sh: starts a private
# X session, as a desktop has one: an Xvfb on a display of its own
# (-displayfd, so parallel runs never collide) with its own D-Bus session bus,
# exports DISPLAY and DBUS_SESSION_BUS_ADDRESS, and ends both when the shell
# exits. Without a bus of its own, Qt and Chromium would autolaunch one
# through the X server (dbus-launch), which writes ~/.dbus and may outlive
# the run.
# The programs started from here get a home and XDG folders of their own
# (private_home). Also the waits that stand in for fixed sleeps, so that a
# slow build (a sanitized one takes seconds to answer) passes as a fast one does.
#
# Before sourcing: XVFB_SCREEN (default 1920x1080x24). A script adds its own
# clean-up with `on_exit 'command'` (run last added first, before the session
# ends) and may set WATCH_PID to the program it drives: the waits then give
# up as soon as that process has ended.

XVFB_DIR=$(mktemp -d)
E2E_EXIT_COMMANDS=()
on_exit() { E2E_EXIT_COMMANDS+=("$1"); }
xvfb_stop() {
  local i
  for ((i = ${#E2E_EXIT_COMMANDS[@]} - 1; i >= 0; i--)); do eval "${E2E_EXIT_COMMANDS[i]}" || true; done
  # Ending the server ends its session, and with it the bus.
  if [ -n "${XVFB_PID:-}" ]; then kill "$XVFB_PID" 2>/dev/null || true; fi
  if [ -n "${SESSION_PID:-}" ]; then wait "$SESSION_PID" 2>/dev/null || true; fi
  rm -rf "$XVFB_DIR"
}
trap xvfb_stop EXIT
# The clean-up also when the script is stopped.
trap 'exit 143' TERM
trap 'exit 130' INT

source "$(dirname "${BASH_SOURCE[0]}")/home.sh"
private_home "$XVFB_DIR/home"
export XDG_RUNTIME_DIR=$XVFB_DIR/run
mkdir -m 700 "$XDG_RUNTIME_DIR"
unset WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS

# The server is the program of its D-Bus session (dbus-run-session ends the
# bus when the server ends); the shell in between writes its own pid, which
# becomes the server's, and the bus address.
# -noreset: by default the server resets when its last client goes, and a
# program started during the reset cannot connect (the next run of a script
# that starts the program several times).
dbus-run-session -- sh -c 'echo "$DBUS_SESSION_BUS_ADDRESS" >"$1/bus"; echo $$ >"$1/xvfb.pid"; shift; exec "$@"' \
  sh "$XVFB_DIR" Xvfb -displayfd 3 -screen 0 "${XVFB_SCREEN:-1920x1080x24}" -nolisten tcp -noreset \
  3>"$XVFB_DIR/display" >"$XVFB_DIR/xvfb.log" 2>&1 &
SESSION_PID=$!
# The server writes its display number, then a newline, once it accepts clients.
for _ in $(seq 600); do
  grep -q '^[0-9][0-9]*$' "$XVFB_DIR/display" 2>/dev/null && break
  kill -0 "$SESSION_PID" 2>/dev/null || break
  sleep 0.05
done
XVFB_PID=$(cat "$XVFB_DIR/xvfb.pid" 2>/dev/null) || true
grep -q '^[0-9][0-9]*$' "$XVFB_DIR/display" 2>/dev/null || {
  echo "Xvfb did not start" >&2
  cat "$XVFB_DIR/xvfb.log" >&2
  exit 1
}
export DISPLAY=":$(cat "$XVFB_DIR/display")"
DBUS_SESSION_BUS_ADDRESS=$(cat "$XVFB_DIR/bus")
export DBUS_SESSION_BUS_ADDRESS

# True while process $1 runs (a zombie counts as ended).
running() {
  local state
  state=$(sed 's/.*) //' "/proc/$1/stat" 2>/dev/null) || return 1
  [ -n "$state" ] && [ "${state%% *}" != Z ]
}
# Fails the script with message $2..., adding the exit status of program $1
# (a pid, or empty) when it has ended.
e2e_fail() {
  local pid=$1 status=0
  shift
  if [ -n "$pid" ] && ! running "$pid"; then
    wait "$pid" || status=$?
    set -- "$* (kepo ended with status $status)"
  fi
  echo "FAIL: $*" >&2
  exit 1
}
# Ends process $1 (a child of this shell, or empty) and waits for it, so that
# nothing the script started outlives it.
end_process() {
  [ -n "$1" ] || return 0
  kill "$1" 2>/dev/null || true
  for _ in $(seq 100); do
    running "$1" || break
    sleep 0.1
  done
  kill -KILL "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}
# True while the watched program (if any) still runs.
watched_alive() { [ -z "${WATCH_PID:-}" ] || running "$WATCH_PID"; }

# Prints the id of a visible window whose title matches the regular expression
# $1, once there is one; waits up to $2 seconds (default 60).
wait_window() {
  local id limit=${2:-60}
  for _ in $(seq $((limit * 10))); do
    id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1) || true
    [ -n "$id" ] && { echo "$id"; return 0; }
    watched_alive || return 1
    sleep 0.1
  done
  return 1
}

# Returns once window $1 is destroyed or unmapped; waits up to $2 seconds.
wait_gone() {
  local limit=${2:-60}
  for _ in $(seq $((limit * 10))); do
    xwininfo -id "$1" 2>/dev/null | grep -q 'Map State: IsViewable' || return 0
    sleep 0.1
  done
  return 1
}

# Gives window $1 the keyboard and presses the keys $2...; then waits until
# the window has gone. The keys go through the X test extension to the
# focused window, not to the window by id: Qt 6 destroys a box on the key
# press, and a key release addressed to it would fail.
answer_window() {
  local id=$1
  shift
  timeout 20 xdotool windowfocus --sync "$id" 2>/dev/null || return 1
  xdotool key "$@" || return 1
  wait_gone "$id"
}

# Waits up to $2 seconds (default 60) for process $1 to end; sets APP_STATUS.
wait_exit() {
  local pid=$1 limit=${2:-60}
  for _ in $(seq $((limit * 10))); do
    if ! running "$pid"; then
      APP_STATUS=0
      wait "$pid" || APP_STATUS=$?
      return 0
    fi
    sleep 0.1
  done
  return 1
}
