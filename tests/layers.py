#!/usr/bin/env python3
"""Fails when src/ breaks its layering, naming each offending file.

src/ holds one folder per layer, lowest first: base, runtime, io, model, text, join, spill, and
on top app, csv and mpi, which are peers and must not include one another. A file may include
headers of its own layer and of the layers below it, never of one above; a folder that is not a
known layer is reported too, so that a new one gets its place here. Every source has a header of
its own name beside it, but for a program's main.cpp.
Usage: layers.py [SRC_ROOT]"""
import os
import re
import sys

ORDER = ["base", "runtime", "io", "model", "text", "join", "spill"]
TOPS = ["app", "csv", "mpi"]
RANK = {layer: rank for rank, layer in enumerate(ORDER)}
RANK.update({top: len(ORDER) for top in TOPS})

root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else
                       os.path.join(os.path.dirname(__file__), "..", "src"))
include = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
faults = []


def layer_of(path):
    """The layer folder of a path inside src/, or None for a file at its top."""
    parts = os.path.relpath(path, root).split(os.sep)
    return parts[0] if len(parts) > 1 else None


for folder, _, names in sorted(os.walk(root)):
    for name in sorted(names):
        if not name.endswith((".h", ".cpp")):
            continue
        path = os.path.join(folder, name)
        shown = os.path.relpath(path, root)
        own = layer_of(path)
        if own not in RANK:
            faults.append(f"{shown}: not in a known layer ({', '.join(ORDER + TOPS)})")
            continue
        if name.endswith(".cpp") and name != "main.cpp" and not os.path.exists(path[:-4] + ".h"):
            faults.append(f"{shown}: a source without its header {name[:-4]}.h")
        for number, line in enumerate(open(path, errors="replace"), 1):
            match = include.match(line)
            if not match:
                continue
            target = match.group(1)
            for base in (folder, root):
                resolved = os.path.normpath(os.path.join(base, target))
                if os.path.exists(resolved):
                    break
            else:
                continue  # not a header of src/ (a generated or system one)
            other = layer_of(resolved)
            if other is None or other == own or other not in RANK:
                continue
            if RANK[other] > RANK[own]:
                faults.append(f"{shown}:{number}: {own} includes the higher layer {other} ({target})")
            elif RANK[other] == RANK[own]:
                faults.append(f"{shown}:{number}: {own} includes its peer {other} ({target})")

for fault in faults:
    print(f"layers: {fault}", file=sys.stderr)
if faults:
    sys.exit(1)
print(f"layers: src/ includes run downward only ({' < '.join(ORDER)} < {', '.join(TOPS)})")
