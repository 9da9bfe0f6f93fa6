#!/usr/bin/env python3
"""Splits a perf profile of one natjoin run into the phases of a join, from its call stacks.

Usage: taskset -c 0,1 perf record -c 250000 -g -e cpu-clock -o run.perf natjoin IN OUT
       perf script -i run.perf -F tid,ip,sym | bench/phases.py [PERIOD_NS]

A sample is taken every PERIOD_NS nanoseconds of CPU time (250000 unless told; a fixed period,
not perf's -F, whose period varies), so a phase's samples give its CPU seconds. natjoin built
with -fno-omit-frame-pointer gives whole stacks. Each sample's stack is read from its leaf:
a system call that writes is writing, one that maps or unmaps is mapping; otherwise the first
frame of natjoin's own that names a phase gives it, and a page fault under it is shown apart.
  reading     checking and storing the tables' data lines (text/)
  placing     building each join's index and records (join/ build side)
  probing     base rows looking up their partners (join/probe.h)
  assembling  writing result rows' bytes into output blocks (join/resultrows.h)
  writing     the output's system calls and its ordered blocks (io/)
Standard library only.
"""

import collections
import re
import sys

SYSTEM = [("writing", r"ksys_write|do_writev|vfs_write|sendfile|copy_file_range|splice|"
                      r"do_iter_readv_writev|ksys_pwrite"),
          ("mapping", r"ksys_mmap|__vm_munmap|__x64_sys_munmap|madvise|do_mmap|exit_mmap"),
          ("threads", r"futex|clone|sched_yield|do_exit")]
OWN = [("reading", r"printedIntRowEnd|printedRowEnd|readInParallel|readLines|datalines|"
                   r"addDataLines|scanner|header"),
       ("placing", r"placer::|grouper::|keyRanges|introsort|insertion_sort|keyIndex|hashedIndex|"
                   r"directIndex|recordBytes|records|inplace|rowsInPlace|regroup|buildStage|"
                   r"touchShared|build"),
       ("assembling", r"resultRows|keptFields"),
       ("probing", r"chainProbe|printShared|slice::next|partnersAt|probeBlock|lookUp"),
       ("writing", r"orderedblocks|blockSink|sliceOrder|output::|writer")]


def phaseOf(frames):
    """The phase of one sample, from its frames, leaf first."""
    for name, pattern in SYSTEM:
        if any(re.search(pattern, frame) for frame in frames):
            return name
    fault = any("page_fault" in frame for frame in frames)
    for frame in frames:
        for name, pattern in OWN:
            if re.search(pattern, frame):
                return name + (" (page faults)" if fault else "")
    return "page faults, other" if fault else "other"


def samples(lines):
    """Yields each sample's frames: perf script gives a header line, frames, an empty line."""
    frames, inSample = [], False
    for line in lines:
        if not line.strip():
            if inSample:
                yield frames
            frames, inSample = [], False
        elif line.startswith("\t"):
            parts = line.split(None, 1)
            frames.append(parts[1].strip() if len(parts) > 1 else "")
        else:
            inSample = True
    if inSample:
        yield frames


def main():
    period = float(sys.argv[1]) if len(sys.argv) > 1 else 250000.0
    counts = collections.Counter(phaseOf(frames) for frames in samples(sys.stdin))
    total = sum(counts.values())
    if total == 0:
        sys.exit("phases.py: no samples on standard input")
    print(f"{total} samples, {total * period / 1e9:.3f} CPU seconds")
    for name, count in counts.most_common():
        print(f"  {name:26} {100 * count / total:5.1f}%  {count * period / 1e9:.3f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
