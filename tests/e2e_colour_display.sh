#!/usr/bin/env bash
# Images in the colours of a display that publishes its profile: the colour
# test program runs on a real X server (the xcb platform), sets _ICC_PROFILE
# on the root window itself, reads it as the program does at its start,
# checks every chart against lcms2's conversion to that profile, and
# removes the property again.
# Args: kepo binary, build dir, source dir.
set -euo pipefail
BUILD=$2
PROFILE=/usr/share/color/icc/compatibleWithAdobeRGB1998.icc
[ -r "$PROFILE" ] || { echo "missing $PROFILE (icc-profiles-free)" >&2; exit 1; }
source "$(dirname "$0")/e2e/xvfb.sh"
QT_QPA_PLATFORM=xcb KEPO_TEST_DISPLAY_PROFILE=$PROFILE "$BUILD/tests/test_colour"
