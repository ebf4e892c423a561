#!/usr/bin/env bash
# Installs what is missing, builds, and runs the measuring program on simulated channels.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
BUILD_DIR=${BUILD_DIR:-$root/build} "$root/scripts/build.sh" -DTRANSDUCER_TESTS=OFF -DTRANSDUCER_BENCH=OFF
exe="${BUILD_DIR:-$root/build}/bin/Transducer"
if [ -x "$exe" ]; then
  exec "$exe"
fi
echo "Built the suite. The measuring program Transducer is not part of it yet; once it is, this"
echo "command starts it with its channels set to the software simulator."
