#!/usr/bin/env bash
# The layer check's self-test: seeds violations of every kind the check refuses into a copy of
# the tree (scripts/check_layers_test.py lists them: includes up a layer in every spelling the
# compiler takes (angled, absolute, through a symbolic link to a folder, with a comment or a
# digraph for the # or a line splice in the directive, in a file of any ending, in a folder named
# build* or starting with a dot), Qt headers in every spelling and by their installed path, link
# lines in any CMakeLists.txt (the top one and the tests' too) by target, -l flag, generator
# expression, variable, quoted name or link_libraries(), include folders of a later layer and the
# tree's top as an angled include folder). The copy as it is must pass. Each case is seeded alone
# and must be refused by the source pass, naming it; those a build shows are then seeded together
# into the copy, configured without Qt (as CI builds the Qt-free layers), their sources compiled,
# and each must be refused by the build pass (an angled include of the tree must not compile).
# Needs cmake, ninja, a C++ compiler and GoogleTest (the tests' CMakeLists.txt is configured too).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
exec python3 "$root/scripts/check_layers_test.py" "$@"
