#!/bin/sh
# Builds the fuzz targets and runs them for a bounded time. Exits non-zero when a fuzzer finds a
# crash, a hang, a sanitizer report or a broken property; the input that did it is kept in the
# artifact directory and its path is printed.
# Usage: fuzz/run.sh [SECONDS] [TARGET [CORPUS_DIR]]   (default: 60 seconds, all, scratch corpora)
#   SECONDS 0 replays the corpora (seeds, committed corpus, CORPUS_DIR) once, and fails on any
#   input that the target skips as too slow to judge: none may be there.
#   TARGET minimise merges CORPUS_DIR/KIND into the committed fuzz/corpus/KIND (see minimise).
#   TARGET is fuzz_library, fuzz_natjoin, fuzz_csv or fuzz_csvdriver, each with or without
#   _tsan, or all: each in turn, the in-memory library target with AddressSanitizer for 3/10 of
#   the time, the CSV targets with it for 2/10 each, the driver target and the TSan builds of the
#   library and the CSV driver for 1/10 each.
#   Seeds: the end-to-end cases (tests/cases/*.in), the examples and fuzz/seeds/*.txt for the
#   natjoin targets, examples/csv and fuzz/seeds/csv for the CSV targets; for the targets that
#   read setting bytes, each seed behind a few choices of them.
#   A corpus directory that is given is kept and grows from run to run, in CORPUS_DIR/KIND
#   (library, natjoin, csv, csvdriver): both builds of a target share one.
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
mkdir -p "$scratch/seeds/natjoin" "$scratch/seeds/library" "$scratch/seeds/csv" \
  "$scratch/seeds/csvdriver" "$scratch/tmp" "$artifacts"
export TMPDIR=$scratch/tmp  # the spilled joins' temporary files
for seed in "$repo"/tests/cases/*.in "$repo"/examples/*.txt "$repo"/fuzz/seeds/*.txt; do
  [ -f "$seed" ] || continue
  name=$(basename "$seed")
  # fuzz_natjoin's setting bytes (settings.h): 4 CPUs sharing everything, reading in chunks of a
  # byte; 2 CPUs, small thresholds and chunks; 4 CPUs, a budget of 0, chunks of 64 bytes; 4 CPUs
  # before a table of a megabyte that starts the writer's thread, and of 4 MB, whose copy is
  # searched by several; 1 CPU at the tool's own.
  for settings in '\003\000\000\000' '\001\063\017\005' '\017\000\077\000' '\363\000\000\000' \
    '\363\000\000\360' '\000\377\377\017'; do
    { printf "$settings"; cat "$seed"; } >"$scratch/seeds/natjoin/$(printf "$settings" | od -An -tx1 | tr -d ' \n')-$name"
  done
  # fuzz_library's setting bytes: 4 threads sharing everything in blocks of one byte, on one CPU
  # in memory, and apart through temporary files (a budget of 0); 2 threads, small thresholds
  # and chunks, into a file through the writer's thread; 3 threads reading long sections alone,
  # with a budget of a few bytes; 1 thread, into a file with no budget.
  for settings in '\003\000\000\000\000' '\017\000\000\000\005' '\001\063\017\202\340' \
    '\002\340\077\005\006' '\000\000\000\377\140'; do
    { printf "$settings"; cat "$seed"; } >"$scratch/seeds/library/$(printf "$settings" | od -An -tx1 | tr -d ' \n')-$name"
  done
done
csvSeeds=$(ls "$repo"/examples/csv/*.csv "$repo"/fuzz/seeds/csv/*.?sv)
for seed in $csvSeeds; do
  name=$(basename "$seed")
  tab=$(case $name in *.tsv) echo 1 ;; *) echo 0 ;; esac)
  # Setting bytes (fuzz_csv.cpp): the delimiter, chunks of 4 bytes or of 256, and the first
  # column made text by another file, or none.
  for settings in '\003\000' '\377\001'; do
    { printf "\00$tab$settings"; cat "$seed"; } >"$scratch/seeds/csv/$(printf "$settings" | od -An -tx1 | tr -d ' \n')-$name"
  done
  # fuzz_csvdriver.cpp: the file alone, and joined with each other seed of its delimiter.
  { printf "\00$tab"; cat "$seed"; } >"$scratch/seeds/csvdriver/$name"
  for other in $csvSeeds; do
    case $other in *.tsv) [ "$tab" = 1 ] || continue ;; *) [ "$tab" = 0 ] || continue ;; esac
    { printf "\00$tab"; cat "$seed"; printf '\000'; cat "$other"; } \
      >"$scratch/seeds/csvdriver/$name-$(basename "$other")"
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
  dictionary=$(case $kind in csv*) echo "$repo/fuzz/csv.dict" ;; *) echo "$repo/fuzz/natjoin.dict" ;; esac)
  # The minimised corpus of the last campaign (fuzz/corpus/KIND) seeds every run.
  committed=$repo/fuzz/corpus/$kind
  [ -d "$committed" ] || committed=
  # 0 seconds: a replay, each input of the corpora run once, where a skipped one fails.
  length=-max_total_time=$duration
  [ "$duration" -gt 0 ] || length=-runs=0
  # A feature stays rare, for the entropic schedule, until the most common of the rare ones has
  # been hit more than the threshold times; every feature that an input hits is then looked for
  # among them, one by one. Under libFuzzer's own threshold of 255 a corpus of a few thousand
  # inputs keeps thousands of rare features, and that search took a third of each input's time.
  set -- "$length" -max_len="$maxLength" -timeout=10 -rss_limit_mb=2048 \
    -entropic_feature_frequency_threshold=8 -dict="$dictionary" \
    -artifact_prefix="$artifacts/$target-" -print_final_stats=1
  if [ "$jobs" -gt 1 ] && [ "$duration" -gt 0 ]; then
    set -- "$@" -fork="$jobs" -ignore_crashes=0 -ignore_timeouts=0 -ignore_ooms=0
  fi
  echo "fuzz/run.sh: $target for $duration seconds" >&2
  NATJOIN_FUZZ_REPLAY=$([ "$duration" -gt 0 ] || echo 1) \
    runTarget "$target" "$@" "$corpus" "$scratch/seeds/$kind" ${committed:+"$committed"}
}

# Runs the fuzzer `$1` with the rest as its arguments.
runTarget() {
  binary=$build/$1
  shift
  # No fill of new blocks, a smaller quarantine and no allocation stacks: the allocator's
  # bookkeeping (filling, fresh pages, unwinding and storing the stacks of every allocation and
  # free) is a large share of a small input's time. Every fault is still found; the only one lost
  # is a use after free of a block freed 16 MB of frees ago, and a report names no allocating or
  # freeing stack: replaying the input under the default options gives them.
  ASAN_OPTIONS=${ASAN_OPTIONS:-max_malloc_fill_size=0:quarantine_size_mb=16:malloc_context_size=0} \
    TSAN_OPTIONS="halt_on_error=1:suppressions=$repo/fuzz/tsan.supp" "$binary" "$@"
}

# Merges what grew in CORPUS_DIR/KIND into fuzz/corpus/KIND, keeping the fewest inputs that
# give all the coverage; libFuzzer's merge keeps inputs that a target skips too, so those are
# dropped afterwards, by a replay of each. An input that fails its target is kept out and named.
minimise() {
  for kind in library natjoin csv csvdriver; do
    [ -d "$corpusRoot/$kind" ] || continue
    merged=$scratch/merged-$kind
    mkdir -p "$merged" "$repo/fuzz/corpus/$kind"
    runTarget "fuzz_$kind" -merge=1 -max_len=8192 -timeout=60 -rss_limit_mb=2048 \
      -artifact_prefix="$artifacts/fuzz_$kind-" "$merged" "$repo/fuzz/corpus/$kind" \
      "$corpusRoot/$kind" >"$scratch/merge-$kind.log" 2>&1 || status=$?
    for input in "$merged"/*; do
      [ -f "$input" ] || continue
      NATJOIN_FUZZ_REPLAY=1 runTarget "fuzz_$kind" "$input" >/dev/null 2>&1 && continue
      if NATJOIN_FUZZ_REPLAY= runTarget "fuzz_$kind" "$input" >/dev/null 2>&1; then
        rm -f "$input"  # skipped
      else
        echo "fuzz/run.sh: fuzz_$kind fails on $(basename "$input"), kept in $artifacts" >&2
        mv "$input" "$artifacts/"
        status=1
      fi
    done
    rm -rf "$repo/fuzz/corpus/$kind"
    mv "$merged" "$repo/fuzz/corpus/$kind"
    echo "fuzz/run.sh: fuzz/corpus/$kind: $(ls "$repo/fuzz/corpus/$kind" | wc -l) inputs" >&2
  done
}

corpusRoot=${3:-}
status=0
case $chosen in
  all)
    tenth=$((seconds / 10 > 0 || seconds == 0 ? seconds / 10 : 1))
    for share in fuzz_library:3 fuzz_csv:2 fuzz_csvdriver:2 fuzz_natjoin:1 fuzz_library_tsan:1 \
      fuzz_csvdriver_tsan:1; do
      fuzz "${share%:*}" $((tenth * ${share#*:})) || status=$?
    done
    ;;
  fuzz_library | fuzz_natjoin | fuzz_csv | fuzz_csvdriver | fuzz_library_tsan | fuzz_natjoin_tsan | \
    fuzz_csv_tsan | fuzz_csvdriver_tsan)
    fuzz "$chosen" "$seconds" || status=$?
    ;;
  minimise)
    [ -n "$corpusRoot" ] || { echo "fuzz/run.sh: minimise needs a CORPUS_DIR" >&2; exit 2; }
    minimise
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
