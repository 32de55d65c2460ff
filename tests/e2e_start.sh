#!/usr/bin/env bash
# The start of a run, seen from outside the program under a real X server.
KEPO=$1
source "$(dirname "$0")/e2e/xvfb.sh"

# Declining the start question ends the run with 0 and creates nothing.
"$KEPO" & APP_PID=$!
win=$(wait_window "KEPO Message!") || fail "no start question"
xdotool windowactivate --sync "$win" 2>/dev/null || xdotool windowfocus --sync "$win"
xdotool key --window "$win" Escape
wait_exit "$APP_PID" || fail "still running after Escape"
[ "$APP_STATUS" -eq 0 ] || fail "exit status $APP_STATUS after declining"
[ ! -e "$HOME/Desktop/KEPO_Temp" ] || fail "KEPO_Temp created after declining"
echo "ok: declining ends with 0 and creates nothing"

# Accepting gives the control window at its place.
"$KEPO" & APP_PID=$!
win=$(wait_window "KEPO Message!") || fail "no start question"
xdotool windowactivate --sync "$win" 2>/dev/null || xdotool windowfocus --sync "$win"
xdotool key --window "$win" Return
ctl=$(wait_window "KEPO - Tornak Images Viewer V 1.0") || fail "no control window"
[ -d "$HOME/Desktop/KEPO_Temp" ] || fail "KEPO_Temp not created"
info=$(xwininfo -id "$ctl")
x=$(awk '/Absolute upper-left X/ {print $4}' <<<"$info")
y=$(awk '/Absolute upper-left Y/ {print $4}' <<<"$info")
w=$(awk '/Width:/ {print $2}' <<<"$info")
h=$(awk '/Height:/ {print $2}' <<<"$info")
[ "$x,$y,$w,$h" = "50,100,380,480" ] || fail "control window at $x,$y ${w}x$h"
echo "ok: control window at 50,100 380x480"
kill "$APP_PID"; wait "$APP_PID" 2>/dev/null || true; APP_PID=""
