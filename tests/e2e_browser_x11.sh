#!/usr/bin/env bash
# The web page window's test once more on an X display of its own (Xvfb, xcb,
# OpenGL scene graph), as a desktop runs it. Args: kepo binary, build dir, source dir.
set -euo pipefail
build=$2
prog="$build/tests/test_browser"
[ -x "$prog" ] || { echo "missing $prog"; exit 1; }

work=$(mktemp -d)
xvfb_pid=""
cleanup() {
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# -displayfd lets the server pick a free display, so parallel tests never collide.
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 200); do
  grep -q . "$work/display" 2>/dev/null && break
  kill -0 "$xvfb_pid" 2>/dev/null || break
  sleep 0.05
done
display=$(head -n1 "$work/display" 2>/dev/null || true)
if [ -z "$display" ]; then
  echo "Xvfb did not start"
  cat "$work/xvfb.log"
  exit 1
fi

export DISPLAY=":$display" QT_QPA_PLATFORM=xcb
unset QT_QUICK_BACKEND
cd "$work"
timeout 600 "$prog"
