#!/bin/sh
# Builds the fuzz targets and runs them for a bounded time. Exits non-zero when a fuzzer finds a
# crash, a hang, a sanitizer report or a broken property; the input that did it is kept in the
# artifact directory and its path is printed.
# Usage: fuzz/run.sh [SECONDS] [TARGET [CORPUS_DIR]]   (default: 60 seconds, all, scratch corpora)
#   TARGET is fuzz_library, fuzz_library_tsan, fuzz_natjoin, fuzz_natjoin_tsan, or all: each in
#   turn, the in-memory library target with AddressSanitizer for 2/5 of the time, the others 1/5.
#   Seeds: the end-to-end cases (tests/cases/*.in), the examples and fuzz/seeds/*.txt; for the
#   library target each of them behind a few choices of its setting bytes.
#   A corpus directory that is given is kept and grows from run to run, in CORPUS_DIR/library or
#   CORPUS_DIR/natjoin: both builds of a target share one.
# NATJOIN_FUZZ_JOBS=N runs N fuzzing processes per target in parallel (default 1);
# NATJOIN_FUZZ_BUILD=DIR builds into DIR (default build-fuzz/); NATJOIN_FUZZ_BUILT=1 uses the
# binaries already there, so that several runs can share one build.
set -eu
repo=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
chosen=${2:-all}
build=${NATJOIN_FUZZ_BUILD:-$repo/build-fuzz}
jobs=${NATJOIN_FUZZ_JOBS:-1}
artifacts=$build/artifacts
[ "${NATJOIN_FUZZ_BUILT:-0}" = 1 ] || "$repo/fuzz/build.sh" "$build" >/dev/null

# Seeds, the default corpora and the driver target's per-run files; in memory when /dev/shm
# exists.
scratch=$(mktemp -d "$( [ -d /dev/shm ] && echo /dev/shm || echo /tmp )/natjoin-fuzz-run.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
export NATJOIN_FUZZ_SCRATCH=$scratch
mkdir -p "$scratch/seeds/natjoin" "$scratch/seeds/library" "$artifacts"
for seed in "$repo"/tests/cases/*.in "$repo"/examples/*.txt "$repo"/fuzz/seeds/*.txt; do
  [ -f "$seed" ] || continue
  name=$(basename "$seed")
  cp "$seed" "$scratch/seeds/natjoin/$name"
  # Setting bytes (fuzz_library.cpp): 4 threads sharing everything in blocks of one byte, on
  # one CPU and apart; 2 threads, small thresholds and chunks; 3 threads reading long sections
  # alone; 1 thread.
  for settings in '\003\000\000\000' '\017\000\000\000' '\001\063\017\202' '\002\340\077\005' \
    '\000\000\000\377'; do
    { printf "$settings"; cat "$seed"; } >"$scratch/seeds/library/$(printf "$settings" | od -An -tx1 | tr -d ' \n')-$name"
  done
done

# Runs one target for `$2` seconds; the fuzzer's status.
fuzz() {
  target=$1
  duration=$2
  kind=${target%_tsan}
  kind=${kind#fuzz_}
  corpus=${corpusRoot:-$scratch/corpus}/$kind
  mkdir -p "$corpus"
  maxLength=$([ "$kind" = library ] && echo 8192 || echo 4096)
  set -- -max_total_time="$duration" -max_len="$maxLength" -timeout=10 -rss_limit_mb=2048 \
    -dict="$repo/fuzz/natjoin.dict" -artifact_prefix="$artifacts/$target-" -print_final_stats=1
  if [ "$jobs" -gt 1 ]; then
    set -- "$@" -fork="$jobs" -ignore_crashes=0 -ignore_timeouts=0 -ignore_ooms=0
  fi
  echo "fuzz/run.sh: $target for $duration seconds" >&2
  TSAN_OPTIONS="halt_on_error=1:suppressions=$repo/fuzz/tsan.supp" \
    "$build/$target" "$@" "$corpus" "$scratch/seeds/$kind"
}

corpusRoot=${3:-}
status=0
case $chosen in
  all)
    share=$((seconds / 5 > 0 ? seconds / 5 : 1))
    for target in fuzz_library fuzz_library_tsan fuzz_natjoin fuzz_natjoin_tsan; do
      length=$([ "$target" = fuzz_library ] && echo $((seconds - 3 * share)) || echo "$share")
      fuzz "$target" "$length" || status=$?
    done
    ;;
  fuzz_library | fuzz_library_tsan | fuzz_natjoin | fuzz_natjoin_tsan)
    fuzz "$chosen" "$seconds" || status=$?
    ;;
  *)
    echo "fuzz/run.sh: no target $chosen" >&2
    exit 2
    ;;
esac
if [ "$status" -ne 0 ]; then
  echo "fuzz/run.sh: a fuzzer failed (status $status); inputs kept in $artifacts" >&2
  ls -l "$artifacts" >&2 || true
fi
exit "$status"
