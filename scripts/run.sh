#!/usr/bin/env bash
# Installs what is missing, builds, and runs the measuring program on two simulated channels.
#
# The program reads the registry file named by TRANSDUCER_REGISTRY; here that is a demo file in
# the build tree (build/demo/registry.reg), seeded once with two simulated channels (a
# single-component and a six-component simulator) and an archive folder build/demo/Archive. An
# existing demo file is used as it is, so a second start shows the first one's work protocol.
# The user's own store (~/.config/Kadren/registry.reg) is never touched by this script; started
# directly, build/bin/Transducer reads that one.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
"$root/scripts/install-deps.sh"
BUILD_DIR=$build "$root/scripts/build.sh" -DTRANSDUCER_TESTS=OFF -DTRANSDUCER_BENCH=OFF
exe="$build/bin/Transducer"
if [ ! -x "$exe" ]; then
  echo "Built the suite, but $exe is missing." >&2
  exit 1
fi
demo="$build/demo"
mkdir -p "$demo"
export TRANSDUCER_REGISTRY="$demo/registry.reg"
"$build/tools/demo_hive" "$TRANSDUCER_REGISTRY" "$demo/Archive"
exec "$exe"
