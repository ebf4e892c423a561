#!/usr/bin/env bash
# Checks that every `#include "folder/…"` of the tree follows the layer order of the layout table
# in docs/README.md: a folder includes only itself and the folders listed above it. The programs'
# row ("`transducer/`, `review/`, …") stands for every top-level folder with a main.cpp; a program
# includes no other program. A sub-folder (platform/qt/, archive/ui/) belongs to its folder's row.
# Prints each include against the order and exits 1 when there is one.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
exec python3 - "$root" <<'EOF'
import os, re, sys

root = sys.argv[1]
table = open(os.path.join(root, "docs", "README.md"), encoding="utf-8").read()
layout = table.split("## Layout", 1)[1].split("\n## ", 1)[0]

programs = sorted(d for d in os.listdir(root)
                  if os.path.isfile(os.path.join(root, d, "main.cpp")))
rank = {}
for line in layout.splitlines():
    if not line.startswith("| `"):
        continue
    first = line.split("|")[1]
    folders = re.findall(r"`([a-z_]+)/`", first)
    row = len(set(rank.values()))
    if "…" in first:  # the programs' row
        folders = programs
    for f in folders:
        if f in rank:
            sys.exit(f"docs/README.md lists {f}/ twice in its layout table")
        rank[f] = row

top_dirs = sorted(d for d in os.listdir(root)
                  if os.path.isdir(os.path.join(root, d)) and not d.startswith(".")
                  and os.path.isfile(os.path.join(root, d, "CMakeLists.txt")))
missing = [d for d in top_dirs if d not in rank and d not in ("cmake", "programs")]
if missing:
    sys.exit("folders missing from the layout table of docs/README.md: " + ", ".join(missing))

include = re.compile(r'^\s*#\s*include\s+"([a-z_]+)/[^"]+"', re.M)
bad = []
for folder in rank:
    for dirpath, dirnames, files in os.walk(os.path.join(root, folder)):
        dirnames[:] = [d for d in dirnames if not d.startswith(("build", "."))]
        for name in files:
            if not name.endswith((".h", ".cpp", ".c", ".hpp")):
                continue
            path = os.path.join(dirpath, name)
            text = open(path, encoding="utf-8", errors="replace").read()
            for m in include.finditer(text):
                target = m.group(1)
                if target == folder or target not in rank:
                    continue
                other_program = folder in programs and target in programs
                if rank[target] > rank[folder] or other_program:
                    line = text.count("\n", 0, m.start()) + 1
                    bad.append(f"{os.path.relpath(path, root)}:{line}: {folder}/ includes "
                               f"{target}/, {'another program' if other_program else 'which comes after it in the order'}")

for b in bad:
    print(b)
if bad:
    print(f"{len(bad)} include(s) against the layer order of docs/README.md", file=sys.stderr)
    sys.exit(1)
EOF
