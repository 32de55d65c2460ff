#!/usr/bin/env bash
# The web page window's test once more on an X display of its own (Xvfb, xcb,
# OpenGL scene graph), as a desktop runs it. Args: kepo binary, build dir, source dir.
set -euo pipefail
build=$2
prog="$build/tests/test_browser"
[ -x "$prog" ] || { echo "missing $prog"; exit 1; }
source "$(dirname "$0")/e2e/xvfb.sh"

export QT_QPA_PLATFORM=xcb
unset QT_QUICK_BACKEND
cd "$XVFB_DIR"
# A session bus of its own, as a desktop session has: with none, Qt and
# Chromium start one through X11 (dbus-x11), which writes under HOME and
# outlives the test.
timeout 600 dbus-run-session -- "$prog"
