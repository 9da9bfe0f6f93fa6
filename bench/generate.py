#!/usr/bin/env python3
"""Seeded generator of the benchmark workloads.

Each workload is a set of tables and a join query. For workload W the generator writes, into the
output directory, W.txt in natjoin's input format (the query line, then per table an empty line, a
header line and one data line per row in exactly the printed form), W_TABLE.csv for each table (a
header row of column names, then the same rows without quotes) for the SQL peers, and W.json, which
describes the tables, the equivalent SQL query and the number of result rows.

Strings hold letters, digits, "-" and "_" only: no single quote, no comma, no double quote, so the
CSV files need no quoting and a CSV line is a data line with its quotes removed.

The same seed and scale always give the same bytes. --scale multiplies every table's row count.
Standard library only.
"""

import argparse
import base64
import collections
import json
import os
import random
import sys
import time

CHUNK = 200_000  # rows formatted and written per step


def scaled(rows, scale):
    """Returns a table's row count at the given scale, at least 1."""
    return max(1, round(rows * scale))


def syllableNames(rng, count, prefix=""):
    """Returns count distinct letter-only names built from syllables."""
    syllables = ["ka", "lo", "mi", "ne", "ru", "sa", "ti", "vo", "da", "fe", "gu", "ho", "ji", "ba",
                 "pe", "zo", "an", "el", "or", "is"]
    names = set()
    while len(names) < count:
        parts = rng.choices(syllables, k=rng.randint(2, 4))
        names.add(prefix + "".join(parts).capitalize())
    result = sorted(names)
    rng.shuffle(result)
    return result


class Table:
    """One generated table: its name, its (column name, type text) list and its data lines."""

    def __init__(self, name, columns, lines):
        self.name = name
        self.columns = columns
        self.lines = lines  # list of data-line texts, without line ends

    def header(self):
        return self.name + "(" + ", ".join(f"{n} {t}" for n, t in self.columns) + ")"


def genFk(rng, scale):
    """Many orders, each with a foreign key into a small customer table."""
    nOrders, nCust = scaled(1_000_000, scale), scaled(1_000, scale)
    cids = rng.choices(range(nCust), k=nOrders)
    amounts = rng.choices(range(1, 100_000), k=nOrders)
    days = rng.choices(range(1, 366), k=nOrders)
    orders = [f"{oid},{cid},{amt},{day}"
              for oid, cid, amt, day in zip(range(nOrders), cids, amounts, days)]
    custIds = list(range(nCust))
    rng.shuffle(custIds)
    customers = [f"{cid},'c{cid:06d}'" for cid in custIds]
    tables = [Table("orders", [("oid", "int"), ("cid", "int"), ("amount", "int"),
                               ("dayno", "int")], orders),
              Table("customers", [("cid", "int"), ("cname", "char(8)")], customers)]
    return tables, nOrders


def genChain(rng, scale):
    """A three-table chain: items to batches on bid, then to suppliers on sid."""
    nItems, nBatches, nSupp = scaled(500_000, scale), scaled(50_000, scale), scaled(10_000, scale)
    bids = rng.choices(range(nBatches), k=nItems)
    qtys = rng.choices(range(1, 1000), k=nItems)
    prices = rng.choices(range(1, 10_000), k=nItems)
    items = [f"{iid},{bid},{q},{p}" for iid, bid, q, p in zip(range(nItems), bids, qtys, prices)]
    batchIds = list(range(nBatches))
    rng.shuffle(batchIds)
    sids = rng.choices(range(nSupp), k=nBatches)
    weeks = rng.choices(range(1, 53), k=nBatches)
    batches = [f"{bid},{sid},{wk}" for bid, sid, wk in zip(batchIds, sids, weeks)]
    suppIds = list(range(nSupp))
    rng.shuffle(suppIds)
    suppliers = [f"{sid},'s{sid:06d}'" for sid in suppIds]
    tables = [Table("items", [("iid", "int"), ("bid", "int"), ("qty", "int"), ("price", "int")],
                    items),
              Table("batches", [("bid", "int"), ("sid", "int"), ("wkno", "int")], batches),
              Table("suppliers", [("sid", "int"), ("sname", "char(10)")], suppliers)]
    return tables, nItems


def genM2m(rng, scale):
    """Two tables on a key that about ten rows of each side share."""
    nLeft, nRight = scaled(200_000, scale), scaled(200_000, scale)
    nKeys = max(1, round(max(nLeft, nRight) / 10))
    leftKeys = rng.choices(range(nKeys), k=nLeft)
    rightKeys = rng.choices(range(nKeys), k=nRight)
    posts = [f"{pid},{k},'p{pid:08d}'" for pid, k in zip(range(nLeft), leftKeys)]
    vals = rng.choices(range(1, 1_000_000), k=nRight)
    tags = syllableNames(rng, 64)
    tagPick = rng.choices(tags, k=nRight)
    links = [f"{k},{rid},{v},'{t}'"
             for k, rid, v, t in zip(rightKeys, range(nRight), vals, tagPick)]
    leftCount = collections.Counter(leftKeys)
    rightCount = collections.Counter(rightKeys)
    expected = sum(c * rightCount.get(k, 0) for k, c in leftCount.items())
    tables = [Table("posts", [("pid", "int"), ("k", "int"), ("ptitle", "char(10)")], posts),
              Table("links", [("k", "int"), ("rid", "int"), ("rval", "int"), ("rtag", "char(8)")],
                    links)]
    return tables, expected


def genCross(rng, scale):
    """Two small tables with no column name in common: their cross product."""
    nA, nB = scaled(2_000, scale), scaled(2_000, scale)
    aIds, bIds = list(range(nA)), list(range(nB))
    rng.shuffle(aIds)
    rng.shuffle(bIds)
    xa = [f"{ai},'a{ai:06d}'" for ai in aIds]
    xb = [f"{bi},'b{bi:06d}'" for bi in bIds]
    tables = [Table("xa", [("ai", "int"), ("an", "char(8)")], xa),
              Table("xb", [("bi", "int"), ("bn", "char(8)")], xb)]
    return tables, nA * nB


def randomKeys(rng, count, width=24):
    """Returns count random keys of width characters (base64url alphabet, 144 random bits)."""
    raw = rng.randbytes(count * 18)
    text = base64.urlsafe_b64encode(raw).decode("ascii")
    keys = [text[pos:pos + width] for pos in range(0, count * 24, 24)]
    assert len(set(keys)) == count, "key collision"
    return keys


def genStrkey(rng, scale):
    """Two tables joined one to one on a random 24-character string key."""
    n = scaled(500_000, scale)
    keys = randomKeys(rng, n)
    aVals = rng.choices(range(1_000_000), k=n)
    sa = [f"'{key}',{v}" for key, v in zip(keys, aVals)]
    order = list(range(n))
    rng.shuffle(order)
    bVals = rng.choices(range(1_000_000), k=n)
    sb = [f"'{keys[pos]}',{v},{pos % 100}" for pos, v in zip(order, bVals)]
    tables = [Table("sa", [("skey", "char(24)"), ("aval", "int")], sa),
              Table("sb", [("skey", "char(24)"), ("bval", "int"), ("bgrp", "int")], sb)]
    return tables, n


def genMultikey(rng, scale):
    """Two tables joined one to one on a pair of int columns, neither of them selective alone."""
    n = scaled(500_000, scale)
    width = 500  # values of k2; k1 then runs to about n / 500

    def side():
        pairs = list(range(n))
        rng.shuffle(pairs)
        vals = rng.choices(range(1_000_000), k=n)
        return [f"{p // width},{p % width},{v}" for p, v in zip(pairs, vals)]

    tables = [Table("ma", [("k1", "int"), ("k2", "int"), ("aval", "int")], side()),
              Table("mb", [("k1", "int"), ("k2", "int"), ("bval", "int")], side())]
    return tables, n


def genCopy(rng, scale):
    """One large table and a query that names only it: the result is the table itself."""
    n = scaled(2_000_000, scale)
    names = [f"'{s}'" for s in syllableNames(rng, 5_000)]
    cities = [f"'{s}'" for s in syllableNames(rng, 50)]
    namePick = rng.choices(names, k=n)
    cityPick = rng.choices(cities, k=n)
    amounts = rng.choices(range(10_000), k=n)
    people = [f"{pid},{nm},{ct},{amt}"
              for pid, nm, ct, amt in zip(range(1_000_000, 1_000_000 + n), namePick, cityPick,
                                          amounts)]
    tables = [Table("people", [("pid", "int"), ("pname", "char(10)"), ("city", "char(8)"),
                               ("amount", "int")], people)]
    return tables, n


WORKLOADS = {
    "fk": genFk,
    "chain": genChain,
    "m2m": genM2m,
    "cross": genCross,
    "strkey": genStrkey,
    "multikey": genMultikey,
    "copy": genCopy,
}


def sqlQuery(names, columns):
    """Returns the SQL of the query: NATURAL JOIN at each step, CROSS JOIN where none is shared."""
    sql = "SELECT * FROM " + names[0]
    seen = set(columns[0])
    for name, cols in zip(names[1:], columns[1:]):
        sql += (" NATURAL JOIN " if seen & set(cols) else " CROSS JOIN ") + name
        seen |= set(cols)
    return sql


def writeWorkload(name, scale, seed, outDir):
    """Generates one workload and writes its .txt, .csv and .json files; returns its JSON record."""
    rng = random.Random(f"{seed}-{name}")
    tables, expected = WORKLOADS[name](rng, scale)
    names = [t.name for t in tables]
    txtPath = os.path.join(outDir, f"{name}.txt")
    inputLines = 1
    with open(txtPath, "w", newline="\n") as txt:
        txt.write("q(" + ", ".join(names) + ")\n")
        for t in tables:
            txt.write("\n" + t.header() + "\n")
            inputLines += 2 + len(t.lines)
            csvPath = os.path.join(outDir, f"{name}_{t.name}.csv")
            with open(csvPath, "w", newline="\n") as csv:
                csv.write(",".join(n for n, _ in t.columns) + "\n")
                for start in range(0, len(t.lines), CHUNK):
                    chunk = "\n".join(t.lines[start:start + CHUNK]) + "\n"
                    txt.write(chunk)
                    csv.write(chunk.replace("'", ""))
    record = {
        "workload": name,
        "scale": scale,
        "seed": seed,
        "input": f"{name}.txt",
        "input_bytes": os.path.getsize(txtPath),
        "input_lines": inputLines,
        "query": names,
        "sql": sqlQuery(names, [[n for n, _ in t.columns] for t in tables]),
        "tables": [{"name": t.name, "csv": f"{name}_{t.name}.csv", "rows": len(t.lines),
                    "columns": [{"name": n, "type": ty} for n, ty in t.columns]} for t in tables],
        "expected_rows": expected,
    }
    with open(os.path.join(outDir, f"{name}.json"), "w") as js:
        json.dump(record, js, indent=1)
        js.write("\n")
    return record


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("workloads", nargs="*", metavar="WORKLOAD",
                        help="workloads to generate (default: all of " + ", ".join(WORKLOADS) + ")")
    parser.add_argument("--scale", type=float, default=1.0, help="row count factor (default 1)")
    parser.add_argument("--seed", type=int, default=1, help="random seed (default 1)")
    parser.add_argument("--out", default=os.path.join(os.path.dirname(__file__), "data"),
                        help="output directory (default bench/data)")
    parser.add_argument("--quiet", action="store_true", help="print nothing")
    args = parser.parse_args()
    chosen = args.workloads or list(WORKLOADS)
    unknown = [w for w in chosen if w not in WORKLOADS]
    if unknown:
        parser.error("unknown workload(s): " + ", ".join(unknown))
    if args.scale <= 0:
        parser.error("--scale must be positive")
    os.makedirs(args.out, exist_ok=True)
    for name in chosen:
        start = time.perf_counter()
        record = writeWorkload(name, args.scale, args.seed, args.out)
        if not args.quiet:
            rows = " x ".join(f"{t['rows']:,}" for t in record["tables"])
            print(f"{name:9} {rows:>28} rows  input {record['input_bytes'] / 1e6:7.2f} MB  "
                  f"result {record['expected_rows']:>10,} rows  "
                  f"({time.perf_counter() - start:.1f} s)", file=sys.stderr)


if __name__ == "__main__":
    main()
