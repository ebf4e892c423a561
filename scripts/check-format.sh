#!/usr/bin/env bash
# Fails when a C or C++ file of the tree differs from what the project's .clang-format makes of it
# (clang-format 14, as scripts/install-deps.sh installs). Fix with: scripts/check-format.sh --fix
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
if [ "${1:-}" = "--fix" ]; then
  git ls-files -z '*.c' '*.cpp' '*.h' | xargs -0 -n 40 -P "$(nproc)" clang-format -i
  exit 0
fi
if ! git ls-files -z '*.c' '*.cpp' '*.h' |
    xargs -0 -n 40 -P "$(nproc)" clang-format --dry-run -Werror --ferror-limit=3; then
  echo "not formatted (above); run scripts/check-format.sh --fix, or git clang-format on staged lines" >&2
  exit 1
fi
