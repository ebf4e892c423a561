#!/usr/bin/env bash
# Builds the suite with clang under ThreadSanitizer (-DTRANSDUCER_SANITIZE=thread) and runs every
# test under it. Fails when a test fails or when any report has a frame of the project's own code
# in the stacks of what raced; those reports are printed grouped by their pair of locations.
# Hand-offs that Qt and system libraries make under their own locks, which the tool cannot see,
# are suppressed by scripts/tsan.supp (it says what each entry hides).
#
#   scripts/tsan.sh                  # everything, Qt parts included, in build-tsan/
#   scripts/tsan.sh --qt-free        # the Qt-free layers only, in build-tsan-qtfree/
#   scripts/tsan.sh --no-supp        # the same run without scripts/tsan.supp (what it hides)
#   scripts/tsan.sh -R Export        # extra arguments go to ctest
#   scripts/tsan.sh -DTRANSDUCER_WERROR=ON -R Export   # leading -D<name>=<value> go to CMake
#
# BUILD_DIR and JOBS choose the build folder and the parallel jobs (build and ctest). Each test
# process writes its reports to <build>/tsan-logs/ (<build>/tsan-logs-nosupp/ with --no-supp);
# they are kept for a look after the run. The summary counts the reports, those with a project
# frame (a frame whose source file lies in the tree, outside build folders) and, per library,
# the reports one of whose racing accesses the library made through its own call of an
# intercepted function (malloc, free, memcpy, ...): what called_from_lib:<library> leaves
# unchecked. --no-supp is a measurement: it fails only when a test or the tool fails.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
gui=ON
supp=ON
while [ $# -gt 0 ]; do
  case "$1" in
    --qt-free) gui=OFF ;;
    --no-supp) supp=OFF ;;
    *) break ;;
  esac
  shift
done
if [ "$gui" = ON ]; then
  build=${BUILD_DIR:-$root/build-tsan}
else
  build=${BUILD_DIR:-$root/build-tsan-qtfree}
fi
jobs=${JOBS:-$(nproc)}
cmake_args=()
while [ $# -gt 0 ] && [[ "$1" == -D?*=* ]]; do
  cmake_args+=("$1")
  shift
done

# A tree configured with another compiler would have its cache reset by CMake, options and all.
if [ -f "$build/CMakeCache.txt" ] && ! grep -q '^CMAKE_CXX_COMPILER:.*clang++$' "$build/CMakeCache.txt"; then
  rm -rf "$build"
fi
BUILD_DIR="$build" JOBS="$jobs" "$root/scripts/build.sh" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DTRANSDUCER_SANITIZE=thread -DTRANSDUCER_GUI="$gui" -DTRANSDUCER_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  ${cmake_args[@]+"${cmake_args[@]}"}

logs="$build/tsan-logs"
supp_file="$root/scripts/tsan.supp"
if [ "$supp" = OFF ]; then
  logs="$build/tsan-logs-nosupp"
  supp_file="$build/tsan-empty.supp"
  : >"$supp_file"
fi
rm -rf "$logs"
mkdir -p "$logs"
# Reports go to files (one per process), the test's own result to ctest; this script judges both.
# die_after_fork=0: a test process that has logged runs the debug log's writer thread, so the
# children it forks (a recording killed at a chosen moment) come from a process with threads and
# start threads of their own, which the tool refuses by default.
export TSAN_OPTIONS="log_path=$logs/report exitcode=0 halt_on_error=0 second_deadlock_stack=1 history_size=4 die_after_fork=0 suppressions=$supp_file ${TSAN_OPTIONS:-}"
status=0
start=$SECONDS
(cd "$build" && ctest --output-on-failure -j "$jobs" "$@") || status=$?
echo "tsan: ctest took $(((SECONDS - start) / 60)) min $(((SECONDS - start) % 60)) s with $jobs jobs"

judged=0
python3 - "$root" "$logs" "$supp" <<'PY' || judged=$?
import collections, os, re, sys

root, logs, supp = os.path.realpath(sys.argv[1]), sys.argv[2], sys.argv[3] == "ON"
frame_re = re.compile(r"^\s+#\d+ (.*?) (\S+?)(?::(\d+))?(?::\d+)? \((\S+?)\+0x[0-9a-f]+\)")
# Sections that only say where something came from: the racing stacks are elsewhere.
context_re = re.compile(r"^\s+(Location is|Mutex M\d+ .*created at|Thread T\d+ .*created by|As if synchronized)")


def short_name(function):
    """The function's name without its parameter list."""
    function = re.sub(r"\s+const$", "", function)
    if function.endswith(")"):
        depth = 0
        for i in range(len(function) - 1, -1, -1):
            depth += {")": 1, "(": -1}.get(function[i], 0)
            if depth == 0:
                return function[:i]
    return function


def project_frame(line):
    m = frame_re.match(line)
    if not m:
        return None
    function, path, lineno, module = m.groups()
    path = os.path.normpath(path) if path.startswith("/") else path
    if not path.startswith(root + "/"):
        return None
    relative = os.path.relpath(path, root)
    if relative.split("/", 1)[0].startswith("build"):  # generated code (moc) of a build folder
        return None
    return (short_name(function), relative + (":" + lineno if lineno else ""), module)


# The tool's own frame at the top of an access: an intercepted call (malloc, free, memcpy, ...),
# linked into the program, with no source line.
def runtime_frame(line):
    m = frame_re.match(line)
    return bool(m) and ("compiler-rt/" in m.group(2) or (m.group(2) == "<null>" and ".so" not in m.group(4)))


def library_of(line):
    """The library a frame lies in, without its version ("libQt6Core.so")."""
    m = frame_re.match(line)
    return re.sub(r"(\.so)[.0-9]*$", r"\1", os.path.basename(m.group(4))) if m else None


def split_reports(text):
    report = None
    for line in text.splitlines():
        if line.startswith("WARNING: ThreadSanitizer:"):
            report = [line]
        elif report is not None:
            if line.startswith("=================="):
                yield report
                report = None
            else:
                report.append(line)
    if report:
        yield report


groups = collections.OrderedDict()
others = collections.Counter()
by_library = collections.defaultdict(lambda: [0, 0])  # library: [reports, with a project frame]
fatal = []
total = files = 0
for name in sorted(os.listdir(logs)):
    text = open(os.path.join(logs, name), errors="replace").read()
    if "ThreadSanitizer: CHECK failed" in text or "FATAL: ThreadSanitizer" in text:
        fatal.append(name)
    files += "WARNING: ThreadSanitizer:" in text
    for report in split_reports(text):
        total += 1
        kind = report[0].split("ThreadSanitizer:", 1)[1].split("(pid")[0].strip()
        # The stacks of what raced: every section but the ones that say where things came from,
        # except for a thread leak, whose one stack is where the thread was started.
        sections, current, libraries, first = [], None, set(), None
        for line in report[1:]:
            if re.match(r"^  \S", line):
                keep = kind == "thread leak" or not context_re.match(line)
                current = [] if keep else None
                if keep:
                    sections.append(current)
                first = [] if keep and kind != "thread leak" else None
            elif current is not None:
                if first is not None and frame_re.match(line):
                    first.append(line)
                    if len(first) == 2:
                        if runtime_frame(first[0]) and not project_frame(first[1]) and ".so" in first[1]:
                            libraries.add(library_of(first[1]))
                        first = None
                frame = project_frame(line)
                if frame:
                    current.append(frame)
        tops = [s[0] for s in sections if s]
        for library in libraries:
            by_library[library][0] += 1
            by_library[library][1] += bool(tops)
        if not tops:
            others[kind] += 1
            continue
        key = (kind,) + tuple(sorted({(f[0], f[1]) for f in tops[:2]}, key=lambda f: f[1]))
        entry = groups.setdefault(key, {"count": 0, "modules": set(), "example": (name, report)})
        entry["count"] += 1
        entry["modules"].update(f[2] for f in tops)

for name in fatal:
    print(f"tsan: the tool itself failed in {logs}/{name}")
print(f"tsan: {total} reports in the logs of {files} processes, "
      f"{sum(g['count'] for g in groups.values())} with a project frame "
      f"({'with' if supp else 'without'} scripts/tsan.supp)")
if by_library:
    print("tsan: reports with a racing access a library made through an intercepted call "
          "(what called_from_lib:<library> leaves unchecked; with a project frame in brackets): " +
          ", ".join(f"{lib} {n[0]} ({n[1]})" for lib, n in sorted(by_library.items(), key=lambda kv: -kv[1][0])))
if others:
    print("tsan: reports with no frame of the project (Qt, system libraries): " +
          ", ".join(f"{n} {k}" for k, n in others.items()) + "; see scripts/tsan.supp")
if groups:
    functions = collections.Counter()
    for key, g in groups.items():
        for function in sorted({f[0] for f in key[1:]}):
            functions[function] += g["count"]
    print("tsan: reports with a project frame by the project functions at the top of their racing "
          "stacks:")
    for function, n in functions.most_common():
        print(f"   {n:5}  {function}")
    print(f"tsan: {sum(g['count'] for g in groups.values())} reports with a project frame, "
          f"{len(groups)} location pairs:")
    for key, g in sorted(groups.items(), key=lambda kv: -kv[1]["count"]):
        print(f"\n== {key[0]} x{g['count']} (in {', '.join(sorted(g['modules']))})")
        for function, location in key[1:]:
            print(f"   {location}  {function}")
        name, report = g["example"]
        print(f"   example: {logs}/{name}")
        for line in report[:40]:
            print("   | " + line)
else:
    print("tsan: no report with a project frame")
sys.exit(1 if fatal else 3 if groups else 0)
PY
# Without the suppressions the run measures what they hide: only the tool's own failure counts.
if [ "$judged" != 0 ] && { [ "$judged" != 3 ] || [ "$supp" = ON ]; }; then
  status=1
fi
exit "$status"
