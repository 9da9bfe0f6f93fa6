#!/bin/sh
# Builds the fuzz target and runs it for a bounded time on a seed corpus made from the end-to-end
# cases (tests/cases/*.in) and the examples (examples/*.txt). Exits non-zero when the fuzzer finds
# a crash, a hang, a sanitizer report or a broken property; the input that did it is kept in the
# artifact directory and its path is printed.
# Usage: fuzz/run.sh [SECONDS] [CORPUS_DIR]   (default 60 seconds and a scratch corpus)
# A corpus directory that is given is kept and grows from run to run. NATJOIN_FUZZ_JOBS=N runs N
# fuzzing processes in parallel (default 1).
set -eu
repo=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
build=${NATJOIN_FUZZ_BUILD:-$repo/build-fuzz}
jobs=${NATJOIN_FUZZ_JOBS:-1}
artifacts=$build/artifacts
binary=$("$repo/fuzz/build.sh" "$build" | tail -n 1)

# Seeds, the default corpus and the target's per-run files; in memory when /dev/shm exists.
scratch=$(mktemp -d "$( [ -d /dev/shm ] && echo /dev/shm || echo /tmp )/natjoin-fuzz-run.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
export NATJOIN_FUZZ_SCRATCH=$scratch
corpus=${2:-$scratch/corpus}
mkdir -p "$corpus" "$scratch/seeds" "$artifacts"
for seed in "$repo"/tests/cases/*.in "$repo"/examples/*.txt; do
  [ -f "$seed" ] && cp "$seed" "$scratch/seeds/$(basename "$seed")"
done

set -- -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
  -dict="$repo/fuzz/natjoin.dict" -artifact_prefix="$artifacts/" -print_final_stats=1
if [ "$jobs" -gt 1 ]; then
  set -- "$@" -fork="$jobs" -ignore_crashes=0 -ignore_timeouts=0 -ignore_ooms=0
fi
status=0
"$binary" "$@" "$corpus" "$scratch/seeds" || status=$?
if [ "$status" -ne 0 ]; then
  echo "fuzz/run.sh: the fuzzer failed (status $status); inputs kept in $artifacts" >&2
  ls -l "$artifacts" >&2 || true
fi
exit "$status"
