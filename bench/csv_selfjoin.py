#!/usr/bin/env python3
"""Times natjoin-csv on a big result: Debian's IEEE OUI registry joined with itself.

oui.csv (package ieee-data: CRLF lines, quoted fields holding commas, 32,530 rows) joined with a
copy of itself whose other columns are renamed, on "Organization Name": 4.94M rows, 765 MB of
CSV. The runners, each after an idle pause (with the page cache's dirty pages written back
first), one after another in every round so that the machine's load falls on all alike:
natjoin-csv, a baseline natjoin-csv when given, DuckDB (duckdb_run.mjs, default threads, CSV in
and out), and `cat` of natjoin-csv's result into a file beside it, the floor of writing that
many bytes. Medians of the wall times and of the peak RSS (GNU time) are printed; natjoin-csv's
result must equal the baseline's byte for byte and hold as many rows as DuckDB's.

Usage: bench/csv_selfjoin.py [--runs N] [--pause S] [--binary PATH] [--baseline PATH]
                             [--out DIR]
  --binary    natjoin-csv to time (default: build it, Release, into bench/build)
  --baseline  another natjoin-csv to time beside it, e.g. a build of an earlier commit
  --out       where the results go (default /dev/shm, a tmpfs, so that the disk stays out)
Standard library only; DuckDB and GNU time come from bench/install-peers.sh.
"""

import argparse
import filecmp
import os
import shutil
import statistics
import subprocess
import sys
import time

from csv_unicode import build  # natjoin-csv built, Release, into bench/build

BENCH = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(BENCH)
DATA = os.path.join(BENCH, "data", "oui")
SOURCE = "/usr/share/ieee-data/oui.csv"
KEY = "Organization Name"


def prepare():
    """The two inputs and DuckDB's workload file, written once."""
    os.makedirs(DATA, exist_ok=True)
    left, right = os.path.join(DATA, "oui.csv"), os.path.join(DATA, "oui2.csv")
    with open(SOURCE, "rb") as f:
        text = f.read()
    header, rest = text.split(b"\r\n", 1)
    names = header.decode().split(",")
    renamed = [name if name == KEY else name + " 2" for name in names]
    with open(left, "wb") as f:
        f.write(text)
    with open(right, "wb") as f:
        f.write(",".join(renamed).encode() + b"\r\n" + rest)
    workload = os.path.join(DATA, "oui.json")
    tables = []
    for table, path, columns in (("a", "oui.csv", names), ("b", "oui2.csv", renamed)):
        cols = ", ".join('{"name": "%s", "type": "text"}' % c for c in columns)
        tables.append('{"name": "%s", "csv": "%s", "columns": [%s]}' % (table, path, cols))
    with open(workload, "w") as f:
        f.write('{"tables": [%s], "sql": "SELECT * FROM a NATURAL JOIN b"}\n' % ", ".join(tables))
    return left, right, workload


def timed(argv, stdout=subprocess.DEVNULL):
    """Wall seconds and peak RSS in KB of one run under GNU time."""
    start = time.perf_counter()
    done = subprocess.run(["/usr/bin/time", "-f", "rss %M"] + argv, check=True, stdout=stdout,
                          stderr=subprocess.PIPE, text=True)
    wall = time.perf_counter() - start
    rss = [line for line in done.stderr.splitlines() if line.startswith("rss ")]
    return wall, int(rss[-1][4:])


def rows(path):
    with open(path, "rb") as f:
        return sum(block.count(b"\n") for block in iter(lambda: f.read(1 << 24), b""))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--pause", type=float, default=3)
    parser.add_argument("--binary")
    parser.add_argument("--baseline")
    parser.add_argument("--out", default="/dev/shm")
    args = parser.parse_args()
    if not os.path.exists(SOURCE):
        sys.exit(f"{SOURCE} is missing: install the Debian package ieee-data")
    binary = args.binary or build()
    left, right, workload = prepare()
    duckdb = os.path.join(BENCH, "node_modules", "@duckdb", "node-api")
    out = lambda name: os.path.join(args.out, "selfjoin-" + name + ".csv")
    runners = {"natjoin-csv": [binary, out("natjoin-csv"), left, right]}
    if args.baseline:
        runners["baseline"] = [args.baseline, out("baseline"), left, right]
    if os.path.isdir(duckdb) and shutil.which("node"):
        runners["duckdb"] = ["node", os.path.join(BENCH, "duckdb_run.mjs"), workload, out("duckdb")]
    else:
        print("DuckDB is missing (bench/install-peers.sh): left out", file=sys.stderr)
    runners["cat"] = ["sh", "-c", 'cat "$0" > "$1"', out("natjoin-csv"), out("cat")]

    for name, argv in runners.items():  # a warm-up, which also writes the results compared
        subprocess.run(argv, check=True, stdout=subprocess.DEVNULL)
    if args.baseline and not filecmp.cmp(out("natjoin-csv"), out("baseline"), shallow=False):
        sys.exit("natjoin-csv and the baseline wrote different results")
    if "duckdb" in runners and rows(out("duckdb")) + 1 != rows(out("natjoin-csv")):
        sys.exit("natjoin-csv and DuckDB wrote different numbers of rows")

    walls = {name: [] for name in runners}
    peaks = {name: [] for name in runners}
    for _ in range(args.runs):
        for name, argv in runners.items():
            os.sync()
            time.sleep(args.pause)
            wall, rss = timed(argv)
            walls[name].append(wall)
            peaks[name].append(rss)
    size = os.path.getsize(out("natjoin-csv"))
    print(f"oui.csv joined with itself on {KEY}: {rows(out('natjoin-csv')) - 1} rows, "
          f"{size / 1e6:.0f} MB; medians of {args.runs} runs, {args.pause:g} s pauses")
    ours = statistics.median(walls["natjoin-csv"])
    for name in runners:
        wall = statistics.median(walls[name])
        print(f"  {name:12} {wall:7.3f} s  ({wall / ours:4.1f}x natjoin-csv)  "
              f"peak RSS {statistics.median(peaks[name]) / 1024:6.0f} MB  "
              f"runs {' '.join(f'{w:.3f}' for w in walls[name])}")
    for name in runners:
        if os.path.exists(out(name)):
            os.remove(out(name))


if __name__ == "__main__":
    main()
