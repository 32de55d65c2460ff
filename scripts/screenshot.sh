#!/usr/bin/env bash
# Makes docs/screenshot.png: builds if needed, generates a folder of sample
# images, runs build/kepo in a private X session (its own Xvfb, session bus
# and temporary HOME), answers the start boxes, lists the folder through
# File > Seleziona Directory, moves to an entry so that its preview shows,
# and captures the screen.
# Usage: scripts/screenshot.sh [output.png]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=${1:-$root/docs/screenshot.png}

[ -f build/CMakeCache.txt ] || cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target kepo -j "$(nproc)" >/dev/null

source "$root/tests/e2e/xvfb.sh"
work=$XVFB_DIR
kepo_pid=''
on_exit 'end_process "$kepo_pid"'
fail() { echo "screenshot: $*" >&2; [ -f "$work/kepo.log" ] && cat "$work/kepo.log" >&2; exit 1; }

# Sample images, all made here: plasma fractals and gradients, with their
# extensions in several letter cases so the list shows its grouping.
images=$work/Foto
mkdir -p "$images" "$HOME/Desktop/KEPO_Temp"
i=0
for name in Lago.JPG Colline.JPG alba.jpg bosco.jpg mare.jpg nebbia.jpeg Aurora.PNG tramonto.png; do
  i=$((i + 1))
  case $name in
    Aurora.PNG) convert -size 1200x800 radial-gradient:'#f0e040-#103060' "$images/$name" ;;
    tramonto.png) convert -size 1200x800 gradient:'#ff9040-#402060' -swirl 90 "$images/$name" ;;
    *) convert -size 600x400 -seed "$i" plasma:fractal -blur 0x1 -resize 1200x800 -quality 90 "$images/$name" ;;
  esac
done

# The existing KEPO_Temp makes the start a fixed pair of boxes: the start
# question, then the notice that the folder is there already.
(cd "$work" && exec env LANG=C.UTF-8 LC_ALL= LANGUAGE= QT_QPA_PLATFORM=xcb QTWEBENGINE_DISABLE_SANDBOX=1 \
  "$root/build/kepo" >"$work/kepo.log" 2>&1) &
kepo_pid=$!
WATCH_PID=$kepo_pid

# Prints the id of the visible window at the screen position $1 (e.g. +434+76)
# once there is one other than $2.
window_at() {
  local id
  for _ in $(seq 600); do
    for id in $(xdotool search --onlyvisible --class '^kepo$' 2>/dev/null); do
      [ "$id" != "${2:-}" ] || continue
      xwininfo -id "$id" 2>/dev/null | grep -q -- "-geometry [0-9]*x[0-9]*$1\$" && { echo "$id"; return 0; }
    done
    watched_alive || return 1
    sleep 0.1
  done
  return 1
}
# Prints the id of the drop-down menu once one is open.
open_menu() {
  local id
  for _ in $(seq 600); do
    for id in $(xdotool search --onlyvisible --class '^kepo$' 2>/dev/null); do
      xprop -id "$id" _NET_WM_WINDOW_TYPE 2>/dev/null | grep -q DROPDOWN_MENU && { echo "$id"; return 0; }
    done
    watched_alive || return 1
    sleep 0.1
  done
  return 1
}
# Captures the screen into $1 once two captures in a row are the same, so
# that nothing is caught half drawn.
capture_still() {
  local last='' now
  for _ in $(seq 100); do
    import -window root -crop 1220x544+30+56 +repage "$work/capture.png"
    now=$(md5sum <"$work/capture.png")
    [ "$now" = "$last" ] && { cp "$work/capture.png" "$1"; return 0; }
    last=$now
    sleep 0.2
  done
  return 1
}

box='^KEPO Message!$'
for step in "start question" "folder exists"; do # Return presses Ok, the default button
  id=$(wait_window "$box") || fail "no box ($step)"
  answer_window "$id" Return || fail "the box stayed open ($step)"
done

main=$(wait_window '^KEPO - Tornak Images Viewer V 1.0$') || fail "no list window"
# "  File  " sits at the left of the list window's menu bar; its first entry
# is " Seleziona Directory    ".
xdotool mousemove --window "$main" 44 68 click 1
menu=$(open_menu) || fail "the File menu did not open"
xdotool key Down Return
wait_gone "$menu" || fail "the File menu stayed open"
chooser=$(wait_window '^Select Directory$') || fail "no folder chooser"
timeout 20 xdotool windowfocus --sync "$chooser" || fail "the folder chooser took no keys"
xdotool type --delay 10 "$images"
xdotool key Return
wait_gone "$chooser" || fail "the folder chooser stayed open"

# Click the first entry, then move down to the next one, as a user would;
# each shows its preview in a new window at the preview's place.
xdotool mousemove --window "$main" 120 100 click 1
first=$(window_at +434+76) || fail "no preview of the first entry"
xdotool key Down
window_at +434+76 "$first" >/dev/null || fail "no preview of the second entry"
xdotool mousemove 1900 1060

mkdir -p "$(dirname "$out")"
capture_still "$out" || fail "the screen did not settle"
echo "wrote $out"
