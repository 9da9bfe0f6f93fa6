#pragma once
// The operations on tables that only tests use: the tool itself reads data lines in blocks
// (text/datalines.h), evaluates whole join chains (join/join.h) and walks rows in order through
// a table's row list; it never joins one pair into a table, nor builds or reads back a single
// row by its number.
#include <string_view>
#include <vector>

#include "join/join.h"
#include "model/row.h"
#include "model/rowlist.h"
#include "model/table.h"
#include "model/var.h"
#include "text/datalines.h"
#include "text/scanner.h"

// Reads `line` (no line end) with the data-line scanner against the table's columns and
// appends the row: kept as it is when it is already in printed form, as data lines are.
inline void addrow(table& t, std::string_view line) {
  const std::vector<col>& cols = t.getCols();
  if (isPrinted(cols.data(), cols.size(), line))
    t.rowStorage().appendPrinted(line);
  else
    appendScannedLine(cols, t.rowStorage(), line);
}

// Row `index` of `rows` in its printed form, without the line end, found by walking from the
// first row.
inline std::string_view rowText(const rowList& rows, size_t index) {
  rowList::reader reader(rows);
  std::string_view text;
  for (size_t skipped = 0; reader.next(text) && skipped < index; ++skipped) {
  }
  return text;
}
inline std::string_view rowText(const table& t, size_t index) {
  return rowText(t.rowStorage(), index);
}

// Row `index` of `t` as values, read back from its printed text.
inline row getRow(const table& t, size_t index) { return scanRow(t.getCols(), rowText(t, index)); }

// The natural join of `left` with `right` on every column name they share, or their cross
// product when they share none, as a new table named "temp": a chain of one join, its rows in
// the order of a nested loop. Neither input changes; `right` may be `left` itself.
inline table join(const table& left, const table& right) {
  return joinChain(left, {&right}).materialize("temp");
}

// A row of copies of the values of `first` followed by those of `second`.
inline row concat(const std::vector<var>& first, const std::vector<var>& second) {
  std::vector<var> values;
  values.reserve(first.size() + second.size());
  values.insert(values.end(), first.begin(), first.end());
  values.insert(values.end(), second.begin(), second.end());
  return row(values);
}
