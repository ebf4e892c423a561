#!/usr/bin/env python3
"""The layer check (scripts/check-layers.sh says what it checks and how it is run).

check_layers.py <tree>               the source pass: every include and link line as written
check_layers.py <tree> <build>...    the build pass over configured (and built) build trees: the
                                     headers the compiler read, the links and include folders
                                     CMake made
"""
import functools
import json
import os
import re
import subprocess
import sys

HEADER_EXT = (".h", ".hh", ".hpp", ".hxx", ".h++", ".inc", ".inl", ".ipp", ".ixx", ".tpp", ".tcc")
SOURCE_EXT = HEADER_EXT + (".c", ".cc", ".cpp", ".cxx", ".c++", ".cppm")


def skipped_dir(parent, name):
    """Folders not read: the repository's own, and CMake build trees (a CMakeCache.txt in them),
    wherever they lie. Any other folder is read, whatever its name (build_x/, .hidden/)."""
    return name == ".git" or os.path.isfile(os.path.join(parent, name, "CMakeCache.txt"))


def read_text(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


def walk(top):
    for dirpath, dirnames, files in os.walk(top):
        dirnames[:] = sorted(d for d in dirnames if not skipped_dir(dirpath, d))
        yield dirpath, sorted(files)


# ---- The layer table -----------------------------------------------------------------------------

class Layers:
    def __init__(self, root):
        self.root = os.path.realpath(root)
        table = read_text(os.path.join(root, "docs", "README.md"))
        layout = table.split("## Layout", 1)[1].split("\n## ", 1)[0]
        self.programs = sorted(d for d in os.listdir(root)
                               if os.path.isfile(os.path.join(root, d, "main.cpp")))
        folder_re = r"`([a-z_]+(?:/[a-z_]+)*)/`"
        self.rank = {}  # unit ("platform", "platform/qt") -> (row, place in the row)
        self.qt = {}    # unit -> True (Qt), False (Qt-free); absent: unchecked
        for line in layout.splitlines():
            if not line.startswith("| `"):
                continue
            cells = line.split("|")
            first, last = cells[1], cells[-2]
            row = len({r for r, _ in self.rank.values()})
            if "…" in first:  # the programs' row
                places = [self.programs]
            else:
                places = [re.findall(folder_re, part)
                          for part in re.findall(r"\([^)]*\)|`[^`]+`", first)]
            verdict = last.strip()
            base = True if verdict.startswith("yes") else (
                False if verdict.startswith(("no", "core no")) else None)
            overrides = dict(re.findall(r"`([a-z_/]+)/`: (yes|no)", verdict))
            for place, folders in enumerate(places):
                for f in folders:
                    if f in self.rank:
                        sys.exit(f"docs/README.md lists {f}/ twice in its layout table")
                    self.rank[f] = (row, place)
                    if base is not None:
                        self.qt[f] = base
            top = places[0][0].split("/")[0] if places and places[0] else None
            for sub, yes in overrides.items():
                unit = f"{top}/{sub}" if top and not sub.startswith(top + "/") else sub
                if unit not in self.rank:
                    sys.exit(f"docs/README.md: the Qt cell of {top}/ names {sub}/, which its first cell does not list")
                self.qt[unit] = yes == "yes"
        self.tops = {u for u in self.rank if "/" not in u}
        # The rows from tools/ on (tools, bench, fuzz, tests) come last: they may use every layer
        # and are not checked themselves.
        self.last_row = self.rank["tools"][0] if "tools" in self.rank else 1 << 30

    def unit_of(self, path):
        """The named folder a path (relative to the top, with "/") lies in: the longest listed
        prefix."""
        parts = path.split("/")
        for n in range(len(parts), 0, -1):
            u = "/".join(parts[:n])
            if u in self.rank:
                return u
        return None

    def checked(self, unit):
        return unit is not None and self.rank[unit][0] < self.last_row

    def may_use(self, unit, target):
        """Why unit may not use target (a unit), or None."""
        if target is None or target == unit or unit is None:
            return None
        tf, uf = target.split("/")[0], unit.split("/")[0]
        if uf in self.programs and tf in self.programs and tf != uf:
            return "another program"
        if self.rank[target] > self.rank[unit]:
            return "which comes after it in the order"
        if self.qt.get(unit) is False and self.qt.get(target) is True:
            return "a Qt folder, and it is Qt-free"
        return None

    def inside(self, real):
        """The path relative to the top when the (real) path lies in the tree, else None."""
        if real == self.root or real.startswith(self.root + os.sep):
            return os.path.relpath(real, self.root).replace(os.sep, "/")
        return None


# Any spelling of a Qt header: <QString>, <QtCore/QString>, <QtCore>, <qstring.h>,
# <QtCore/qstring.h>, and QCustomPlot's <qcustomplot.h>; quoted or angled.
QT_HEADER = re.compile(r"^(?:Qt[A-Za-z0-9]*(?:/.*)?|Q[A-Z][A-Za-z0-9_]*|q[a-z0-9_]+\.h|qcustomplot\.h)$")
NOT_QT = {"quadmath.h"}


def is_qt_path(path):
    """A file of Qt's or QCustomPlot's installed headers, by its path."""
    parts = path.replace(os.sep, "/").split("/")
    if any(p in ("qt5", "qt6", "Qt5", "Qt6") or re.fullmatch(r"Qt[A-Z][A-Za-z0-9]*", p) for p in parts[:-1]):
        return True
    return parts[-1].lower().startswith("qcustomplot")


def is_qt_library(item):
    """A link item that is Qt or QCustomPlot: a target (Qt6::Core), a flag (-lQt6Core) or a file."""
    base = item.replace(os.sep, "/").split("/")[-1]
    return bool(re.match(r"(Qt[56]?|QCustomPlot\w*)::", item) or "qcustomplot" in item.lower()
                or re.fullmatch(r"-l(Qt[56]?\w+|qcustomplot\w*)", item)
                or re.match(r"lib(Qt[56]?[A-Z]\w*|qcustomplot\w*)\.(so|a)", base, re.I)
                or (item.startswith("/") and is_qt_path(item)))


# ---- Reading a C/C++ file as the preprocessor does ----------------------------------------------

# Phases 2 and 3 of translation: a backslash at the end of a line joins the next, a comment is one
# space. What is left is scanned for directives, each found at the physical line it starts on.
TOKEN = re.compile(r"""
    (?P<splice>\\[ \t\f\v]*\n)
  | (?P<newline>\n)
  | (?P<line_comment>//(?:\\[ \t\f\v]*\n|[^\n])*)
  | (?P<block_comment>/\*.*?(?:\*/|\Z))
  | (?P<raw>R"(?P<delim>[^ ()\\\t\n]{0,16})\(.*?\)(?P=delim)")
  | (?P<string>"(?:\\.|[^"\\\n])*"?)
  | (?P<char>'(?:\\.|[^'\\\n])*'?)
  | (?P<other>[^\\\n/"'R]+|.)
""", re.S | re.X)
DIRECTIVE = re.compile(r"^[ \t\f\v]*(?:#|%:)[ \t\f\v]*(include_next|include|import)\b[ \t\f\v]*(.*?)[ \t\f\v]*$")


def logical_lines(text):
    """[(physical line where it starts, text)] of the logical lines, splices joined and comments
    made one space. Trigraphs (??= and ??/, read by C compilers in ISO mode) are read too."""
    text = text.replace("??=", "#").replace("??/", "\\")
    lines, current, line, start = [], [], 1, 1
    for m in TOKEN.finditer(text):
        kind = m.lastgroup if m.lastgroup != "delim" else "raw"
        s = m.group(0)
        if kind == "newline":
            lines.append((start, "".join(current)))
            current, line = [], line + 1
            start = line
        elif kind == "splice":
            line += 1
        elif kind in ("line_comment", "block_comment"):
            current.append(" ")
            line += s.count("\n")
        elif kind == "raw":
            current.append('""')
            line += s.count("\n")
        else:
            current.append(s)
    lines.append((start, "".join(current)))
    return lines


@functools.lru_cache(maxsize=None)
def directives(text):
    """[(line, directive, argument)] of every #include, #include_next and #import."""
    found = []
    for line, logical in logical_lines(text):
        m = DIRECTIVE.match(logical)
        if m:
            found.append((line, m.group(1), m.group(2)))
    return found


# ---- The source pass ----------------------------------------------------------------------------

def source_pass(layers, read=read_text):
    root = layers.root
    bad = []

    # Every top folder with a CMakeLists.txt or a C/C++ source is in the table (cmake/ and
    # programs/ hold build files only).
    def has_sources(folder):
        for _, files in walk(folder):
            if any(n.endswith(SOURCE_EXT) for n in files):
                return True
        return False

    top_dirs = sorted(d for d in os.listdir(root)
                      if os.path.isdir(os.path.join(root, d)) and not skipped_dir(root, d)
                      and (os.path.isfile(os.path.join(root, d, "CMakeLists.txt"))
                           or has_sources(os.path.join(root, d))))
    missing = [d for d in top_dirs if d not in layers.rank and d not in ("cmake", "programs")]
    if missing:
        sys.exit("folders missing from the layout table of docs/README.md: " + ", ".join(missing))
    for unit in layers.rank:
        if not os.path.isdir(os.path.join(root, unit)):
            sys.exit(f"docs/README.md lists {unit}/, which is not a folder")

    tree_tops = {d for d in os.listdir(root) if os.path.isdir(os.path.join(root, d))}
    # Every C/C++ file of the layered folders, then every file they include (of any ending).
    queue = []
    for folder in sorted(layers.tops):
        for dirpath, files in walk(os.path.join(root, folder)):
            for name in files:
                path = os.path.join(dirpath, name)
                if name.endswith(SOURCE_EXT) and not os.path.islink(path):
                    queue.append(os.path.relpath(path, root).replace(os.sep, "/"))
    seen = set(queue)
    resolved = {}  # (folder of the including file, name) -> (relative, real path, through a link) or None
    while queue:
        rel = queue.pop(0)
        unit = layers.unit_of(os.path.dirname(rel))
        try:
            text = read(os.path.join(root, rel))
        except OSError:
            continue
        for line, what, arg in directives(text):
            where = f"{rel}:{line}"
            quoted = re.match(r'"([^"]+)"', arg)
            angled = re.match(r"<([^>]+)>", arg)
            if not quoted and not angled:
                bad.append(f"{where}: an include through a macro ({arg or 'nothing'}): name the header")
                continue
            name = (quoted or angled).group(1)
            shown = f'"{name}"' if quoted else f"<{name}>"
            if what == "import":
                bad.append(f"{where}: #import {shown}: use #include")
                continue
            if name.startswith("/"):
                qt_note = ", a Qt header" if is_qt_path(name) or is_qt_path(os.path.realpath(name)) else ""
                bad.append(f"{where}: an absolute include {shown}{qt_note}: name it from the tree's top "
                           f'("folder/file.h") or as its library documents it')
                continue
            if (name.startswith(".") or "/./" in name or "/../" in name or "\\" in name
                    or name.endswith(("/.", "/.."))):
                bad.append(f"{where}: a relative include {shown}: name it from the tree's top "
                           f'("folder/file.h")')
                continue
            if layers.qt.get(unit) is False and name not in NOT_QT and QT_HEADER.match(name):
                bad.append(f"{where}: {unit}/ is Qt-free and includes {name}, a Qt header")
                continue
            if angled:
                if name.split("/")[0] in tree_tops or os.path.exists(os.path.join(root, name)):
                    bad.append(f"{where}: an angled include of the tree's {name}: quote it "
                               f'("{name}"); the tree\'s top is no angled include folder')
                continue
            # As the compiler looks: beside the including file, then from the tree's top.
            key = (os.path.dirname(rel), name)
            if key not in resolved:
                resolved[key] = None
                for base in (os.path.join(root, os.path.dirname(rel)), root):
                    candidate = os.path.join(base, name)
                    if os.path.isfile(candidate):
                        real = os.path.realpath(candidate)
                        resolved[key] = (layers.inside(real), real, os.path.normpath(candidate) != real)
                        break
            if resolved[key] is None:
                if "/" in name:  # not (yet) there: judged by its spelling
                    why = layers.may_use(unit, layers.unit_of(os.path.dirname(name)))
                    if why:
                        bad.append(f"{where}: {unit}/ includes {layers.unit_of(os.path.dirname(name))}/, {why}")
                continue
            target, real, linked = resolved[key]
            if target is None:
                bad.append(f"{where}: {shown} leads out of the tree (to {real}) through a symbolic link")
                continue
            tunit = layers.unit_of(os.path.dirname(target))
            why = layers.may_use(unit, tunit)
            if why:
                through = f" through a symbolic link ({name} is {target})" if linked else ""
                bad.append(f"{where}: {unit}/ includes {tunit}/{through}, {why}")
            if target not in seen:
                seen.add(target)
                queue.append(target)

    bad += cmake_source_pass(layers, read)
    return bad


# Link lines as written in every CMakeLists.txt and .cmake file of the tree (the top one and the
# tests' included): a library of a layered folder links only libraries of the folders it may
# include, and a Qt-free folder's library links no Qt. What a generator expression or a variable
# holds is read as far as the file itself says (set()); the build pass reads what CMake made.
def cmake_calls(text):
    text = re.sub(r"#[^\n]*", "", text)
    for m in re.finditer(r"\b([A-Za-z_][A-Za-z0-9_]*)\s*\(", text):
        depth, i = 1, m.end()
        while i < len(text) and depth:
            depth += {"(": 1, ")": -1}.get(text[i], 0)
            i += 1
        args = [a[1:-1] if len(a) > 1 and a[0] == a[-1] == '"' else a
                for a in re.findall(r'"[^"]*"|[^\s"]+', text[m.end():i - 1])]
        yield m.group(1).lower(), args, text.count("\n", 0, m.start()) + 1


def cmake_source_pass(layers, read=read_text):
    root = layers.root
    files = []
    for dirpath, names in walk(root):
        for n in names:
            if n == "CMakeLists.txt" or n.endswith(".cmake"):
                files.append(os.path.relpath(os.path.join(dirpath, n), root).replace(os.sep, "/"))
    libs = {}       # target -> set of units its sources lie in (an interface library: of what it links)
    outputs = {}    # file name of a library without lib and ending -> target
    links = []      # (cmake file, line, target, linked item)
    includes = []   # (cmake file, line, target or None for the folder's, folder)
    interface = set()
    bad = []
    for cm in sorted(files):
        reldir = os.path.dirname(cm)
        here = layers.unit_of(reldir) if reldir else None
        layered = reldir == "" or layers.checked(here)
        text = read(os.path.join(root, cm))
        variables, globs = {}, {}

        def expand(args):
            out = []
            for a in args:
                a = re.sub(r"\$\{(\w+)\}", lambda v: ";".join(variables.get(v.group(1), [v.group(0)])), a)
                out += [x for x in a.split(";") if x]
            return out

        for name, raw, line in cmake_calls(text):
            args = expand(raw)
            if name in ("set", "list") and args:
                if name == "set":
                    variables[args[0]] = [a for a in args[1:] if a not in ("CACHE", "PARENT_SCOPE")]
                elif args[0] == "APPEND" and len(args) > 1:
                    variables.setdefault(args[1], []).extend(args[2:])
            elif name == "file" and len(args) > 2 and args[0].startswith("GLOB"):
                units = set()
                for a in args[2:]:
                    m = re.match(r"\$\{CMAKE_CURRENT_SOURCE_DIR\}/(.*)/[^/]*$", a)
                    if m:
                        units.add(layers.unit_of(os.path.normpath(os.path.join(reldir, m.group(1)))))
                globs[args[1]] = units or {here}
            elif not layered and name not in ("target_link_libraries", "target_include_directories"):
                continue  # tools/, bench/, fuzz/, tests/: their own targets are not checked
            elif name == "link_libraries":
                bad.append(f"{cm}:{line}: link_libraries({' '.join(raw)}) links every later target of the "
                           f"folder and those below: name the library (target_link_libraries)")
            elif name == "include_directories":
                for a in args:
                    includes.append((cm, line, None, reldir, a))
            elif name == "target_include_directories" and args:
                for a in args[1:]:
                    if a not in ("PUBLIC", "PRIVATE", "INTERFACE", "SYSTEM", "BEFORE", "AFTER"):
                        includes.append((cm, line, args[0], reldir, a))
            elif name in ("transducer_library", "add_library") and args:
                target = args[0]
                outputs[target] = target
                if "INTERFACE" in args[1:2]:
                    interface.add(target)
                    libs[target] = set()
                    continue
                units = set()
                for a in raw[1:]:
                    m = re.match(r"\$\{(\w+)\}$", a)
                    if m and m.group(1) in globs:
                        units |= globs[m.group(1)]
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
            elif name in ("target_link_libraries", "target_link_options") and args:
                for a in args[1:]:
                    if a not in ("PUBLIC", "PRIVATE", "INTERFACE", "LINK_PUBLIC", "LINK_PRIVATE",
                                 "LINK_INTERFACE_LIBRARIES", "BEFORE"):
                        links.append((cm, line, args[0], a))

    def items(a):
        """The libraries an item names: a target, -l<name>, or what a generator expression holds."""
        a = a.strip()
        if "$<" in a:
            return [w for w in re.split(r"[$<>:,;]+", a) if w]
        if a.startswith("-l") and len(a) > 2:
            return [a, a[2:]]
        return [a]

    # An interface library stands for what it links.
    for _ in range(len(interface)):
        for cm, line, target, item in links:
            if target in interface:
                for i in items(item):
                    if i in libs:
                        libs[target] |= libs[i]
    for cm, line, target, item in links:
        if target not in libs or target in interface:
            continue
        for unit in sorted(u for u in libs[target] if u):
            if not layers.checked(unit):
                continue
            named = items(item)
            if layers.qt.get(unit) is False and any(is_qt_library(i) or i.startswith("Qt") for i in named):
                bad.append(f"{cm}:{line}: {target} ({unit}/ is Qt-free) links {item}, a Qt library")
                continue
            for i in named:
                for tu in sorted(u for u in libs.get(outputs.get(i, i), ()) if u):
                    why = layers.may_use(unit, tu)
                    if why:
                        bad.append(f"{cm}:{line}: {target} ({unit}/) links {item} ({tu}/), {why}")
    # Include folders: the tree's top only, as the quoted include path (transducer_tree_includes);
    # a folder inside the tree would let a lower layer name a higher one's headers by file name.
    for cm, line, target, reldir, a in includes:
        folder = re.sub(r"\$\{(PROJECT_SOURCE_DIR|CMAKE_SOURCE_DIR|TransducerSuite_SOURCE_DIR)\}", root, a)
        folder = re.sub(r"\$\{CMAKE_CURRENT_SOURCE_DIR\}", os.path.join(root, reldir), folder)
        if "$" in folder:
            continue
        if not os.path.isabs(folder):
            folder = os.path.join(root, reldir, folder)
        rel = layers.inside(os.path.realpath(folder))
        if rel is None:
            continue
        owner = f"{target}" if target else f"every target of {reldir or 'the top'}/"
        if rel == ".":
            bad.append(f"{cm}:{line}: {owner} has the tree's top as an include folder: angled includes "
                       f"of the tree would resolve (the top is a quoted include path: transducer_tree_includes)")
            continue
        tunit = layers.unit_of(rel)
        units = libs.get(target, set()) if target else {layers.unit_of(reldir)}
        for unit in sorted(u for u in units if u):
            why = layers.may_use(unit, tunit) if layers.checked(unit) else None
            if why:
                bad.append(f"{cm}:{line}: {owner} ({unit}/) has the include folder {rel}/ ({tunit}/), {why}")
    return bad


# ---- The build pass ------------------------------------------------------------------------------

def run(args, **kw):
    return subprocess.run(args, check=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          text=True, **kw).stdout


def build_pass(layers, build):
    build = os.path.realpath(build)
    bad = []
    if not os.path.isfile(os.path.join(build, "CMakeCache.txt")):
        sys.exit(f"{build}: not a configured build tree")
    if not os.path.isfile(os.path.join(build, "build.ninja")):
        sys.exit(f"{build}: the build pass reads Ninja's dependency log; configure with -G Ninja")
    # CMake's file API (codemodel-v2: each target's sources and include folders) and its link
    # graph (--graphviz: every item each target links, with what generator expressions, variables,
    # link_libraries() and -l flags made of it), both written by one configure run now.
    query = os.path.join(build, ".cmake", "api", "v1", "query", "codemodel-v2")
    os.makedirs(os.path.dirname(query), exist_ok=True)
    open(query, "a").close()
    graph_dir = os.path.join(build, "layer-check")
    os.makedirs(graph_dir, exist_ok=True)
    with open(os.path.join(build, "CMakeGraphVizOptions.cmake"), "w") as f:
        f.write("set(GRAPHVIZ_GENERATE_PER_TARGET FALSE)\nset(GRAPHVIZ_GENERATE_DEPENDERS FALSE)\n")
    graph = os.path.join(graph_dir, "links.dot")
    try:
        run(["cmake", f"--graphviz={graph}", build])
    except subprocess.CalledProcessError as e:
        sys.exit(f"{build}: cmake could not configure it again:\n{e.stdout}{e.stderr}")

    reply = os.path.join(build, ".cmake", "api", "v1", "reply")
    index = sorted(f for f in os.listdir(reply) if f.startswith("index-"))[-1]
    index = json.load(open(os.path.join(reply, index)))
    codemodel = next(r for r in index["reply"].values()
                     if isinstance(r, dict) and r.get("kind") == "codemodel")
    codemodel = json.load(open(os.path.join(reply, codemodel["jsonFile"])))
    source_dir = os.path.realpath(codemodel["paths"]["source"])
    if source_dir != layers.root:
        sys.exit(f"{build} is a build of {source_dir}, not of {layers.root}")
    config = codemodel["configurations"][0]
    targets = {}
    for t in config["targets"]:
        targets[t["name"]] = json.load(open(os.path.join(reply, t["jsonFile"])))

    def in_build(p):
        return p == build or p.startswith(build + os.sep)

    known = {}

    def tree_path(p, base):
        """A path as the build names it, relative to the top when it lies in the tree (not in the
        build), else None; and its real path."""
        key = (p, base)
        if key not in known:
            known[key] = resolve(p, base)
        return known[key]

    def resolve(p, base):
        full = os.path.normpath(os.path.join(base, p))
        real = os.path.realpath(full)
        if in_build(full) or in_build(real):
            return None, real
        return layers.inside(real), real

    units = {}   # target -> units its own sources lie in
    sources = {}  # target -> its sources in the tree (relative to the top)
    for name, t in targets.items():
        own = set()
        for s in t.get("sources", []):
            if s.get("isGenerated"):
                continue
            rel, _ = tree_path(s["path"], layers.root)
            if rel:
                own.add(rel)
        sources[name] = own
        units[name] = {layers.unit_of(os.path.dirname(s)) for s in own} - {None}

    # Links: the graph's edges, each from a target to a target or to an item of its own.
    labels, edges = {}, []
    for line in open(graph, encoding="utf-8"):
        m = re.match(r'\s*"(node\d+)" \[ label = "((?:[^"\\]|\\.)*)"', line)
        if m:
            labels[m.group(1)] = m.group(2).replace('\\"', '"')
            continue
        m = re.match(r'\s*"(node\d+)" -> "(node\d+)"', line)
        if m:
            edges.append((m.group(1), m.group(2)))
    linked = {}
    for a, b in edges:
        linked.setdefault(labels[a], []).append(labels[b])
    on_disk = {}
    for name, t in targets.items():
        stem = re.sub(r"^lib|\.(a|so)(\.\d+)*$", "", t.get("nameOnDisk", ""))
        if stem:
            on_disk.setdefault(stem, name)

    def tree_target(item):
        """The tree's target a link item names (the target, -l<its file name>, its file), or None."""
        if item in targets:
            return item
        if item.startswith("-l"):
            return on_disk.get(item[2:]) or (item[2:] if item[2:] in targets else None)
        if "/" in item:
            stem = re.sub(r"^lib|\.(a|so)(\.\d+)*$", "", os.path.basename(item))
            return on_disk.get(stem)
        return None

    def stands_for(target, seen=None):
        """The units a target stands for: its sources', or for one with none (an interface
        library), those of what it links."""
        if units.get(target):
            return units[target]
        seen = seen or set()
        found = set()
        for item in linked.get(target, []):
            t = tree_target(item)
            if t and t not in seen:
                seen.add(t)
                found |= stands_for(t, seen)
        return found

    def items_of(target):
        """What a target links, an interface library of the tree (no sources) read through."""
        found, todo, seen = [], list(linked.get(target, [])), set()
        while todo:
            item = todo.pop(0)
            if item in seen:
                continue
            seen.add(item)
            found.append(item)
            t = tree_target(item)
            if t and not units.get(t):
                todo += linked.get(t, [])
        return found

    checked = {name for name, u in units.items() if any(layers.checked(x) for x in u)}
    for name in sorted(checked):
        for unit in sorted(u for u in units[name] if layers.checked(u)):
            for item in items_of(name):
                t = tree_target(item)
                if t is None:
                    if layers.qt.get(unit) is False and is_qt_library(item):
                        bad.append(f"{build}: {name} ({unit}/ is Qt-free) links {item}, a Qt library")
                    continue
                for tu in sorted(stands_for(t)):
                    why = layers.may_use(unit, tu)
                    if why:
                        shown = item if item == t else f"{item} ({t})"
                        bad.append(f"{build}: {name} ({unit}/) links {shown} ({tu}/), {why}")

    # Include folders. The tree's top is a quoted include path (-iquote) only, so that an angled
    # include of the tree's headers finds nothing; no folder inside the tree is one.
    flag = re.compile(r"(?:^|\s)(-I|-isystem|-iquote|-idirafter|-iprefix|-iwithprefix)\s*(\S+)")
    for name in sorted(targets):
        t = targets[name]
        for group in t.get("compileGroups", []):
            folders = [("-I", i["path"]) for i in group.get("includes", [])]
            for frag in group.get("compileCommandFragments", []):
                folders += [(f, p.strip('"')) for f, p in flag.findall(frag["fragment"])]
            for kind, folder in folders:
                rel, real = tree_path(folder, layers.root)
                if rel is None:
                    if name in checked and is_qt_path(real + "/x") and any(
                            layers.qt.get(u) is False for u in units[name]):
                        bad.append(f"{build}: {name} ({'/, '.join(sorted(units[name]))}/ Qt-free) has Qt's "
                                   f"include folder {folder}")
                    continue
                if rel == ".":
                    if kind != "-iquote":
                        bad.append(f"{build}: {name} has the tree's top as an include folder ({kind}): "
                                   f"angled includes of the tree would resolve; it is a quoted include path "
                                   f"only (transducer_tree_includes)")
                    continue
                if name not in checked:
                    continue
                tunit = layers.unit_of(rel)
                for unit in sorted(units[name]):
                    why = layers.may_use(unit, tunit) if layers.checked(unit) else None
                    if why:
                        bad.append(f"{build}: {name} ({unit}/) has the include folder {rel}/ ({tunit}/), {why}")

    # Includes: every file the compiler read for each object (Ninja's deps log, from the
    # compiler's own dependency output), by its real path, against the units of the sources the
    # object was compiled from.
    deps = run(["ninja", "-C", build, "-t", "deps"])
    objects, current = {}, None
    for line in deps.splitlines():
        if not line.strip():
            continue
        if not line.startswith((" ", "\t")):
            current = line.split(": #deps", 1)[0]
            objects[current] = []
        elif current is not None:
            objects[current].append(line.strip())
    compiled = 0
    seen = set()
    for obj, files in sorted(objects.items()):
        m = re.search(r"(?:^|/)CMakeFiles/([^/]+)\.dir/", obj)
        if not m or m.group(1) not in targets:
            continue
        name = m.group(1)
        compiled += 1
        if name not in checked:
            continue
        read = []
        for f in files:
            rel, real = tree_path(f, build)
            read.append((f, rel, real))
        own = sorted({rel for _, rel, _ in read if rel in sources[name] and not rel.endswith(HEADER_EXT)})
        owners = {layers.unit_of(os.path.dirname(s)) for s in own} or units[name]
        shown = ", ".join(own[:3]) + (", …" if len(own) > 3 else "") if own else obj
        for f, rel, real in read:
            for unit in sorted(u for u in owners if layers.checked(u)):
                if rel is None:
                    if layers.qt.get(unit) is False and is_qt_path(real):
                        msg = f"{shown}: {unit}/ is Qt-free and reads {real}, a Qt header"
                    else:
                        continue
                else:
                    tunit = layers.unit_of(os.path.dirname(rel))
                    why = layers.may_use(unit, tunit)
                    if not why:
                        continue
                    through = ""
                    spelled = os.path.normpath(os.path.join(build, f))
                    if layers.inside(spelled) not in (None, rel):
                        through = f" through a symbolic link (as {layers.inside(spelled)})"
                    msg = f"{shown}: {unit}/ reads {rel}{through} ({tunit}/), {why}"
                if msg not in seen:
                    seen.add(msg)
                    bad.append(f"{msg} [{os.path.relpath(os.path.join(build, obj), build)}]")
    if compiled == 0:
        bad.append(f"{build}: no object of the build has been compiled (Ninja's deps log is empty): "
                   f"build it first")
    return bad


def main(argv):
    layers = Layers(argv[1])
    builds = argv[2:]
    bad = source_pass(layers) if not builds else []
    for b in builds:
        bad += build_pass(layers, b)
    for b in bad:
        print(b)
    if bad:
        print(f"{len(bad)} include(s) or link(s) against the layers of docs/README.md", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
