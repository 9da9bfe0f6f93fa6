#!/usr/bin/env python3
"""Writes seeded natjoin inputs of 26 to 78 MB for sweeps under memory limits (bench/limits.sh):
self-joins, chains of three tables, joins on two integer keys and on string keys, in turn.

Usage: bench/limit_inputs.py OUTDIR [COUNT [SEED]]     (default 40 inputs, seed 1)
Writes OUTDIR/NN-SHAPE.txt. Keys repeat a few times each, so that results stay within a few
times the input's size while the right tables' indexes exceed a 128 MB limit's budget.
Standard library only.
"""

import os
import random
import sys

BYTES_PER_ROW = {"selfjoin": 17, "chain": 18, "twokeys": 17, "strkeys": 21}  # per unit of n


def table(name, columns, rows):
    return f"\n{name}({', '.join(columns)})\n" + "".join(rows)


def selfjoin(rng, n):
    keys = n // 2
    a = (f"{rng.randrange(keys)},{row}\n" for row in range(n // 3))
    b = (f"{rng.randrange(keys)},'y{rng.randrange(10**8)}'\n" for _ in range(2 * n // 3))
    return "q(a, b, a)\n" + table("a", ["k int", "x int"], a) + \
        table("b", ["k int", "y char(12)"], b)


def chain(rng, n):
    a = (f"{rng.randrange(n)},{row}\n" for row in range(n // 4))
    b = (f"{rng.randrange(n)},{rng.randrange(n // 2)},'w{row % 9973}'\n" for row in range(n // 2))
    c = (f"{rng.randrange(n // 2)},{rng.randrange(10**9)}\n" for _ in range(n // 4))
    return "q(a, b, c)\n" + table("a", ["k int", "v int"], a) + \
        table("b", ["k int", "j int", "w char(8)"], b) + table("c", ["j int", "z int"], c)


def twokeys(rng, n):
    span = int((n // 2) ** 0.5) + 1
    a = (f"{rng.randrange(span)},{rng.randrange(span)},{row}\n" for row in range(n // 4))
    b = (f"{rng.randrange(span)},{rng.randrange(span)},'w{row}'\n" for row in range(3 * n // 4))
    return "q(a, b)\n" + table("a", ["k1 int", "k2 int", "v int"], a) + \
        table("b", ["k1 int", "k2 int", "w char(12)"], b)


def strkeys(rng, n):
    a = (f"'key{rng.randrange(n // 2)}',{row}\n" for row in range(n // 4))
    b = (f"'key{rng.randrange(n // 2)}',{rng.randrange(10**9)}\n" for _ in range(3 * n // 4))
    return "q(a, b)\n" + table("a", ["s char(16)", "v int"], a) + \
        table("b", ["s char(16)", "w int"], b)


def main():
    out = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 40
    rng = random.Random(int(sys.argv[3]) if len(sys.argv) > 3 else 1)
    os.makedirs(out, exist_ok=True)
    shapes = [selfjoin, chain, twokeys, strkeys]
    for index in range(count):
        shape = shapes[index % len(shapes)]
        size = rng.randrange(26, 79) << 20
        rows = size // BYTES_PER_ROW[shape.__name__]
        with open(os.path.join(out, f"{index:02d}-{shape.__name__}.txt"), "w") as file:
            file.write(shape(rng, rows))


if __name__ == "__main__":
    main()
