#!/usr/bin/env bash
# Stress inputs for the built tool: sizes and bytes far from the usual, each run once with its
# peak memory measured. For every case a generator writes the input and the whole expected output
# (the input's lines copied by the line-end rules, one empty line, the result table), worked out
# here from the rules and not by running the tool. A case passes when the tool exits 0, prints
# nothing, writes exactly the expected bytes and stays within the memory bound stated for it.
# Usage: tests/stress.sh PATH/TO/natjoin
set -euo pipefail

if [ $# -ne 1 ] || [ ! -x "$1" ]; then
  echo "usage: $0 PATH/TO/natjoin" >&2
  exit 2
fi
tool=$(realpath "$1")
work=$(mktemp -d /tmp/natjoin-stress.XXXXXX)
trap 'rm -rf "$work"' EXIT

# Writes $work/CASE.in and $work/CASE.expected.
generate() {
  python3 - "$1" "$work" <<'PY'
import os, sys

case, work = sys.argv[1], sys.argv[2]


def copy(text):
    """The copy of an input: a line feed ends a line, with a carriage return directly before it;
    a last line without a line feed counts; an input without any line gives one empty line."""
    parts = text.split(b"\n")
    last = parts.pop()  # after the final line feed; empty when the input ends with one
    lines = [p[:-1] if p.endswith(b"\r") else p for p in parts]
    if last:
        lines.append(last)
    if not lines:
        lines = [b""]
    return b"".join(line + b"\n" for line in lines)


def header(columns):
    return b"result(" + b", ".join(name + b" " + kind for name, kind in columns) + b")\n"


def rows(lines):
    return b"".join(line + b"\n" for line in lines)


if case == "line_of_100mb":
    # One data line of 100 MB: a string of 10^8 bytes.
    text = b"x" * 100_000_000
    data = b"q(t)\n\nt(s char(100000000))\n'" + text + b"'\n"
    result = header([(b"s", b"char(100000000)")]) + b"'" + text + b"'\n"

elif case == "ten_million_empty_lines":
    data = b"q(t)\n" + b"\n" * 10_000_000 + b"t(a int)\n1\n-2\n"
    result = header([(b"a", b"int")]) + rows([b"1", b"-2"])

elif case == "columns_500000":
    # Joined with itself (every column shared, rows distinct: unchanged), then with a small
    # table on one column, which one row matches twice.
    n = 500_000
    cols = [(b"c%d" % i, b"int") for i in range(n)]
    first = b",".join(b"%d" % i for i in range(n))
    second = b",".join(b"%d" % -i for i in range(n))
    data = (b"q(t, t, u)\n\nt(" + b", ".join(c + b" " + k for c, k in cols) + b")\n" + first +
            b"\n" + second + b"\n\nu(c7 int, z char(3))\n7,'abc'\n7,'de'\n8,'x'\n")
    result = header(cols + [(b"z", b"char(3)")]) + rows([first + b",'abc'", first + b",'de'"])

elif case == "tables_10000":
    decl = []
    for n in range(10_000):
        decl.append(b"\nt%d(k int, v%d int)\n1,%d\n2,%d\n" % (n, n, n, 2 * n))
    data = b"q(t5, t77, t9999, t0)\n" + b"".join(decl)
    result = header([(b"k", b"int"), (b"v5", b"int"), (b"v77", b"int"), (b"v9999", b"int"),
                     (b"v0", b"int")]) + rows([b"1,5,77,9999,0", b"2,10,154,19998,0"])

elif case == "join_of_40000_tables":
    # Every table shares k and adds a column of its own: one row as wide as the tables are many.
    n = 40_000
    data = b"q(" + b", ".join(b"t%d" % i for i in range(n)) + b")\n" + b"".join(
        b"\nt%d(k int, v%d int)\n1,%d\n" % (i, i, i) for i in range(n))
    result = header([(b"k", b"int")] + [(b"v%d" % i, b"int") for i in range(n)]) + rows(
        [b"1," + b",".join(b"%d" % i for i in range(n))])

elif case == "self_join_20_times":
    # Rows all different (pairs share a, never b): joining with itself returns them unchanged.
    lines = [b"%d,'r%d'" % (i // 2, i % 2) for i in range(2000)]
    data = b"q(" + b", ".join([b"t"] * 20) + b")\n\nt(a int, b char(8))\n" + rows(lines)
    result = header([(b"a", b"int"), (b"b", b"char(8)")]) + rows(lines)

elif case == "nul_and_high_bytes":
    # NUL, DEL, tab and bytes above 0x7f in table names, column names and strings; strings
    # compare byte for byte, so '\0a\xff' and '\0a' differ.
    k, v, w = b"k\x00\x80", b"v\xc3\xa9", b"w\xfe"
    data = (b"q(t\x00\xe9, u\xff\x01)\n\nt\x00\xe9(" + k + b" char(4), " + v + b" int)\n"
            b"'\x00a\xff',1\n'\x7f\x80',2\n'pl\tain',3\n\n"
            b"u\xff\x01(" + k + b" char(4), " + w + b" char(2))\n"
            b"'\x7f\x80','\x00\x00'\n'\x00a\xff','\xe9'\n'\x00a\xff','z'\n'\x00a','n'\n")
    result = header([(k, b"char(4)"), (v, b"int"), (w, b"char(2)")]) + rows(
        [b"'\x00a\xff',1,'\xe9'", b"'\x00a\xff',1,'z'", b"'\x7f\x80',2,'\x00\x00'"])

elif case == "crlf_million_rows":
    # Every line ends with CR LF; a million rows joined with a thousand-row table.
    orders = [b"%d,%d,'n %d'" % (i, i % 1000, i) for i in range(1_000_000)]
    people = [b"%d,'c%d'" % (c, c) for c in range(1000)]
    lf = (b"q(orders, customers)\n\norders(oid int, cust int, note char(12))\n" + rows(orders) +
          b"\ncustomers(cust int, name char(8))\n" + rows(people))
    data = lf.replace(b"\n", b"\r\n")
    result = header([(b"oid", b"int"), (b"cust", b"int"), (b"note", b"char(12)"),
                     (b"name", b"char(8)")]) + rows(
        [b"%d,%d,'n %d','c%d'" % (i, i % 1000, i, i % 1000) for i in range(1_000_000)])

elif case == "no_final_line_feed":
    data = b"q(t, u)\n\nt(a int, b char(3))\n1,'x'\n2,'y'\n\nu(a int, c int)\n2,20\n1,10"
    result = header([(b"a", b"int"), (b"b", b"char(3)"), (b"c", b"int")]) + rows(
        [b"1,'x',10", b"2,'y',20"])

elif case == "carriage_return_at_end":
    # A carriage return with no line feed after it stays in the last line: in its copy and in the
    # string that the unclosed quote runs to the end of the line.
    data = b"q(t)\n\nt(s char(3))\n'ab'\n'cd\r"
    result = header([(b"s", b"char(3)")]) + rows([b"'ab'", b"'cd\r'"])

else:
    sys.exit("unknown case " + case)

with open(os.path.join(work, case + ".in"), "wb") as f:
    f.write(data)
with open(os.path.join(work, case + ".expected"), "wb") as f:
    f.write(copy(data) + b"\n" + result)
PY
}

# Each case with its bound on the tool's peak resident memory, in MB. The input is held whole
# while it is read, so a bound allows for the input plus a small multiple of what the result
# needs; a bound well above the measured peak still catches memory growing with the square of
# anything, or a copy of every row per join.
cases=(
  "line_of_100mb 256"            # 100 MB input, one 100 MB value
  "ten_million_empty_lines 48"   # 10 MB input
  "columns_500000 512"           # 500,000 columns, a self-join built as a table
  "tables_10000 64"              # 10,000 catalog entries
  "join_of_40000_tables 96"      # a join list of 40,000 names
  "self_join_20_times 32"        # 2,000 rows, rebuilt 19 times
  "nul_and_high_bytes 16"
  "crlf_million_rows 160"        # 31 MB input, 46 MB output
  "no_final_line_feed 16"
  "carriage_return_at_end 16"
)

failed=0
printf '%-26s %10s %10s %8s  %s\n' case "peak MB" "bound MB" ms result
for entry in "${cases[@]}"; do
  read -r name bound <<<"$entry"
  generate "$name"
  in=$work/$name.in out=$work/$name.out
  start=$(date +%s%N)
  status=0
  /usr/bin/time -f %M -o "$work/rss" "$tool" "$in" "$out" >"$work/stdout" 2>"$work/stderr" ||
    status=$?
  millis=$(( ($(date +%s%N) - start) / 1000000 ))
  peak=$(( $(tail -n 1 "$work/rss") / 1024 ))
  problems=()
  [ "$status" -eq 0 ] || problems+=("exit status $status")
  [ -s "$work/stdout" ] && problems+=("wrote to standard output")
  [ -s "$work/stderr" ] && problems+=("wrote to standard error: $(head -c 200 "$work/stderr")")
  if ! cmp -s "$out" "$work/$name.expected"; then
    problems+=("output differs: $(cmp "$out" "$work/$name.expected" 2>&1 | head -n 1 || true)")
  fi
  [ "$peak" -le "$bound" ] || problems+=("peak memory above the bound")
  result=ok
  if [ ${#problems[@]} -gt 0 ]; then
    result="FAILED: $(IFS=';'; echo "${problems[*]}")"
    failed=1
  fi
  printf '%-26s %10d %10d %8d  %s\n' "$name" "$peak" "$bound" "$millis" "$result"
  rm -f "$in" "$out" "$work/$name.expected"
done
exit "$failed"
