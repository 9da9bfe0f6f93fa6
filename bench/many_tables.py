#!/usr/bin/env python3
"""Writes an input that joins COUNT one-row tables, to check that a run grows linearly in the
number of tables.

Shapes: `distinct` (every table its own column: a chain of cross products, one result row as
wide as the tables are many), `chain` (table i shares a column with table i - 1), `common`
(every table shares the column k). Usage: many_tables.py COUNT [SHAPE] > input.txt
"""
import sys


def main():
    count = int(sys.argv[1])
    shape = sys.argv[2] if len(sys.argv) > 2 else "distinct"
    names = [f"t{index}" for index in range(count)]
    out = ["q(" + ", ".join(names) + ")\n"]
    for index, name in enumerate(names):
        if shape == "distinct":
            header, row = f"{name}(c{index} int)", f"{index}"
        elif shape == "chain":
            header, row = f"{name}(c{index} int, c{index + 1} int)", f"{index},{index + 1}"
        elif shape == "common":
            header, row = f"{name}(k int, v{index} char(8))", f"1,'v{index}'"
        else:
            sys.exit(f"many_tables.py: unknown shape {shape}")
        out.append(f"\n{header}\n{row}\n")
    sys.stdout.write("".join(out))


if __name__ == "__main__":
    main()
