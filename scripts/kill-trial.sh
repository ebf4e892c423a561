#!/usr/bin/env bash
# A recording killed early, as on a loaded machine: the measuring program on Xvfb with the eight
# simulated demo channels records (the recording starting measuring, or measuring running first)
# and is killed with SIGKILL <ms> after OK on the experiment's name; the next start completes the
# recording, and each channel's first and last record are read from its files. Driven by the walk
# agent (tools/walk, variants "trial-kill:<ms>[:measuring]" and "trial-complete").
#
#   scripts/kill-trial.sh <ms> [measuring] [output folder]
#
# Prints one line: the kill, when the stop command became enabled (the recording's start) and when
# the window said "Идет запись в файл" (ms after OK), the completion's protocol line, and per channel
# its level-0 records, first and last record time (s on the recording's axis). Load the machine
# yourself (busy loops) for the trials of a loaded machine. BUILD_DIR as for scripts/walk.sh.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
ms=${1:?usage: kill-trial.sh <ms> [measuring] [output folder]}
measuring=${2:-}
out=${3:-$(mktemp -d /tmp/kill-trial-XXXXXX)}
cmake --build "$build" --target walk_agent demo_hive Transducer >/dev/null
agent="$build/lib/libwalk_agent.so"
home="$out/home"
mkdir -p "$home/config" "$home/runtime" "$home/Documents"
chmod 700 "$home/runtime"
"$build/tools/demo_hive" --channels 8 "$home/registry.reg" "$home/Archive" >/dev/null

Xvfb -displayfd 9 -screen 0 1600x1000x24 -nolisten tcp -noreset 9>"$out/display" >/dev/null 2>&1 &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null || true' EXIT
for _ in $(seq 100); do [ -s "$out/display" ] && break; sleep 0.1; done
display=":$(cat "$out/display")"

run() {
  local variant=$1 dir=$2
  mkdir -p "$dir"
  env -i PATH="$PATH" HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_RUNTIME_DIR="$home/runtime" \
    XDG_DOCUMENTS_DIR="$home/Documents" TRANSDUCER_REGISTRY="$home/registry.reg" LANG=C.UTF-8 \
    DISPLAY="$display" QT_QPA_PLATFORM=xcb LD_PRELOAD="$agent" WALK_OUT="$dir" WALK_TAG=trial \
    WALK_VARIANT="$variant" WALK_SESSION="$out" timeout -k 10 300 "$build/bin/Transducer" >"$dir/output.txt" 2>&1 || true
}
run "trial-kill:$ms${measuring:+:measuring}" "$out/kill"
run trial-complete "$out/complete"

python3 - "$out" <<'PY'
import glob, os, struct, sys
out = sys.argv[1]
kill = open(os.path.join(out, "kill", "trial.txt")).read().split()
times = dict(zip(kill[0::2], kill[1::2]))
line = ""
path = os.path.join(out, "complete", "trial.txt")
if os.path.exists(path):
    line = next((l for l in open(path, encoding="utf-8").read().splitlines() if "Запись прервана" in l), "")
report = [f"killed {float(times['killed']):.0f} started {float(times['started']):.0f} "
          f"said {float(times['said']):.0f} ms | {line}"]
for channel in sorted(glob.glob(os.path.join(out, "home", "Archive", "*", "*", "Experiment.*", "Adapter*"))):
    name = os.path.basename(channel)
    try:
        table = open(os.path.join(channel, "BreakTable"), "rb").read()
        n = struct.unpack_from("<I", table, 0)[0]
        records = struct.unpack_from("<I", table, 36)[0]
        size = 12 + 4 * n
        level0 = open(os.path.join(channel, "Level0"), "rb").read()
        first = last = None
        at = 0
        while at + 4 <= len(level0):
            count = struct.unpack_from("<I", level0, at)[0] // size
            for i in range(count):
                t = struct.unpack_from("<d", level0, at + 4 + i * size)[0]
                first = t if first is None else first
                last = t
            at += 4 + 100 * size if count == 100 else 4 + count * size
        report.append(f"{name}: {records} records" +
                      (f", {first:.4f} .. {last:.4f} s" if first is not None else ""))
    except OSError as e:
        report.append(f"{name}: {e.strerror}")
print("; ".join(report))
PY
