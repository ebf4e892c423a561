#!/usr/bin/env bash
# Runs the fuzz programs of a fuzz build (docs/fuzzing.md) over their seeds in fuzz/corpus/,
# each for the given seconds: scripts/fuzz.sh [seconds] [name...] (default 60 s, every program).
# BUILD_DIR: the build configured with -DTRANSDUCER_FUZZ=ON (default build-fuzz/). New inputs a
# run finds go to <build>/fuzz-found/<name>/, never into the committed seeds; a crash, leak,
# time-out or sanitizer report leaves its input in <build>/fuzz-artifacts/ and fails the script.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-fuzz}
seconds=${1:-60}
[ $# -gt 0 ] && shift
if [ $# -gt 0 ]; then
  names=("$@")
else
  mapfile -t names < "$build/fuzz/fuzzers.txt"
fi
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
artifacts="$build/fuzz-artifacts"
mkdir -p "$artifacts"
failed=()
for name in "${names[@]}"; do
  [ -n "$name" ] || continue
  found="$build/fuzz-found/$name"
  mkdir -p "$found"
  log="$build/fuzz-found/$name.log"
  echo "-- fuzz_$name: ${seconds} s"
  if ! "$build/fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
       -artifact_prefix="$artifacts/$name-" "$found" "$root/fuzz/corpus/$name" >"$log" 2>&1; then
    tail -n 40 "$log"
    failed+=("$name")
  else
    grep -E '^(Done|#[0-9]+ *DONE)' "$log" | tail -n 1 || true
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz programs that failed: ${failed[*]} (inputs in $artifacts)" >&2
  exit 1
fi
