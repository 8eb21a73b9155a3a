#!/usr/bin/env python3
"""From a file to numbers: ours beside DuckDB, Python's csv module and pandas, each side a fresh process on the
same file, pinned to the same cores with taskset, medians of several runs.

Usage: text_numbers.py BENCH_PROGRAM DATA_DIR [--cores 1,7] [--first-core 0] [--runs 5] [--jobs sum,columns,...]
                       [--big] [--huge-pages [--huge-pages-cases JOB:FILE,...]] [--memory-limit MIB]
                       [--out results.json]

--first-core C pins N cores as C to C+N-1 (default 0), so that runs can keep off cores that other work holds.
--memory-limit MIB runs both sides of the batches job (--big) in a memory cgroup of that many MiB, a new one for
each fresh process (cgroup v2 where its memory controller is enabled, else the v1 memory hierarchy, below the cgroup
this driver runs in; it needs the right to create one there), and reports the cgroup's peak use beside the process's.
Jobs: sum, columns (readFile and the table's columns), scansum, scancolumns (the columns read straight from the
file: readFileDoubleColumn(s)), readfile, batches, reader, python.

--out writes every figure as JSON (per job and core count: the medians, min and max of both sides, the file's size
in bytes, and the load average before and after), as tools/run-benchmarks.sh does for bench/plot_results.py.

BENCH_PROGRAM is bench_text_numbers (its jobs are described in bench/text_numbers.cpp). DuckDB runs through the
npm package @duckdb/node-api that tools/install-bench-npm.sh puts into the build tree; where it is missing the
DuckDB side is skipped with a message. pandas is Debian's python3-pandas (run with /usr/bin/python3).

Data (generated into DATA_DIR on first use, deterministic): numbers-200mb.csv, a header and ten columns of
doubles; tickets-100mb.csv, the mixed set of text_data.py (13 fields, about one in ten quoted); with --big also
tickets-1gb.csv (the mixed set ten times) and numbers-2gb.csv (the numeric file ten times) for the batches.
"""
import argparse
import json
import os
import random
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
MB = 1000 * 1000


def numbers_file(path, size):
    rng = random.Random(20270102)
    with open(path, "w") as f:
        f.write(",".join("c%d" % i for i in range(10)) + "\n")
        written = 0
        while written < size:
            rows = []
            for _ in range(1000):
                rows.append(",".join("%.*f" % (rng.randint(1, 6), rng.uniform(-1e5, 1e5)) for _ in range(10)))
            block = "\n".join(rows) + "\n"
            f.write(block)
            written += len(block)


def repeated(source, path, times):
    with open(path, "wb") as out:
        for _ in range(times):
            with open(source, "rb") as inp:
                shutil.copyfileobj(inp, out, 1 << 20)


def ensure_data(data_dir, big):
    os.makedirs(data_dir, exist_ok=True)
    files = {"numbers": os.path.join(data_dir, "numbers-200mb.csv"),
             "tickets": os.path.join(data_dir, "tickets-100mb.csv")}
    if not os.path.exists(files["numbers"]):
        numbers_file(files["numbers"], 200 * MB)
    if not os.path.exists(files["tickets"]):
        subprocess.run([sys.executable, os.path.join(HERE, "text_data.py"), files["tickets"], str(100 * MB)],
                       check=True)
    if big:
        files["tickets1g"] = os.path.join(data_dir, "tickets-1gb.csv")
        files["numbers2g"] = os.path.join(data_dir, "numbers-2gb.csv")
        if not os.path.exists(files["tickets1g"]):
            repeated(files["tickets"], files["tickets1g"], 10)
        if not os.path.exists(files["numbers2g"]):
            repeated(files["numbers"], files["numbers2g"], 10)
    return files


FIRST_CORE = [0]


def pin(cores):
    first = FIRST_CORE[0]
    return ["taskset", "-c", str(first) if cores == 1 else "%d-%d" % (first, first + cores - 1)]


def parse_line(out):
    line = out.strip().splitlines()[-1]
    return {k: float(v) for k, v in (part.split("=", 1) for part in line.split())}


class MemoryLimit:
    """Memory cgroups of `mib` MiB, one for each process started in one: v2 where the memory controller is enabled
    for new groups at the root, else a group of the v1 memory hierarchy below the one this driver is in."""

    def __init__(self, mib):
        self.limit = mib << 20
        self.count = 0
        if "memory" in open_text("/sys/fs/cgroup/cgroup.subtree_control").split():
            self.parent, self.v2 = "/sys/fs/cgroup", True
        else:
            own = [line.split(":", 2)[2] for line in open_text("/proc/self/cgroup").splitlines()
                   if line.split(":", 2)[1] == "memory"]
            if not own or not os.path.isdir("/sys/fs/cgroup/memory"):
                raise RuntimeError("no memory cgroup controller to limit the benchmark with")
            self.parent, self.v2 = "/sys/fs/cgroup/memory" + own[0].rstrip("/"), False

    def run(self, command, env=None):
        self.count += 1
        group = os.path.join(self.parent, "tarnnq-bench-%d-%d" % (os.getpid(), self.count))
        os.mkdir(group)
        try:
            limit_file = "memory.max" if self.v2 else "memory.limit_in_bytes"
            with open(os.path.join(group, limit_file), "w") as f:
                f.write(str(self.limit))
            procs = os.path.join(group, "cgroup.procs")

            def enter():  # in the child, before it starts the command
                with open(procs, "w") as f:
                    f.write(str(os.getpid()))

            figures = run(command, env, enter)
            peak = os.path.join(group, "memory.peak" if self.v2 else "memory.max_usage_in_bytes")
            if os.path.exists(peak):
                figures["group_peak"] = float(open_text(peak))
            return figures
        finally:
            os.rmdir(group)


def open_text(path):
    try:
        with open(path) as f:
            return f.read().strip()
    except OSError:
        return ""


def run(command, env=None, before=None):
    result = subprocess.run(command, capture_output=True, text=True, env=env, preexec_fn=before)
    if result.returncode != 0:
        raise RuntimeError("%s failed (%d): %s" % (" ".join(command), result.returncode, result.stderr.strip()))
    return parse_line(result.stdout)


PYTHON_SUM = """
import csv, sys, time
path, column = sys.argv[1], int(sys.argv[2])
start = time.perf_counter()
total = 0.0
with open(path, newline="") as f:
    rows = csv.reader(f)
    next(rows)
    for row in rows:
        try:
            total += float(row[column])
        except (ValueError, IndexError):
            pass
print("seconds=%f result=%r" % (time.perf_counter() - start, total))
"""

PANDAS = """
import sys, time
import pandas
path, job, column = sys.argv[1], sys.argv[2], int(sys.argv[3])
start = time.perf_counter()
if job == "sum":
    frame = pandas.read_csv(path, usecols=[column])
    total = float(pandas.to_numeric(frame.iloc[:, 0], errors="coerce").sum())
else:
    frame = pandas.read_csv(path, dtype=float)
    total = float(frame.sum().sum())
print("seconds=%f result=%r" % (time.perf_counter() - start, total))
"""


def summary(figures):
    seconds = [f["seconds"] for f in figures]
    out = {"median": statistics.median(seconds), "min": min(seconds), "max": max(seconds)}
    if "rss" in figures[0]:
        out["rss"] = statistics.median(f["rss"] for f in figures)
        out["rss_max"] = max(f["rss"] for f in figures)
    if "group_peak" in figures[0]:
        out["group_peak_max"] = max(f["group_peak"] for f in figures)
    out["result"] = figures[0]["result"]
    return out


def interleaved(ours, theirs, runs, env=None, runner=run):
    """Both sides `runs` times, alternating, so that a change in the machine's load falls on both alike."""
    a, b = [], []
    for _ in range(runs):
        a.append(runner(ours, env))
        if theirs:
            b.append(runner(theirs, env))
    return summary(a), (summary(b) if theirs else None)


def medians(command, runs, env=None):
    figures = [run(command, env) for _ in range(runs)]
    seconds = [f["seconds"] for f in figures]
    out = {"median": statistics.median(seconds), "min": min(seconds), "max": max(seconds)}
    if "rss" in figures[0]:
        out["rss"] = statistics.median(f["rss"] for f in figures)
    out["result"] = figures[0]["result"]
    return out


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("data_dir")
    parser.add_argument("--cores", default="1,7")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--jobs", default="sum,columns,readfile,python")
    parser.add_argument("--big", action="store_true")
    parser.add_argument("--huge-pages", action="store_true")
    parser.add_argument("--huge-pages-cases", default="readfile:numbers,parse:numbers,compose:numbers",
                        help="JOB:FILE pairs for --huge-pages; FILE is numbers, tickets, tickets1g or numbers2g")
    parser.add_argument("--first-core", type=int, default=0)
    parser.add_argument("--memory-limit", type=int, metavar="MIB")
    parser.add_argument("--out")
    args = parser.parse_args()
    FIRST_CORE[0] = args.first_core
    limited = MemoryLimit(args.memory_limit) if args.memory_limit else None
    files = ensure_data(args.data_dir, args.big)
    modules = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(args.program))), "node_modules")
    duckdb = os.path.isdir(os.path.join(modules, "@duckdb", "node-api"))
    if not duckdb:
        print("DuckDB (@duckdb/node-api) is not installed in %s: its side is skipped "
              "(tools/install-bench-npm.sh installs it)" % modules)
    script = os.path.join(HERE, "text_numbers_duckdb.js")
    jobs = args.jobs.split(",")
    cores = [int(c) for c in args.cores.split(",")]
    results = {"load": open("/proc/loadavg").read().split()[:3], "figures": [],
               "date": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime()), "runs": args.runs,
               "usable cores": len(os.sched_getaffinity(0))}
    print("load before: %s" % " ".join(results["load"]))

    def report(name, cores_, ours, anchor=None, anchor_name="", size=None):
        entry = {"job": name, "cores": cores_, "ours": ours}
        if size:
            entry["bytes"] = size
        line = "%-40s %2d cores  ours %.3f s (%.3f-%.3f)" % (name, cores_, ours["median"], ours["min"], ours["max"])
        if size:
            line += " %6.0f MB/s" % (size / MB / ours["median"])
        if "rss" in ours and size:
            line += " rss %.2f B/B" % (ours["rss"] / size)
        if anchor:
            entry["anchor"] = anchor_name
            entry["theirs"] = anchor
            entry["ratio"] = anchor["median"] / ours["median"]
            line += "  %s %.3f s  ours/them %.2fx faster" % (anchor_name, anchor["median"], entry["ratio"])
        print(line, flush=True)
        results["figures"].append(entry)

    sum_cases = [("numbers", 3)] + [("tickets", 9)] + ([("tickets1g", 9)] if args.big else [])
    for c in cores:
        # Against DuckDB: our job, DuckDB's job, the row's name, the anchor's name, and the (file, column) cases.
        anchored = [("sum", "sum", "sum of one column", "DuckDB sum(read_csv)", sum_cases),
                    ("scansum", "sum", "readFileDoubleColumn, summed", "DuckDB sum(read_csv)", sum_cases),
                    ("scancolumns", "columns", "readFileDoubleColumns, every column", "DuckDB CREATE TABLE AS",
                     [("numbers", None)]),
                    ("columns", "columns", "every column as doubles", "DuckDB CREATE TABLE AS", [("numbers", None)])]
        for job, their_job, name, anchor_name, cases in anchored:
            if job not in jobs:
                continue
            for key, column in cases:
                path = files[key]
                size = os.path.getsize(path)
                column_arg = [] if column is None else [str(column)]
                ours, theirs = interleaved(pin(c) + [args.program, job, path] + column_arg,
                                           pin(c) + ["node", script, modules, their_job, path, str(c)] + column_arg
                                           if duckdb else None, args.runs)
                report("%s: %s" % (name, os.path.basename(path)), c, ours, theirs, anchor_name, size)
        if "readfile" in jobs:
            for key in ("numbers", "tickets"):
                path = files[key]
                size = os.path.getsize(path)
                ours, parse = interleaved(pin(c) + [args.program, "readfile", path],
                                          pin(c) + [args.program, "parse", path], args.runs)
                entry_name = "readFile vs parse in memory: %s" % os.path.basename(path)
                report(entry_name, c, ours, parse, "parse (text in memory)", size)
        if "batches" in jobs and args.big:
            path = files["numbers2g"]
            size = os.path.getsize(path)
            ours, whole = interleaved(pin(c) + [args.program, "batches", path, "3", str(32 << 20)],
                                      pin(c) + [args.program, "sum", files["numbers"], "3"], args.runs,
                                      runner=limited.run if limited else run)
            whole_speed = os.path.getsize(files["numbers"]) / whole["median"]
            line = ("batches %2d cores: %.3f s (%.3f-%.3f) %.0f MB/s against %.3f s (%.3f-%.3f) %.0f MB/s for "
                    "readFile+sum of the 200 MB file: %.2f; peak rss %.0f MiB (max %.0f)"
                    % (c, ours["median"], ours["min"], ours["max"], size / MB / ours["median"], whole["median"],
                       whole["min"], whole["max"], whole_speed / MB, size / ours["median"] / whole_speed,
                       ours["rss"] / (1 << 20), ours["rss_max"] / (1 << 20)))
            if limited:
                line += "; in a %d MiB memory cgroup, its peak use %.0f MiB (max of the runs; %.0f for the 200 MB)" % (
                    args.memory_limit, ours.get("group_peak_max", 0) / (1 << 20),
                    whole.get("group_peak_max", 0) / (1 << 20))
            print(line, flush=True)
            results["figures"].append({"job": "batches", "cores": c, "ours": ours, "in_memory": whole,
                                       "memory_limit_mib": args.memory_limit})
        if "reader" in jobs:
            path = files["numbers"]
            report("NQCSVReader + readDouble: numbers", c, medians(pin(c) + [args.program, "reader", path, "3"],
                                                                    args.runs), size=os.path.getsize(path))
    if "python" in jobs:
        path = files["numbers"]
        size = os.path.getsize(path)
        ours = medians(pin(1) + [args.program, "sum", path, "3"], args.runs)
        py = medians(pin(1) + [sys.executable, "-c", PYTHON_SUM, path, "3"], args.runs)
        report("sum of one column: numbers", 1, ours, py, "Python csv", size)
        ours_scan = medians(pin(1) + [args.program, "scansum", path, "3"], args.runs)
        report("readFileDoubleColumn, summed: numbers", 1, ours_scan, py, "Python csv", size)
        pd = "/usr/bin/python3"
        try:
            pandas_sum = medians(pin(1) + [pd, "-c", PANDAS, path, "sum", "3"], args.runs)
            report("sum of one column: numbers", 1, ours, pandas_sum, "pandas read_csv", size)
            report("readFileDoubleColumn, summed: numbers", 1, ours_scan, pandas_sum, "pandas read_csv", size)
            ours_all = medians(pin(1) + [args.program, "columns", path], args.runs)
            pandas_all = medians(pin(1) + [pd, "-c", PANDAS, path, "columns", "0"], args.runs)
            report("every column as doubles: numbers", 1, ours_all, pandas_all, "pandas read_csv", size)
            ours_scan_all = medians(pin(1) + [args.program, "scancolumns", path], args.runs)
            report("readFileDoubleColumns, every column: numbers", 1, ours_scan_all, pandas_all, "pandas read_csv",
                   size)
        except RuntimeError as error:
            print("pandas skipped: %s" % error)
    if args.huge_pages:
        cases = [case.split(":") for case in args.huge_pages_cases.split(",")]
        for c in cores:
            for job, key in cases:
                path = files[key]
                on_runs, off_runs = [], []
                for _ in range(args.runs):
                    on_runs.append(run(pin(c) + [args.program, job, path]))
                    off_runs.append(run(pin(c) + [args.program, job, path],
                                        dict(os.environ, TARNNQ_BENCH_NO_THP="1")))
                on, off = summary(on_runs), summary(off_runs)
                print("huge pages %-8s %-18s %2d cores: advised %.3f s (%.3f-%.3f), disabled %.3f s (%.3f-%.3f)"
                      % (job, os.path.basename(path), c, on["median"], on["min"], on["max"], off["median"],
                         off["min"], off["max"]), flush=True)
                results["figures"].append({"job": "huge pages " + job, "file": os.path.basename(path),
                                           "cores": c, "advised": on, "disabled": off})
    results["load_after"] = open("/proc/loadavg").read().split()[:3]
    print("load after: %s" % " ".join(results["load_after"]))
    if args.out:
        with open(args.out, "w") as f:
            json.dump(results, f, indent=1)


if __name__ == "__main__":
    main()
