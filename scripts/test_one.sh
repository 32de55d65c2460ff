#!/usr/bin/env bash
# Runs one test as ctest runs it: scripts/test_one.sh NAME [FUNCTION[:TAG]...]
#
# NAME is a ctest entry (test_pngread, test_hidpi_1_5, e2e_quit, bench_smoke).
# Installs nothing; configures ./build (or $KEPO_BUILD_DIR) where it is not
# configured yet, builds only what the entry runs, and runs it with the
# environment ctest gives it (the offscreen platform, the test mark,
# KEPO_TEST_NAME, ...) in its working folder. For a QtTest program the words
# after NAME go to it: test functions (with a data tag after a colon) or any
# QtTest option (-v2, -functions). Then the check that no process of the test
# was left behind runs. An end-to-end script runs as its ctest entry (and that
# check), after a build of the whole tree it runs from outside.
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD
build=${KEPO_BUILD_DIR:-build}

if [ $# -lt 1 ] || [ "$1" = -h ] || [ "$1" = --help ]; then
  sed -n '2,13s/^# \{0,1\}//p' "$0"
  exit 2
fi
name=$1
shift

[ -f "$build/CMakeCache.txt" ] || cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo

# The entry as ctest has it: its command, environment and working folder,
# one per line (command words, then "--", then the NAME=value pairs, then the folder).
# ctest leaves out the command of a program not built yet; the test files it
# reads have it.
entry() {
  (cd "$build" && ctest --show-only=json-v1) | python3 -c '
import json, pathlib, re, sys
name, build = sys.argv[1], sys.argv[2]
for t in json.load(sys.stdin)["tests"]:
    if t["name"] == name:
        props = {p["name"]: p["value"] for p in t.get("properties", [])}
        command = t.get("command")
        if not command:
            start = re.compile(r"add_test\((?:\[=\[)?" + re.escape(name) + r"(?:\]=\])? ")
            for f in pathlib.Path(build).rglob("CTestTestfile.cmake"):
                for line in f.read_text().splitlines():
                    if start.match(line):
                        command = re.findall(r"\"([^\"]*)\"", line)
        if not command:
            sys.exit(1)
        print("\n".join(command + ["--"] + props.get("ENVIRONMENT", []) + [props.get("WORKING_DIRECTORY", ".")]))
        sys.exit(0)
sys.exit(1)
' "$name" "$build"
}
# A test file added since the last configure shows once cmake has looked again.
if ! described=$(entry); then
  cmake "$build" >/dev/null
  described=$(entry) || {
    echo "test_one.sh: no test called $name; the tests are:" >&2
    (cd "$build" && ctest -N | sed -n 's/^ *Test *#[0-9]*: //p' | tr '\n' ' ') >&2
    echo >&2
    exit 2
  }
fi
mapfile -t lines <<<"$described"
command=() env=()
i=0
while [ "${lines[$i]}" != -- ]; do command+=("${lines[$i]}"); i=$((i + 1)); done
i=$((i + 1))
while [ $i -lt $((${#lines[@]} - 1)) ]; do env+=("${lines[$i]}"); i=$((i + 1)); done
workdir=${lines[$i]}

jobs=$(($(nproc) < 6 ? $(nproc) : 6))
if [ "$(basename "${command[0]}")" = bash ]; then
  # An end-to-end script: it runs the built program, plugins and packaging.
  [ $# -eq 0 ] || { echo "test_one.sh: $name is a script; it takes no test functions" >&2; exit 2; }
  cmake --build "$build" -j "$jobs"
  cd "$build" && exec ctest -R "^${name}\$" --output-on-failure
fi

cmake --build "$build" -j "$jobs" --target "$(basename "${command[0]}")"
status=0
(cd "$workdir" && env "${env[@]}" "${command[@]}" "$@") || status=$?
bash "$src/tests/support/no_process_left.sh" "$(cd "$build" && pwd)" || status=$((status == 0 ? 1 : status))
exit $status
