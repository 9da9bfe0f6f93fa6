#pragma once
// Small builders shared by the model's tests: a table from column definitions and data lines,
// and a table's whole printed form.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "io/input.h"
#include "io/output.h"
#include "model/table.h"
#include "table_rows.h"
#include "text/datalines.h"

struct columnDef {
  std::string name;
  std::string type;
};

inline table makeTable(std::string_view name, const std::vector<columnDef>& cols,
                       const std::vector<std::string>& lines) {
  table t(name);
  for (const columnDef& column : cols) t.addcol(col(column.name, column.type));
  for (const std::string& line : lines) addrow(t, line);
  return t;
}

inline std::string printed(const table& t) {
  output out;
  t.print(out);
  return out.str();
}

// The same table with its rows read as the data lines of an input text of their own, as rows
// read from a file are: rows in printed form then stay where they lie in that text. The text
// ends without a line end when `lastLineEnds` is false. A table without columns, whose rows
// would be empty lines, is given back as it is.
inline table inInput(const table& t, bool lastLineEnds = true) {
  if (t.getCols().empty()) return t;
  std::string text = "\n";  // the query line's place: no row starts at the text's start
  rowList::reader rows(t.rowStorage());
  for (std::string_view row; rows.next(row);) {
    text += row;
    text += '\n';
  }
  if (!lastLineEnds && text.size() > 1) text.pop_back();
  auto input = std::make_shared<const inputText>(text);
  table copy(t.getName());
  for (const col& column : t.getCols()) copy.addcol(column);
  copy.attachInput(input, input->view());
  addDataLines(copy, input->view().substr(1));
  return copy;
}
