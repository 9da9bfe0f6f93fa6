#pragma once
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "io/output.h"
#include "model/col.h"
#include "model/rowlist.h"

// A relation: a name, an ordered list of typed columns and an ordered list of rows, held by
// value. Every row holds one value per column, in column order, and each value has its column's
// kind. Copies and assignments are independent tables.
class table {
 public:
  // A table named `name` with no columns and no rows; the empty name is accepted.
  explicit table(std::string_view name);
  // A table named `name` with the columns `columns`, in order, and no rows.
  table(std::string_view name, std::vector<col> columns);

  // Appends a copy of `column` after the existing columns; existing rows are unchanged.
  void addcol(const col& column);
  // Replaces the name; columns and rows stay.
  void rename(std::string_view newName) { name = newName; }

  // Writes the header line, name(col type, col type), then one line per row.
  void print(output& out) const;

  std::string getName() const { return name; }
  std::string_view nameView() const { return name; }
  const std::vector<col>& getCols() const { return cols; }
  size_t rowCount() const { return rows.size(); }

  // Lets rows whose data lines lie in `bytes`, and are already in printed form, point into them
  // instead of being copied (text/datalines.h); `owner` keeps the bytes alive, and nothing may
  // change them.
  void attachInput(std::shared_ptr<const void> owner, std::string_view bytes) {
    rows.attach(std::move(owner), bytes);
  }
  rowList& rowStorage() { return rows; }
  const rowList& rowStorage() const { return rows; }

  // Writes just the header line, under `title` instead of the table's own name.
  static void printHeader(output& out, std::string_view title, const std::vector<col>& columns);

 private:
  std::vector<col> cols;
  std::string name;
  rowList rows;
};
