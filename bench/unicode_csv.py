#!/usr/bin/env python3
"""Converts Debian's unicode-data tables into CSV files for natjoin-csv's benchmark.

Reads /usr/share/unicode (package unicode-data) or the directory given by --from, and writes into
--out (default bench/data/unicode):

  UnicodeData.csv  cp, name, gc, ccc, bidi, decomposition, decimal, digit, numeric, mirrored,
                   old_name, iso_comment, upper, lower, title   (ranges expanded)
  Blocks.csv       cp, block                                    (ranges expanded)
  DerivedAge.csv   cp, age                                      (ranges expanded)
  Scripts.csv      cp, script                                   (ranges expanded)
  categories.csv   gc, category                                 (from PropertyValueAliases.txt)
  unicode.json     the tables, their column types and the SQL of the join, for duckdb_run.mjs

Every range ("First>/Last>" pairs, "0000..001F" ranges) becomes one row per code point, written as
the files write code points: upper-case hex, at least four digits. Code points are therefore text
(0041 is not a canonical integer); ccc is an integer column. Standard library only.
"""

import argparse
import csv
import json
import os

BENCH = os.path.dirname(os.path.abspath(__file__))

UNICODE_DATA_COLUMNS = ["cp", "name", "gc", "ccc", "bidi", "decomposition", "decimal", "digit",
                        "numeric", "mirrored", "old_name", "iso_comment", "upper", "lower",
                        "title"]


def hexCode(point):
    return "%04X" % point


def unicodeData(path):
    """The rows of UnicodeData.txt, a range's First/Last pair expanded to every code point."""
    rows = []
    first = None
    with open(path, encoding="utf-8") as f:
        for line in f:
            fields = line.rstrip("\n").split(";")
            name = fields[1]
            if name.endswith(", First>"):
                first = int(fields[0], 16)
                continue
            if name.endswith(", Last>"):
                rangeName = name[: -len(", Last>")] + ">"
                for point in range(first, int(fields[0], 16) + 1):
                    rows.append([hexCode(point), rangeName] + fields[2:])
                first = None
                continue
            rows.append(fields)
    return rows


def rangeFile(path):
    """(code point, value) for every code point of each "A..B ; value" or "A ; value" line."""
    rows = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            points, value = (part.strip() for part in line.split(";", 1))
            low, _, high = points.partition("..")
            for point in range(int(low, 16), int(high or low, 16) + 1):
                rows.append([hexCode(point), value])
    return rows


def categories(path):
    """(short, long) for every general category value of PropertyValueAliases.txt."""
    rows = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            fields = [part.strip() for part in line.split("#", 1)[0].split(";")]
            if len(fields) >= 3 and fields[0] == "gc":
                rows.append([fields[1], fields[2]])
    return rows


def write(path, header, rows):
    with open(path, "w", newline="", encoding="utf-8") as f:
        out = csv.writer(f, lineterminator="\n")
        out.writerow(header)
        out.writerows(rows)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--from", dest="source", default="/usr/share/unicode")
    parser.add_argument("--out", default=os.path.join(BENCH, "data", "unicode"))
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    source = lambda name: os.path.join(args.source, name)
    tables = [
        ("UnicodeData", UNICODE_DATA_COLUMNS, unicodeData(source("UnicodeData.txt"))),
        ("Blocks", ["cp", "block"], rangeFile(source("Blocks.txt"))),
        ("DerivedAge", ["cp", "age"], rangeFile(source("DerivedAge.txt"))),
        ("Scripts", ["cp", "script"], rangeFile(source("Scripts.txt"))),
        ("categories", ["gc", "category"], categories(source("PropertyValueAliases.txt"))),
    ]
    described = []
    for name, header, rows in tables:
        write(os.path.join(args.out, name + ".csv"), header, rows)
        types = ["int" if column == "ccc" else "text" for column in header]
        described.append({"name": name, "csv": name + ".csv", "rows": len(rows),
                          "columns": [{"name": c, "type": t} for c, t in zip(header, types)]})
        print("%s.csv: %d rows" % (name, len(rows)))
    sql = "SELECT * FROM " + " NATURAL JOIN ".join(name for name, _, _ in tables)
    with open(os.path.join(args.out, "unicode.json"), "w") as f:
        json.dump({"name": "unicode", "tables": described, "sql": sql}, f, indent=1)


if __name__ == "__main__":
    main()
