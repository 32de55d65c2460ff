#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test; then each further
# stage in its own build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
(cd build && ctest --output-on-failure -j "$(nproc)")
bash scripts/test_qt6.sh
bash scripts/test_sanitized.sh
bash scripts/test_tsan.sh
bash scripts/check_format.sh
