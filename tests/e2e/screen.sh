# Sourced after xvfb.sh: finds windows by their colours in screenshots of the
# outer Xvfb, for the desktops where no window geometry can be read (a Wayland
# client's). The program's previews show flat-colour images, so the box around
# a colour's pixels is the image area of its preview.

# Debian's own Python: a version manager's shim on PATH costs a third of a
# second a start.
PY=/usr/bin/python3
[ -x "$PY" ] || PY=python3
E2E_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)


# Prints the box WxH+X+Y around the pixels of colour $1 (RRGGBB) on the
# screen, or nothing when there are none.
bbox() {
  local box
  box=$("$PY" -I -S "$E2E_DIR/boxes.py" "$1") || return 0
  [ "$box" != - ] && echo "$box"
  return 0
}

# Waits up to $3 tenths of a second (default 100) until the colour $1 covers a
# box that matches the extended regular expression $2 (e.g. '750x500\+.*');
# prints the box. Gives up early when the watched program has ended.
wait_box() {
  local box limit=${3:-100} i
  for ((i = 0; i < limit; i += 2)); do
    box=$(bbox "$1")
    [[ $box =~ ^($2)$ ]] && { echo "$box"; return 0; }
    watched_alive || return 1
    sleep 0.1
  done
  return 1
}

# Waits as wait_box does until the colour $1 covers no box matching $2.
wait_no_box() {
  local box limit=${3:-100} i
  for ((i = 0; i < limit; i += 2)); do
    box=$(bbox "$1")
    [[ $box =~ ^($2)$ ]] || return 0
    sleep 0.1
  done
  return 1
}

box_x() { local b=${1#*+}; echo "${b%%+*}"; }
box_y() { echo "${1##*+}"; }

# Where the image of colour $1, $2 x $3 pixels on the screen, is shown, as
# "X,Y" of its top-left corner. Another window's shadow may darken a strip of
# its left or top edge, so the box may be up to a fifth smaller there; the
# right and bottom edges place it.
image_at() {
  local box w h x y
  box=$(bbox "$1")
  [ -n "$box" ] || return 1
  w=${box%%x*} h=${box#*x}
  h=${h%%+*}
  x=$(box_x "$box") y=$(box_y "$box")
  [ "$w" -le "$2" ] && [ "$h" -le "$3" ] && [ $((5 * w)) -ge $((4 * $2)) ] && [ $((5 * h)) -ge $((4 * $3)) ] || return 1
  echo "$((x + w - $2)),$((y + h - $3))"
}

# Waits up to $5 tenths of a second (default 100) until the image of colour
# $1, $2 x $3, shows, at "X,Y" $4 when $4 is given; prints where it is.
wait_image() {
  local at limit=${5:-100} i
  for ((i = 0; i < limit; i += 2)); do
    if at=$(image_at "$1" "$2" "$3") && { [ -z "${4:-}" ] || [ "$at" = "$4" ]; }; then
      echo "$at"
      return 0
    fi
    watched_alive || return 1
    sleep 0.1
  done
  return 1
}

# Where the image of colour $1, $2 x $3 stands once it shows (waited for up
# to $5 tenths of a second, default 100), as "X,Y". A grab may come while a
# frame is on its way to the screen: a nested compositor's frame of 3840
# pixels a row takes two X requests (one carries 16 MiB, 1092 rows), and a
# grab between them sees the image only down to row 1092, which places it
# higher by the rows it lacks. So the place counts once it is the expected
# "X,Y" $4, or, with none given, once two successive grabs see it; an image
# that does not come to $4 within five seconds is placed where two
# successive grabs last saw it, or else where it was seen last.
image_place() {
  local at seen='' stood='' i
  at=$(wait_image "$1" "$2" "$3" "" "${5:-100}") || return 1
  for ((i = 0; i < 50; i += 2)); do
    if [ -n "$at" ]; then
      [ "$at" = "${4:-}" ] && { echo "$at"; return 0; }
      if [ "$at" = "$seen" ]; then
        stood=$at
        [ -n "${4:-}" ] || break
      fi
      seen=$at
    fi
    sleep 0.1
    at=$(image_at "$1" "$2" "$3") || at=''
  done
  echo "${stood:-$seen}"
}
