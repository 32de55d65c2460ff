#!/usr/bin/env bash
# The program under Plasma on X11 as its session starts it, on a display at scale 2; see e2e/desktop_checks.sh.
# Args: kepo binary, build dir, source dir.
DESKTOP=plasma-x11 SCALE=2
source "$(dirname "$0")/e2e/desktop_checks.sh"
