#!/usr/bin/env python3
"""The layer check's self-test (scripts/check-layers-test.sh says what it does)."""
import glob
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_layers  # noqa: E402

# A header of each layer that compiles on its own with nothing but the tree's top, for the seeds
# the build pass must see compiled.
DECODERS_H = "decoders/decoder_codes.h"
ARCHIVE_H = "archive/date_time.h"
DEVICESIM_H = "devicesim/loopback_ports.h"
RECORDING_H = "channels/recording/multiplier_factors.h"
LINKS_H = "links/link_base.h"


class Case:
    """One violation: files appended to (created when missing; a leading "^" in the text puts it
    first), symbolic links made, and what each pass must say of it (None: that pass is not asked;
    for the build pass, "compile:" + text: the seed must fail to compile, saying text)."""

    def __init__(self, name, seeds, source=None, build=None, links=None):
        self.name, self.seeds, self.source, self.build = name, seeds, source, build
        self.links = links or {}


def cases(qt_core):
    c = [
        # The spellings and places of an include.
        Case("include from a later layer", {"foundation/seed.cpp": '#include "links/link_base.h"'},
             "foundation/ includes links/"),
        Case("relative include into a later layer", {"foundation/seed.cpp": '#include "../links/link_base.h"'},
             'a relative include "../links/link_base.h"'),
        Case("relative include within one layer",
             {"channels/recording/seed.cpp": '#include "../window/base_channel.h"'},
             'a relative include "../window/base_channel.h"'),
        Case("relative include from its own folder", {"archive/seed.cpp": '#include "./direct_access.h"'},
             'a relative include "./direct_access.h"'),
        Case("angled include up a layer", {"foundation/seed_angled.cpp": f"#include <{LINKS_H}>"},
             f"an angled include of the tree's {LINKS_H}",
             f"compile:{LINKS_H}"),
        Case("absolute include up a layer", {"foundation/seed_absolute.cpp": f'#include "@ROOT@/{DECODERS_H}"'},
             f'an absolute include "@ROOT@/{DECODERS_H}"',
             f"foundation/seed_absolute.cpp: foundation/ reads {DECODERS_H} (decoders/), which comes after it"),
        Case("angled absolute include", {"foundation/seed.cpp": f"#include <@ROOT@/{LINKS_H}>"},
             f"an absolute include <@ROOT@/{LINKS_H}>"),
        Case("include through a symbolic link to a later layer's folder",
             {"platform/seed_link.cpp": '#include "platform/seedlink/loopback_ports.h"'},
             "platform/ includes devicesim/ through a symbolic link",
             f"platform/seed_link.cpp: platform/ reads {DEVICESIM_H} through a symbolic link "
             f"(as platform/seedlink/loopback_ports.h) (devicesim/)",
             links={"platform/seedlink": "../devicesim"}),
        Case("angled include through a symbolic link",
             {"platform/seed.cpp": "#include <platform/seedlink/loopback_ports.h>"},
             "an angled include of the tree's platform/seedlink/loopback_ports.h",
             links={"platform/seedlink": "../devicesim"}),
        Case("symbolic link out of the tree", {"foundation/seed.cpp": '#include "foundation/seedout/stdio.h"'},
             "leads out of the tree", links={"foundation/seedout": "/usr/include"}),
        # Qt in a Qt-free folder, in every spelling.
        Case("Qt header in a Qt-free folder", {"decoders/seed.cpp": "#include <QString>"},
             "includes QString, a Qt header"),
        Case("Qt module path", {"links/seed.h": "#include <QtCore/QString>"}, "includes QtCore/QString, a Qt header"),
        Case("Qt module header", {"platform/seed.cpp": "#include <QtCore>"}, "includes QtCore, a Qt header"),
        Case("lower-case Qt header", {"archive/seed.cpp": "#include <qstring.h>"}, "includes qstring.h, a Qt header"),
        Case("quoted Qt header", {"export/seed.cpp": '#include "QString"'}, "includes QString, a Qt header"),
        Case("QCustomPlot in a Qt-free folder", {"channels/recording/seed.cpp": "#include <qcustomplot.h>"},
             "includes qcustomplot.h, a Qt header"),
        Case("Qt folder from a Qt-free one", {"archive/seed.cpp": '#include "archive/ui/archive_service.h"'},
             "archive/ includes archive/ui/"),
        Case("Qt-free recording part includes a window part",
             {"channels/recording/seed.cpp": '#include "channels/window/base_channel.h"'},
             "channels/recording/ includes channels/window/"),
        Case("one program includes another", {"review/seed.cpp": '#include "transducer/main_form.h"'},
             "review/ includes transducer/, another program"),
        # Files of any ending.
        Case("an .ipp file", {"foundation/seed.ipp": '#include "decoders/decoder.h"'}, "foundation/ includes decoders/"),
        Case("an .inl file with a Qt header", {"links/seed.inl": "#include <QByteArray>"},
             "includes QByteArray, a Qt header"),
        Case("an .hpp file", {"platform/seed.hpp": '#include "foundation/timeouts.h"'},
             "platform/ includes foundation/"),
        Case("an included file of any other ending",
             {"archive/seed.def": f'#include "{DEVICESIM_H}"', "archive/seed_def.cpp": '#include "archive/seed.def"'},
             "archive/seed.def:2: archive/ includes devicesim/",
             f"archive/seed_def.cpp: archive/ reads {DEVICESIM_H} (devicesim/)"),
        # Directives spelled as the preprocessor reads them.
        Case("include through a macro", {"foundation/seed.cpp": '#define SEED_HEADER "links/link_base.h"\n#include SEED_HEADER'},
             "an include through a macro"),
        Case("include of a function-like macro", {"archive/seed.cpp": "#include SEED_PATH(links, link_base)"},
             "an include through a macro"),
        Case("comment between # and include", {"links/seed_comment.cpp": f'#/* seed */include "{DECODERS_H}"'},
             "links/seed_comment.cpp:2: links/ includes decoders/",
             f"links/seed_comment.cpp: links/ reads {DECODERS_H} (decoders/)"),
        Case("comment across lines in the directive", {"links/seed.cpp": f'# /* a\n seed */ include "{DECODERS_H}"'},
             "links/seed.cpp:2: links/ includes decoders/"),
        Case("digraph for #", {"links/seed_digraph.cpp": f'%:include "{DECODERS_H}"'},
             "links/seed_digraph.cpp:2: links/ includes decoders/",
             f"links/seed_digraph.cpp: links/ reads {DECODERS_H} (decoders/)"),
        Case("include across a line splice", {"links/seed_splice.cpp": f'#\\\ninclude "{DECODERS_H}"'},
             "links/seed_splice.cpp:2: links/ includes decoders/",
             f"links/seed_splice.cpp: links/ reads {DECODERS_H} (decoders/)"),
        Case("include with a splice inside the word", {"links/seed.cpp": f'#inc\\\nlude "{DECODERS_H}"'},
             "links/seed.cpp:2: links/ includes decoders/"),
        # Folders the old check skipped.
        Case("a folder named build*",
             {"decoders/build_seed/seed.h": f'#include "{ARCHIVE_H}"',
              "decoders/seed_build.cpp": '#include "decoders/build_seed/seed.h"'},
             "decoders/build_seed/seed.h:2: decoders/ includes archive/",
             f"decoders/seed_build.cpp: decoders/ reads {ARCHIVE_H} (archive/)"),
        Case("a folder starting with a dot",
             {"devicesim/.seed/seed.h": f'#include "{RECORDING_H}"',
              "devicesim/seed_dot.cpp": '#include "devicesim/.seed/seed.h"'},
             "devicesim/.seed/seed.h:2: devicesim/ includes channels/recording/",
             f"devicesim/seed_dot.cpp: devicesim/ reads {RECORDING_H} (channels/recording/)"),
        Case("a folder named build* deep down", {"decoders/q7/build/seed.h": '#include "export/cells.h"'},
             "decoders/q7/build/seed.h:2: decoders/ includes export/"),
        Case("new top folder with a source and no CMakeLists.txt", {"seedfolder/seed.cpp": "int seed();"},
             "folders missing from the layout table of docs/README.md: seedfolder"),
        Case("new top folder with a CMakeLists.txt", {"seedlib/CMakeLists.txt": "add_library(seedlib STATIC seed.cpp)"},
             "folders missing from the layout table of docs/README.md: seedlib"),
        Case("new hidden top folder with a source", {".seedfolder/seed.cpp": "int seed();"},
             "folders missing from the layout table of docs/README.md: .seedfolder"),
        # Link lines.
        Case("Qt-free library links Qt", {"foundation/CMakeLists.txt": "target_link_libraries(foundation PUBLIC Qt6::Core)"},
             "foundation (foundation/ is Qt-free) links Qt6::Core, a Qt library"),
        Case("Qt-free library links QCustomPlot",
             {"archive/CMakeLists.txt": "target_link_libraries(archive PRIVATE QCustomPlotQt6::QCustomPlotQt6)"},
             "links QCustomPlotQt6::QCustomPlotQt6, a Qt library"),
        Case("library links a later layer", {"links/CMakeLists.txt": "target_link_libraries(links PRIVATE decoders)"},
             "links (links/) links decoders (decoders/), which comes after it in the order"),
        Case("Qt-free library links a Qt library",
             {"decoders/CMakeLists.txt": "target_link_libraries(decoders PRIVATE platform_qt)"},
             "decoders (decoders/) links platform_qt (platform/qt/), a Qt folder, and it is Qt-free"),
        Case("library option of the helper links a later layer",
             {"export/CMakeLists.txt": "transducer_library(export_seed LIBS channels)"}, "links channels ("),
        Case("program library links another program",
             {"configurator/CMakeLists.txt": "target_link_libraries(configurator_lib PRIVATE transducer_lib)"},
             "links transducer_lib (transducer/), another program"),
        Case("link line in the top CMakeLists.txt", {"CMakeLists.txt": "target_link_libraries(platform PRIVATE archive)"},
             "platform (platform/) links archive (archive/), which comes after it",
             "platform (platform/) links archive (archive/), which comes after it"),
        Case("link line in the tests' CMakeLists.txt",
             {"tests/CMakeLists.txt": "target_link_libraries(foundation PRIVATE devicesim)"},
             "tests/CMakeLists.txt", "foundation (foundation/) links devicesim (devicesim/), which comes after it"),
        Case("link through a generator expression",
             {"links/CMakeLists.txt": "target_link_libraries(links PRIVATE $<$<BOOL:1>:export_core>)"},
             "links (links/) links $<$<BOOL:1>:export_core> (export/)",
             "links (links/) links export_core (export/), which comes after it"),
        Case("link through a variable",
             {"decoders/CMakeLists.txt": "set(seed_library devicesim)\ntarget_link_libraries(decoders PRIVATE ${seed_library})"},
             "decoders (decoders/) links devicesim (devicesim/)",
             "decoders (decoders/) links devicesim (devicesim/), which comes after it"),
        Case("link of a quoted target", {"archive/CMakeLists.txt": 'target_link_libraries(archive PRIVATE "channels_recording")'},
             "archive (archive/) links channels_recording (channels/recording/)",
             "archive (archive/) links channels_recording (channels/recording/), which comes after it"),
        Case("link by -l of a later layer's library", {"devicesim/CMakeLists.txt": "target_link_libraries(devicesim PRIVATE -lexport_core)"},
             "devicesim (devicesim/) links -lexport_core (export/)",
             "devicesim (devicesim/) links -lexport_core (export_core) (export/), which comes after it"),
        Case("link of Qt by -l", {"export/CMakeLists.txt": "target_link_libraries(export_core PRIVATE -lQt6Core)"},
             "export_core (export/ is Qt-free) links -lQt6Core, a Qt library",
             "export_core (export/ is Qt-free) links -lQt6Core, a Qt library"),
        Case("link_libraries()", {"channels/recording/CMakeLists.txt": "^link_libraries(export_core)"},
             "link_libraries(export_core) links every later target",
             "channels_recording (channels/recording/) links export_core (export/), which comes after it"),
        Case("include folder of a later layer",
             {"foundation/CMakeLists.txt": "target_include_directories(foundation PRIVATE ${PROJECT_SOURCE_DIR}/links)"},
             "foundation (foundation/) has the include folder links/ (links/)",
             "foundation (foundation/) has the include folder links/ (links/), which comes after it"),
        Case("the tree's top as an angled include folder",
             {"platform/CMakeLists.txt": "target_include_directories(platform PRIVATE ${PROJECT_SOURCE_DIR})"},
             "platform has the tree's top as an include folder",
             "platform has the tree's top as an include folder (-I)"),
    ]
    if qt_core:
        c.append(Case("Qt header by its installed path",
                      {"decoders/seed_qtpath.cpp": f'#include "{qt_core}/qtcore-config.h"'},
                      f'an absolute include "{qt_core}/qtcore-config.h", a Qt header',
                      f"decoders/seed_qtpath.cpp: decoders/ is Qt-free and reads {os.path.realpath(qt_core)}/qtcore-config.h, a Qt header"))
    return c


def qt_core_headers():
    """Qt's installed QtCore header folder (a header of it, qtcore-config.h, compiles on its own)."""
    for found in sorted(glob.glob("/usr/include/*/qt6/QtCore/qtcore-config.h") +
                        glob.glob("/usr/include/qt6/QtCore/qtcore-config.h") +
                        glob.glob("/usr/local/Qt*/*/*/include/QtCore/qtcore-config.h")):
        return os.path.dirname(found)
    return None


class Seeded:
    """The seeds of some cases in the copy, taken out again on leaving."""

    def __init__(self, copy, chosen):
        self.copy, self.chosen, self.kept, self.made = copy, chosen, {}, []

    def __enter__(self):
        for case in self.chosen:
            for path, target in case.links.items():
                full = os.path.join(self.copy, path)
                if not os.path.lexists(full):
                    os.symlink(target, full)
                    self.made.append(full)
            for path, text in case.seeds.items():
                full = os.path.join(self.copy, path)
                text = text.replace("@ROOT@", self.copy)
                if full not in self.kept and os.path.exists(full):
                    self.kept[full] = open(full, encoding="utf-8").read()
                elif not os.path.exists(full):
                    self.kept.setdefault(full, None)
                    os.makedirs(os.path.dirname(full), exist_ok=True)
                old = open(full, encoding="utf-8").read() if os.path.exists(full) else ""
                with open(full, "w", encoding="utf-8") as f:
                    f.write(text[1:] + "\n" + old if text.startswith("^") else old + "\n" + text + "\n")
        return self

    def __exit__(self, *exc):
        for full, text in self.kept.items():
            if text is None:
                os.remove(full)
                d = os.path.dirname(full)
                while d != self.copy and not os.listdir(d):
                    os.rmdir(d)
                    d = os.path.dirname(d)
            else:
                with open(full, "w", encoding="utf-8") as f:
                    f.write(text)
        for full in self.made:
            os.remove(full)


def main():
    root = os.path.realpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    work = tempfile.mkdtemp(prefix="check-layers-")
    try:
        return run(root, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def run(root, work):
    copy = os.path.join(work, "tree")
    files = subprocess.run(["git", "ls-files", "-co", "--exclude-standard", "-z"], cwd=root, check=True,
                           stdout=subprocess.PIPE).stdout.decode().split("\0")
    for f in files:
        if not f or f.startswith(("docs/images/", "fuzz/corpus/")) or not os.path.isfile(os.path.join(root, f)):
            continue
        os.makedirs(os.path.join(copy, os.path.dirname(f)), exist_ok=True)
        shutil.copy2(os.path.join(root, f), os.path.join(copy, f))
    script = os.path.join(copy, "scripts", "check-layers.sh")
    out = subprocess.run([script], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if out.returncode != 0:
        print("the copy of the tree does not pass as it is:\n" + out.stdout, file=sys.stderr)
        return 1
    qt_core = qt_core_headers()
    all_cases = cases(qt_core)
    failed = []

    # The source pass: each case alone (its files read once across the cases, again when changed).
    cache = {}

    def read(path):
        st = os.stat(path)
        key = (path, st.st_mtime_ns, st.st_size, st.st_ino)
        if key not in cache:
            cache[key] = check_layers.read_text(path)
        return cache[key]

    for case in all_cases:
        if case.source is None:
            continue
        with Seeded(copy, [case]):
            try:
                bad = check_layers.source_pass(check_layers.Layers(copy), read)
            except SystemExit as e:
                bad = [str(e.code)]
        expect = case.source.replace("@ROOT@", copy)
        if not bad:
            failed.append(f"source pass, not refused: {case.name}")
        elif not any(expect in b for b in bad):
            failed.append(f'source pass, refused but without "{expect}": {case.name}\n  ' + "\n  ".join(bad))

    # The build pass: every case it must see, seeded together into a copy configured without Qt
    # (each names its own place), the seeds compiled.
    chosen = [c for c in all_cases if c.build]
    build = os.path.join(work, "build")
    with Seeded(copy, chosen):
        configure = subprocess.run(
            ["cmake", "-S", copy, "-B", build, "-G", "Ninja", "-DTRANSDUCER_GUI=OFF", "-DTRANSDUCER_TESTS=ON",
             "-DTRANSDUCER_BENCH=OFF", "-DCMAKE_BUILD_TYPE=Debug", "-DCMAKE_CXX_FLAGS_DEBUG=", "-DCMAKE_C_FLAGS_DEBUG="],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if configure.returncode != 0:
            print("the seeded copy does not configure:\n" + configure.stdout, file=sys.stderr)
            return 1
        targets = subprocess.run(["ninja", "-C", build, "-t", "targets", "all"], check=True,
                                 stdout=subprocess.PIPE, text=True).stdout
        objects = sorted({line.split(":")[0] for line in targets.splitlines()
                          if "/seed_" in line.split(":")[0] and line.split(":")[0].endswith(".o")})
        compiled = subprocess.run(["ninja", "-C", build, "-k", "0", "-j", os.environ.get("JOBS", "2")] + objects,
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True).stdout
        out = subprocess.run([script, build], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        for case in chosen:
            expect = case.build.replace("@ROOT@", copy)
            if expect.startswith("compile:"):
                want = expect[len("compile:"):]
                if not any(want in line and ("No such file" in line or "not found" in line)
                           for line in compiled.splitlines()):
                    failed.append(f"build: {case.name} compiled (expected {want} not to be found)")
            elif expect not in out.stdout:
                failed.append(f'build pass, not refused with "{expect}": {case.name}')
        if any(f.startswith("build") for f in failed):
            failed.append("the build pass said:\n" + out.stdout + "\nthe seeds' compilation:\n" + compiled[-4000:])

    if failed:
        print("\n".join(failed), file=sys.stderr)
        return 1
    sources = sum(1 for c in all_cases if c.source)
    print(f"check-layers: {sources} seeded violations, each refused by the source pass; {len(chosen)} of them "
          f"seeded together, each refused by the build pass" + ("" if qt_core else
          " (no Qt headers installed: the case of a Qt header by its installed path left out)"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
