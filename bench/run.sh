#!/usr/bin/env bash
# Runs the benchmark: builds natjoin (Release, in bench/build) unless NATJOIN names a binary,
# generates the workloads into bench/data/ when they are missing, and times natjoin against every
# installed peer on the same data (bench/measure.py does the timing and the row-count checks).
#
# Usage: bench/run.sh [--quick] [--runs N] [--scale S] [--seed N] [--runners LIST] [--regen]
#                     [--pause SECONDS] [--cpus LIST] [WORKLOAD...]
#   --quick         scale 0.05, 2 runs, 1 s pauses: a smoke run
#   --runs N        timed runs per runner after one warm-up (default 5)
#   --scale S       row count factor of every table (default 1)
#   --seed N        generator seed (default 1)
#   --runners LIST  comma-separated peers to run: sqlite3,duckdb,duckdb-1t, or none (default: all
#                   installed)
#   --regen         generate the data again even when it is present
#   --pause SECONDS idle time before every timed run of every runner (default 3)
#   --cpus LIST     run natjoin and every peer under taskset -c LIST (e.g. 0,1)
#   --work DIR      directory for the runs' outputs (default: out/ beside the data)
#   --save FILE     where the results go as JSON (default: results.json in the work directory)
#   --chart SVG     draw the results as a chart into SVG (bench/chart.py; it redraws any saved
#                   results later: bench/chart.py RESULTS.json SVG)
#   WORKLOAD        fk chain m2m cross strkey multikey copy (default: these seven), or the big
#                   ones bigbuild bigbuild-str bigprobe ("big": all three), run only when named;
#                   commas also separate
# Environment: NATJOIN=path uses that binary instead of building one; BASELINE=path runs another
#              natjoin binary beside it as natjoin-base (a before/after comparison, interleaved).
# Exit status: 0 when every run succeeded with the expected number of result rows, else 1.
set -euo pipefail

bench="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(dirname "$bench")"
runs=5
scale=1
seed=1
runners=""
regen=0
pause=3
cpus=""
work=""
save=""
chart=""
workloads=()

usage() { awk 'NR >= 5 && !/^#/ { exit } NR >= 5 { sub(/^# ?/, ""); print }' "${BASH_SOURCE[0]}"; }

while [[ $# -gt 0 ]]; do
  case "$1" in
    --quick) scale=0.05; runs=2; pause=1 ;;
    --pause) pause="$2"; shift ;;
    --cpus) cpus="$2"; shift ;;
    --work) work="$2"; shift ;;
    --save) save="$2"; shift ;;
    --chart) chart="$2"; shift ;;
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
named=("${workloads[@]}")
workloads=()
for w in "${named[@]}"; do
  if [[ "$w" == big ]]; then workloads+=(bigbuild bigbuild-str bigprobe); else workloads+=("$w"); fi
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
small=()
big=()
for w in "${missing[@]}"; do
  case "$w" in bigbuild|bigbuild-str|bigprobe) big+=("$w") ;; *) small+=("$w") ;; esac
done
if [[ ${#small[@]} -gt 0 ]]; then
  echo "generating ${small[*]} at scale $scale into ${data#"$repo"/} ..."
  python3 "$bench/generate.py" --scale "$scale" --seed "$seed" --out "$data" "${small[@]}"
fi
if [[ ${#big[@]} -gt 0 ]]; then
  # The big workloads come from a small C++ generator: hundreds of megabytes in seconds.
  generator="$bench/build/bigdata"
  if [[ ! -x "$generator" || "$bench/bigdata.cpp" -nt "$generator" ]]; then
    mkdir -p "$bench/build"
    g++ -std=c++17 -O2 -o "$generator" "$bench/bigdata.cpp" ||
      { echo "run.sh: cannot build bench/bigdata.cpp (g++ is required)" >&2; exit 2; }
  fi
  mkdir -p "$data"
  for w in "${big[@]}"; do
    echo "generating $w at scale $scale into ${data#"$repo"/} ..."
    "$generator" "$w" "$scale" "$seed" "$data"
  done
fi

args=(--data "$data" --natjoin "$natjoin" --runs "$runs" --pause "$pause")
[[ -n "$runners" ]] && args+=(--runners "$runners")
[[ -n "$cpus" ]] && args+=(--cpus "$cpus")
[[ -n "$work" ]] && args+=(--work "$work")
[[ -n "${BASELINE:-}" ]] && args+=(--baseline "$BASELINE")
[[ -z "$save" ]] && save="${work:-$data/out}/results.json"
args+=(--save "$save")
status=0
python3 "$bench/measure.py" "${args[@]}" "${workloads[@]}" || status=$?
if [[ -n "$chart" ]]; then
  # matplotlib may be Debian's, under the system's python3 rather than the first on PATH.
  plotter=""
  for candidate in python3 /usr/bin/python3; do
    if "$candidate" -c 'import matplotlib' 2>/dev/null; then plotter="$candidate"; break; fi
  done
  if [[ -z "$plotter" ]]; then
    echo "run.sh: no python3 with matplotlib (bench/install-peers.sh installs it): no chart" >&2
    exit 2
  fi
  "$plotter" "$bench/chart.py" "$save" "$chart" && echo "chart drawn into $chart"
fi
exit "$status"
