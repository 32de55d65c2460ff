# Sourced by the tests/e2e_desktop_*.sh scripts, each of which sets DESKTOP
# (see desktop.sh) and maybe SCALE (1 or 2) first: runs the program under that
# desktop as its session starts it and checks, from outside, the places of the
# control window and of the preview, browsing with the arrow keys, a preview
# that arrives while another program has the keyboard, the arrow keys after
# the quit question is declined, dragging a preview, and how sharp a preview
# is. Every place and size is in the screen's device pixels: at scale 2 each
# is twice the program's own. Prints one line of results, and fails when a
# check fails. Args: kepo binary, build dir, source dir.
set -euo pipefail
KEPO=$1
# A sanitized build answers too slowly for a desktop's timing (a move it
# handles after the user has gone to another window is a late move); its
# stage runs the other end-to-end tests. 77: skipped.
if grep -qa -m 1 -e __asan_init -e __tsan_init "$KEPO"; then
  echo "skipped: a sanitized build"
  exit 77
fi
E2E=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
S=${SCALE:-1}
export XVFB_SCREEN=$((1920 * S))x$((1080 * S))x24
source "$E2E/xvfb.sh"
source "$E2E/desktop.sh"
source "$E2E/screen.sh"

# The images: six flat colours of 600 x 400 (previews of 750 x 500), then a
# large PNG whose decode takes a second or more, then a checkerboard of
# single pixels in a flat frame, as large as its preview's device pixels.
# Listed from KEPO_Temp with File > " Vedi Img Salvate", so no folder chooser
# is needed.
COLOURS=(e05a00 00a0a0 8040c0 40a040 d0b000 2060e0 c03080 a0f050)
NAMES=(a.png b.png c.png d.png e.png f.png g.png h.png)
SMALL="$((750 * S)) $((500 * S))"
LARGE="$((500 * S)) $((500 * S))"
FRAME=$((50 * S)) # the checkerboard's frame
TYPING=10e0e0 # the other program's window
IMAGES=$HOME/Desktop/KEPO_Temp
mkdir -p "$IMAGES"
for i in 0 1 2 3 4 5; do convert -size 600x400 "xc:#${COLOURS[i]}" "$IMAGES/${NAMES[i]}"; done
"$PY" "$E2E/checkerpng.py" "$IMAGES/${NAMES[7]}" "${COLOURS[7]}" $SMALL $FRAME
# 16 bits a sample take the general reader, whose preview of 64 MP takes long
# enough to come well after a box has opened (a flat 8-bit one comes at once).
"$PY" "$E2E/flatpng.py" "$IMAGES/g.png" "${COLOURS[6]}" 8000 8000 16 &
MAKE_LARGE=$!

FAILED=()
declare -A RESULT=([platform]='-' [control]='-' [preview]='-' [keys]='-' [hold]='-' [late]='-' [box]='-' [drag]='-'
  [sharp]='-')
# E2E_SHOTS=folder keeps a screenshot of each failure there, and the
# compositor's or window manager's log.
snap() {
  [ -n "${E2E_SHOTS:-}" ] || return 0
  import -window root "$E2E_SHOTS/$DESKTOP-scale$S-$1.png" 2>/dev/null || true
  cp "$DESKTOP_DIR/compositor.log" "$E2E_SHOTS/$DESKTOP-scale$S.log" 2>/dev/null || true
}
check() { # name, result, ok (yes/no)
  RESULT[$1]=$2
  [ "$3" = yes ] || { FAILED+=("$1: $2"); snap "$1"; }
}
report() {
  local qt="Qt 5"
  ldd "$KEPO" 2>/dev/null | grep -q libQt6Core && qt="Qt 6"
  echo "RESULT | $DESKTOP | scale $S | $qt | ${RESULT[platform]} | control ${RESULT[control]} | preview ${RESULT[preview]}" \
    "| five Downs ${RESULT[keys]} | held Up ${RESULT[hold]} | late preview ${RESULT[late]}" \
    "| after the box ${RESULT[box]}" \
    "| drag ${RESULT[drag]} | checkerboard ${RESULT[sharp]} |"
}
fail() { snap fail; report; e2e_fail "${WATCH_PID:-}" "$DESKTOP: $*"; }

# True once the window manager has taken in the preview's X window, 753 x 503
# at scale 1 (always on Wayland, where there is none to see).
preview_managed() {
  [ "${RESULT[platform]}" = xcb ] || return 0
  local id
  for id in $(inner_x xdotool search --onlyvisible --class '^kepo$' 2>/dev/null); do
    inner_x xwininfo -id "$id" 2>/dev/null | grep -q "Width: $((753 * S))\$" || continue
    inner_x xprop -id "$id" WM_STATE 2>/dev/null | grep -q 'Normal' && return 0
  done
  return 1
}

desktop_start "$DESKTOP"
wait "$MAKE_LARGE" || fail "the large image was not made"
touch -d 2001-01-01 "$IMAGES/g.png"

session_run "$KEPO"
KEPO_PID=$SESSION_PID WATCH_PID=$SESSION_PID

# The start question (red text over many lines), then the notice that
# KEPO_Temp exists (one red line). The question has no default button: Qt's
# GNOME theme makes Ok the default, its KDE theme gives No the keyboard, so
# there Tab moves to Ok first.
wait_box ff0000 '[0-9]+x[0-9]{3}\+[0-9]+\+[0-9]+' 300 >/dev/null || fail "no start question"
case $DESKTOP in plasma-*) xdotool key Tab Return ;; *) xdotool key Return ;; esac
notice=$(wait_box ff0000 '[0-9]+x[0-9]{1,2}\+[0-9]+\+[0-9]+' 100) || fail "no notice that KEPO_Temp exists"
xdotool key Return
# The control window, by its red "Chiudi" button, 15,12 inside the window.
# A loaded machine may take longer; where the notice is still there, its
# compositor gave it the keyboard only after the key: a click on its text,
# and the key once more.
CHIUDI=$((88 * S))x$((38 * S))
red=$(wait_box b40000 "$CHIUDI"'\+[0-9]+\+[0-9]+' 300) \
  || { if [ "$(bbox ff0000)" = "$notice" ]; then
    xdotool mousemove $(($(box_x "$notice") + 20 * S)) $(($(box_y "$notice") + 5 * S)) click 1 key Return
  fi && red=$(wait_box b40000 "$CHIUDI"'\+[0-9]+\+[0-9]+' 300); } \
  || fail "no control window$(b=$(bbox b40000) && [ -n "$b" ] && echo ": its \"Chiudi\" is $b, not $CHIUDI")"
RX=$(box_x "$red") RY=$(box_y "$red")
ctl="$((RX - 15 * S)),$((RY - 12 * S))"
# Without X11 the compositor places every window: the places are only told.
MISPLACED=no BOX_ONLY_TOLD=no
[ "$DESKTOP" = wayland-only ] && MISPLACED=yes
placed() { # name, place, expected place
  if [ "$2" = "$3" ]; then check "$1" "at $2" yes; else check "$1" "at $2" "$MISPLACED"; fi
}
KEPO_WIN=''
if [ -n "$INNER_DISPLAY" ]; then
  KEPO_WIN=$(inner_x xdotool search --name '^KEPO - Tornak Images Viewer V 1.0$' 2>/dev/null | head -n 1) || true
fi
# Its size where an X server tells it: 380 x 480 at scale 1.
ctlsize=''
[ -n "$KEPO_WIN" ] && ctlsize=$(inner_x xdotool getwindowgeometry "$KEPO_WIN" 2>/dev/null | sed -n 's/.*Geometry: //p')
if [ -n "$ctlsize" ]; then
  placed control "$ctl, $ctlsize" "$((50 * S)),$((100 * S)), $((380 * S))x$((480 * S))"
else
  placed control "$ctl" "$((50 * S)),$((100 * S))"
fi
if [ -n "$KEPO_WIN" ]; then
  RESULT[platform]=xcb
else
  RESULT[platform]=wayland
fi

# File > " Vedi Img Salvate". The menu's entries are grey, rgb(230,230,230),
# which a desktop may show elsewhere too: the menu is there while the box of
# that grey differs from the one before.
grey=$(bbox e6e6e6)
grey=${grey//+/\\+}
xdotool mousemove $((RX + 29 * S)) $((RY + 56 * S)) click 1
wait_no_box e6e6e6 "$grey" 100 || fail "the File menu did not open"
xdotool key Down Down Return
# Listed: the names are dark blue, rgb(0,0,130), from the first listing on.
wait_box 000082 '.+' 100 >/dev/null || fail "no listing after File > Vedi Img Salvate"

# Rows of the list, from the selected one (yellow on rgb(0,0,100)): 18 pixels.
# The pointer is then parked in a corner no window covers, since the style's
# hover shading over a row hides its colour.
park() { xdotool mousemove $((1910 * S)) $((1070 * S)); }
xdotool mousemove $((RX + 105 * S)) $((RY + 88 * S)) click 1
park
# The image is 1,1 inside the preview; where the compositor places the
# windows, wherever it stands.
want="$((434 * S + S)),$((76 * S + S))"
[ "$MISPLACED" = no ] || want=''
first=$(image_place "${COLOURS[0]}" $SMALL "$want" 300) || fail "no preview of the first image"
# A preview may cover the list (a compositor's place): then the rows are
# where they are on a plain X server, 80 pixels below "Chiudi".
ROWBOX="[0-9]{3}x$((18 * S))"'\+[0-9]+\+[0-9]+' # a whole row, not one half painted
if sel=$(wait_box 000064 "$ROWBOX" 50); then ROW0=$(box_y "$sel"); else ROW0=$((RY + 80 * S)); fi
row() { xdotool mousemove $((RX + 60 * S)) $((ROW0 + S * (18 * $1 + 9))) click 1 && park; }
# The selected row's number, from the top of its colour (the style may shade
# part of the row).
selected_row() {
  local sel
  sel=$(bbox 000064)
  [ -n "$sel" ] && echo $((($(box_y "$sel") - ROW0) / (18 * S)))
}
pv="$((${first%,*} - S)),$((${first#*,} - S))"
placed preview "$pv" "$((434 * S)),$((76 * S))"

# Five Downs show the next five images.
shown=1
for i in 1 2 3 4 5; do
  xdotool key Down
  wait_image "${COLOURS[i]}" $SMALL "" 300 >/dev/null || break
  shown=$((shown + 1))
done
if [ $shown = 6 ]; then check keys "show the next five" yes; else check keys "stop at ${NAMES[shown - 1]}" no; fi

# Without X11 each new preview is given the keyboard, and the toolkit's key
# repeat ends with the focus it started in, so Up held down from f.png for
# two seconds moves one entry where a plain list moves dozens. Qt tells a
# program neither the keys still down when a window gets the keyboard nor a
# release that comes while the window the key went down in is being
# replaced, so the program cannot repeat the key itself without running on
# after the key is up: told, not failed.
if [ "$DESKTOP" = wayland-only ] && [ $shown = 6 ]; then
  xdotool keydown Up
  sleep 2
  xdotool keyup Up
  # The preview of where the list stopped.
  reached=''
  for _ in $(seq 50); do
    reached=$(for i in 0 1 2 3 4 5; do image_at "${COLOURS[i]}" $SMALL >/dev/null && echo "$i"; done | head -n 1) || true
    [ -n "$reached" ] && break
    sleep 0.1
  done
  if [ -z "$reached" ]; then
    check hold "shows no preview after the hold" no
  else
    moved="$((5 - reached)) entries"
    [ "$reached" = 4 ] && moved='one entry'
    check hold "moves $moved to ${NAMES[reached]} (told, not failed, without X11)" yes
  fi
fi

# A preview dragged by the mouse moves by the pointer's way.
# The preview of f.png, or, where a preview covers the list, that one; it
# stands where the first one did, where the program places the previews.
row 5
dc=${COLOURS[5]}
if ! at=$(image_place "$dc" $SMALL "$first" 100); then
  check keys "${RESULT[keys]}; a click on the list reaches no row" no
  dc=$(for c in "${COLOURS[@]:0:6}"; do image_at "$c" $SMALL >/dev/null && echo "$c"; done | head -n 1) || true
  at=$(image_at "$dc" $SMALL) || fail "no preview to drag"
fi
# A hand presses on a window the window manager has taken in (WM_STATE set),
# not in the instant it appears.
poll preview_managed 50 || true

# Drags the preview of colour $dc from where it is ($at) as a hand does:
# press, move a little until the window follows (a window manager takes the
# move over on the program's request, and what the pointer did before it has
# it is lost), then on: from then on the window must keep to the pointer
# exactly. Towards the middle of the screen, away from the edges that hold a
# window. Sets DRAGGED (the result) and returns 1 when the window did not
# keep to the pointer.
drag_preview() {
  local x=${at%,*} y=${at#*,} sx=1 sy=1 k=0 w1=$at step last='' now='' lx ly
  [ "$x" -lt $((600 * S)) ] || sx=-1
  [ "$y" -lt $((300 * S)) ] || sy=-1
  local px=$((x + 300 * S)) py=$((y + 250 * S))
  xdotool mousemove "$px" "$py" mousedown 1
  while [ "$w1" = "$at" ] && [ $k -lt 15 ]; do
    k=$((k + 1))
    xdotool mousemove --sync $((px + 2 * k * sx)) $((py + k * sy))
    # However slowly the window manager takes the move over.
    for _ in 1 2 3 4 5; do
      w1=$(image_at "$dc" $SMALL || echo "$at")
      [ "$w1" != "$at" ] && break
      sleep 0.1
    done
  done
  for step in 1 2 3 4 5 6 7 8 9 10; do
    xdotool mousemove --sync $((px + (2 * k + 15 * step) * sx)) $((py + (k + 8 * step) * sy))
  done
  xdotool mouseup 1
  [ "$w1" != "$at" ] || { at=$(image_at "$dc" $SMALL || echo "$at"); DRAGGED="stays (at $at)"; return 1; }
  # The pointer's way the window did not go (lx, ly): none, or part of the
  # first steps; waited for, since a window manager may be a little behind.
  for _ in $(seq 30); do
    now=$(image_at "$dc" $SMALL || echo nowhere)
    if [ "$now" != nowhere ]; then
      lx=$(((x - ${now%,*}) * sx + 2 * k + 150)) ly=$(((y - ${now#*,}) * sy + k + 80))
      [ $lx -ge 0 ] && [ $lx -le $((2 * k)) ] && [ $ly -ge 0 ] && [ $ly -le $k ] && break
    fi
    sleep 0.1
  done
  at=$now
  if [ "$now" = nowhere ]; then
    DRAGGED="goes out of sight"
    return 1
  elif [ $lx = 0 ] && [ $ly = 0 ]; then
    DRAGGED=moves
  elif [ $lx -ge 0 ] && [ $lx -le $((2 * k)) ] && [ $ly -ge 0 ] && [ $ly -le $k ]; then
    DRAGGED="moves (taken over $lx,$ly px late)"
  else
    DRAGGED="moves to $now, not with the pointer"
    return 1
  fi
}
# A hand that sees the window stay behind drags once more; the result tells.
if drag_preview; then
  check drag "$DRAGGED" yes
else
  first_try=$DRAGGED
  if drag_preview; then
    check drag "$DRAGGED at the second try (the first: $first_try)" yes
  else
    check drag "$DRAGGED" no
  fi
fi

# The other program is an X client: only where there is an X server.
if [ -n "$INNER_DISPLAY" ]; then
  # The other program: a window that records what is typed into it.
  session_run "$PY" "$E2E/typing.py" "$DESKTOP_DIR/typed" "$TYPING" $((1300 * S)) $((700 * S)) 400 250
  typing=$(wait_box "$TYPING" '400x250\+[0-9]+\+[0-9]+' 100) || fail "no typing window"
  TX=$(($(box_x "$typing") + 200)) TY=$(($(box_y "$typing") + 125))

  # A late preview: the other window has the keyboard, and then a move onto
  # the large image (changed since its look-ahead decode) is asked for
  # without giving the program the keyboard (a key sent to its window
  # alone); the user types on while the pixels are on their way. Every key
  # must reach that window. The list stands on f.png, from the drag.
  [ -n "$KEPO_WIN" ] || fail "no X window of the control window"
  xdotool mousemove "$TX" "$TY" click 1
  # The other window has the keyboard once a key typed reaches it ("x"
  # moves nothing in the list, where no name starts with it).
  for _ in $(seq 20); do
    xdotool type --delay 0 x
    poll '[ -n "$(cat "$DESKTOP_DIR/typed" 2>/dev/null)" ]' 20 && break
  done
  [ -n "$(cat "$DESKTOP_DIR/typed" 2>/dev/null)" ] || fail "the typing window never had the keyboard"
  if [ -n "$(bbox "${COLOURS[6]}")" ]; then
    check late "the large image was on screen before the move" no
  else
    touch "$IMAGES/g.png"
    inner_x xdotool key --window "$KEPO_WIN" Down
    text='' sent=$(cat "$DESKTOP_DIR/typed")
    words='hello world typing on while the image comes '
    for ((k = 0; k < 200; k++)); do
      ch=${words:k % ${#words}:1}
      xdotool type --delay 0 "$ch"
      sent+=$ch
      image_at "${COLOURS[6]}" $LARGE >/dev/null && break
    done
    xdotool type --delay 20 'and after'
    sent+='and after'
    # However long the decode takes on this machine.
    wait_image "${COLOURS[6]}" $LARGE "" 600 >/dev/null || true
    poll '[ "$(cat "$DESKTOP_DIR/typed" 2>/dev/null)" = "$sent" ]' 50 || true
    text=$(cat "$DESKTOP_DIR/typed" 2>/dev/null || true)
    if ! image_at "${COLOURS[6]}" $LARGE >/dev/null; then
      check late "no preview of the large image" no
    elif [ "$text" != "$sent" ]; then
      check late "keys taken: the other window got \"$text\" of \"$sent\"" no
    else
      check late "leaves the keyboard in the other window" yes
    fi
  fi

fi

# "Chiudi" clicked; sets quit to the box of the quit question's text. On a
# loaded machine a compositor may lose a click on the way (seen at scale 2):
# a hand that sees nothing come clicks once more.
ask_quit() {
  local k
  for k in 1 2; do
    xdotool mousemove $((RX + 44 * S)) $((RY + 19 * S)) click 1
    park # a hovered "Chiudi" shows its text in the question's colour
    quit=$(wait_box 640000 '[0-9]+x[0-9]+\+[0-9]+\+[0-9]+' 100) && return 0
  done
  return 1
}

# A preview that arrives while the quit question is open; after No, the
# arrow keys move the list again. A row clicked twice where the first click
# was lost, as for "Chiudi".
row 0
wait_image "${COLOURS[0]}" $SMALL "" 300 >/dev/null || { row 0 && wait_image "${COLOURS[0]}" $SMALL "" 300 >/dev/null; } \
  || fail "no preview of ${NAMES[0]} after a click"
touch -d "@$(($(date +%s) + 60))" "$IMAGES/g.png"
row 6
early=''
if ! ask_quit; then
  check box "no quit question" no
else
  # The large preview is decoded while the box is open, and shown only once
  # it has closed: never over it, never with the box's keyboard. Where it is
  # on screen as the question first shows, a loaded compositor was slower
  # with the click than the decode: it came before the question, and that
  # run cannot tell (said in the result, not failed).
  if image_at "${COLOURS[6]}" $LARGE >/dev/null; then
    early=' (the large preview came before the question: not checked)'
  elif wait_image "${COLOURS[6]}" $LARGE "" 40 >/dev/null; then
    check box "a preview was shown while the box was open" no
  fi
  xdotool key n
  if ! wait_no_box 640000 '.+' 50; then
    # Where the preview took the keyboard from the box (a Wayland
    # compositor focuses every new window), a click on the box's text gives
    # it back, so that the run can go on to its end.
    told=''
    [ "$BOX_ONLY_TOLD" = yes ] && told=' (told, not failed, without X11)'
    check box "the question did not take No: the preview that came had the keyboard$told" "$BOX_ONLY_TOLD"
    quit=$(bbox 640000)
    [ -n "$quit" ] && xdotool mousemove $(($(box_x "$quit") + 20 * S)) $(($(box_y "$quit") + 5 * S)) click 1 key n
  elif { [ -z "$KEPO_WIN" ] || poll '[ "$(inner_x xdotool getwindowfocus 2>/dev/null)" = "$KEPO_WIN" ]' 100 || true; } \
    && xdotool key Up && wait_image "${COLOURS[5]}" $SMALL "" 300 >/dev/null; then
    check box "arrows move the list" yes
  else
    check box "arrows do not move the list" no
  fi
fi
RESULT[box]+=$early

# The checkerboard's preview, as the user sees it: shown at the screen's own
# pixels, neighbouring pixels of its middle differ as in the image (100 per
# cent); an image decoded below the screen's pixels, or a window the
# compositor scales up, blurs them.
# A loaded compositor may lose the click, as it may the first row's.
row 7
if ! at=$(wait_image "${COLOURS[7]}" $SMALL "" 300) && ! { row 7 && at=$(wait_image "${COLOURS[7]}" $SMALL "" 300); }; then
  check sharp "no preview of ${NAMES[7]}" no
else
  sharp=$("$PY" -I -S "$E2E/crisp.py" "200x100+$((${at%,*} + 375 * S - 100))+$((${at#*,} + 250 * S - 50))") || sharp=0
  if [ "$sharp" -ge 95 ]; then
    check sharp "sharp: $sharp% of neighbouring pixels differ" yes
  else
    check sharp "blurred: $sharp% of neighbouring pixels differ" no
  fi
fi

# The end: "Chiudi", Yes, then No to the removal; the run ends with status 0.
wait_no_box 640000 '.+' 50 || fail "a box stays open"
ask_quit || fail "no quit question at the end"
# A click on the box's text first: on a loaded machine a compositor may give
# a new box the keyboard only some time after it shows.
xdotool mousemove $(($(box_x "$quit") + 20 * S)) $(($(box_y "$quit") + 5 * S)) click 1 key y
# The removal question's text is wider than the quit question's.
QUIT_W=${quit%%x*}
poll '[ "$(b=$(bbox 640000); echo "${b%%x*}")" != "$QUIT_W" ]' 100 || fail "the quit question did not take Yes"
removal=$(wait_box 640000 '[0-9]+x[0-9]+\+[0-9]+\+[0-9]+' 100) || fail "no removal question"
xdotool mousemove $(($(box_x "$removal") + 20 * S)) $(($(box_y "$removal") + 5 * S)) click 1 key n
wait_exit "$KEPO_PID" 30 || fail "still running after the quit"
[ "$APP_STATUS" = 0 ] || fail "exit status $APP_STATUS after the quit"
WATCH_PID=''

report
desktop_stop check || fail "processes left behind"
if [ ${#FAILED[@]} -gt 0 ]; then
  printf "FAIL: $DESKTOP: %s\n" "${FAILED[@]}" >&2
  exit 1
fi
echo "e2e $DESKTOP: all passed"
