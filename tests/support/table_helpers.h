#pragma once
// Small builders shared by the model's tests: a table from column definitions and data lines,
// and a table's whole printed form.
#include <string>
#include <string_view>
#include <vector>

#include "output.h"
#include "table.h"

struct columnDef {
  std::string name;
  std::string type;
};

inline table makeTable(std::string_view name, const std::vector<columnDef>& cols,
                       const std::vector<std::string>& lines) {
  table t(name);
  for (const columnDef& column : cols) t.addcol(col(column.name, column.type));
  for (const std::string& line : lines) t.addrow(line);
  return t;
}

inline std::string printed(const table& t) {
  output out;
  t.print(out);
  return out.str();
}
