#!/usr/bin/env bash
# Installs a built tree into a temporary prefix and checks that every program sits in its bin/
# and every shared library in its lib/. The list comes from the build (installed-files.txt,
# written by CMake from the programs and libraries the tree declares), so a new program is
# checked as soon as it exists. Usage: scripts/check-install.sh [<build dir>]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${BUILD_DIR:-$root/build}}
list="$build/installed-files.txt"
if [ ! -f "$list" ]; then
  echo "check-install: $list is missing; configure and build $build first" >&2
  exit 1
fi

prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null

failed=0
count=0
while IFS= read -r path; do
  [ -n "$path" ] || continue
  count=$((count + 1))
  case "$path" in
    bin/*) test -x "$prefix/$path" && test -x "$build/$path" ;;
    *) test -f "$prefix/$path" ;;
  esac || { echo "check-install: $path is missing" >&2; failed=1; }
done <"$list"

# bin/ of the build tree and of the prefix hold the declared programs and nothing else: an
# executable made without transducer_program would be built there but never installed.
for dir in "$build/bin" "$prefix/bin"; do
  [ -d "$dir" ] || continue
  for f in "$dir"/*; do
    [ -e "$f" ] || continue
    grep -qxF "bin/$(basename "$f")" "$list" || { echo "check-install: $f is not a declared program" >&2; failed=1; }
  done
done

[ "$failed" -eq 0 ] || exit 1
echo "check-install: $count installed files in place"
