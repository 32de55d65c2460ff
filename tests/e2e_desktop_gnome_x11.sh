#!/usr/bin/env bash
# The program under GNOME on X11 as its session starts it; see e2e/desktop_checks.sh.
# Args: kepo binary, build dir, source dir.
DESKTOP=gnome-x11
source "$(dirname "$0")/e2e/desktop_checks.sh"
