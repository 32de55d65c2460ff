#!/usr/bin/env bash
# Builds the program, its tests and the benchmark against Qt 6 in build-qt6
# and runs the whole suite there. A compiler warning fails the stage.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build-qt6 -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKEPO_QT_MAJOR=6
log=$(mktemp)
trap 'rm -f "$log"' EXIT
cmake --build build-qt6 -j "$(nproc)" 2>&1 | tee "$log"
if grep -q 'warning:' "$log"; then
  echo "Qt 6 build: compiler warnings (above)" >&2
  exit 1
fi
(cd build-qt6 && ctest --output-on-failure -j "$(nproc)")
