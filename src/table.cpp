// A table and its text form. The header line is the name, "(", the columns as "name type"
// separated by ", ", and ")"; each row follows as its printed form on a line of its own. Rows
// are stored printed (see rowlist.h): a data line already in that form is kept as it is, any
// other is scanned and its values written out once, so printing never formats a value again.
#include "table.h"

#include <charconv>
#include <cstring>

#include "scanner.h"

table::table(std::string_view name) : cols(), name(name), rows() {}

void table::addcol(const col& column) { cols.push_back(column); }

namespace {

// Writes each scanned value of a data line straight into the row being built, in printed form.
struct printedForm {
  rowList& rows;
  bool first = true;
  void separate() {
    if (!first) rows.add(',');
    first = false;
  }
  void onInt(int32_t number) {
    separate();
    char digits[12];
    rows.add(std::string_view(digits, size_t(std::to_chars(digits, digits + 12, number).ptr - digits)));
  }
  void onString(std::string_view before, std::string_view after) {
    separate();
    rows.add('\'');
    rows.add(before);
    rows.add(after);
    rows.add('\'');
  }
};

}  // namespace

void table::addrow(std::string_view line) {
  if (isPrinted(cols.data(), cols.size(), line)) {
    rows.appendPrinted(line);
    return;
  }
  rows.beginRow();
  printedForm writer{rows};
  scanDataLine(cols.data(), cols.size(), line, writer);
  rows.endRow();
}

size_t table::addPrintedLines(std::string_view text) {
  const char* const begin = text.data();
  const char* const stop = begin + text.size();
  const char* at = begin;
  // Consecutive rows are appended together when the line ends between them are all alike.
  const char* runStart = at;
  const char* runEnd = at;
  size_t runRows = 0;
  bool runCrlf = false, lastCrlf = false;
  bool allInt = true;
  for (const col& column : cols) allInt = allInt && column.isInt();
  while (at < stop) {
    const char* rowEnd = allInt ? printedIntRowEnd(cols.data(), cols.size(), at, stop)
                                : printedRowEnd(cols.data(), cols.size(), at, stop);
    if (!rowEnd) break;
    if (runRows == 1) {
      runCrlf = lastCrlf;
    } else if (runRows > 1 && lastCrlf != runCrlf) {
      rows.appendPrintedLines(std::string_view(runStart, size_t(runEnd - runStart)), runRows, runCrlf);
      runStart = at;
      runRows = 0;
    }
    ++runRows;
    runEnd = rowEnd;
    lastCrlf = rowEnd < stop && *rowEnd == '\r';
    at = rowEnd == stop ? stop : rowEnd + (lastCrlf ? 2 : 1);
  }
  if (runRows > 0)
    rows.appendPrintedLines(std::string_view(runStart, size_t(runEnd - runStart)), runRows, runCrlf);
  return size_t(at - begin);
}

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

row table::getRow(size_t index) const { return row(cols, rows.text(index)); }
