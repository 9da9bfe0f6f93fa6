#!/usr/bin/env bash
# natjoin-mpi against natjoin: under `mpiexec --oversubscribe -np K` for K in 1, 2, 3, 4 and 7,
# each input gives natjoin's exact bytes and exit status, and prints nothing.
#   cases:       every tests/cases input, and those beside this script: base_sections.in has a
#                base table declared in several sections, with CRLF lines, lines the scanner
#                rewrites and a last line without a line end, which the ranks' shares cut;
#                right_sections.in has such lines in a right table, which then travels as
#                text rather than as positions in the input when partitioned
#   chains:      seeded random chains (random_chains.py): self-joins, repeated and string keys,
#                cross products, the unnamed table, empty tables
#   partitioned: the same chains under a budget of a few bytes a rank (NATJOIN_MEMORY, passed
#                to every rank with -x), which joins the right tables by partitions of the key;
#                and a larger join under a few megabytes, which each rank cuts into parts
#   faults:      outputs that cannot be opened or written, a rank out of memory, a rank killed,
#                more ranks than base rows
# Usage: mpi_test.sh MODE MPIEXEC NATJOIN-MPI NATJOIN CASES-DIR
set -euo pipefail
mode=$1 mpiexec=$2 tool=$(realpath "$3") natjoin=$(realpath "$4") cases=$(realpath "$5")
here=$(dirname "$(realpath "$0")")
work=$(mktemp -d /tmp/natjoin-mpi.XXXXXX)
trap 'rm -rf "$work"' EXIT
[ -z "${KEEP:-}" ] || trap - EXIT
ranks_list=(1 2 3 4 7)

# Root may run MPI jobs here (CI runs as root), the shared-memory transport needs no kernel
# copy mechanism (containers lack it), and the ranks of one machine need no network, nor the
# UCX layer whose probe would cost each run a fifth of a second.
export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
export OMPI_MCA_btl_vader_single_copy_mechanism=none OMPI_MCA_btl=self,vader OMPI_MCA_pml=ob1
export OMPI_MCA_rmaps_base_oversubscribe=1
# mpirun keeps its session files under one directory a user's jobs share, which a job that ends
# removes: a job starting at that moment fails to make its own (status 1, an ORTE_ERROR_LOG of
# session_dir.c), as happened to jobs of this script under load. Each job here gets its own.
mpiSessions=$work/sessions
mkdir "$mpiSessions"
export OMPI_MCA_orte_tmpdir_base=$mpiSessions/script
mkdir "$OMPI_MCA_orte_tmpdir_base"
# Open MPI's library keeps memory to the end that a leak check would report; under sanitizers
# the other checks stay.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"

# Runs one input under K ranks with extra mpiexec arguments; compares with natjoin's run.
# Prints a line for each difference.
compare() {
  local input=$1 k=$2 tag=$3
  shift 3
  local expected=$work/$tag.expected got=$work/$tag.got status=0 want=0
  "$natjoin" "$input" "$expected" || want=$?
  mkdir -p "$mpiSessions/$tag"
  OMPI_MCA_orte_tmpdir_base=$mpiSessions/$tag \
    "$mpiexec" $quiet -np "$k" "$@" "$tool" "$input" "$got" >"$work/$tag.printed" 2>&1 || status=$?
  if [ "$status" != "$want" ]; then
    echo "$tag: status $status, natjoin $want; printed: $(head -c 300 "$work/$tag.printed")"
  elif ! cmp -s "$expected" "$got"; then
    echo "$tag: output differs from natjoin's"
  elif [ "$want" = 0 ] && [ -s "$work/$tag.printed" ]; then
    echo "$tag: printed: $(head -c 200 "$work/$tag.printed")"
  fi
  rm -f "$expected" "$got" "$work/$tag.printed"
}
export -f compare
# Open MPI's mpiexec prints nothing of its own with -q, so what remains is the ranks'.
quiet=
case $("$mpiexec" --version 2>&1) in *"Open MPI"* | *OpenRTE*) quiet=-q ;; esac
export work tool natjoin mpiexec quiet mpiSessions

# Every (input, K) pair of `inputs`, four runs at once; extra arguments go to mpiexec.
compareAll() {
  for input in "${inputs[@]}"; do
    for k in "${ranks_list[@]}"; do echo "$input $k $(basename "$input" .in).$k"; done
  done | xargs -P 4 -L 1 bash -c 'compare "$0" "$1" "$2" '"$*" >"$work/failures"
  if [ -s "$work/failures" ]; then
    cat "$work/failures"
    exit 1
  fi
}

# The input of a join of a(k int, v int) with b(k int, w char(8)) of LEFT and RIGHT rows whose
# keys are drawn below KEYS, seeded with SEED.
keyedJoin() {
  python3 - "$@" <<'PY'
import random, sys
left, right, keys, seed = map(int, sys.argv[1:])
r = random.Random(seed)
print("q(a, b)\n\na(k int, v int)")
print("\n".join(f"{r.randrange(keys)},{i}" for i in range(left)))
print("\nb(k int, w char(8))")
print("\n".join(f"{r.randrange(keys)},'w{i}'" for i in range(right)))
PY
}

# A rank that fails alone: a wrapper that mpiexec starts in natjoin-mpi's place, in which rank 1
# first runs the shell command `$1` (with $tool, $work and the tool's arguments at hand).
rankOneWrapper() {
  printf '#!/bin/sh\nif [ "$OMPI_COMM_WORLD_RANK" = 1 ]; then %s; fi\nexec "$tool" "$@"\n' "$1" \
    >"$work/wrapper.sh"
  chmod +x "$work/wrapper.sh"
}

faults() {
  local failures=0 status
  fail() {
    echo "$1"
    failures=$((failures + 1))
  }
  cp "$cases/worked_example.in" "$work/small.in"
  # Outputs that cannot be opened or written, an input that cannot be read or is the output,
  # and a wrong command line: natjoin's status, and nothing printed.
  mkdir "$work/directory"
  for k in 1 3; do
    for output in "$work/none/out" "$work/directory" /dev/full; do
      status=0
      "$mpiexec" $quiet -np $k "$tool" "$work/small.in" "$output" >"$work/printed" 2>&1 || status=$?
      [ $status = 255 ] || fail "output $output, $k ranks: status $status"
      [ ! -s "$work/printed" ] || fail "output $output, $k ranks: printed"
    done
    status=0
    "$mpiexec" $quiet -np $k "$tool" "$work/none.in" "$work/out" || status=$?
    [ $status = 255 ] && [ ! -e "$work/out" ] || fail "missing input, $k ranks: status $status"
    status=0
    "$mpiexec" $quiet -np $k "$tool" "$work/small.in" "$work/small.in" || status=$?
    [ $status = 255 ] && cmp -s "$work/small.in" "$cases/worked_example.in" ||
      fail "output is the input, $k ranks: status $status"
    status=0
    "$mpiexec" $quiet -np $k "$tool" "$work/small.in" || status=$?
    [ $status = 255 ] || fail "one argument, $k ranks: status $status"
  done
  # A right table of two million rows, which rank 1 cannot index within 200 MB of address
  # space: every rank ends with 255, and the output is not natjoin's. (Sanitizer runtimes
  # reserve far more address space than that: there the case cannot be run.)
  keyedJoin 100000 2000000 100000 1 >"$work/big.in"
  "$natjoin" "$work/big.in" "$work/big.expected"
  rankOneWrapper "ulimit -v 200000"
  for k in $([ -z "${NATJOIN_SANITIZED:-}" ] && echo 2 3); do
    status=0
    "$mpiexec" $quiet -np $k "$work/wrapper.sh" "$work/big.in" "$work/out" >"$work/printed" 2>&1 ||
      status=$?
    [ $status = 255 ] || fail "rank 1 out of memory, $k ranks: status $status"
    [ ! -s "$work/printed" ] || fail "rank 1 out of memory, $k ranks: printed"
    ! cmp -s "$work/big.expected" "$work/out" || fail "rank 1 out of memory: output complete"
  done
  # Rank 1 killed while it waits to read its input (a pipe nobody writes): mpiexec ends the run
  # with a failure, and the output is never written.
  mkfifo "$work/stuck"
  rankOneWrapper '"$tool" "$work/stuck" "$2" & sleep 1; kill -9 $!; exit 137'
  rm -f "$work/out"
  status=0
  "$mpiexec" $quiet -np 3 "$work/wrapper.sh" "$work/big.in" "$work/out" >/dev/null 2>&1 ||
    status=$?
  [ $status != 0 ] || fail "rank 1 killed: status 0"
  ! cmp -s "$work/big.expected" "$work/out" || fail "rank 1 killed: output complete"
  # More ranks than base rows: the ranks past the rows join none.
  for input in "$cases"/worked_example.in "$cases"/three_tables_cross_product_and_string_key.in; do
    compare "$input" 7 "$(basename "$input" .in).many" >>"$work/failures" 2>&1 || true
  done
  [ ! -s "$work/failures" ] || { cat "$work/failures"; exit 1; }
  [ $failures = 0 ] || exit 1
}

chains() {
  python3 "$here/random_chains.py" "$natjoin" "$work" 1 24
  inputs=("$work"/chain_*.in)
}

case $mode in
  cases)
    inputs=("$cases"/*.in "$here"/*.in)
    compareAll
    ;;
  chains)
    chains
    compareAll
    ;;
  partitioned)
    chains
    inputs+=("$cases"/*.in "$here"/*.in)
    compareAll -x NATJOIN_MEMORY=64
    # A right table of 400,000 rows, whose index each rank cuts into several parts in memory
    # under a budget of a few megabytes, joined one by one and merged by tag.
    keyedJoin 30000 400000 60000 2 >"$work/parts.in"
    inputs=("$work/parts.in")
    compareAll -x NATJOIN_MEMORY=3M
    ;;
  faults)
    faults
    ;;
esac
echo "mpi $mode: all runs gave natjoin's bytes and status"
