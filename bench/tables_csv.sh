#!/usr/bin/env bash
# Writes every table of a natjoin input as a CSV file, for timing natjoin-csv on the same data:
#
#   bench/tables_csv.sh INPUT OUTDIR     (OUTDIR/TABLE.csv for every table, with a header row)
#
# Text values lose their single quotes and nothing else, so it suits generated inputs whose
# strings hold no comma, quote or line end (bench/generate.py's, /work/shared/data/bigjoin.sh's).
set -euo pipefail
input=$1
out=$2
mkdir -p "$out"
awk -v out="$out" '
  NR == 1 || $0 == "" { header = 1; next }  # the query line, and the line before each table
  header {                                  # a header line: name(column type, ...)
    name = substr($0, 1, index($0, "(") - 1)
    columns = substr($0, index($0, "(") + 1)
    sub(/\)[ \t]*$/, "", columns)
    count = split(columns, parts, ",")
    names = ""
    for (i = 1; i <= count; i++) {
      sub(/^[ \t]+/, "", parts[i])
      split(parts[i], words, /[ \t]+/)
      names = names (i > 1 ? "," : "") words[1]
    }
    if (file != "") close(file)
    file = out "/" name ".csv"
    print names > file
    header = 0
    next
  }
  { gsub(/\047/, ""); print > file }
' "$input"
