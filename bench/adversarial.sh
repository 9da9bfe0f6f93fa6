#!/usr/bin/env bash
# Times natjoin on right tables whose keys were chosen against an unseeded hash (bench/collide.cpp)
# beside keys of the same shape drawn at random, and prints one table: for each shape and size,
# the seconds of each and their ratio. A seeded hash keeps the ratio near 1; an unseeded one let
# such keys cost quadratic time.
#
# Usage: bench/adversarial.sh [--pause S] [--runs N] [--sizes "N ..."] [--shapes "SHAPE ..."]
#   --pause S       idle seconds before every timed run (default 3), as a user's single run sees it
#   --runs N        timed runs of each cell, interleaved; the median is shown (default 3)
#   --sizes LIST    right rows (and left rows) per input (default "200000 1000000")
#   --shapes LIST   int1 int2 str mixed (default: all four)
# Environment: NATJOIN=path times that binary instead of building one (in bench/build);
# BEFORE=path also times a second binary (an older build) on the same inputs, in a second pair
# of columns; TIMEOUT=seconds ends a run after that long (default 600), shown as ">S".
# The inputs go to a temporary folder under ${TMPDIR:-/tmp} and are deleted at the end.
set -euo pipefail

bench="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(dirname "$bench")"
pause=3
runs=3
sizes="200000 1000000"
shapes="int1 int2 str mixed"
while [[ $# -gt 0 ]]; do
  case "$1" in
    --pause) pause="$2"; shift ;;
    --runs) runs="$2"; shift ;;
    --sizes) sizes="$2"; shift ;;
    --shapes) shapes="$2"; shift ;;
    -h|--help) sed -n '6,15p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "adversarial.sh: unknown argument $1" >&2; exit 2 ;;
  esac
  shift
done
limit="${TIMEOUT:-600}"

work="$(mktemp -d "${TMPDIR:-/tmp}/natjoin-adversarial.XXXXXX")"
trap 'rm -rf "$work"' EXIT

if [[ -n "${NATJOIN:-}" ]]; then
  natjoin="$NATJOIN"
else
  natjoin="$bench/build/natjoin"
  { cmake -S "$repo" -B "$bench/build" -DCMAKE_BUILD_TYPE=Release -DNATJOIN_TESTS=OFF &&
    cmake --build "$bench/build" --target natjoin -j 8; } >"$work/build.log" 2>&1 ||
    { cat "$work/build.log" >&2; exit 2; }
fi
g++ -O2 -std=c++20 -pthread "$bench/collide.cpp" -o "$work/collide"

# Seconds of one paused run of binary $1 on input $2, or ">limit" when it ran out of time.
timed() {
  sleep "$pause"
  local start end
  start=$(date +%s.%N)
  if ! timeout "$limit" "$1" "$2" "$work/out.txt"; then
    echo ">$limit"
    return
  fi
  end=$(date +%s.%N)
  echo "$start $end" | awk '{ printf "%.2f", $2 - $1 }'
}
# The median of the seconds given, a run out of time (">limit") counting as the longest.
median() {
  printf '%s\n' "$@" | awk '{ print (($0 ~ /^>/) ? 1e9 : $0) "\t" $0 }' | sort -g | cut -f2 |
    awk '{ v[NR] = $0 } END { print v[int((NR + 1) / 2)] }'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a ~ />/ || b + 0 == 0) print "-"; else printf "%.1f", a / b }'; }

header="| shape | rows | colliding s | random s | colliding/random |"
rule="|---|---|---|---|---|"
if [[ -n "${BEFORE:-}" ]]; then
  header="$header before: colliding s | before: random s | before: ratio |"
  rule="$rule---|---|---|"
fi
echo "$header"
echo "$rule"
for rows in $sizes; do
  for shape in $shapes; do
    "$work/collide" "$shape" "$rows" 1 >"$work/colliding.txt"
    "$work/collide" "random-$shape" "$rows" 1 >"$work/random.txt"
    c=() r=() oc=() or=()
    for ((run = 0; run < runs; ++run)); do
      c+=("$(timed "$natjoin" "$work/colliding.txt")")
      r+=("$(timed "$natjoin" "$work/random.txt")")
      if [[ -n "${BEFORE:-}" ]]; then
        oc+=("$(timed "$BEFORE" "$work/colliding.txt")")
        or+=("$(timed "$BEFORE" "$work/random.txt")")
      fi
    done
    colliding=$(median "${c[@]}") random=$(median "${r[@]}")
    line="| $shape | $rows | $colliding | $random | $(ratio "$colliding" "$random") |"
    if [[ -n "${BEFORE:-}" ]]; then
      oldColliding=$(median "${oc[@]}") oldRandom=$(median "${or[@]}")
      line="$line $oldColliding | $oldRandom | $(ratio "$oldColliding" "$oldRandom") |"
    fi
    echo "$line"
  done
done
