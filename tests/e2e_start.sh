#!/usr/bin/env bash
# The start of a run, seen from outside the program under a real X server.
# Args: kepo binary, build dir, source dir.
set -euo pipefail
KEPO=$1
fail() { e2e_fail "${APP_PID:-}" "$@"; }
source "$(dirname "$0")/e2e/xvfb.sh"

export QT_QPA_PLATFORM=xcb
mkdir -p "$HOME/Desktop"
unset QT_QUICK_BACKEND
APP_PID=""
on_exit 'end_process "$APP_PID"'

# Declining the start question ends the run with 0 and creates nothing.
"$KEPO" & APP_PID=$! WATCH_PID=$!
win=$(wait_window "^KEPO Message!$") || fail "no start question"
answer_window "$win" Escape || fail "the start question stayed after Escape"
wait_exit "$APP_PID" || fail "still running after Escape"
APP_PID=""
[ "$APP_STATUS" -eq 0 ] || fail "exit status $APP_STATUS after declining"
[ ! -e "$HOME/Desktop/KEPO_Temp" ] || fail "KEPO_Temp created after declining"
echo "ok: declining ends with 0 and creates nothing"

# Accepting gives the control window at its place.
"$KEPO" & APP_PID=$! WATCH_PID=$!
win=$(wait_window "^KEPO Message!$") || fail "no start question"
answer_window "$win" Return || fail "the start question stayed after Return"
ctl=$(wait_window "^KEPO - Tornak Images Viewer V 1.0$") || fail "no control window"
[ -d "$HOME/Desktop/KEPO_Temp" ] || fail "KEPO_Temp not created"
info=$(xwininfo -id "$ctl")
x=$(awk '/Absolute upper-left X/ {print $4}' <<<"$info")
y=$(awk '/Absolute upper-left Y/ {print $4}' <<<"$info")
w=$(awk '/Width:/ {print $2}' <<<"$info")
h=$(awk '/Height:/ {print $2}' <<<"$info")
[ "$x,$y,$w,$h" = "50,100,380,480" ] || fail "control window at $x,$y ${w}x$h"
echo "ok: control window at 50,100 380x480"
