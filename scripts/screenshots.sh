#!/usr/bin/env bash
# Renders the pictures of docs/charts.md offscreen from simulated data: the component frame, the
# six-component stack, the channel indicators, the navigator, the value panels and a print page;
# docs/review.md: Review's main window and its export dialog; the configurator's window of
# docs/configurator.md; and Quillon's window of docs/quillon.md.
# Builds the screenshot program in build/ (or $BUILD_DIR) when needed; writes docs/images/ (or
# the folder given as the first argument). Also the correction dialogs of docs/channels.md and
# Transducer's zero-setting dialog of docs/transducer.md. Pictures of whole windows of the real
# programs come from the walk instead (WALK_DOCS=1 scripts/walk.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
jobs=${JOBS:-$(nproc)}
out=${1:-$root/docs/images}
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -G Ninja >/dev/null
fi
cmake --build "$build" -j "$jobs" --target screenshots
mkdir -p "$out"
QT_QPA_PLATFORM=offscreen "$build/tools/screenshots" "$out"
