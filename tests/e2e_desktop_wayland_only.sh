#!/usr/bin/env bash
# The program on a Wayland session with no X server as its session starts it; see e2e/desktop_checks.sh.
# Args: kepo binary, build dir, source dir.
DESKTOP=wayland-only
source "$(dirname "$0")/e2e/desktop_checks.sh"
