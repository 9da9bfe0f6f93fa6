#pragma once
#include <string_view>
#include <vector>

#include "io/output.h"
#include "model/var.h"

// One row: an ordered list of values, position i holding the value of column i of its table.
class row {
 public:
  // A row holding copies of `values`, in order.
  explicit row(const std::vector<var>& values);

  // The row's own value list, not a copy. On a temporary row, the list is moved out instead,
  // so that `someTable.getRow(0).getData()` never refers to a row that is gone.
  const std::vector<var>& getData() const& { return data; }
  std::vector<var> getData() && { return std::move(data); }

  // Writes the row's printed form and a line end: values separated by ",", integers in decimal,
  // strings between single quotes exactly as stored. A row without values is an empty line.
  void print(output& out) const;

 private:
  std::vector<var> data;
};
