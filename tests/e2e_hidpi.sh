#!/usr/bin/env bash
# The program on a high-DPI X screen, as a desktop at 200 % and 150 % tells X11
# programs (Xft.dpi 192 and 144): every place and size of the windows in
# device pixels, the previews' pictures at the display's own pixels.
# Args: kepo binary, build dir, source dir.
set -euo pipefail
KEPO=$1
XVFB_SCREEN=3840x2160x24
fail() { e2e_fail "${APP_PID:-}" "$@"; }
source "$(dirname "$0")/e2e/xvfb.sh"
E2E=$(cd "$(dirname "$0")/e2e" && pwd)
PY=/usr/bin/python3

export QT_QPA_PLATFORM=xcb
unset QT_QUICK_BACKEND QT_SCALE_FACTOR QT_ENABLE_HIGHDPI_SCALING QT_AUTO_SCREEN_SCALE_FACTOR QT_SCREEN_SCALE_FACTORS
APP_PID=""
on_exit 'end_process "$APP_PID"'
SHOT=$XVFB_DIR/shot.rgb

# Prints X,Y,W,H of window $1 in device pixels.
geometry() {
  local info
  info=$(xwininfo -id "$1")
  echo "$(awk '/Absolute upper-left X/ {print $4}' <<<"$info"),$(awk '/Absolute upper-left Y/ {print $4}' <<<"$info"),$(awk '/Width:/ {print $2}' <<<"$info"),$(awk '/Height:/ {print $2}' <<<"$info")"
}
# Prints the id of a shown window of the program whose left edge is at $1,
# once there is one; waits up to $2 seconds (default 30).
window_at() {
  local id
  for _ in $(seq $((${2:-30} * 10))); do
    for id in $(xdotool search --onlyvisible --class '^kepo$' 2>/dev/null); do
      [ "$(geometry "$id" | cut -d, -f1)" = "$1" ] && { echo "$id"; return 0; }
    done
    sleep 0.1
  done
  return 1
}
# A length of $1 logical pixels at the scale, as Qt rounds it.
dev() { awk -v v="$1" -v s="$SCALE" 'BEGIN { printf "%d", int(v * s + 0.5) }'; }

run_at() {
  DPI=$1 SCALE=$2 CELL=6
  xrdb -merge <<<"Xft.dpi: $DPI"
  rm -rf "$HOME/Desktop"
  mkdir -p "$HOME/Desktop"
  # The picture, 600 x 500 logical pixels, is made at the display's pixels;
  # shown one image pixel per device pixel, its 6-pixel cells stay black and white.
  local iw ih
  iw=$(dev 600) ih=$(dev 500)

  "$KEPO" & APP_PID=$! WATCH_PID=$!
  win=$(wait_window "^KEPO Message!$") || fail "no start question"
  answer_window "$win" Return || fail "the start question stayed after Return"
  ctl=$(wait_window "^KEPO - Tornak Images Viewer V 1.0$") || fail "no control window"
  want="$(dev 50),$(dev 100),$(dev 380),$(dev 480)"
  got=$(geometry "$ctl")
  [ "$got" = "$want" ] || fail "$DPI dpi: control window at $got, not $want"
  echo "ok: $DPI dpi: control window at $got"
  notice=$(window_at "$(dev 90)") || fail "$DPI dpi: no folder-created notice at x $(dev 90)"
  got=$(geometry "$notice")
  want="$(dev 90),$(dev 205),$(dev 300),$(dev 300)"
  [ "$got" = "$want" ] || fail "$DPI dpi: folder-created notice at $got, not $want"
  echo "ok: $DPI dpi: folder-created notice at $got"
  wait_gone "$notice" 30 || fail "the notice did not go"

  "$PY" "$E2E/pixels.py" make "$HOME/Desktop/KEPO_Temp/a.png" "$iw" "$ih" "$CELL"
  # File > " Vedi Img Salvate" lists KEPO_Temp; a click on the first row previews it.
  IFS=, read -r cx cy _ _ <<<"$(geometry "$ctl")"
  xdotool mousemove $((cx + $(dev 44))) $((cy + $(dev 68))) click 1
  sleep 0.5
  xdotool key Down Down Return
  for _ in $(seq 100); do
    pv=$(window_at "$(dev 434)" 1) || true
    [ -n "$pv" ] && break
    xdotool mousemove $((cx + $(dev 120))) $((cy + $(dev 100))) click 1
    sleep 0.3
  done
  [ -n "$pv" ] || fail "$DPI dpi: no preview"
  # The window of a 600 x 500 picture is 603 x 503 logical pixels.
  want="$(dev 434),$(dev 76),$(dev 603),$(dev 503)"
  got=$(geometry "$pv")
  [ "$got" = "$want" ] || fail "$DPI dpi: preview at $got, not $want"
  echo "ok: $DPI dpi: preview at $got"
  # The picture itself, within a few pixels of its edges.
  IFS=, read -r px py _ _ <<<"$got"
  import -window root -depth 8 "rgb:$SHOT"
  [ -n "${E2E_SHOTS:-}" ] && import -window root "$E2E_SHOTS/hidpi_$DPI.png"
  read -r grey edges <<<"$("$PY" "$E2E/pixels.py" check "$SHOT" 3840 $((px + $(dev 1) + 2)) $((py + $(dev 1) + 2)) \
    $((iw - 4)) $((ih - 4)) "$CELL")"
  [ "$grey $edges" = "0 0" ] || fail "$DPI dpi: the picture is not at device pixels ($grey grey pixels, $edges cells not $CELL wide)"
  echo "ok: $DPI dpi: the picture at device pixels"

  # A double click examines the entry: the zoom viewer at the preview's place,
  # 600 logical pixels high (720 x 600 and its margins), the save question at
  # its own place.
  xdotool mousemove $((cx + $(dev 120))) $((cy + $(dev 100))) click --repeat 2 --delay 80 1
  box=$(wait_window "^KEPO Message!$") || fail "$DPI dpi: no save question"
  got=$(geometry "$box")
  [ "${got%,*,*}" = "$(dev 108),$(dev 684)" ] || fail "$DPI dpi: save question at $got, not at $(dev 108),$(dev 684)"
  echo "ok: $DPI dpi: save question at ${got%,*,*}"
  want="$(dev 434),$(dev 76),$(dev 738),$(dev 640)"
  zoom=$(window_at "$(dev 434)") || fail "$DPI dpi: no zoom viewer"
  got=$(geometry "$zoom")
  [ "$got" = "$want" ] || fail "$DPI dpi: zoom viewer at $got, not $want"
  echo "ok: $DPI dpi: zoom viewer at $got"
  answer_window "$box" Escape || fail "the save question stayed after Escape"
  end_process "$APP_PID"
  APP_PID=""
}

run_at 192 2
run_at 144 1.5

# The user's own choice wins: with scaling turned off, the windows keep their
# logical places in device pixels on a 192 dpi screen (texts sized in points
# still follow the dpi and may widen them).
xrdb -merge <<<"Xft.dpi: 192"
QT_ENABLE_HIGHDPI_SCALING=0 "$KEPO" & APP_PID=$! WATCH_PID=$!
for _ in 1 2; do # the start question, then the notice that KEPO_Temp exists
  win=$(wait_window "^KEPO Message!$") || fail "no box at the start"
  answer_window "$win" Return || fail "a box at the start stayed after Return"
done
ctl=$(wait_window "^KEPO - Tornak Images Viewer V 1.0$") || fail "no control window"
got=$(geometry "$ctl")
[ "${got%,*,*}" = "50,100" ] || fail "QT_ENABLE_HIGHDPI_SCALING=0: control window at $got"
echo "ok: QT_ENABLE_HIGHDPI_SCALING=0: control window at ${got%,*,*}"
