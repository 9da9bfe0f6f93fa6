#pragma once
// The model's operations that only tests use: the tool itself reads data lines in blocks
// (text/datalines.h), joins through join chains and walks rows in order through a table's row
// list, and never builds or reads back a single row by its number.
#include <vector>

#include "model/row.h"
#include "model/var.h"

// A row of copies of the values of `first` followed by those of `second`.
inline row concat(const std::vector<var>& first, const std::vector<var>& second) {
  std::vector<var> values;
  values.reserve(first.size() + second.size());
  values.insert(values.end(), first.begin(), first.end());
  values.insert(values.end(), second.begin(), second.end());
  return row(values);
}
