#!/usr/bin/env bash
# Renders the 256 px PNG icon from the SVG drawing; run it after changing the
# drawing and commit both files.
set -euo pipefail
cd "$(dirname "$0")/.."
svg=data/icons/it.kepoviewer.kepo.svg
png=data/icons/it.kepoviewer.kepo-256.png
rsvg-convert --width 256 --height 256 --format png "$svg" --output "$png"
echo "wrote $png"
