#!/usr/bin/env python3
"""Writes docs/benchmarks.md from one run of scripts/bench.sh (its work folder and build folder).

A benchmark reports a ratio against its baseline as the counter "ratio" or "ratio_<what>" (its
cost over the baseline's, measured in the same run: lower is better), the ratio's aim as "aim" or
"aim_<what>", and names what it compares in its label. Counters named "<what>@<name>" ("@<name>"
for the plain "ratio") are shown beside the row as "name value": the figures a reader needs to
read the ratio (a stall's CPU and its wait for a core, the costs behind a ratio). A row over its
aim whose "<what>@ratio_unstarved" (the same ratio less the time the thread waited for a core) is
within it is marked "starved" rather than "no".

A benchmark that failed (a check of what it compares did not hold: Google Benchmark's
SkipWithError) has a row "failed" in the table of ratios with its message, in place of the rows it
would have given; the failures are also written to <work>/failed-benchmarks, one a line, for
scripts/bench.sh to fail the run on.
"""
import datetime
import glob
import json
import os
import re
import subprocess
import sys


def read(path, default=""):
    try:
        with open(path, encoding="utf-8") as f:
            return f.read().strip()
    except OSError:
        return default


def cache_value(build, key):
    for line in read(os.path.join(build, "CMakeCache.txt")).splitlines():
        if line.startswith(key + ":"):
            return line.split("=", 1)[1]
    return ""


def short_name(name):
    name = re.sub(r"/iterations:\d+", "", name)
    return re.sub(r"/(real_time|manual_time)$", "", name)


def cell(text):
    """Text for a cell of a Markdown table."""
    return text.replace("|", "\\|").replace("\n", " ")


def number(v):
    return f"{v:.2f}" if abs(v) < 100 else f"{v:.0f}"


FIGURE = re.compile(r"(<!-- bench:([\w.-]+):([^ ]+) -->)(.*?)(<!-- /bench -->)", re.S)


def fill_figures(docs, counters):
    """Sets each figure marked in the docs' pages, <!-- bench:<program>:<counter> -->...<!-- /bench -->,
    to the counter of that program's run (the first benchmark that has it); a figure of a program
    that did not run (BENCH_ONLY) is left as it was."""
    for page in sorted(glob.glob(os.path.join(docs, "*.md"))):
        text = read(page)
        if "<!-- bench:" not in text:
            continue

        def figure(m):
            value = counters.get((m.group(2), m.group(3)))
            return m.group(0) if value is None else f"{m.group(1)}{number(value)}{m.group(5)}"

        new = FIGURE.sub(figure, text)
        if new != text:
            with open(page, "w", encoding="utf-8") as f:
                f.write(new + "\n")


def main():
    work, build = sys.argv[1], sys.argv[2]
    docs = sys.argv[3] if len(sys.argv) > 3 else ""
    counters = {}
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    commit = read(os.path.join(work, "tree")).strip()  # taken by scripts/bench.sh before its build
    try:
        if not commit:
            commit = subprocess.run(["git", "-C", root, "describe", "--always", "--dirty"], capture_output=True,
                                    text=True, check=False).stdout.strip()
    except OSError:
        commit = ""
    model = ""
    for line in read("/proc/cpuinfo").splitlines():
        if line.startswith("model name"):
            model = line.split(":", 1)[1].strip()
            break
    compiler = os.path.basename(cache_value(build, "CMAKE_CXX_COMPILER"))

    rows, runs = [], []
    for line in read(os.path.join(work, "runs.tsv")).splitlines():
        name, rc, seconds, left_tmp, left_home = (line.split("\t") + ["", "", "", "", ""])[:5]
        data = {}
        try:
            with open(os.path.join(work, name + ".json"), encoding="utf-8") as f:
                data = json.load(f)
        except (OSError, ValueError):
            pass
        failed, count = [], 0
        for b in data.get("benchmarks", []):
            bench = short_name(b.get("name", ""))
            for key, value in b.items():
                if isinstance(value, (int, float)) and not b.get("error_occurred"):
                    counters.setdefault((name, key), value)
            if b.get("error_occurred"):
                message = b.get("error_message", "")
                failed.append((bench, message))
                rows.append((name, bench, None, None, None, None, cell(message), b.get("label", "")))
                continue
            for key, value in b.items():
                m = re.fullmatch(r"ratio(?:_(.+))?", key)
                if not m or not isinstance(value, (int, float)):
                    continue
                what = m.group(1) or ""
                aim = b.get("aim_" + what if what else "aim")
                beside = ", ".join(f"{k.split('@', 1)[1]} {number(v)}" for k, v in b.items()
                                   if k.startswith(what + "@") and isinstance(v, (int, float)))
                unstarved = b.get(what + "@ratio_unstarved")
                rows.append((name, bench, what, value, aim, unstarved, beside, b.get("label", "")))
                count += 1
        code = int(rc)
        status = "ok" if code == 0 else (f"crashed (signal {code - 128})" if code > 128 else f"exit {code}")
        if code == 0 and failed:
            status = "failed benchmarks"
        runs.append((name, status, seconds, count, failed, left_tmp.strip(), left_home.strip()))

    out = []
    out.append("# Benchmarks")
    out.append("")
    out.append("Written by `scripts/bench.sh` from one run of every benchmark program (short settings, "
               "Release build); do not edit by hand. Each figure is a ratio of the system's cost (time, "
               "CPU or latency) to its baseline's, the two measured side by side in the same run, "
               "alternated where the benchmark can: lower is better, and an aim is an upper bound. "
               "What each benchmark measures is said at the top of its source in `bench/`. \"beside\" "
               "holds the figures a row is made of or read with; a row of wall time (a stall, a latency) "
               "has beside it the thread's CPU time and the time it was runnable but waited for a core "
               "(from /proc schedstat), and one over its aim that is within it once those waits are left "
               "out (`ratio_unstarved`) is marked \"starved\": the process was starved, not slow.")
    out.append("")
    out.append(f"- Run: {datetime.date.today().isoformat()}, tree {commit}, {compiler} "
               f"{cache_value(build, 'CMAKE_BUILD_TYPE')}")
    pinned = read(os.path.join(work, "pinned"))
    pinned_text = f", every program pinned to cores {pinned} (taskset)" if pinned else ""
    seconds = read(os.path.join(work, "seconds"))
    if seconds:
        out.append(f"- Whole run: {int(seconds) // 60} min {int(seconds) % 60} s")
    out.append(f"- Machine: {read(os.path.join(work, 'cores'))} cores{pinned_text} ({model}), load average "
               f"{read(os.path.join(work, 'load-before'))} before the run and "
               f"{read(os.path.join(work, 'load-after'))} after it (1, 5 and 15 minutes; the machine is "
               "shared with other builds)")
    failures = [(name, bench, message) for name, _, _, _, failed, _, _ in runs for bench, message in failed]
    if failures:
        out.append(f"- Failed benchmarks ({len(failures)}; the run failed): " +
                   "; ".join(f"{name}: `{bench}`: {cell(message)}" for name, bench, message in failures))
    out.append("")
    out.append("## Ratios against the baselines")
    out.append("")
    out.append("| program | benchmark | part | ratio | aim | met | beside | against |")
    out.append("|---|---|---|---|---|---|---|---|")
    for name, bench, what, value, aim, unstarved, beside, label in rows:
        if value is None:  # failed: its message in place of its figures
            out.append(f"| {name} | `{bench}` |  | failed |  | **failed** | {beside} | {label} |")
            continue
        met = "" if aim is None else ("yes" if value <= aim else "**no**")
        if aim is not None and value > aim and isinstance(unstarved, (int, float)) and unstarved <= aim:
            met = "starved"  # within the aim but for the time it waited for a core
        aim_text = "" if aim is None else f"≤ {number(aim)}"
        out.append(f"| {name} | `{bench}` | {what} | {number(value)} | {aim_text} | {met} | {beside} | {label} |")
    out.append("")
    out.append("## Programs")
    out.append("")
    out.append("Every program ran with a temporary folder, HOME and Documents of its own; what it left "
               "there is listed (nothing should be).")
    out.append("")
    out.append("| program | result | seconds | ratios | failed benchmarks | left in TMPDIR | left in HOME |")
    out.append("|---|---|---|---|---|---|---|")
    for name, status, seconds, count, failed, left_tmp, left_home in runs:
        out.append(f"| {name} | {status} | {seconds} | {count} | {'; '.join(b + ': ' + cell(m) for b, m in failed) or 'none'} | "
                   f"{left_tmp or 'nothing'} | {left_home or 'nothing'} |")
    print("\n".join(out))
    with open(os.path.join(work, "failed-benchmarks"), "w", encoding="utf-8") as f:
        f.writelines(f"{name}: {bench}: {message}\n" for name, bench, message in failures)
    if docs:
        fill_figures(docs, counters)


if __name__ == "__main__":
    main()
