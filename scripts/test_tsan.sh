#!/usr/bin/env bash
# Builds the tests of the decoding pipeline (its reading stage included) and of
# the previews, the selection, the background full decodes, the zoom viewer,
# the listing of a folder and the copy into the collection (both off the GUI
# thread), the colour conversion (its
# transforms shared by the workers, its strips on threads of their own)
# and the hand-off to the GUI thread
# with ThreadSanitizer in build-tsan/ and runs them; any report fails.
# Reports wholly inside Qt's own (uninstrumented) libraries are suppressed by
# tests/tsan.supp, which gives the reason for each line.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
tests=(test_pipeline test_prefetch test_selection test_slowread test_shareread test_fulldecode test_examine test_listing test_viewers test_colour
  test_helperpool test_queuedcall test_pngread)
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKEPO_SANITIZE=thread \
  -DKEPO_BUILD_BENCH=OFF -DKEPO_INSTALL=OFF >/dev/null
cmake --build build-tsan -j "${KEPO_JOBS:-$(nproc)}" --target "${tests[@]}"

export TSAN_OPTIONS="suppressions=$PWD/tests/tsan.supp exitcode=66 halt_on_error=0 second_deadlock_stack=1"
# Qt's own event dispatcher instead of GLib's, whose allocator Qt's pool
# threads share without any lock the sanitizer could see.
export QT_QPA_PLATFORM=offscreen QT_QUICK_BACKEND=software QT_NO_GLIB=1
failed=0
for t in "${tests[@]}"; do
  log="build-tsan/$t.log"
  status=0
  "build-tsan/tests/$t" >"$log" 2>&1 || status=$?
  if [ "$status" -ne 0 ] || grep -q "ThreadSanitizer" "$log"; then
    echo "FAIL (status $status): $t — see $log"
    grep -A30 "WARNING: ThreadSanitizer" "$log" | head -80 || tail -30 "$log"
    failed=1
  else
    echo "ok: $t"
  fi
done
exit "$failed"
