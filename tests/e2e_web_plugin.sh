#!/usr/bin/env bash
# The web page window comes from its plugin, loaded only when the window is
# first asked for: the program itself needs no web engine library, a run maps
# none until the "Apri Browser" button, which then loads the plugin (from the
# build tree, and from an installed tree wherever it lies); without the plugin
# the button gives a box and the run goes on. Under Xvfb, on xcb.
# Args: kepo binary, build dir, source dir.
set -euo pipefail
KEPO=$1 build=$2
PID=""
fail() { e2e_fail "$PID" "$@"; }

needed=$(readelf -d "$KEPO" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
[ -n "$needed" ] || { echo "FAIL: no needed libraries read from $KEPO" >&2; exit 1; }
if grep -i webengine <<<"$needed"; then
  echo "FAIL: $KEPO needs a web engine library" >&2
  exit 1
fi
plugin=$build/kepo_browser.so
readelf -d "$plugin" | grep -q 'NEEDED.*WebEngineWidgets' || { echo "FAIL: $plugin does not need QtWebEngine" >&2; exit 1; }
echo "ok: the program needs no web engine library, its plugin does"

source "$(dirname "$0")/e2e/xvfb.sh"
export QT_QPA_PLATFORM=xcb
unset QT_QUICK_BACKEND
# Chromium refuses to run as root inside its sandbox; and no page leaves the machine.
[ "$(id -u)" != 0 ] || export QTWEBENGINE_DISABLE_SANDBOX=1
export QTWEBENGINE_CHROMIUM_FLAGS='--disable-background-networking --host-resolver-rules="MAP * ~NOTFOUND"'
on_exit 'end_process "$PID"'

web_mapped() { grep -i -c 'webengine\|kepo_browser' "/proc/$PID/maps" || true; }

# Starts $1 with KEPO_Temp present, answers the start boxes; sets PID and WIN.
start_run() {
  private_home "$XVFB_DIR/home-$2"
  mkdir -p "$HOME/Desktop/KEPO_Temp"
  "$1" 2>"$XVFB_DIR/stderr-$2" &
  PID=$! WATCH_PID=$!
  local box
  for step in "start question" "folder exists"; do
    box=$(wait_window '^KEPO Message!$') || fail "$2: no box ($step)"
    answer_window "$box" Return || fail "$2: the box stayed ($step)"
  done
  WIN=$(wait_window '^KEPO - Tornak Images Viewer V 1.0$') || fail "$2: no control window"
}

end_run() {
  end_process "$PID"
  PID=""
}

# The "Apri Browser" / "Chiudi Browser" place in the control window.
press_browser_button() { xdotool mousemove --window "$WIN" 326 30 click 1; }

# Prints the id of the program's window at 434,72 1400 x 800 once there is one.
wait_web_window() {
  local w
  for _ in $(seq 900); do
    for w in $(xdotool search --onlyvisible --pid "$PID" '' 2>/dev/null); do
      xwininfo -id "$w" 2>/dev/null | tr -s ' ' |
        grep -q 'Absolute upper-left X: 434' && xwininfo -id "$w" | grep -q 'Width: 1400' && { echo "$w"; return 0; }
    done
    running "$PID" || return 1
    sleep 0.1
  done
  return 1
}

# $1 the program, $2 a name for the run, $3 the folder the plugin must come from.
opens_from() {
  start_run "$1" "$2"
  [ "$(web_mapped)" = 0 ] || fail "$2: a web engine library or the plugin is mapped before the window is asked for"
  press_browser_button
  local web
  web=$(wait_web_window) || fail "$2: no web page window after Apri Browser"
  xwininfo -id "$web" | grep -q 'Height: 800' || fail "$2: web page window not 1400 x 800"
  grep -q " $3/kepo_browser.so\$" "/proc/$PID/maps" || fail "$2: the plugin was not loaded from $3"
  grep -q 'WebEngineCore' "/proc/$PID/maps" || fail "$2: no web engine library mapped"
  # The context the web engine shares its own with was there before it was loaded.
  if grep -E 'initialized from a plugin|WebEngineContext used before' "$XVFB_DIR/stderr-$2"; then
    fail "$2: the web engine found no shared OpenGL context"
  fi
  press_browser_button
  wait_gone "$web" || fail "$2: Chiudi Browser left the window"
  end_run
  echo "ok: $2: nothing of the web engine before Apri Browser, then the window from $3"
}

opens_from "$KEPO" build "$(cd "$build" && pwd -P)"

cache() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
if [ "$(cache KEPO_INSTALL)" = OFF ]; then
  echo "skipped: the installed tree (no install rules in this build)"
  exit 0
fi
prefix=$XVFB_DIR/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(cache CMAKE_INSTALL_LIBDIR)
opens_from "$prefix/bin/kepo" installed "$prefix/$libdir/kepo"

# The install folder the program was built for is its last place to look.
built_for=$(cache CMAKE_INSTALL_PREFIX)/$libdir/kepo/kepo_browser.so
if [ -e "$built_for" ]; then
  echo "skipped: the missing plugin ($built_for is installed on this machine)"
  exit 0
fi
rm "$prefix/$libdir/kepo/kepo_browser.so"
start_run "$prefix/bin/kepo" missing
for try in 1 2; do
  press_browser_button
  box=$(wait_window '^KEPO Message!$') || fail "missing: no box at Apri Browser (try $try)"
  answer_window "$box" Return || fail "missing: the box stayed (try $try)"
  running "$PID" || fail "missing: the program ended"
  [ "$(web_mapped)" = 0 ] || fail "missing: a web engine library is mapped"
done
xwininfo -id "$WIN" | grep -q 'Map State: IsViewable' || fail "missing: the control window went"
end_run
echo "ok: without the plugin the button gives a box, every time, and the program goes on"
