// A row is a plain list of values. Its printed form is the one text form a row has anywhere in
// the tool: "1,'ann',10". Nothing is escaped, and since a stored string can never hold a single
// quote, the form reads back to the same values.
#include "model/row.h"

row::row(const std::vector<var>& values) : data(values) {}

void row::print(output& out) const {
  bool first = true;
  for (const var& value : data) {
    if (!first) out.put(',');
    first = false;
    if (value.isInt()) {
      out.putInt(value.getInt());
    } else {
      out.put('\'');
      out.write(value.getString());
      out.put('\'');
    }
  }
  out.put('\n');
}
