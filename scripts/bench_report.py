#!/usr/bin/env python3
"""Writes docs/benchmarks.md from one run of scripts/bench.sh (its work folder and build folder).

A benchmark reports a ratio against its baseline as the counter "ratio" or "ratio_<what>" (its
cost over the baseline's, measured in the same run: lower is better), the ratio's aim as "aim" or
"aim_<what>", and names what it compares in its label.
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


def number(v):
    return f"{v:.2f}" if abs(v) < 100 else f"{v:.0f}"


def main():
    work, build = sys.argv[1], sys.argv[2]
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    try:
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
            if b.get("error_occurred"):
                failed.append(f"{bench}: {b.get('error_message', '')}")
                continue
            for key, value in b.items():
                m = re.fullmatch(r"ratio(?:_(.+))?", key)
                if not m or not isinstance(value, (int, float)):
                    continue
                what = m.group(1) or ""
                aim = b.get("aim_" + what if what else "aim")
                rows.append((name, bench, what, value, aim, b.get("label", "")))
                count += 1
        code = int(rc)
        status = "ok" if code == 0 else (f"crashed (signal {code - 128})" if code > 128 else f"exit {code}")
        runs.append((name, status, seconds, count, failed, left_tmp.strip(), left_home.strip()))

    out = []
    out.append("# Benchmarks")
    out.append("")
    out.append("Written by `scripts/bench.sh` from one run of every benchmark program (short settings, "
               "Release build); do not edit by hand. Each figure is a ratio of the system's cost (time, "
               "CPU or latency) to its baseline's, the two measured side by side in the same run, "
               "alternated where the benchmark can: lower is better, and an aim is an upper bound. "
               "What each benchmark measures is said at the top of its source in `bench/`.")
    out.append("")
    out.append(f"- Run: {datetime.date.today().isoformat()}, tree {commit}, {compiler} "
               f"{cache_value(build, 'CMAKE_BUILD_TYPE')}")
    out.append(f"- Machine: {read(os.path.join(work, 'cores'))} cores ({model}), load average "
               f"{read(os.path.join(work, 'load-before'))} before the run and "
               f"{read(os.path.join(work, 'load-after'))} after it (1, 5 and 15 minutes; the machine is "
               "shared with other builds)")
    out.append("")
    out.append("## Ratios against the baselines")
    out.append("")
    out.append("| program | benchmark | part | ratio | aim | met | against |")
    out.append("|---|---|---|---|---|---|---|")
    for name, bench, what, value, aim, label in rows:
        met = "" if aim is None else ("yes" if value <= aim else "**no**")
        aim_text = "" if aim is None else f"≤ {number(aim)}"
        out.append(f"| {name} | `{bench}` | {what} | {number(value)} | {aim_text} | {met} | {label} |")
    out.append("")
    out.append("## Programs")
    out.append("")
    out.append("Every program ran with a temporary folder, HOME and Documents of its own; what it left "
               "there is listed (nothing should be).")
    out.append("")
    out.append("| program | result | seconds | ratios | failed benchmarks | left in TMPDIR | left in HOME |")
    out.append("|---|---|---|---|---|---|---|")
    for name, status, seconds, count, failed, left_tmp, left_home in runs:
        out.append(f"| {name} | {status} | {seconds} | {count} | {'; '.join(failed) or 'none'} | "
                   f"{left_tmp or 'nothing'} | {left_home or 'nothing'} |")
    print("\n".join(out))


if __name__ == "__main__":
    main()
