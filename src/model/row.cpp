// A row is a plain list of values. Its printed form is the one text form a row has anywhere in
// the tool: "1,'ann',10". Nothing is escaped, and since a stored string can never hold a single
// quote, the form reads back to the same values.
#include "model/row.h"

#include "text/scanner.h"

row::row(const std::vector<var>& values) : data(values) {}

namespace {

struct valueCollector {
  std::vector<var>& values;
  void onInt(int32_t number) { values.emplace_back(number); }
  void onString(std::string_view before, std::string_view after) {
    std::string text;
    text.reserve(before.size() + after.size());
    text.append(before).append(after);
    values.emplace_back(std::string_view(text));
  }
};

}  // namespace

row::row(const std::vector<col>& cols, std::string_view line) {
  data.reserve(cols.size());
  valueCollector collector{data};
  scanDataLine(cols.data(), cols.size(), line, collector);
}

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
