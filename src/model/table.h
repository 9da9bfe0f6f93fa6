#pragma once
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "io/output.h"
#include "model/col.h"
#include "model/row.h"
#include "model/rowlist.h"
#include "model/var.h"
#include "runtime/parallel.h"

// How a table's data lines are read. When they run on for `among.minWork` bytes or more before
// an empty line, they are split at line starts into chunks of about `chunkBytes`, which
// `among.threads` threads read at once; fewer lines are read on the calling thread alone.
// Starting the threads costs about a quarter of a millisecond, what one thread reads in 300 KB,
// and more on a busy machine; hence a megabyte.
struct readPlan {
  static constexpr size_t worthSharing = size_t(1) << 20;
  // Sections from this size on are read by every thread of the team (sharing::widened).
  static constexpr size_t worthWidening = size_t(64) << 20;
  sharing among = sharing::ofMachine(worthSharing);
  size_t chunkBytes = size_t(1) << 17;
};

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
  // instead of being copied; `owner` keeps the bytes alive, and nothing may change them.
  void attachInput(std::shared_ptr<const void> owner, std::string_view bytes) {
    rows.attach(std::move(owner), bytes);
  }
  // Appends, as rows, the data lines at the start of `text`, up to its first empty line or its
  // end, and returns how many bytes of `text` they took, line ends included. Lines already in
  // printed form are kept where they lie (see attachInput), any other is read by the scanner.
  // Under `plan` a long run of lines is read on several threads; the rows are the same.
  size_t addDataLines(std::string_view text, const readPlan& plan = readPlan());
  rowList& rowStorage() { return rows; }
  const rowList& rowStorage() const { return rows; }

  // Writes just the header line, under `title` instead of the table's own name.
  static void printHeader(output& out, std::string_view title, const std::vector<col>& columns);

  // ---- For tests and other callers of the model: the tool itself never calls these. It reads
  // data lines with addDataLines and walks rows through rowStorage.

  // Reads `line` with the data-line scanner against the current columns and appends the row.
  void addrow(std::string_view line);
  // Row `index` as values, read back from its printed text. Rows are found by walking from the
  // first; `rowStorage` reads them in order.
  row getRow(size_t index) const;
  // Row `index` in its printed form, without the line end; found the same way.
  std::string_view rowText(size_t index) const { return rows.text(index); }

 private:
  std::vector<col> cols;
  std::string name;
  rowList rows;
};
