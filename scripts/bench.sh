#!/usr/bin/env bash
# Runs every benchmark program of a Release build with short settings and writes
# docs/benchmarks.md (or $BENCH_REPORT): one table of the ratios the benchmarks report against
# their baselines, each measured side by side with its baseline in the same run, with the
# machine's cores and load; and, per program, its exit and what it left behind.
#
# Each program runs with a temporary folder (TMPDIR), HOME, XDG_CONFIG_HOME, XDG_RUNTIME_DIR and
# Documents of its own; whatever is left in them when it ends is reported, as is a crash or a
# failed benchmark.
#
# The whole run takes about an hour on two cores (the longest parts: the working day of the
# measuring program recording, 40 minutes; the hot-plug soak's 3,000 cycles; the hour at factor 1
# that bench_open_experiment writes, 12.6 GB, and removes once its row is measured); the report
# says how long it took.
#
#   scripts/bench.sh                     # builds the bench programs in build-rel/ (Release), runs them all
#   BENCH_ONLY='export|recorder' scripts/bench.sh   # only the programs whose name matches
#   BENCH_CPUS=2,3 scripts/bench.sh      # every program pinned to these cores (taskset), as on a
#                                        # machine of that many cores
#   BUILD_DIR=... JOBS=3 BENCH_REPORT=/tmp/b.md scripts/bench.sh
#
# Exit status 1 when a program crashed or failed, or a benchmark failed (a check of what it compares
# did not hold), after the report is written.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-rel}
report=${BENCH_REPORT:-$root/docs/benchmarks.md}
only=${BENCH_ONLY:-}
cpus=${BENCH_CPUS:-}
pin=()
if [ -n "$cpus" ]; then pin=(taskset -c "$cpus"); fi

# The tree the programs are built from, taken before the build: the checkout may move on while the
# run goes, and the report names what was measured.
tree=$(git -C "$root" describe --always --dirty 2>/dev/null || true)
# Only the bench programs and what they run are built (the tests are not needed here).
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTRANSDUCER_BENCH=ON >/dev/null
cmake --build "$build" -j "${JOBS:-$(nproc)}" --target bench/all

work=$(mktemp -d "${TMPDIR:-/tmp}/bench-run-XXXXXX")
trap 'rm -rf "$work"' EXIT

# Short settings: seconds of the real-time runs, and shorter minimum times of the micro-benchmarks.
declare -A envs=(
  [bench_single_dynamic]="SINGLE_DYNAMIC_BENCH_SECONDS=10"
  [bench_multi_component]="MULTI_COMPONENT_BENCH_SECONDS=10"
  [bench_recording_control]="RECORDING_BENCH_SECONDS=10"
  [bench_serial_link]="SERIAL_BENCH_SECONDS=10"
  [bench_sync_pulse]="SYNC_BENCH_SECONDS=5"
  [bench_classic]="CLASSIC_BENCH_PACED_SECONDS=10"
  [bench_usb_soak]="USB_SOAK_CYCLES=3000"
  [bench_transducer_live]="TRANSDUCER_DAY_BENCH_MINUTES=40"
)
min_time=0.2

printf '%s\n' "$tree" >"$work/tree"
"${pin[@]}" nproc >"$work/cores"
printf '%s\n' "$cpus" >"$work/pinned"
cut -d' ' -f1-3 /proc/loadavg >"$work/load-before"
run_start=$EPOCHREALTIME
: >"$work/runs.tsv"
for program in "$build"/bench/bench_*; do
  [ -f "$program" ] && [ -x "$program" ] || continue
  name=$(basename "$program")
  if [ -n "$only" ] && ! [[ $name =~ $only ]]; then continue; fi
  scratch="$work/$name"
  mkdir -p "$scratch/tmp" "$scratch/home/Documents" "$scratch/home/.config" "$scratch/runtime"
  chmod 700 "$scratch/runtime"
  extra=()
  if [ -n "${envs[$name]:-}" ]; then read -r -a extra <<<"${envs[$name]}"; fi
  echo "== $name" >&2
  start=$EPOCHREALTIME
  set +e
  (
    cd "$scratch"
    env TMPDIR="$scratch/tmp" HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/home/.config" XDG_RUNTIME_DIR="$scratch/runtime" \
      XDG_DOCUMENTS_DIR="$scratch/home/Documents" QT_QPA_PLATFORM=offscreen "${extra[@]}" \
      "${pin[@]}" "$program" --benchmark_min_time="$min_time" --benchmark_out="$work/$name.json" \
      --benchmark_out_format=json >"$work/$name.log" 2>&1
  )
  rc=$?
  set -e
  end=$EPOCHREALTIME
  # What the program left: anything in its temporary folder, and anything in its HOME beyond the
  # empty folders made for it here.
  left_tmp=$(find "$scratch/tmp" -mindepth 1 -maxdepth 1 -printf '%f ' | head -c 300)
  left_home=$(find "$scratch/home" -mindepth 1 \( -type f -o -type l \) -printf '%P ' | head -c 300)
  printf '%s\t%s\t%.1f\t%s\t%s\n' "$name" "$rc" "$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')" "$left_tmp" "$left_home" \
    >>"$work/runs.tsv"
  if [ "$rc" -ne 0 ]; then tail -n 20 "$work/$name.log" >&2; fi
done
cut -d' ' -f1-3 /proc/loadavg >"$work/load-after"
awk -v a="$run_start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.0f\n", b - a }' >"$work/seconds"

# The report, and (when it is the docs' own) the figures the docs' pages take from this run.
docs=""
if [ "$report" = "$root/docs/benchmarks.md" ]; then docs="$root/docs"; fi
python3 "$root/scripts/bench_report.py" "$work" "$build" $docs >"$report.new"
mv "$report.new" "$report"
echo "wrote $report" >&2
# A program that crashed or failed measured nothing, and a benchmark whose check of what it compares
# did not hold measured nothing worth a row: the run fails, naming them (the report says so in its
# table of ratios, in place of the rows, and in the table of programs).
failed=$(awk -F'\t' '$2 != 0 { printf "%s (exit %s) ", $1, $2 }' "$work/runs.tsv")
if [ -n "$failed" ]; then echo "bench: failed: $failed" >&2; fi
if [ -s "$work/failed-benchmarks" ]; then
  echo "bench: failed benchmarks:" >&2
  sed 's/^/  /' "$work/failed-benchmarks" >&2
fi
if [ -n "$failed" ] || [ -s "$work/failed-benchmarks" ]; then exit 1; fi
