#!/usr/bin/env bash
# The program under Plasma on Wayland (with XWayland) as its session starts it; see e2e/desktop_checks.sh.
# Args: kepo binary, build dir, source dir.
DESKTOP=plasma-wayland
source "$(dirname "$0")/e2e/desktop_checks.sh"
