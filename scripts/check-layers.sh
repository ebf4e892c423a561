#!/usr/bin/env bash
# Checks that every include and every link line of the tree follows the layer order of the layout
# table in docs/README.md, and that no Qt header or library reaches a Qt-free folder.
#
# Order. Each row's first cell names its folders in backticks. A folder includes only itself and
# the folders listed before it, in the rows above or earlier in its own row's cell. A sub-folder
# named there (`platform/qt/`, `channels/recording/`) is a unit of its own, ranked where it
# stands; a sub-folder not named belongs to the nearest named folder above it. Folders inside one
# pair of parentheses rank alike (they make one library and include one another). The programs'
# row ("`transducer/`, `review/`, …") stands for every top-level folder with a main.cpp; a
# program includes no other program. Every top folder with a CMakeLists.txt or a C/C++ source is
# in the table (but cmake/ and programs/, which hold build files only).
#
# Includes. Every C/C++ file (headers, sources, .ipp/.inl/.tpp and the like) is read. An include
# names its header from the tree's top ("links/link_base.h") or its own folder ("link_base.h"),
# never relatively ("../links/link_base.h"), and never through a macro.
#
# Qt. The row's last cell says whether its folders use Qt: one starting "no" or "core no" makes
# them Qt-free, "yes" Qt, anything else ("as needed") leaves them unchecked; "`sub/`: yes" or
# "`sub/`: no" inside the cell overrides that for the row's sub-folder sub/. A Qt-free folder
# includes no Qt header in any spelling (<QString>, <QtCore/QString>, <QtCore>, <qstring.h>,
# <qcustomplot.h>) and no header of a Qt folder.
#
# Links. A library defined in a layered folder's CMakeLists.txt (transducer_library, add_library,
# transducer_program and their target_link_libraries) links only libraries whose sources lie in
# folders it may include; a Qt-free folder's library links no Qt6:: or QCustomPlot target. An
# interface library stands for the libraries it links. tests/, tools/, bench/ and fuzz/ come last
# and are not checked.
#
# Prints each include or link against these rules and exits 1 when there is one.
# scripts/check-layers-test.sh seeds one violation of each kind into a copy of the tree and
# expects each refused.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
exec python3 - "$root" <<'PY'
import os, re, sys

root = sys.argv[1]
table = open(os.path.join(root, "docs", "README.md"), encoding="utf-8").read()
layout = table.split("## Layout", 1)[1].split("\n## ", 1)[0]

SOURCE_EXT = (".h", ".hh", ".hpp", ".hxx", ".h++", ".inc", ".inl", ".ipp", ".ixx", ".tpp", ".tcc",
              ".c", ".cc", ".cpp", ".cxx", ".c++", ".cppm")

def skipped_dir(d):
    return d.startswith((".", "build")) or d == "Testing"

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

def has_sources(folder):
    for dirpath, dirnames, files in os.walk(folder):
        dirnames[:] = [d for d in dirnames if not skipped_dir(d)]
        if any(n.endswith(SOURCE_EXT) for n in files):
            return True
    return False

# Every top folder with a CMakeLists.txt or a C/C++ source is in the table (cmake/ and programs/
# hold build files only).
top_dirs = sorted(d for d in os.listdir(root)
                  if os.path.isdir(os.path.join(root, d)) and not skipped_dir(d)
                  and (os.path.isfile(os.path.join(root, d, "CMakeLists.txt"))
                       or has_sources(os.path.join(root, d))))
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

def may_use(unit, target):
    """Why unit may not use target (a unit), or None."""
    if target is None or target == unit:
        return None
    tf, uf = target.split("/")[0], unit.split("/")[0]
    if uf in programs and tf in programs and tf != uf:
        return "another program"
    if rank[target] > rank[unit]:
        return "which comes after it in the order"
    if qt.get(unit) is False and qt.get(target) is True:
        return "a Qt folder, and it is Qt-free"
    return None

# Any spelling of a Qt header: <QString>, <QtCore/QString>, <QtCore>, <qstring.h>, <QtCore/qstring.h>,
# and QCustomPlot's <qcustomplot.h>; quoted or angled.
qt_header = re.compile(r"^(?:Qt[A-Za-z0-9]*(?:/.*)?|Q[A-Z][A-Za-z0-9_]*|q[a-z0-9_]+\.h|qcustomplot\.h)$")
not_qt = {"quadmath.h"}
directive = re.compile(r'^[ \t]*#[ \t]*include(?:_next)?\b[ \t]*(.*)$', re.M)
bad = []
for folder in sorted(tops):
    for dirpath, dirnames, files in os.walk(os.path.join(root, folder)):
        dirnames[:] = sorted(d for d in dirnames if not skipped_dir(d))
        for name in sorted(files):
            if not name.endswith(SOURCE_EXT):
                continue
            path = os.path.join(dirpath, name)
            rel = os.path.relpath(path, root)
            unit = unit_of(os.path.dirname(rel))
            text = open(path, encoding="utf-8", errors="replace").read()
            where = lambda m: f"{rel}:{text.count(chr(10), 0, m.start()) + 1}"
            for m in directive.finditer(text):
                arg = m.group(1).strip()
                quoted = re.match(r'"([^"]+)"', arg)
                angled = re.match(r"<([^>]+)>", arg)
                if not quoted and not angled:
                    bad.append(f"{where(m)}: an include through a macro ({arg or 'nothing'}): name the header")
                    continue
                target_path = (quoted or angled).group(1)
                if quoted and (target_path.startswith(".") or "/./" in target_path
                               or "/../" in target_path or "\\" in target_path):
                    bad.append(f'{where(m)}: a relative include "{target_path}": name it from the tree\'s top '
                               f'("folder/file.h")')
                    continue
                if qt.get(unit) is False and target_path not in not_qt and qt_header.match(target_path):
                    bad.append(f"{where(m)}: {unit}/ is Qt-free and includes {target_path}, a Qt header")
                    continue
                if not quoted or "/" not in target_path:
                    continue
                why = may_use(unit, unit_of(os.path.dirname(target_path)))
                if why:
                    bad.append(f"{where(m)}: {unit}/ includes {unit_of(os.path.dirname(target_path))}/, {why}")

# Link lines: a library of a folder links only libraries of the folders it may include, and a
# Qt-free folder's library links no Qt. Libraries are found in the CMakeLists.txt of the layered
# folders (tests/, tools/, bench/ and fuzz/ come last and may link any of them).
def cmake_calls(text):
    text = re.sub(r"#[^\n]*", "", text)
    for m in re.finditer(r"\b([A-Za-z_][A-Za-z0-9_]*)\s*\(", text):
        depth, i = 1, m.end()
        while i < len(text) and depth:
            depth += {"(": 1, ")": -1}.get(text[i], 0)
            i += 1
        yield m.group(1).lower(), text[m.end():i - 1].split(), text.count("\n", 0, m.start()) + 1

libs = {}     # target -> set of units its sources lie in (or, for an interface library, of what it links)
links = []    # (cmake file, line, target, linked item)
globs = {}    # (cmake dir, variable) -> units of the globbed paths
interface = set()
for dirpath, dirnames, files in os.walk(root):
    dirnames[:] = sorted(d for d in dirnames if not skipped_dir(d))
    if "CMakeLists.txt" not in files:
        continue
    reldir = os.path.relpath(dirpath, root)
    if reldir == ".":
        continue
    here = unit_of(reldir)
    if here is None or rank.get(here, (0, 0))[0] >= rank.get("bench", (1 << 30, 0))[0] \
            or reldir.split("/")[0] in ("tests", "tools", "bench", "fuzz"):
        continue
    cm = os.path.join(reldir, "CMakeLists.txt")
    text = open(os.path.join(dirpath, "CMakeLists.txt"), encoding="utf-8").read()
    for name, args, line in cmake_calls(text):
        if name == "file" and len(args) > 2 and args[0].startswith("GLOB"):
            units = set()
            for a in args[2:]:
                m = re.match(r"\$\{CMAKE_CURRENT_SOURCE_DIR\}/(.*)/[^/]*$", a)
                if m:
                    units.add(unit_of(os.path.normpath(os.path.join(reldir, m.group(1)))))
            globs[(reldir, args[1])] = units or {here}
        elif name in ("transducer_library", "add_library") and args:
            target = args[0]
            if "INTERFACE" in args[1:2]:
                interface.add(target)
                libs[target] = set()
                continue
            units = set()
            for a in args[1:]:
                m = re.match(r"\$\{(\w+)\}$", a)
                if m and (reldir, m.group(1)) in globs:
                    units |= globs[(reldir, m.group(1))]
            libs[target] = units or {here}
            if name == "transducer_library":
                for kw in ("LIBS", "PUBLIC_LIBS"):
                    if kw in args:
                        for a in args[args.index(kw) + 1:]:
                            if a in ("LIBS", "PUBLIC_LIBS", "EXCLUDE", "EXCLUDE_FILES", "RECURSE"):
                                break
                            links.append((cm, line, target, a))
        elif name == "transducer_program" and args:
            libs[args[0]] = {here}
            if "LIBS" in args:
                for a in args[args.index("LIBS") + 1:]:
                    if a in ("SOURCES",):
                        break
                    links.append((cm, line, args[0], a))
        elif name == "target_link_libraries" and args:
            for a in args[1:]:
                if a not in ("PUBLIC", "PRIVATE", "INTERFACE"):
                    links.append((cm, line, args[0], a))
# An interface library stands for what it links.
for _ in range(len(interface)):
    for cm, line, target, item in links:
        if target in interface and item in libs:
            libs[target] |= libs[item]
for cm, line, target, item in links:
    if target not in libs or target in interface:
        continue
    for unit in sorted(u for u in libs[target] if u):
        if qt.get(unit) is False and re.match(r"(Qt6?::|QCustomPlot)", item):
            bad.append(f"{cm}:{line}: {target} ({unit}/ is Qt-free) links {item}, a Qt library")
            continue
        for tu in sorted(u for u in libs.get(item, ()) if u):
            why = may_use(unit, tu)
            if why:
                bad.append(f"{cm}:{line}: {target} ({unit}/) links {item} ({tu}/), {why}")

for b in bad:
    print(b)
if bad:
    print(f"{len(bad)} include(s) or link(s) against the layers of docs/README.md", file=sys.stderr)
    sys.exit(1)
PY
