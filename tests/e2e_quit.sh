#!/usr/bin/env bash
# The end of a run, driven from outside on a real X server: the quit questions
# by keyboard and mouse, the window system's close, the exit status and what
# is left of KEPO_Temp.
# Args: kepo binary, build dir, source dir.
set -euo pipefail
KEPO=$1

if [ -z "${KEPO_E2E_INNER:-}" ]; then
  export KEPO_E2E_INNER=1
  exec timeout 300 xvfb-run -a -s "-screen 0 1280x1024x24" bash "$0" "$@"
fi

fail() { echo "FAIL: $*" >&2; exit 1; }

# Asks a window to close as a window manager's close control does.
wm_close() {
  python3 - "$1" <<'PY'
import ctypes, sys
x = ctypes.cdll.LoadLibrary("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]
class XEvent(ctypes.Union):
    _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]
d = x.XOpenDisplay(None)
w = int(sys.argv[1])
ev = XEvent()
ev.xclient.type = 33  # ClientMessage
ev.xclient.window = w
ev.xclient.message_type = x.XInternAtom(d, b"WM_PROTOCOLS", 0)
ev.xclient.format = 32
ev.xclient.data[0] = x.XInternAtom(d, b"WM_DELETE_WINDOW", 0)
x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
x.XSendEvent(d, w, 0, 0, ctypes.byref(ev))
x.XFlush.argtypes = [ctypes.c_void_p]
x.XFlush(d)
PY
}

HOMES=$(mktemp -d)
trap 'rm -rf "$HOMES"' EXIT
export XDG_RUNTIME_DIR=$HOMES/run
mkdir -m 700 "$XDG_RUNTIME_DIR"

# Starts kepo with a KEPO_Temp that already holds a file, answers the start
# boxes and leaves $PID and $WIN (the control window) set.
start_run() {
  export HOME=$HOMES/$1
  mkdir -p "$HOME/Desktop/KEPO_Temp/sub"
  echo keep > "$HOME/Desktop/KEPO_Temp/a.jpg"
  echo keep2 > "$HOME/Desktop/KEPO_Temp/sub/b.png"
  "$KEPO" 2>/dev/null &
  PID=$!
  xdotool search --sync --name "^KEPO Message!$" >/dev/null
  sleep 0.3; xdotool key Return   # start question: OK
  sleep 0.5; xdotool key Return   # folder exists: OK
  WIN=$(xdotool search --sync --name "^KEPO - Tornak Images Viewer V 1.0$" | head -1)
  sleep 0.5
}

box_count() { xdotool search --onlyvisible --name "^KEPO Message!$" 2>/dev/null | wc -l; }

wait_box() {
  for _ in $(seq 50); do [ "$(box_count)" -ge 1 ] && { sleep 0.2; return 0; }; sleep 0.1; done
  fail "no box appeared ($1)"
}

press_quit() { xdotool mousemove --window "$WIN" 50 30 click 1; wait_box "$1"; }

# Waits for the end of the run and checks its exit status.
expect_status() {
  local rc=0
  for _ in $(seq 100); do kill -0 "$PID" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$PID" 2>/dev/null && { kill "$PID"; fail "$1: still running"; }
  wait "$PID" || rc=$?
  [ "$rc" = "$2" ] || fail "$1: exit status $rc, expected $2"
}

kept() {
  [ "$(cat "$HOME/Desktop/KEPO_Temp/a.jpg")" = keep ] && [ "$(cat "$HOME/Desktop/KEPO_Temp/sub/b.png")" = keep2 ] \
    || fail "$1: KEPO_Temp lost files"
}

# Yes, Yes: the folder that was there before the run goes; status 0.
start_run yesyes
press_quit yesyes; xdotool key y
wait_box yesyes-2; xdotool key y
expect_status yesyes 0
[ ! -e "$HOME/Desktop/KEPO_Temp" ] || fail "yesyes: KEPO_Temp still there"

# Yes, No: every file stays; status 0.
start_run yesno
press_quit yesno; xdotool key y
wait_box yesno-2; xdotool key n
expect_status yesno 0
kept yesno

# No, then Escape at the first box: the run goes on; then Yes and Escape at
# the removal box: ends with status 0 and the folder kept.
start_run noesc
press_quit noesc; xdotool key n
sleep 0.5
kill -0 "$PID" || fail "noesc: ended after No"
[ "$(box_count)" = 0 ] || fail "noesc: box still open after No"
press_quit noesc-2; xdotool key Escape
sleep 0.5
kill -0 "$PID" || fail "noesc: ended after Escape"
[ "$(box_count)" = 0 ] || fail "noesc: box still open after Escape"
press_quit noesc-3; xdotool key y
wait_box noesc-4; xdotool key Escape
expect_status noesc 0
kept noesc

# KEPO_Temp turned into a plain file during the run: the removal cannot
# happen; a box says so and the run ends with status 1, the file untouched.
start_run notfolder
rm -r "$HOME/Desktop/KEPO_Temp"
echo plain > "$HOME/Desktop/KEPO_Temp"
press_quit notfolder; xdotool key y
wait_box notfolder-2; xdotool key y
sleep 0.3; wait_box notfolder-3
kill -0 "$PID" || fail "notfolder: ended without a box"
xdotool key Return
expect_status notfolder 1
[ "$(cat "$HOME/Desktop/KEPO_Temp")" = plain ] || fail "notfolder: the file was touched"

# The window system's close: no question, the run ends by itself, status 0.
start_run wmclose
wm_close "$WIN"
sleep 0.5
[ "$(box_count)" = 0 ] || fail "wmclose: a box was shown"
expect_status wmclose 0
kept wmclose

echo "e2e quit: all passed"
