#!/usr/bin/env python3
"""Draws a benchmark run's results (the JSON file measure.py saves) as one SVG chart.

Usage: bench/chart.py RESULTS.json [MORE.json ...] OUT.svg

Several files, such as the seven workloads and a run of the big ones, go into one chart, their
workloads in the order given; the title comes from the first.

One group of horizontal bars per workload, one bar per runner (natjoin, each peer, the limit),
its length the median wall time on a log scale, so that a hundredfold and a twofold gap both
show; the title gives the CPUs the run had. Needs matplotlib (Debian package python3-matplotlib,
which bench/install-peers.sh installs). The SVG holds no date or random ids, so the same results
draw the same file.
"""

import json
import sys

import matplotlib

matplotlib.use("svg")
import matplotlib.pyplot as plt  # noqa: E402  (after choosing the backend)
import matplotlib.ticker  # noqa: E402

# Runners in the order their bars are drawn, with their colours; unknown ones follow in grey.
STYLE = {
    "natjoin": ("natjoin", "#1f77b4"),
    "natjoin-base": ("natjoin (baseline)", "#aec7e8"),
    "limit": ("limit (cat of the output)", "#7f7f7f"),
    "duckdb": ("DuckDB, default threads", "#ff7f0e"),
    "duckdb-1t": ("DuckDB, 1 thread", "#ffbb78"),
    "sqlite3": ("sqlite3 shell", "#2ca02c"),
}


def draw(results, outPath):
    records = [r for r in results["records"] if r["medians"].get("natjoin")]
    present = {name for r in records for name, m in r["medians"].items() if m}
    names = [n for n in STYLE if n in present]
    names += sorted(n for n in present if n not in STYLE and "in-process" not in n)
    barHeight = 0.8 / len(names)
    figure, axes = plt.subplots(figsize=(8, 1.6 + 0.22 * len(names) * len(records)))
    for order, name in enumerate(names):
        label, colour = STYLE.get(name, (name, "#c7c7c7"))
        ys = [index + order * barHeight for index in range(len(records))]
        times = [r["medians"].get(name) or 0 for r in records]
        bars = axes.barh(ys, times, height=barHeight, label=label, color=colour)
        for bar, seconds in zip(bars, times):
            if seconds:
                axes.text(seconds * 1.04, bar.get_y() + barHeight / 2, f"{seconds:.3g} s",
                          va="center", fontsize=6)
    axes.set_xscale("log")
    axes.set_yticks([index + 0.4 - barHeight / 2 for index in range(len(records))])
    axes.set_yticklabels([r["workload"] for r in records])
    axes.invert_yaxis()
    axes.set_xlabel("median wall time, seconds (log scale; shorter is faster)")
    cpus = results.get("cpus") or f"all {results.get('cores', '?')} CPUs"
    model = results.get("machine", "").split(",")[0]
    figure.suptitle(f"natjoin and its peers on {cpus} ({model})", fontsize=9)
    axes.xaxis.set_major_formatter(matplotlib.ticker.FuncFormatter(lambda x, _: f"{x:g}"))
    longest = max(r["medians"].get(n) or 0 for r in records for n in names)
    axes.set_xlim(right=longest * 2.5)  # room for the last bar's label
    axes.grid(axis="x", which="both", linewidth=0.3)
    axes.legend(fontsize=7, loc="lower center", bbox_to_anchor=(0.5, 1.0), ncol=3, frameon=False)
    figure.tight_layout()
    plt.rcParams["svg.hashsalt"] = "natjoin-bench"
    figure.savefig(outPath, format="svg", metadata={"Date": None})


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__.split("\n\n")[1])
    runs = []
    for path in sys.argv[1:-1]:
        with open(path) as f:
            runs.append(json.load(f))
    results = dict(runs[0], records=[record for run in runs for record in run["records"]])
    draw(results, sys.argv[-1])
    return 0


if __name__ == "__main__":
    sys.exit(main())
