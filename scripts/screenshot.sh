#!/usr/bin/env bash
# Makes docs/screenshot.png: builds if needed, generates a folder of sample
# images, runs build/kepo under Xvfb with a temporary HOME, answers the start
# boxes, lists the folder through File > Seleziona Directory, moves to an
# entry so that its preview shows, and captures the screen.
# Usage: scripts/screenshot.sh [output.png]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=${1:-$root/docs/screenshot.png}

[ -f build/CMakeCache.txt ] || cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target kepo -j "$(nproc)" >/dev/null

work=$(mktemp -d)
xvfb_pid='' kepo_pid=''
cleanup() {
  [ -n "$kepo_pid" ] && kill "$kepo_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "screenshot: $*" >&2; [ -f "$work/kepo.log" ] && cat "$work/kepo.log" >&2; exit 1; }

# Sample images, all made here: plasma fractals and gradients, with their
# extensions in several letter cases so the list shows its grouping.
images=$work/Foto
mkdir -p "$images" "$work/home/Desktop/KEPO_Temp" "$work/runtime"
chmod 700 "$work/runtime"
i=0
for name in Lago.JPG Colline.JPG alba.jpg bosco.jpg mare.jpg nebbia.jpeg Aurora.PNG tramonto.png; do
  i=$((i + 1))
  case $name in
    Aurora.PNG) convert -size 1200x800 radial-gradient:'#f0e040-#103060' "$images/$name" ;;
    tramonto.png) convert -size 1200x800 gradient:'#ff9040-#402060' -swirl 90 "$images/$name" ;;
    *) convert -size 600x400 -seed "$i" plasma:fractal -blur 0x1 -resize 1200x800 -quality 90 "$images/$name" ;;
  esac
done

Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || fail "Xvfb did not start"
export DISPLAY=:$(cat "$work/display")

# The existing KEPO_Temp makes the start a fixed pair of boxes: the start
# question, then the notice that the folder is there already.
(cd "$work" && exec env -u WAYLAND_DISPLAY HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime" \
  LANG=C.UTF-8 LC_ALL= LANGUAGE= QT_QPA_PLATFORM=xcb QTWEBENGINE_DISABLE_SANDBOX=1 \
  "$root/build/kepo" >"$work/kepo.log" 2>&1) &
kepo_pid=$!

# Waits for a window with this exact name and prints its id.
window() {
  local id
  for _ in $(seq 100); do
    kill -0 "$kepo_pid" 2>/dev/null || fail "kepo ended while waiting for \"$1\""
    id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n1) || true
    [ -n "$id" ] && { echo "$id"; return; }
    sleep 0.1
  done
  fail "no window \"$1\""
}
gone() {
  for _ in $(seq 50); do
    xdotool getwindowname "$1" >/dev/null 2>&1 || return 0
    xwininfo -id "$1" 2>/dev/null | grep -q 'IsViewable' || return 0
    sleep 0.1
  done
  fail "window $1 stayed open"
}
answer_box() { # Return presses the default button: Ok in both boxes
  local box
  box=$(window 'KEPO Message!')
  xdotool windowfocus --sync "$box"
  xdotool key Return
  gone "$box"
}
answer_box
answer_box

main=$(window 'KEPO - Tornak Images Viewer V 1.0')
sleep 0.5
# "  File  " sits at the left of the list window's menu bar; its first entry
# is " Seleziona Directory    ".
xdotool mousemove --window "$main" 44 68 click 1
sleep 0.5
xdotool key Down Return
chooser=$(window 'Select Directory')
xdotool windowfocus --sync "$chooser"
sleep 0.3
xdotool type --delay 10 "$images"
xdotool key Return
gone "$chooser"

# Click the first entry, then move down to the next one, as a user would.
sleep 0.5
xdotool mousemove --window "$main" 120 100 click 1
sleep 0.5
xdotool key Down
sleep 2
xdotool mousemove 1900 1060
if ! xwininfo -root -children | grep -q '+434+76 *$'; then
  echo "screenshot: no preview window showed; the capture holds the list only" >&2
fi

mkdir -p "$(dirname "$out")"
import -window root -crop 1220x544+30+56 +repage "$out"
echo "wrote $out"
