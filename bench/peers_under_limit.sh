#!/usr/bin/env bash
# Times natjoin on a two-table join of /work/shared/data/bigjoin.sh's kind without a limit and
# under a data limit, and DuckDB on the same tables as CSV given the same memory_limit, all three
# interleaved, each run after an idle pause:
#
#   bench/peers_under_limit.sh [--cpus LIST] [--pause S] [--rounds N] INPUT CSVDIR LIMIT
#     INPUT      the natjoin input (query line q(l, r), tables l(id, k) and r(k, v))
#     CSVDIR     where bench/tables_csv.sh writes l.csv and r.csv (made when missing) and where
#                the workload for DuckDB and the outputs go
#     LIMIT      megabytes with an M: natjoin runs under prlimit --data of it and DuckDB with
#                memory_limit of it (CSV in and out, default threads, insertion order kept)
#     --cpus     run every command under taskset -c LIST
#     --pause S  idle seconds before each run (default 5); --rounds N (default 3)
# Environment: NATJOIN=path (default build/natjoin). Prints one line a run: round, runner,
# status, seconds.
set -euo pipefail

cpus=""
pause=5
rounds=3
while [[ $# -gt 0 ]]; do
  case $1 in
    --cpus) cpus=$2; shift 2 ;;
    --pause) pause=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    *) break ;;
  esac
done
bench="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
input=$1
csv=$2
limit=$3
natjoin=${NATJOIN:-$bench/../build/natjoin}
megabytes=${limit%[Mm]}
[[ -f $csv/r.csv ]] || "$bench/tables_csv.sh" "$input" "$csv"
cat >"$csv/workload.json" <<JSON
{"sql": "SELECT l.id, l.k, r.v FROM l JOIN r USING (k)",
 "tables": [{"name": "l", "csv": "l.csv", "columns": [{"name": "id", "type": "int"},
                                                     {"name": "k", "type": "int"}]},
            {"name": "r", "csv": "r.csv", "columns": [{"name": "k", "type": "int"},
                                                     {"name": "v", "type": "char"}]}]}
JSON
pinned=()
[[ -z $cpus ]] || pinned=(taskset -c "$cpus")

timed() {
  local status=0
  sync
  sleep "$pause"
  /usr/bin/time -f %e -o "$csv/time" "${pinned[@]}" "$@" 2>/dev/null || status=$?
  printf '%s %s\n' "$status" "$(tail -n 1 "$csv/time")"
}

for round in $(seq "$rounds"); do
  echo "$round natjoin $(timed "$natjoin" "$input" "$csv/out.txt")"
  echo "$round natjoin-${limit} $(timed prlimit --data=$((megabytes << 20)) "$natjoin" "$input" \
    "$csv/out.txt")"
  echo "$round duckdb-${limit} $(timed node "$bench/duckdb_run.mjs" "$csv/workload.json" \
    "$csv/out.csv" 0 "${megabytes}MB")"
  rm -f "$csv/out.txt" "$csv/out.csv"
done
