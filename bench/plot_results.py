#!/usr/bin/python3
"""The plots and ratio tables of the benchmark report, from one benchmark run's Google Benchmark JSON files.

Usage: bench/plot_results.py [--results DIR] [--plots DIR] [--format png|svg]
       (`make bench-report` runs every benchmark, then this; needs Debian's python3-matplotlib)

Reads bench/results/bench_<family>.json (what tools/run-benchmarks.sh writes, one file per program) and writes
into bench/plots/ one figure per comparison below, plus summary.md with the plotted numbers and, for each of ours
against each anchor, the ratio ours / anchor in time per unit of work (below 1: ours is faster). A figure whose
program or benchmarks are missing is skipped with a line saying why; the others are still drawn.

How benchmarks are matched
--------------------------
A benchmark's name is read as

    <panel>/<series>[/<argument>...]          e.g. Mutex/Contended/NQMutex/real_time/threads:4
    BM_<panel>_<series>[/<argument>...]       e.g. BM_Drain_ExecuteTaskLater/4/manual_time

- <series> is the one implementation measured (NQMutex, std::mutex, tbb::parallel_for, libcsv); it is ours when
  it contains "NQ" or "ExecuteTaskLater", otherwise an anchor. In the slash form it is the last name token and the
  panel is every token before it (Mutex/Contended), so the series compared with each other share a panel.
- Arguments are plain numbers (Arg(4) gives /4) or name:value pairs (ArgName("cores") gives /cores:4,
  Threads(4) gives /threads:4). Google Benchmark's own suffixes (real_time, manual_time, process_time,
  iterations:N, repeats:N, min_time:X) are ignored.
- With repetitions, the "median" aggregate is used; otherwise the median of the runs of the same name.

The figures
-----------
locks     bench_sync.json, bench_rwlock.json: every benchmark with threads:N and items_per_second
          (SetItemsProcessed, UseRealTime: acquisitions per second over all threads); one panel per scenario,
          throughput against thread count, one line per lock.
queue     bench_queue.json: panels named Drain (Drain/<series>/<producers> or BM_Drain_<series>/<producers>),
          the drain time (real or manual time) for each first argument, one bar per queue.
parallel  bench_parallel.json: every panel that has a series whose name starts with "serial" (the plain loop of
          the same body); speed-up = serial time / time, against cores:N (ArgName("cores"), the cores allowed
          by tbb::global_control). Benchmarks without cores:N are drawn at the usable core count (the affinity mask's).
csv       bench_text.json: panels Parse and Compose, bytes_per_second (SetBytesProcessed, also for the Python
          csv module's manual-time runs) as MB/s, one bar per parser.
csv_scaling  bench_text_parallel.json: panels ParseFresh and ComposeFresh, MB/s (bytes_per_second) against
          cores:N for each of ours, the anchor (no cores:N) as a horizontal line; and the threshold sweeps
          (Threshold, TableThreshold: the series "serial" against ours at units:N) as the parallel speed-up.
numbers_scaling  text_numbers.json (bench/text_numbers.py --out, as tools/run-benchmarks.sh runs it): from a file
          to numbers, MB/s of the file against cores, ours and DuckDB as two lines, one panel per job and file; a
          panel whose DuckDB side was not run draws ours alone and says so.
"""

import argparse
import json
import math
import re
import sys
from collections import defaultdict
from pathlib import Path

HERE = Path(__file__).resolve().parent
# Name tokens that Google Benchmark appends for its own settings.
IGNORED_SUFFIXES = re.compile(r"^(real_time|manual_time|process_time|(iterations|repeats|min_(warmup_)?time):.*)$")
TIME_UNITS = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}
# Name tokens that say under which condition a benchmark ran (the CSV runs on a warm or a cold heap); they are
# read as the point's mode, not as its series.
MODE_WORDS = {"warm", "cold"}


def is_ours(series):
    return "NQ" in series or "executetasklater" in series.lower()


class Point:
    """One benchmark, reduced to what the figures need."""

    def __init__(self, program, panel, series, numbers, named, mode, record):
        self.program, self.panel, self.series, self.numbers, self.named = program, panel, series, numbers, named
        self.mode = mode
        self.seconds = record["real_time"] * TIME_UNITS.get(record.get("time_unit", "ns"), 1e-9)
        self.items_per_second = record.get("items_per_second")
        self.bytes_per_second = record.get("bytes_per_second")


def parse_name(name):
    """(panel, series, numeric arguments, name:value arguments, mode), or None when the name fits neither form."""
    tokens = [t for t in name.split("/") if not IGNORED_SUFFIXES.match(t)]
    numbers, named, words, mode = [], {}, [], None
    for token in tokens:
        if token in MODE_WORDS:
            mode = token
        elif re.fullmatch(r"-?\d+", token):
            numbers.append(int(token))
        elif re.fullmatch(r"[A-Za-z_]\w*:-?\d+(\.\d+)?", token):
            key, value = token.split(":")
            named[key] = float(value) if "." in value else int(value)
        else:
            words.append(token)
    if not words:
        return None
    if len(words) == 1:
        match = re.fullmatch(r"(?:BM_)?([A-Za-z0-9]+)_(.+)", words[0])
        if not match:
            return None
        return match.group(1), match.group(2), numbers, named, mode
    return "/".join(words[:-1]), words[-1], numbers, named, mode


def load(results):
    """program name -> (context, [Point]); one Point per benchmark name."""
    programs = {}
    for path in sorted(results.glob("*.json")):
        try:
            data = json.loads(path.read_text())
        except (OSError, json.JSONDecodeError) as error:
            print(f"plot_results: skipping {path.name}: {error}")
            continue
        if "benchmarks" not in data and "figures" in data:
            # A driver's own results (bench/text_numbers.py --out), kept whole for the figure that reads them.
            programs[path.stem] = ({k: data[k] for k in ("date", "usable cores") if k in data}, data)
            continue
        by_name = defaultdict(list)
        medians = {}
        for record in data.get("benchmarks", []):
            if record.get("error_occurred"):
                continue
            if record.get("run_type") == "aggregate":
                if record.get("aggregate_name") == "median":
                    medians[record["run_name"]] = record
            else:
                by_name[record.get("run_name", record["name"])].append(record)
        points = []
        for name in list(dict.fromkeys([*by_name, *medians])):
            record = medians.get(name)
            if record is None:
                runs = sorted(by_name[name], key=lambda r: r["real_time"])
                record = runs[(len(runs) - 1) // 2]
            parsed = parse_name(name)
            if parsed:
                points.append(Point(path.stem, *parsed, record))
        programs[path.stem] = (data.get("context", {}), points)
    return programs


def pick(programs, names):
    """The points of the first program present among `names`, all of them merged; and the context."""
    context, points = {}, []
    for name in names:
        if name in programs:
            context = context or programs[name][0]
            points.extend(programs[name][1])
    return context, points


def order_series(series):
    """Ours first, then the anchors, each group in the order first seen."""
    series = list(dict.fromkeys(series))
    return [s for s in series if is_ours(s)] + [s for s in series if not is_ours(s)]


def grid(plt, count, width=4.8, height=3.4):
    columns = min(3, count)
    rows = math.ceil(count / columns)
    figure, axes = plt.subplots(rows, columns, figsize=(width * columns, height * rows), squeeze=False)
    flat = [a for row in axes for a in row]
    for extra in flat[count:]:
        extra.set_visible(False)
    return figure, flat[:count]


def style(series):
    return {"linestyle": "-" if is_ours(series) else "--", "marker": "o" if is_ours(series) else "s"}


class Report:
    """Collects the tables of summary.md."""

    def __init__(self):
        self.sections = []

    def table(self, title, panel, x_label, rows, display, unit, time_of):
        """rows: {x: {series: point}}; display(point) the shown value; time_of(point) time per unit of work."""
        series = order_series(s for by_series in rows.values() for s in by_series)
        ours = [s for s in series if is_ours(s)]
        anchors = [s for s in series if not is_ours(s)]
        pairs = [(o, a) for o in ours for a in anchors]
        header = [x_label, *[f"{s} ({unit})" for s in series], *[f"{o} / {a}" for o, a in pairs]]
        lines = [f"**{title}: {panel}**", "", "| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
        for x in sorted(rows, key=lambda v: (isinstance(v, str), v)):
            cells = [str(x)]
            for s in series:
                point = rows[x].get(s)
                cells.append(f"{display(point):.3g}" if point else "")
            for o, a in pairs:
                po, pa = rows[x].get(o), rows[x].get(a)
                cells.append(f"{time_of(po) / time_of(pa):.2f}" if po and pa and time_of(pa) else "")
            lines.append("| " + " | ".join(cells) + " |")
        self.sections.append("\n".join(lines))


def plot_locks(plt, programs, report):
    context, points = pick(programs, ["bench_sync", "bench_rwlock", "bench_locks"])
    points = [p for p in points if "threads" in p.named and p.items_per_second]
    if not points:
        return "no bench_sync.json or bench_rwlock.json with threads:N and items_per_second"
    panels = list(dict.fromkeys((p.program, p.panel) for p in points))
    figure, axes = grid(plt, len(panels))
    for axis, (program, panel) in zip(axes, panels):
        rows = defaultdict(dict)
        for p in points:
            if (p.program, p.panel) == (program, panel):
                rows[p.named["threads"]][p.series] = p
        panel = f"{program.removeprefix('bench_')}: {panel}"
        for series in order_series(s for by in rows.values() for s in by):
            xs = sorted(x for x in rows if series in rows[x])
            axis.plot(xs, [rows[x][series].items_per_second / 1e6 for x in xs], label=series, **style(series))
        axis.set_title(panel)
        axis.set_xscale("log", base=2)
        axis.set_xticks(sorted(rows))
        axis.set_xticklabels([str(x) for x in sorted(rows)])
        axis.set_xlabel("threads")
        axis.set_ylabel("million lock/unlock per s")
        axis.set_ylim(bottom=0)
        axis.grid(True, alpha=0.3)
        axis.legend(fontsize="small")
        report.table("Lock throughput", panel, "threads", rows, lambda p: p.items_per_second / 1e6, "M/s",
                     lambda p: 1 / p.items_per_second)
    return figure


def plot_queue(plt, programs, report):
    context, points = pick(programs, ["bench_queue"])
    points = [p for p in points if p.panel.split("/")[-1].lower() == "drain"]
    if not points:
        return "no bench_queue.json with Drain benchmarks"
    panels = list(dict.fromkeys(p.panel for p in points))
    figure, axes = grid(plt, len(panels), width=6.4)
    for axis, panel in zip(axes, panels):
        rows = defaultdict(dict)
        for p in points:
            if p.panel == panel:
                rows[p.numbers[0] if p.numbers else "-"][p.series] = p
        series = order_series(s for by in rows.values() for s in by)
        xs = sorted(rows, key=lambda v: (isinstance(v, str), v))
        width = 0.8 / len(series)
        for i, s in enumerate(series):
            heights = [rows[x][s].seconds * 1e3 if s in rows[x] else 0 for x in xs]
            axis.bar([j + i * width for j in range(len(xs))], heights, width, label=s,
                     hatch=None if is_ours(s) else "//")
        axis.set_xticks([j + 0.4 - width / 2 for j in range(len(xs))])
        axis.set_xticklabels([f"{x} producer{'s' if x != 1 else ''}" for x in xs])
        axis.set_ylabel("drain time (ms, lower is better)")
        axis.set_title(f"{panel}: run every handed-over worker")
        axis.grid(True, axis="y", alpha=0.3)
        axis.legend(fontsize="small")
        report.table("Queue drain time", panel, "producers", rows, lambda p: p.seconds * 1e3, "ms",
                     lambda p: p.seconds)
    return figure


def plot_parallel(plt, programs, report):
    context, points = pick(programs, ["bench_parallel"])
    serial_panels = {p.panel for p in points if p.series.lower().startswith("serial")}
    points = [p for p in points if p.panel in serial_panels]
    if not points:
        return "no bench_parallel.json with a serial loop beside the parallel ones"
    machine = int(context.get("usable cores", context.get("num_cpus", 1)))
    panels = list(dict.fromkeys(p.panel for p in points))
    figure, axes = grid(plt, len(panels))
    for axis, panel in zip(axes, panels):
        serial = [p for p in points if p.panel == panel and p.series.lower().startswith("serial")]
        serial_seconds = min(p.seconds for p in serial)
        rows = defaultdict(dict)
        for p in points:
            if p.panel == panel and p not in serial:
                rows[p.named.get("cores", machine)][p.series] = p
        top = max(rows) if rows else machine
        axis.plot([1, top], [1, top], color="grey", linewidth=0.8, label="ideal")
        for series in order_series(s for by in rows.values() for s in by):
            xs = sorted(x for x in rows if series in rows[x])
            axis.plot(xs, [serial_seconds / rows[x][series].seconds for x in xs], label=series, **style(series))
        axis.set_title(f"body: {panel}")
        axis.set_xlabel("cores")
        axis.set_ylabel("speed-up over the serial loop")
        axis.grid(True, alpha=0.3)
        axis.legend(fontsize="small")
        report.table("Parallel-loop speed-up", panel, "cores", rows, lambda p: serial_seconds / p.seconds, "x",
                     lambda p: p.seconds)
    return figure


def plot_csv(plt, programs, report):
    context, points = pick(programs, ["bench_text"])
    points = [p for p in points if p.panel.lower() in ("parse", "compose") and p.bytes_per_second]
    if not points:
        return "no bench_text.json with Parse or Compose benchmarks reporting bytes_per_second"
    panels = list(dict.fromkeys(p.panel for p in points))
    figure, axes = grid(plt, len(panels), width=6.4)
    for axis, panel in zip(axes, panels):
        here = [p for p in points if p.panel == panel]
        # One row per heap mode; a run without a mode (Python's) stands in every row.
        modes = sorted({p.mode for p in here if p.mode}, key=lambda m: m != "warm") or [None]
        rows = {}
        for mode in modes:
            rows[mode or "full"] = {p.series: p for p in here if p.mode in (mode, None)}
        labels, values, colours = [], [], []
        for p in sorted(here, key=lambda p: (not is_ours(p.series), p.series, p.mode or "")):
            labels.append(f"{p.series} ({p.mode})" if p.mode else p.series)
            values.append(p.bytes_per_second / 1e6)
            colours.append("C0" if is_ours(p.series) else "C1")
        bars = axis.bar(range(len(labels)), values, color=colours)
        axis.bar_label(bars, fmt="%.0f", fontsize="small")
        axis.set_xticks(range(len(labels)))
        axis.set_xticklabels(labels, rotation=20, ha="right", fontsize="small")
        axis.set_ylabel("MB/s of CSV text (higher is better)")
        axis.set_title(f"CSV {panel.lower()} throughput")
        axis.grid(True, axis="y", alpha=0.3)
        report.table("CSV throughput", panel, "heap", rows, lambda p: p.bytes_per_second / 1e6, "MB/s",
                     lambda p: 1 / p.bytes_per_second)
    figure.tight_layout()
    return figure


def plot_csv_scaling(plt, programs, report):
    context, points = pick(programs, ["bench_text_parallel"])
    fresh = [p for p in points if p.panel in ("ParseFresh", "ComposeFresh") and p.bytes_per_second]
    if not fresh:
        return "no bench_text_parallel.json with ParseFresh or ComposeFresh benchmarks reporting bytes_per_second"
    sweeps = [p for p in points if p.panel in ("Threshold", "TableThreshold") and "units" in p.named]
    panels = list(dict.fromkeys(p.panel for p in fresh))
    figure, axes = grid(plt, len(panels) + (1 if sweeps else 0), width=5.6, height=4.0)
    for axis, panel in zip(axes, panels):
        here = [p for p in fresh if p.panel == panel]
        rows = defaultdict(dict)
        for p in here:
            if "cores" in p.named:
                rows[p.named["cores"]][p.series] = p
        top = max(rows) if rows else 1
        for series in order_series(s for by in rows.values() for s in by):
            xs = sorted(x for x in rows if series in rows[x])
            padded = series.endswith("_toppad")
            axis.plot(xs, [rows[x][series].bytes_per_second / 1e6 for x in xs], label=series,
                      linestyle=":" if padded else "-", marker="^" if padded else "o")
        for p in here:
            if "cores" not in p.named:  # the anchor, measured once: the same at every core count
                axis.axhline(p.bytes_per_second / 1e6, color="C7", linestyle="--", label=p.series)
                for x in rows:
                    rows[x][p.series] = p
        axis.set_xlabel("cores")
        axis.set_ylabel("MB/s of CSV text, fresh process (higher is better)")
        axis.set_title(f"CSV {panel.removesuffix('Fresh').lower()}: throughput against cores")
        axis.set_xticks(sorted(rows))
        axis.set_xlim(0, top + 1)
        axis.set_ylim(bottom=0)
        axis.grid(True, alpha=0.3)
        axis.legend(fontsize="small")
        report.table("CSV throughput against cores, each side in a fresh process", panel, "cores", rows,
                     lambda p: p.bytes_per_second / 1e6, "MB/s", lambda p: 1 / p.bytes_per_second)
    if sweeps:
        axis = axes[len(panels)]
        rows = defaultdict(dict)
        for panel in ("Threshold", "TableThreshold"):
            serial = {p.named["units"]: p for p in sweeps if p.panel == panel and p.series == "serial"}
            parallel = {p.named["units"]: p for p in sweeps if p.panel == panel and p.series != "serial"}
            xs = sorted(set(serial) & set(parallel))
            if not xs:
                continue
            name = next(iter(parallel.values())).series
            axis.plot(xs, [serial[x].seconds / parallel[x].seconds for x in xs], label=name, marker="o")
            for x in xs:
                rows[x][name] = parallel[x]
                rows[x][f"serial {name}"] = serial[x]
        axis.axhline(1, color="grey", linewidth=0.8)
        axis.set_xscale("log", base=2)
        axis.set_xlabel("text size (code units)")
        axis.set_ylabel("parallel speed-up over serial (above 1: parallel pays)")
        axis.set_title("CSV parse: where the parallel path pays")
        axis.grid(True, alpha=0.3)
        axis.legend(fontsize="small")
        report.table("CSV parse, parallel against serial, same process", "threshold sweep", "code units", rows,
                     lambda p: p.seconds * 1e3, "ms", lambda p: p.seconds)
    return figure


def plot_numbers_scaling(plt, programs, report):
    data = programs.get("text_numbers", ({}, {}))[1]
    figures = [f for f in data.get("figures", []) if f.get("bytes") and f.get("anchor", "DuckDB").startswith("DuckDB")]
    if not figures:
        return "no text_numbers.json (bench/text_numbers.py --out) with sums or columns and the files' sizes"
    panels = list(dict.fromkeys(f["job"] for f in figures))
    figure, axes = grid(plt, len(panels), width=5.6, height=4.0)

    class Figure:  # what Report.table reads of one side at one core count
        def __init__(self, side, size):
            self.seconds, self.size = side["median"], size

    for axis, panel in zip(axes, panels):
        here = sorted((f for f in figures if f["job"] == panel), key=lambda f: f["cores"])
        # The jobs that read the columns straight from the file (scansum, scancolumns) are named after that call.
        ours_name = ("NQCSVTable::readFileDoubleColumn(s)" if panel.startswith("readFileDoubleColumn")
                     else "NQCSVTable::readFile")
        rows = defaultdict(dict)
        for f in here:
            rows[f["cores"]][ours_name] = Figure(f["ours"], f["bytes"])
            if "theirs" in f:
                rows[f["cores"]]["DuckDB"] = Figure(f["theirs"], f["bytes"])
        for key, name in (("ours", ours_name), ("theirs", "DuckDB")):
            sides = [f for f in here if key in f]
            if not sides:
                continue
            xs = [f["cores"] for f in sides]
            mbps = [f["bytes"] / 1e6 / f[key]["median"] for f in sides]
            # The bars span the slowest to the fastest run at each core count.
            low = [m - f["bytes"] / 1e6 / f[key]["max"] for m, f in zip(mbps, sides)]
            high = [f["bytes"] / 1e6 / f[key]["min"] - m for m, f in zip(mbps, sides)]
            axis.errorbar(xs, mbps, yerr=[low, high], label=name, capsize=3,
                          **style("NQ" if key == "ours" else name))
        if not any("theirs" in f for f in here):
            axis.text(0.5, 0.04, "DuckDB not run (@duckdb/node-api not installed)", transform=axis.transAxes,
                      ha="center", fontsize="small", color="C7")
        axis.set_xlabel("cores (taskset)")
        axis.set_ylabel("MB/s of the file, fresh process (higher is better)")
        axis.set_title(panel.replace(": ", ":\n", 1), fontsize="medium")
        axis.set_xticks(sorted(rows))
        axis.set_xlim(0, max(rows) + 1)
        axis.set_ylim(bottom=0)
        axis.grid(True, alpha=0.3)
        axis.legend(fontsize="small")
        report.table(f"From a file to numbers against cores, medians of {data.get('runs', '?')}, "
                     f"load {' '.join(data.get('load', []))} to {' '.join(data.get('load_after', []))}",
                     panel, "cores", rows, lambda p: p.size / 1e6 / p.seconds, "MB/s", lambda p: p.seconds)
    return figure


FIGURES = [("locks", plot_locks), ("queue", plot_queue), ("parallel", plot_parallel), ("csv", plot_csv),
           ("csv_scaling", plot_csv_scaling), ("numbers_scaling", plot_numbers_scaling)]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--results", type=Path, default=HERE / "results", help="the JSON files (bench/results)")
    parser.add_argument("--plots", type=Path, default=HERE / "plots", help="where figures go (bench/plots)")
    parser.add_argument("--format", choices=["png", "svg"], default="png")
    options = parser.parse_args()

    try:
        import matplotlib

        matplotlib.use("Agg")  # files only, never a window
        import matplotlib.pyplot as plt
    except ImportError:
        sys.exit("plot_results: matplotlib is missing; install Debian's python3-matplotlib "
                 "(tools/install-deps.sh docs) and run this with /usr/bin/python3")

    programs = load(options.results)
    if not programs:
        sys.exit(f"plot_results: no benchmark results in {options.results}; run tools/run-benchmarks.sh first")
    options.plots.mkdir(parents=True, exist_ok=True)
    report = Report()
    drawn = 0
    for name, draw in FIGURES:
        figure = draw(plt, programs, report)
        if isinstance(figure, str):
            print(f"plot_results: skipped {name}: {figure}")
            continue
        figure.tight_layout()
        target = options.plots / f"{name}.{options.format}"
        metadata = {"Software": None} if options.format == "png" else {"Date": None}
        figure.savefig(target, dpi=100, metadata=metadata)
        plt.close(figure)
        drawn += 1
        print(f"plot_results: wrote {target}")
    machine = next((c for c, _ in programs.values() if c), {})
    summary = options.plots / "summary.md"
    summary.write_text(
        "# Benchmark figures\n\n"
        f"From {', '.join(sorted(programs))} ({machine.get('usable cores', machine.get('num_cpus', '?'))} usable cores, run {machine.get('date', '?')}). "
        "Ratios are ours / anchor in time per unit of work: below 1 means ours is faster.\n\n"
        + "\n\n".join(report.sections) + "\n")
    print(f"plot_results: wrote {summary} ({drawn} figure(s))")


if __name__ == "__main__":
    main()
