// A table and its text form. The header line is the name, "(", the columns as "name type"
// separated by ", ", and ")"; each row follows as its printed form on a line of its own. Rows
// are stored printed (see rowlist.h; text/datalines.h reads them), so printing never formats a
// value again.
#include "model/table.h"

table::table(std::string_view tableName) : cols(), name(tableName), rows() {}

table::table(std::string_view tableName, std::vector<col> columns)
    : cols(std::move(columns)), name(tableName), rows() {}

void table::addcol(const col& column) { cols.push_back(column); }

void table::printHeader(output& out, std::string_view title, const std::vector<col>& columns) {
  out.write(title);
  out.put('(');
  for (size_t index = 0; index < columns.size(); ++index) {
    if (index > 0) out.write(", ");
    out.write(columns[index].nameView());
    out.put(' ');
    out.write(columns[index].typeView());
  }
  out.write(")\n");
}

void table::print(output& out) const {
  printHeader(out, name, cols);
  rows.print(out);
}
