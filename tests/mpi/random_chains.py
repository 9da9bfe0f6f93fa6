#!/usr/bin/env python3
"""Writes seeded random natjoin inputs to DIR/chain_SEED.in: chains of joins over small tables
with repeated and string keys, self-joins (the first name again), cross products, the unnamed
table (data lines before the first header, and names no header declares), empty tables, and
base tables large enough to be shared among threads and cut among ranks. A chain whose result
natjoin writes in more than a few megabytes is drawn again from the same seed's generator.
Usage: random_chains.py NATJOIN DIR FIRST_SEED COUNT"""
import os
import random
import resource
import subprocess
import sys

MOST_OUTPUT_BYTES = 4 << 20


def value(rng, kind, keys):
    if kind == "int":
        return str(rng.choice(keys))
    return "'" + rng.choice(["", "a", "b", "ab", "a b", "k" + str(rng.choice(keys))]) + "'"


def table(rng, name, columns, rows, keys):
    lines = [name + "(" + ", ".join(c + (" int" if k == "int" else " char(4)")
                                     for c, k in columns) + ")"]
    for _ in range(rows):
        lines.append(",".join(value(rng, k, keys) for _, k in columns))
    return "\n".join(lines)


def chain(rng):
    names = ["a", "b", "c", "d", "e"]
    pool = [("k", "int"), ("s", "str"), ("m", "int"), ("n", "str"), ("x", "int"), ("y", "str")]
    keys = list(range(rng.choice([2, 5, 40])))
    blocks = []
    if rng.random() < 0.2:
        blocks.append("\n".join("7" for _ in range(rng.randint(1, 3))))  # the unnamed table's rows
    for name in names:
        columns = rng.sample(pool, rng.randint(1, 3))
        if rng.random() < 0.15:
            columns.append(columns[0])  # a name twice
        rows = 0 if rng.random() < 0.1 else rng.choice([1, 3, 20, 60])
        if name == "a" and rng.random() < 0.3:
            rows = 3000  # enough rows to cut among threads and ranks
        blocks.append(table(rng, name, columns, rows, keys))
    query = [rng.choice(names[:3])]
    for _ in range(rng.randint(1, 3)):
        pick = rng.random()
        if pick < 0.2:
            query.append(query[0])  # a self-join of the running result
        elif pick < 0.3:
            query.append("missing")  # the unnamed table
        else:
            query.append(rng.choice(names))
    return "q(" + ", ".join(query) + ")\n" + "\n\n".join([""] + blocks) + "\n"


def main():
    natjoin, folder, first, count = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    for seed in range(first, first + count):
        rng = random.Random(seed)
        path, result = f"{folder}/chain_{seed}.in", f"{folder}/chain_{seed}.size"
        while True:
            with open(path, "w") as out:
                out.write(chain(rng))
            # natjoin fails as soon as its output passes the file-size limit.
            limit = lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (MOST_OUTPUT_BYTES,) * 2)
            if subprocess.run([natjoin, path, result], preexec_fn=limit).returncode == 0:
                break
        os.remove(result)


if __name__ == "__main__":
    main()
