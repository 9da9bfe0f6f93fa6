#!/usr/bin/env python3
"""Side-by-side timing of natjoin and its peers on generated workloads.

For each workload (a WORKLOAD.json with its .txt and .csv files, made by generate.py or bigdata) it
runs every available runner once as a warm-up, then N rounds in which each runner runs once, in turn,
each round starting one runner later (A B C, B C A, C A B, ...), so that a drift of the machine
affects all alike and no runner always runs first. Before every timed run the
machine is left idle for a pause (3 s unless told), as it is before a user's single run: back to
back, each run would find the caches, the CPU's clock and the kernel's pages warm from the last
one, which a user's run does not. The earlier runs' outputs still waiting to be written back are
written out before the pause (sync): otherwise a run of a big workload shares the disk, and the
kernel's throttling of writers, with the write-back of the gigabytes the runs before it wrote,
and its time says more about them than about itself. Each run's wall time is taken
around the process, its peak RSS from GNU time (-f %M), which forks the command from a small
process; a Python parent would leave its own RSS in the child's figure. After every run the
runner's result rows are counted in its output file and compared with the workload's expected
count, so that a fast wrong answer is flagged and does not count.

Runners: natjoin (the tool), sqlite3 (the CLI, in memory: CSV import into typed tables, CSV output),
duckdb and duckdb-1t (the npm package @duckdb/node-api through duckdb_run.mjs, at the default thread
count and with one thread), and limit: cat of natjoin's output file into another file, the time
that merely moving the output's bytes takes. A peer that is not installed is skipped and reported.

Standard library only.
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import time

BENCH = os.path.dirname(os.path.abspath(__file__))
GNU_TIME = "/usr/bin/time"
INNER = "in-process seconds:"  # the line in which duckdb_run.mjs reports its time without start-up


def countLines(path):
    """Returns the number of line feeds in the file at path."""
    count = 0
    with open(path, "rb") as f:
        while True:
            block = f.read(1 << 22)
            if not block:
                return count
            count += block.count(b"\n")


class Run:
    """The outcome of one run: wall seconds, peak RSS in KB (None if unknown), status, rows."""

    def __init__(self, wall, rssKb, status, rows, error="", inner=None):
        self.wall, self.rssKb, self.status, self.rows, self.error = wall, rssKb, status, rows, error
        self.inner = inner  # seconds that the runner reports for its own work, if it does


class Runner:
    """One contender: how to run it on a workload and how to count the rows of its result."""

    def __init__(self, name, label, build):
        self.name = name
        self.label = label
        self.build = build  # (workload, workDir) -> (argv, stdinPath, stdoutPath, outputPath)

    def run(self, workload, workDir, pause=0.0, cpus=""):
        """Runs once after `pause` idle seconds, on the CPUs listed in `cpus` (all if empty)."""
        argv, stdinPath, stdoutPath, outPath = self.build(workload, workDir)
        for path in (outPath, stdoutPath):
            if path and os.path.exists(path):
                os.unlink(path)  # a fresh file, so that no run pays for truncating the last one
        if cpus:
            argv = ["taskset", "-c", cpus] + argv  # taskset execs the command: same process
        rssPath = os.path.join(workDir, "rss.txt")
        os.sync()  # the write-back of earlier runs' outputs, not timed
        if pause > 0:
            time.sleep(pause)  # after the unlink, whose freeing of pages must not be timed
        if os.path.exists(GNU_TIME):
            argv = [GNU_TIME, "-f", "%M", "-o", rssPath, "--"] + argv
        stdin = open(stdinPath, "rb") if stdinPath else subprocess.DEVNULL
        stdout = open(stdoutPath, "wb") if stdoutPath else subprocess.DEVNULL
        try:
            start = time.perf_counter()
            proc = subprocess.Popen(argv, stdin=stdin, stdout=stdout, stderr=subprocess.PIPE)
            _, err = proc.communicate()
            wall = time.perf_counter() - start
        finally:
            if stdinPath:
                stdin.close()
            if stdoutPath:
                stdout.close()
        rssKb = None
        if os.path.exists(GNU_TIME):
            with open(rssPath) as f:
                lines = [ln for ln in f.read().split("\n") if ln.strip()]
            rssKb = int(lines[-1]) if lines and lines[-1].strip().isdigit() else None
        rows = None
        if proc.returncode == 0 and os.path.exists(outPath):
            rows = self.countRows(workload, outPath)
        errLines = err.decode(errors="replace").strip().split("\n") if err else []
        inner = [float(ln.split(":")[1]) for ln in errLines if ln.startswith(INNER)]
        error = " / ".join(dict.fromkeys([errLines[0], errLines[-1]])) if errLines else ""
        return Run(wall, rssKb, proc.returncode, rows, error, inner[-1] if inner else None)

    def countRows(self, workload, outPath):
        lines = countLines(outPath)
        if self.name.startswith("natjoin"):  # the input's copy, an empty line, the header line
            return lines - workload["input_lines"] - 2
        if self.name == "limit":
            return None
        return lines


def natjoinRunner(binary, name="natjoin"):
    def build(w, work):
        out = os.path.join(work, f"{w['workload']}.{name}.txt")
        return [binary, os.path.join(w["dir"], w["input"]), out], None, None, out
    return Runner(name, name, build)


def limitRunner():
    def build(w, work):
        src = os.path.join(work, f"{w['workload']}.natjoin.txt")
        out = os.path.join(work, f"{w['workload']}.limit.txt")
        return ["cat", src], None, out, out
    return Runner("limit", "limit (cat)", build)


def sqliteScript(w, outPath):
    """Returns the sqlite3 CLI script that loads the workload's CSV files and writes the result."""
    lines = [".bail on"]
    for t in w["tables"]:
        cols = ", ".join(f"{c['name']} {'INTEGER' if c['type'].startswith('i') else 'TEXT'}"
                         for c in t["columns"])
        lines.append(f"CREATE TABLE {t['name']}({cols});")
        lines.append(f".import --csv --skip 1 \"{os.path.join(w['dir'], t['csv'])}\" {t['name']}")
    lines += [".mode csv", ".headers off", f".once \"{outPath}\"", w["sql"] + ";"]
    return "\n".join(lines) + "\n"


def sqliteRunner(binary):
    def build(w, work):
        out = os.path.join(work, f"{w['workload']}.sqlite3.csv")
        script = os.path.join(work, f"{w['workload']}.sqlite3.sql")
        with open(script, "w") as f:
            f.write(sqliteScript(w, out))
        return [binary, "-batch", ":memory:"], script, None, out
    return Runner("sqlite3", "sqlite3", build)


def duckdbRunner(node, threads):
    name = "duckdb" if threads == 0 else f"duckdb-{threads}t"
    label = "duckdb (default threads)" if threads == 0 else f"duckdb ({threads} thread)"

    def build(w, work):
        out = os.path.join(work, f"{w['workload']}.{name}.csv")
        described = os.path.join(w["dir"], f"{w['workload']}.json")
        argv = [node, os.path.join(BENCH, "duckdb_run.mjs"), described, out, str(threads)]
        return argv, None, None, out
    return Runner(name, label, build)


def findRunners(natjoin, wanted, baseline=None):
    """Returns the runners that are installed and wanted, and notes on those that are skipped."""
    runners, notes = [natjoinRunner(natjoin)], []
    if baseline:
        runners.append(natjoinRunner(baseline, "natjoin-base"))
    sqlite = shutil.which("sqlite3")
    if sqlite:
        runners.append(sqliteRunner(sqlite))
    else:
        notes.append("sqlite3: not installed (bench/install-peers.sh installs it), skipped")
    node = shutil.which("node")
    duckdbPackage = os.path.join(BENCH, "node_modules", "@duckdb", "node-api")
    if node and os.path.isdir(duckdbPackage):
        runners += [duckdbRunner(node, 0), duckdbRunner(node, 1)]
    else:
        why = "node is missing" if not node else "bench/node_modules/@duckdb/node-api is missing"
        notes.append(f"duckdb: not installed ({why}; bench/install-peers.sh installs it), skipped")
    runners.append(limitRunner())
    if wanted:
        always = ("natjoin", "natjoin-base", "limit")
        runners = [r for r in runners if r.name in wanted or r.name in always]
    if not os.path.exists(GNU_TIME):
        notes.append(f"{GNU_TIME} is missing (Debian package time): peak RSS not measured")
    return runners, notes


def megabytes(kb):
    return "-" if kb is None else f"{kb / 1024:.1f}"


def machine():
    """Returns a one-line description of the machine: CPU model and core count."""
    model = "unknown CPU"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    return f"{model}, {os.cpu_count()} cores"


def benchWorkload(w, runners, runs, work, pause, cpus):
    """Runs one workload; returns {runner name: list of Run} with the warm-up left out."""
    results = {r.name: [] for r in runners}
    for r in runners:  # warm-up: the input in the page cache, the peers' libraries read once
        first = r.run(w, work, 0.0, cpus)
        if first.status != 0:
            results[r.name].append(first)
    for number in range(runs):
        # Each round starts one runner later, so that no runner always runs first after the
        # warm-up.
        start = number % len(runners)
        for r in runners[start:] + runners[:start]:
            results[r.name].append(r.run(w, work, pause, cpus))
    return results


def report(w, runners, results):
    """Prints one workload's table; returns (summary record, whether every count was right)."""
    expected = w["expected_rows"]
    natjoinOut = os.path.join(w["work"], f"{w['workload']}.natjoin.txt")
    outBytes = os.path.getsize(natjoinOut) if os.path.exists(natjoinOut) else 0
    tables = " x ".join(f"{t['rows']:,}" for t in w["tables"])
    print(f"\n== {w['workload']}: {tables} rows, input {w['input_bytes'] / 1e6:.1f} MB, "
          f"natjoin output {outBytes / 1e6:.1f} MB, {expected:,} result rows expected")
    print(f"{'runner':26} {'median s':>9} {'min s':>8} {'peak RSS MB':>12} "
          f"{'vs natjoin':>11}  rows")
    medians, rss, good = {}, {}, True
    for r in runners:
        runList = results[r.name]
        failed = [x for x in runList if x.status != 0]
        if failed:
            print(f"{r.label:26} FAILED (exit {failed[0].status}) {failed[0].error}")
            good = False
            continue
        walls = [x.wall for x in runList]
        medians[r.name] = statistics.median(walls)
        rssList = [x.rssKb for x in runList if x.rssKb is not None]
        rss[r.name] = max(rssList) if rssList else None
        counts = sorted({x.rows for x in runList if x.rows is not None})
        rowText = ""
        if r.name != "limit":
            wrong = [c for c in counts if c != expected]
            rowText = ",".join(f"{c:,}" for c in counts)
            if wrong:
                rowText += f"  MISMATCH: expected {expected:,}"
                good = False
                medians[r.name] = None
        ratio = ""
        if r.name not in ("natjoin", "limit") and medians.get("natjoin") and medians[r.name]:
            ratio = f"{medians[r.name] / medians['natjoin']:.2f}x"
        print(f"{r.label:26} {statistics.median(walls):9.3f} {min(walls):8.3f} "
              f"{megabytes(rss[r.name]):>12} {ratio:>11}  {rowText}")
        inners = [x.inner for x in runList if x.inner is not None]
        if inners and len(inners) == len(runList):
            inner = statistics.median(inners)
            medians[r.name + " in-process"] = inner if medians[r.name] else None
            ratio = f"{inner / medians['natjoin']:.2f}x" if medians.get("natjoin") else ""
            print(f"{'  in-process, no start-up':26} {inner:9.3f} {min(inners):8.3f} "
                  f"{'':>12} {ratio:>11}")
    if medians.get("natjoin") and medians.get("limit"):
        print(f"natjoin / limit: {medians['natjoin'] / medians['limit']:.1f}")
    return {"workload": w["workload"], "tables": tables, "input": w["input_bytes"],
            "output": outBytes, "medians": medians, "rss": rss}, good


def summary(records, runners):
    """Prints a Markdown table of every workload's medians, for the README."""
    peers = [r for r in runners if r.name not in ("natjoin", "limit")]
    head = ["workload", "input MB", "output MB", "natjoin s", "natjoin RSS MB"]
    head += [f"{r.name} s (x)" for r in peers] + ["limit s", "natjoin/limit"]
    inProcess = "duckdb in-process"
    if any(inProcess in rec["medians"] for rec in records):
        head.insert(len(head) - 2, f"{inProcess} s (x)")
        peers.append(Runner(inProcess, inProcess, None))
    print("\n| " + " | ".join(head) + " |")
    print("|" + "---|" * len(head))
    for rec in records:
        med, nat = rec["medians"], rec["medians"].get("natjoin")
        cells = [rec["workload"], f"{rec['input'] / 1e6:.1f}", f"{rec['output'] / 1e6:.1f}",
                 f"{nat:.3f}" if nat else "-", megabytes(rec["rss"].get("natjoin"))]
        for r in peers:
            m = med.get(r.name)
            cells.append(f"{m:.3f} ({m / nat:.1f}x)" if m and nat else "-")
        lim = med.get("limit")
        cells += [f"{lim:.3f}" if lim else "-", f"{nat / lim:.1f}" if nat and lim else "-"]
        print("| " + " | ".join(cells) + " |")


def save(path, records, cpus):
    """Writes the run's medians and peak RSS as JSON, for chart.py to draw at any later time."""
    count = len(cpus.split(",")) if cpus and "-" not in cpus else None
    described = f"{count} CPUs ({cpus})" if count else (f"CPUs {cpus}" if cpus else "")
    with open(path, "w") as f:
        json.dump({"machine": machine(), "cores": os.cpu_count(), "cpus": described,
                   "records": records}, f, indent=1)
    print(f"\nresults saved in {path} (bench/chart.py {path} OUT.svg draws them)")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("workloads", nargs="*", help="workloads to run (default: all in --data)")
    parser.add_argument("--data", required=True, help="directory of generated workloads")
    parser.add_argument("--natjoin", required=True, help="path of the natjoin binary")
    parser.add_argument("--runs", type=int, default=5, help="timed runs per runner (default 5)")
    parser.add_argument("--runners", default="",
                        help="comma-separated peers to run (default: all installed)")
    parser.add_argument("--work", help="directory for the outputs (default DATA/out)")
    parser.add_argument("--baseline", help="another natjoin binary, run as natjoin-base")
    parser.add_argument("--pause", type=float, default=3.0,
                        help="idle seconds before every timed run (default 3)")
    parser.add_argument("--cpus", default="",
                        help="run every runner under taskset -c CPUS (e.g. 0,1; default: all)")
    parser.add_argument("--save", help="file for the results as JSON, which chart.py draws "
                        "(default WORK/results.json)")
    args = parser.parse_args()

    order = ["fk", "chain", "m2m", "cross", "strkey", "multikey", "copy",
             "bigbuild", "bigbuild-str", "bigprobe"]
    available = sorted((f[:-5] for f in os.listdir(args.data) if f.endswith(".json")),
                       key=lambda n: (order.index(n) if n in order else len(order), n))
    chosen = args.workloads or available
    missing = [w for w in chosen if w not in available]
    if missing:
        parser.error(f"no data for {', '.join(missing)} in {args.data}")
    work = args.work or os.path.join(args.data, "out")
    os.makedirs(work, exist_ok=True)
    wanted = [n for n in args.runners.split(",") if n]
    unknown = [n for n in wanted if n not in ("sqlite3", "duckdb", "duckdb-1t", "none")]
    if unknown:
        parser.error(f"unknown runner(s) {', '.join(unknown)}: "
                     "choose from sqlite3, duckdb, duckdb-1t, or none")
    baseline = os.path.abspath(args.baseline) if args.baseline else None
    runners, notes = findRunners(os.path.abspath(args.natjoin), wanted, baseline)

    print(f"machine: {machine()}")
    if args.cpus and not shutil.which("taskset"):
        parser.error("--cpus needs taskset (Debian package util-linux)")
    if args.pause < 0:
        parser.error("--pause must not be negative")
    print(f"runners: {', '.join(r.name for r in runners)}; {args.runs} timed run(s) each after "
          f"one warm-up, interleaved, {args.pause:g} s idle before each timed run"
          + (f", every runner under taskset -c {args.cpus}" if args.cpus else ""))
    for note in notes:
        print(f"note: {note}")
    records, allGood = [], True
    for name in chosen:
        with open(os.path.join(args.data, f"{name}.json")) as f:
            w = json.load(f)
        w["dir"], w["work"] = os.path.abspath(args.data), work
        results = benchWorkload(w, runners, args.runs, work, args.pause, args.cpus)
        record, good = report(w, runners, results)
        records.append(record)
        allGood = allGood and good
        sys.stdout.flush()
        for f in os.listdir(work):  # outputs can be large; keep the disk use to one workload's
            if f.startswith(name + "."):
                os.unlink(os.path.join(work, f))
    summary(records, runners)
    save(args.save or os.path.join(work, "results.json"), records, args.cpus)
    if not allGood:
        print("\nSOME RUNS FAILED OR GAVE A WRONG ROW COUNT (see above)")
    return 0 if allGood else 1


if __name__ == "__main__":
    sys.exit(main())
