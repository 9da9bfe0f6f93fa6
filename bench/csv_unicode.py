#!/usr/bin/env python3
"""Times natjoin-csv against DuckDB on real files: Debian's unicode-data tables as CSV.

UnicodeData x Blocks x DerivedAge x Scripts x categories (see unicode_csv.py, which this runs
first when bench/data/unicode is missing), each range expanded to one row per code point. Both
runners read the CSV files and write the joined table as CSV: natjoin-csv with its header row,
DuckDB (through duckdb_run.mjs, at its default thread count) without one. After a warm-up each
runner runs N times, in turn, each run after an idle pause, and the median wall time is
reported; the first timed run of each
is checked against the other: the same rows, compared as sorted lists of records.

Usage: bench/csv_unicode.py [--runs N] [--pause S] [--binary PATH] [--baseline PATH] [--out DIR]
  --pause     idle seconds before every timed run, after the page cache is written back (3)
  --binary    natjoin-csv to time (default: build it, Release, into bench/build)
  --baseline  another natjoin-csv to time beside it, e.g. a build of an earlier commit
  --out     where both write their results (default bench/data/unicode/out; a tmpfs such as
            /dev/shm keeps the disk out of the figures)
Standard library only; DuckDB comes from bench/install-peers.sh.
"""

import argparse
import csv
import os
import shutil
import statistics
import subprocess
import sys
import time

BENCH = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(BENCH)
DATA = os.path.join(BENCH, "data", "unicode")
TABLES = ["UnicodeData", "Blocks", "DerivedAge", "Scripts", "categories"]


def build():
    build_dir = os.path.join(BENCH, "build")
    subprocess.run(["cmake", "-S", REPO, "-B", build_dir, "-DCMAKE_BUILD_TYPE=Release",
                    "-DNATJOIN_TESTS=OFF"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build_dir, "--target", "natjoin-csv", "-j4"], check=True,
                   stdout=subprocess.DEVNULL)
    return os.path.join(build_dir, "natjoin-csv")


INNER = "in-process seconds:"  # duckdb_run.mjs's own time, without node's start and DuckDB's loading


def timed(argv):
    """Wall seconds of one run, and the in-process seconds the runner reports (or None)."""
    start = time.perf_counter()
    done = subprocess.run(argv, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                          text=True)
    wall = time.perf_counter() - start
    inner = [line for line in done.stderr.splitlines() if line.startswith(INNER)]
    return wall, float(inner[0][len(INNER):]) if inner else None


def records(path, skip_header):
    with open(path, newline="", encoding="utf-8") as f:
        rows = list(csv.reader(f))
    return sorted(rows[1:] if skip_header else rows)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--binary")
    parser.add_argument("--baseline")
    parser.add_argument("--pause", type=float, default=3)
    parser.add_argument("--out", default=os.path.join(DATA, "out"))
    args = parser.parse_args()
    if not os.path.exists(os.path.join(DATA, "unicode.json")):
        subprocess.run([sys.executable, os.path.join(BENCH, "unicode_csv.py")], check=True)
    binary = os.path.abspath(args.binary) if args.binary else build()
    work = args.out
    os.makedirs(work, exist_ok=True)
    ours = os.path.join(work, "natjoin-csv.csv")
    theirs = os.path.join(work, "duckdb.csv")
    inputs = [os.path.join(DATA, t + ".csv") for t in TABLES]
    runners = {"natjoin-csv": [binary, ours] + inputs}
    if args.baseline:
        runners["baseline"] = [os.path.abspath(args.baseline), os.path.join(work, "baseline.csv")] + inputs
    node = shutil.which("node")
    if node and os.path.isdir(os.path.join(BENCH, "node_modules", "@duckdb")):
        runners["duckdb"] = [node, os.path.join(BENCH, "duckdb_run.mjs"),
                             os.path.join(DATA, "unicode.json"), theirs]
    else:
        print("duckdb: not installed (bench/install-peers.sh); timing natjoin-csv alone")
    times = {name: [] for name in runners}
    inner = []
    for argv in runners.values():
        timed(argv)  # warm-up: the page cache, node's own files
    if "duckdb" in runners:
        same = records(ours, True) == records(theirs, False)
        print("results agree: %s" % ("yes" if same else "NO"))
        if not same:
            return 1
    for _ in range(args.runs):
        for name, argv in runners.items():
            os.sync()  # the earlier runs' results written back, then an idle pause
            time.sleep(args.pause)
            wall, reported = timed(argv)
            times[name].append(wall)
            if reported is not None:
                inner.append(reported)
    sizes = sum(os.path.getsize(os.path.join(DATA, t + ".csv")) for t in TABLES)
    with open(ours, "rb") as f:
        rows = sum(block.count(b"\n") for block in iter(lambda: f.read(1 << 22), b"")) - 1
    print("input %.1f MB in %d files, result %d rows, %.1f MB" %
          (sizes / 1e6, len(TABLES), rows, os.path.getsize(ours) / 1e6))
    base = statistics.median(times["natjoin-csv"])
    for name, values in times.items():
        median = statistics.median(values)
        print("%-12s median %.3f s  (min %.3f, max %.3f)  %.1fx natjoin-csv's time" %
              (name, median, min(values), max(values), median / base))
    if inner:
        print("duckdb in-process (no node start, no library loading) median %.3f s  %.1fx" %
              (statistics.median(inner), statistics.median(inner) / base))
    return 0


if __name__ == "__main__":
    sys.exit(main())
