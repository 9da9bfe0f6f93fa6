#!/usr/bin/env bash
# Fails when a committed C++ source differs from what the committed .clang-format makes of it,
# and names the files that do.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files '*.cpp' '*.h')
report=$(mktemp)
trap 'rm -f "$report"' EXIT
if ! clang-format --dry-run --Werror "${files[@]}" 2>"$report"; then
  grep -o '^[^:]*\.\(cpp\|h\)' "$report" | sort -u | sed 's/^/format: not formatted: /' >&2
  echo "format: clang-format -i FILE makes a file what .clang-format asks" >&2
  exit 1
fi
echo "format: ${#files[@]} sources formatted"
