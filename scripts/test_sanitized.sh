#!/usr/bin/env bash
# Builds the library, the program, the tests and (with clang) the fuzz
# targets with AddressSanitizer and UndefinedBehaviorSanitizer into
# build-asan (the PNG reader's tests and fuzz_png run ISA-L and zlib side by
# side), runs the whole test suite there, then every fuzz target for a
# short fixed time on seeds made from generated images. Any sanitizer report
# fails the run, also one from a process whose exit status a test ignores:
# every report is written to a file of its own and looked for at the end.
# Environment: KEPO_FUZZ_SECONDS (default 20), KEPO_JOBS (default: all cores).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
bash scripts/deps.sh
build=$root/build-asan
jobs=${KEPO_JOBS:-$(nproc)}
fuzz_seconds=${KEPO_FUZZ_SECONDS:-20}

CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKEPO_SANITIZE=address,undefined -DKEPO_BUILD_FUZZ=ON -DKEPO_ISAL=ON \
  -DKEPO_BUILD_BENCH=OFF -DKEPO_INSTALL=OFF >/dev/null
cmake --build "$build" -j "$jobs"

reports=$build/sanitizer-reports
rm -rf "$reports"
mkdir -p "$reports"
# No single allocation of the suite comes near this; one that does was asked
# for by a lying header or chunk, and fails the run with its stack.
max_alloc_mb=512
# Leak checking stays on; the slow unwinder lets the suppressions see Qt's frames.
export ASAN_OPTIONS="detect_leaks=1:fast_unwind_on_malloc=0:max_allocation_size_mb=$max_alloc_mb:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1:log_path=$reports/asan"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:log_path=$reports/ubsan"
export LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp:print_suppressions=0"
# Mesa's llvmpipe registers the frames of its JIT code with libgcc, whose
# unwinder then allocates while it holds its own lock; with the slow unwinder
# on every allocation that deadlocks the first GL frame under Xvfb. The
# softpipe rasterizer has no JIT.
export GALLIUM_DRIVER=softpipe

show_reports() {
  local found=0 f
  for f in "$reports"/*; do
    [ -e "$f" ] || continue
    found=1
    echo "=== sanitizer report $(basename "$f")"
    cat "$f"
  done
  return $found
}

status=0
(cd "$build" && ctest --output-on-failure -j "$jobs") || status=1
show_reports || { echo "test_sanitized: sanitizer reports in the test suite" >&2; status=1; }
rm -f "$reports"/*

# Short fuzz runs, all at once, each on a fresh copy of the generated seeds.
# The fast unwinder here: the slow one costs the fuzzers nine tenths of their
# speed, and libFuzzer's own leak check after each input needs no suppressions.
export ASAN_OPTIONS="detect_leaks=1:max_allocation_size_mb=$max_alloc_mb:log_path=$reports/asan"
corpus=$build/fuzz-corpus
rm -rf "$corpus"
bash fuzz/make_corpus.sh "$corpus/seeds" >/dev/null
pids=()
for target in image jpeghead png names text; do
  mkdir -p "$corpus/$target" "$build/fuzz-artifacts"
  cp "$corpus/seeds/$target"/* "$corpus/$target/"
  case $target in image | png) cp tests/fuzz-regressions/* "$corpus/$target/" ;; esac
  # The largest image the pixel budget lets through is 977 MiB (an
  # arithmetic-coded JPEG may claim that much from a few bytes): any larger
  # single allocation is a finding. Such an image, the decoder's own buffers
  # and the sanitizer's quarantine of freed memory together reach about 2 GB.
  "$build/fuzz/fuzz_$target" -max_total_time="$fuzz_seconds" -timeout=20 -rss_limit_mb=4096 -malloc_limit_mb=1000 \
    -print_final_stats=1 -artifact_prefix="$build/fuzz-artifacts/$target-" \
    "$corpus/$target" >"$build/fuzz-$target.log" 2>&1 &
  pids+=($!)
done
i=0
for target in image jpeghead png names text; do
  if wait "${pids[$i]}"; then
    echo "fuzz_$target: $(grep -E '^stat::number_of_executed_units' "$build/fuzz-$target.log" | awk '{print $2}') inputs, no finding"
  else
    echo "fuzz_$target: FAILED" >&2
    tail -n 60 "$build/fuzz-$target.log" >&2
    status=1
  fi
  i=$((i + 1))
done
show_reports || { echo "test_sanitized: sanitizer reports in the fuzz runs" >&2; status=1; }
exit $status
