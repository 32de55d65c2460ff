#!/usr/bin/env bash
# Runs after every other test (a ctest cleanup fixture) and fails when a
# process that a test started is still there: each test runs with
# KEPO_TEST_TREE=<build dir> and KEPO_TEST_NAME=<test> in its environment,
# which everything it starts inherits (a bus, an X server, the web engine's
# helpers). Processes that are ending get up to 30 seconds; whatever is still
# running then is named with its test and stopped, so the next run starts
# clean. Other runs, other build folders and the rest of the machine are not
# looked at.
# Args: the build dir.
set -euo pipefail
mark="KEPO_TEST_TREE=$1"

# The pids of the live processes that carry the mark.
marked() {
  local file pid state
  for file in $(grep -lzxF -- "$mark" /proc/[0-9]*/environ 2>/dev/null); do
    pid=${file#/proc/}
    pid=${pid%/environ}
    state=$(sed 's/.*) //' "/proc/$pid/stat" 2>/dev/null) || continue
    [ "${state%% *}" != Z ] && echo "$pid"
  done
  return 0
}

left=$(marked)
for _ in $(seq 300); do
  [ -z "$left" ] && { echo "no process left behind"; exit 0; }
  sleep 0.1
  left=$(marked)
done

echo "FAIL: processes left behind by the tests:" >&2
for pid in $left; do
  test=$(tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | sed -n 's/^KEPO_TEST_NAME=//p') || true
  cmd=$(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null) || true
  echo "  $pid (${test:-?}): $cmd" >&2
  kill "$pid" 2>/dev/null || true
done
for _ in $(seq 50); do
  [ -z "$(marked)" ] && break
  sleep 0.1
done
for pid in $(marked); do kill -KILL "$pid" 2>/dev/null || true; done
exit 1
