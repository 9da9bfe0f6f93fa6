#!/usr/bin/env bash
# Runs the benchmark: builds natjoin (Release, in bench/build) unless NATJOIN names a binary,
# generates the workloads into bench/data/ when they are missing, and times natjoin against every
# installed peer on the same data (bench/measure.py does the timing and the row-count checks).
#
# Usage: bench/run.sh [--quick] [--runs N] [--scale S] [--seed N] [--runners LIST] [--regen]
#                     [WORKLOAD...]
#   --quick         scale 0.05 and 2 runs: a smoke run of a few seconds
#   --runs N        timed runs per runner after one warm-up (default 5)
#   --scale S       row count factor of every table (default 1)
#   --seed N        generator seed (default 1)
#   --runners LIST  comma-separated peers to run: sqlite3,duckdb,duckdb-1t (default: all installed)
#   --regen         generate the data again even when it is present
#   WORKLOAD        fk chain m2m cross strkey multikey copy (default: all); commas also separate
# Environment: NATJOIN=path uses that binary instead of building one.
# Exit status: 0 when every run succeeded with the expected number of result rows, else 1.
set -euo pipefail

bench="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(dirname "$bench")"
runs=5
scale=1
seed=1
runners=""
regen=0
workloads=()

usage() { sed -n '5,17p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; }

while [[ $# -gt 0 ]]; do
  case "$1" in
    --quick) scale=0.05; runs=2 ;;
    --runs) runs="$2"; shift ;;
    --scale) scale="$2"; shift ;;
    --seed) seed="$2"; shift ;;
    --runners) runners="$2"; shift ;;
    --regen) regen=1 ;;
    -h|--help) usage; exit 0 ;;
    -*) echo "run.sh: unknown option $1" >&2; usage >&2; exit 2 ;;
    *) IFS=, read -r -a more <<< "$1"; workloads+=("${more[@]}") ;;
  esac
  shift
done
if [[ ${#workloads[@]} -eq 0 ]]; then
  workloads=(fk chain m2m cross strkey multikey copy)
fi
command -v python3 >/dev/null || { echo "run.sh: python3 is required" >&2; exit 2; }

# The tool: a given binary, or a Release build of this checkout.
if [[ -n "${NATJOIN:-}" ]]; then
  natjoin="$NATJOIN"
  [[ -x "$natjoin" ]] || { echo "run.sh: NATJOIN=$natjoin is not an executable" >&2; exit 2; }
else
  natjoin="$bench/build/natjoin"
  echo "building natjoin (Release) in bench/build ..."
  log="$(mktemp)"
  if ! { cmake -S "$repo" -B "$bench/build" -DCMAKE_BUILD_TYPE=Release -DNATJOIN_TESTS=OFF &&
         cmake --build "$bench/build" --target natjoin -j "$(nproc)"; } >"$log" 2>&1; then
    cat "$log" >&2; rm -f "$log"; echo "run.sh: build failed" >&2; exit 2
  fi
  rm -f "$log"
fi

# The data: one directory per scale and seed, each workload generated once.
data="$bench/data/scale-$scale-seed-$seed"
missing=()
for w in "${workloads[@]}"; do
  if [[ $regen -eq 1 || ! -f "$data/$w.json" ]]; then missing+=("$w"); fi
done
if [[ ${#missing[@]} -gt 0 ]]; then
  echo "generating ${missing[*]} at scale $scale into ${data#"$repo"/} ..."
  python3 "$bench/generate.py" --scale "$scale" --seed "$seed" --out "$data" "${missing[@]}"
fi

args=(--data "$data" --natjoin "$natjoin" --runs "$runs")
[[ -n "$runners" ]] && args+=(--runners "$runners")
exec python3 "$bench/measure.py" "${args[@]}" "${workloads[@]}"
