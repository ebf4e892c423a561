#!/usr/bin/env bash
# Checks that every `#include "folder/…"` of the tree follows the layer order of the layout table
# in docs/README.md, and that no Qt header reaches a Qt-free folder.
#
# Order. Each row's first cell names its folders in backticks. A folder includes only itself and
# the folders listed before it, in the rows above or earlier in its own row's cell. A sub-folder
# named there (`platform/qt/`, `channels/recording/`) is a unit of its own, ranked where it
# stands; a sub-folder not named belongs to the nearest named folder above it. Folders inside one
# pair of parentheses rank alike (they make one library and include one another). The programs'
# row ("`transducer/`, `review/`, …") stands for every top-level folder with a main.cpp; a
# program includes no other program.
#
# Qt. The row's last cell says whether its folders use Qt: one starting "no" or "core no" makes
# them Qt-free, "yes" Qt, anything else ("as needed") leaves them unchecked; "`sub/`: yes" or
# "`sub/`: no" inside the cell overrides that for the row's sub-folder sub/. A Qt-free folder
# includes no Qt header (<Q…>, <qcustomplot.h>) and no header of a Qt folder.
#
# Prints each include against these rules and exits 1 when there is one.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
exec python3 - "$root" <<'PY'
import os, re, sys

root = sys.argv[1]
table = open(os.path.join(root, "docs", "README.md"), encoding="utf-8").read()
layout = table.split("## Layout", 1)[1].split("\n## ", 1)[0]

programs = sorted(d for d in os.listdir(root)
                  if os.path.isfile(os.path.join(root, d, "main.cpp")))
folder_re = r"`([a-z_]+(?:/[a-z_]+)*)/`"
rank = {}   # unit ("platform", "platform/qt") -> (row, place in the row)
qt = {}     # unit -> True (Qt), False (Qt-free); absent: unchecked
for line in layout.splitlines():
    if not line.startswith("| `"):
        continue
    cells = line.split("|")
    first, last = cells[1], cells[-2]
    row = len({r for r, _ in rank.values()})
    if "…" in first:  # the programs' row
        places = [programs]
    else:
        places = []
        for part in re.findall(r"\([^)]*\)|`[^`]+`", first):
            places.append(re.findall(folder_re, part))
    verdict = last.strip()
    base = True if verdict.startswith("yes") else (
        False if verdict.startswith(("no", "core no")) else None)
    overrides = dict(re.findall(r"`([a-z_/]+)/`: (yes|no)", verdict))
    for place, folders in enumerate(places):
        for f in folders:
            if f in rank:
                sys.exit(f"docs/README.md lists {f}/ twice in its layout table")
            rank[f] = (row, place)
            if base is not None:
                qt[f] = base
    top = places[0][0].split("/")[0] if places and places[0] else None
    for sub, yes in overrides.items():
        unit = f"{top}/{sub}" if top and not sub.startswith(top + "/") else sub
        if unit not in rank:
            sys.exit(f"docs/README.md: the Qt cell of {top}/ names {sub}/, which its first cell does not list")
        qt[unit] = yes == "yes"
tops = {u for u in rank if "/" not in u}

top_dirs = sorted(d for d in os.listdir(root)
                  if os.path.isdir(os.path.join(root, d)) and not d.startswith(".")
                  and os.path.isfile(os.path.join(root, d, "CMakeLists.txt")))
missing = [d for d in top_dirs if d not in rank and d not in ("cmake", "programs")]
if missing:
    sys.exit("folders missing from the layout table of docs/README.md: " + ", ".join(missing))
for unit in rank:
    if not os.path.isdir(os.path.join(root, unit)):
        sys.exit(f"docs/README.md lists {unit}/, which is not a folder")

def unit_of(path):
    """The named folder a path (relative, with "/") lies in: the longest listed prefix."""
    parts = path.split("/")
    for n in range(len(parts), 0, -1):
        u = "/".join(parts[:n])
        if u in rank:
            return u
    return None

include = re.compile(r'^\s*#\s*include\s+"([a-z_]+(?:/[a-z_0-9.]+)+)"', re.M)
qt_include = re.compile(r'^\s*#\s*include\s+<(Q[A-Za-z0-9_]*(?:/[^>]*)?|qcustomplot\.h)>', re.M)
bad = []
for folder in sorted(tops):
    for dirpath, dirnames, files in os.walk(os.path.join(root, folder)):
        dirnames[:] = sorted(d for d in dirnames if not d.startswith(("build", ".")))
        for name in sorted(files):
            if not name.endswith((".h", ".cpp", ".c", ".hpp")):
                continue
            path = os.path.join(dirpath, name)
            rel = os.path.relpath(path, root)
            unit = unit_of(os.path.dirname(rel))
            text = open(path, encoding="utf-8", errors="replace").read()
            where = lambda m: f"{rel}:{text.count(chr(10), 0, m.start()) + 1}"
            for m in include.finditer(text):
                target = unit_of(os.path.dirname(m.group(1)))
                if target is None or target == unit:
                    continue
                tf, uf = target.split("/")[0], unit.split("/")[0]
                other_program = uf in programs and tf in programs and tf != uf
                if rank[target] > rank[unit] or other_program:
                    why = "another program" if other_program else "which comes after it in the order"
                    bad.append(f"{where(m)}: {unit}/ includes {target}/, {why}")
                elif qt.get(unit) is False and qt.get(target) is True:
                    bad.append(f"{where(m)}: {unit}/ is Qt-free and includes {target}/, a Qt folder")
            if qt.get(unit) is False:
                for m in qt_include.finditer(text):
                    bad.append(f"{where(m)}: {unit}/ is Qt-free and includes <{m.group(1)}>")

for b in bad:
    print(b)
if bad:
    print(f"{len(bad)} include(s) against the layers of docs/README.md", file=sys.stderr)
    sys.exit(1)
PY
