#!/usr/bin/env bash
# The end of a run, driven from outside on a real X server: the quit questions
# by keyboard and mouse, the window system's close, the exit status and what
# is left of KEPO_Temp.
# Args: kepo binary, build dir, source dir.
set -euo pipefail
KEPO=$1
PID=""
fail() { e2e_fail "$PID" "$@"; }
XVFB_SCREEN=1280x1024x24 source "$(dirname "$0")/e2e/xvfb.sh"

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

HOMES=$XVFB_DIR/homes
export QT_QPA_PLATFORM=xcb
unset QT_QUICK_BACKEND
on_exit 'end_process "$PID"'

BOX='^KEPO Message!$'
box_count() { xdotool search --onlyvisible --name "$BOX" 2>/dev/null | wc -l; }

# Waits for the next box and answers it with the key $2 ($1 names the step).
answer() {
  local box
  box=$(wait_window "$BOX") || fail "no box appeared ($1)"
  answer_window "$box" "$2" || fail "the box stayed open after $2 ($1)"
}

# Starts kepo with a KEPO_Temp that already holds a file, answers the start
# boxes and leaves $PID and $WIN (the control window) set.
start_run() {
  private_home "$HOMES/$1"
  mkdir -p "$HOME/Desktop/KEPO_Temp/sub"
  echo keep > "$HOME/Desktop/KEPO_Temp/a.jpg"
  echo keep2 > "$HOME/Desktop/KEPO_Temp/sub/b.png"
  "$KEPO" 2>/dev/null &
  PID=$! WATCH_PID=$!
  answer "$1: start question" Return   # OK
  answer "$1: folder exists" Return    # OK
  WIN=$(wait_window "^KEPO - Tornak Images Viewer V 1.0$") || fail "$1: no control window"
}

# "Chiudi", then the first box of the quit flow; answered with the key $2.
press_quit() {
  xdotool mousemove --window "$WIN" 50 30 click 1
  answer "$1" "$2"
}

# Waits for the end of the run and checks its exit status; a box shown on the
# way fails the step.
expect_status() {
  for _ in $(seq 600); do
    running "$PID" || break
    [ "$(box_count)" = 0 ] || fail "$1: a box was shown"
    sleep 0.1
  done
  running "$PID" && fail "$1: still running"
  local rc=0
  wait "$PID" || rc=$?
  PID=""
  [ "$rc" = "$2" ] || fail "$1: exit status $rc, expected $2"
}

kept() {
  [ "$(cat "$HOME/Desktop/KEPO_Temp/a.jpg")" = keep ] && [ "$(cat "$HOME/Desktop/KEPO_Temp/sub/b.png")" = keep2 ] \
    || fail "$1: KEPO_Temp lost files"
}

# Yes, Yes: the folder that was there before the run goes; status 0.
start_run yesyes
press_quit yesyes y
answer yesyes-2 y
expect_status yesyes 0
[ ! -e "$HOME/Desktop/KEPO_Temp" ] || fail "yesyes: KEPO_Temp still there"

# Yes, No: every file stays; status 0.
start_run yesno
press_quit yesno y
answer yesno-2 n
expect_status yesno 0
kept yesno

# No, then Escape at the first box: the run goes on (the next "Chiudi" shows
# its box again); then Yes and Escape at the removal box: ends with status 0
# and the folder kept.
start_run noesc
press_quit noesc n
running "$PID" || fail "noesc: ended after No"
[ "$(box_count)" = 0 ] || fail "noesc: a box is open after No"
press_quit noesc-2 Escape
running "$PID" || fail "noesc: ended after Escape"
[ "$(box_count)" = 0 ] || fail "noesc: a box is open after Escape"
press_quit noesc-3 y
answer noesc-4 Escape
expect_status noesc 0
kept noesc

# KEPO_Temp turned into a plain file during the run: the removal cannot
# happen; a box says so and the run ends with status 1, the file untouched.
start_run notfolder
rm -r "$HOME/Desktop/KEPO_Temp"
echo plain > "$HOME/Desktop/KEPO_Temp"
press_quit notfolder y
answer notfolder-2 y
answer notfolder-3 Return
expect_status notfolder 1
[ "$(cat "$HOME/Desktop/KEPO_Temp")" = plain ] || fail "notfolder: the file was touched"

# The window system's close: no question, the run ends by itself, status 0.
start_run wmclose
wm_close "$WIN"
expect_status wmclose 0
kept wmclose

echo "e2e quit: all passed"
