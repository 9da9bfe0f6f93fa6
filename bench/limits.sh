#!/usr/bin/env bash
# Runs natjoin, or natjoin-csv, on one input under a series of memory limits and prints, for
# each limit, the exit status, the wall time, the peak RSS, whether the output has the bytes of
# an unlimited run and whether a temporary file was left behind:
#
#   bench/limits.sh [--as] [--nofile N] [--pause S] INPUT LIMIT...
#   bench/limits.sh --csv [--as] [--nofile N] [--pause S] INPUT.csv... -- LIMIT...
#     --csv       run natjoin-csv (quiet) on the CSV files instead, joined left to right
#     --as        limit the address space (RLIMIT_AS) instead of the data (RLIMIT_DATA)
#     --nofile N  run every step under an open-file limit of N as well
#     --pause S   idle seconds before each run (default 1)
#     LIMIT       bytes, or with a K, M or G suffix (powers of 1024)
# Environment: NATJOIN=path (default build/natjoin, or build/natjoin-csv), WORK=dir for the
# outputs and the run's TMPDIR (default: a fresh directory under /tmp), NATJOIN_MEMORY passes
# through.
# The unlimited run is made first and is the reference; its line is printed as "none".
set -euo pipefail

resource=--data
nofile=""
pause=1
csv=""
while [[ $# -gt 0 ]]; do
  case $1 in
    --csv) csv=yes; shift ;;
    --as) resource=--as; shift ;;
    --nofile) nofile="--nofile=$2"; shift 2 ;;
    --pause) pause=$2; shift 2 ;;
    *) break ;;
  esac
done
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
work=${WORK:-$(mktemp -d /tmp/natjoin-limits-XXXXXX)}
if [[ -n $csv ]]; then
  inputs=()
  while [[ $1 != -- ]]; do
    inputs+=("$1")
    shift
  done
  shift
  joined=("${NATJOIN:-$repo/build/natjoin-csv}" -q "$work/out" "${inputs[@]}")
else
  joined=("${NATJOIN:-$repo/build/natjoin}" "$1" "$work/out")
  shift
fi
mkdir -p "$work/tmp"

bytes() {
  local text=$1 number=${1%[KkMmGg]}
  case $text in
    *[Kk]) echo $((number << 10)) ;;
    *[Mm]) echo $((number << 20)) ;;
    *[Gg]) echo $((number << 30)) ;;
    *) echo "$number" ;;
  esac
}

# One run: status, seconds, peak RSS in MB; the output in $work/out.
run() {
  local status=0
  sync
  sleep "$pause"
  TMPDIR=$work/tmp /usr/bin/time -f "%e %M" -o "$work/time" "$@" "${joined[@]}" \
    || status=$?
  read -r seconds kilobytes <"$work/time" || true
  [[ $status -eq 0 ]] || seconds=$(tail -n 1 "$work/time" | cut -d' ' -f1)
  kilobytes=$(tail -n 1 "$work/time" | cut -d' ' -f2)
  printf '%s %s %d' "$status" "$seconds" $((kilobytes / 1024))
}

printf '%-8s %6s %8s %9s %6s %5s\n' limit status seconds "rss(MB)" bytes left
read -r status seconds rss <<<"$(run prlimit $nofile)"
mv "$work/out" "$work/reference"
printf '%-8s %6s %8s %9s %6s %5s\n' none "$status" "$seconds" "$rss" - "$(ls "$work/tmp" | wc -l)"
for limit in "$@"; do
  read -r status seconds rss <<<"$(run prlimit $nofile "$resource=$(bytes "$limit")")"
  same=no
  cmp -s "$work/out" "$work/reference" && same=yes
  printf '%-8s %6s %8s %9s %6s %5s\n' "$limit" "$status" "$seconds" "$rss" "$same" \
    "$(ls "$work/tmp" | wc -l)"
  rm -f "$work/out"
done
[[ -n ${WORK:-} ]] || rm -rf "$work"
