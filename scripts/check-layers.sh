#!/usr/bin/env bash
# Checks that every include and every link of the tree follows the layer order of the layout
# table in docs/README.md, and that no Qt header or library reaches a Qt-free folder.
#
#   scripts/check-layers.sh            the source pass: what the files say (before any build)
#   scripts/check-layers.sh <build>... the build pass: what the compiler and CMake made of them in
#                                      configured Ninja build trees (after their build)
#
# Order. Each row's first cell names its folders in backticks. A folder includes only itself and
# the folders listed before it, in the rows above or earlier in its own row's cell. A sub-folder
# named there (`platform/qt/`, `channels/recording/`) is a unit of its own, ranked where it
# stands; a sub-folder not named belongs to the nearest named folder above it. Folders inside one
# pair of parentheses rank alike (they make one library and include one another). The programs'
# row ("`transducer/`, `review/`, …") stands for every top-level folder with a main.cpp; a
# program includes no other program. Every top folder with a CMakeLists.txt or a C/C++ source is
# in the table (but cmake/ and programs/, which hold build files only). tools/, bench/, fuzz/ and
# tests/ come last: they may use every layer.
#
# Qt. The row's last cell says whether its folders use Qt: one starting "no" or "core no" makes
# them Qt-free, "yes" Qt, anything else ("as needed") leaves them unchecked; "`sub/`: yes" or
# "`sub/`: no" inside the cell overrides that for the row's sub-folder sub/. A Qt-free folder
# includes no Qt header and links no Qt library.
#
# The source pass reads every C/C++ file (any of the usual endings) in every folder but .git and
# CMake build trees, whatever its name (build_x/ and .hidden/ are read), and every file one of
# them includes, of any ending. It reads a file as the preprocessor does: lines joined at a
# backslash, comments as one space, the digraph %: as #, so "#/**/include", "%:include" and an
# include split by a backslash are includes. An include names its header from the tree's top
# ("links/link_base.h") or its own folder ("link_base.h"), in quotes; never relatively
# ("../links/link_base.h"), never absolutely ("/usr/include/…/qstring.h"), never in angle
# brackets when the tree has it (<links/link_base.h>: the tree's top is a quoted include path
# only, transducer_tree_includes), never through a macro, and never through a symbolic link to a
# folder it may not include (each header is judged by its real place). A Qt-free folder includes
# no Qt header in any spelling (<QString>, <QtCore/QString>, <QtCore>, <qstring.h>,
# <qcustomplot.h>). Every CMakeLists.txt and .cmake file (the top one and tests/ included): a
# library of a layered folder links only libraries of the folders it may include, by target, by
# -l<name>, inside a generator expression or through a variable set in the same file; no
# link_libraries() outside tools/, bench/, fuzz/ and tests/; no include folder inside the tree
# but its top, and that one quoted only.
#
# The build pass reads what the compiler and CMake really did, so no spelling escapes it: every
# file each object's compilation read (Ninja's deps log, `ninja -t deps`, written from the
# compiler's own dependency output), by its real path, against the units of the sources the
# object was compiled from; every item each target links (CMake's link graph, `cmake
# --graphviz`, with generator expressions, variables, link_libraries() and -l flags as CMake
# resolved them; an interface library read through); every include folder of every target
# (CMake's file API, codemodel-v2: the tree's top only as -iquote, no folder of a later layer, no
# Qt folder for a Qt-free one). It configures the build tree once more (to write the graph and
# the file API's reply) and needs it built (an unbuilt tree has no dependency log and fails).
#
# Prints each include or link against these rules and exits 1 when there is one.
# scripts/check-layers-test.sh seeds one violation of each kind into a copy of the tree and
# expects each refused, by the source pass and by the build pass.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
exec python3 "$root/scripts/check_layers.py" "$root" "$@"
