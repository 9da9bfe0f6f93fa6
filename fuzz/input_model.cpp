// The fuzz targets' model of a whole run, written from the reading rules alone. Lines end at
// "\n" (a "\r" before it belongs to the line end, a last line without "\n" counts); the first
// line is the join list, split at "(", ",", ")" and " " with its first token dropped; after an
// empty line a non-empty line is a header line declaring a table, and every other line is a data
// line of the latest table, or of the unnamed table before the first header line. Data lines are
// scanned character by character. The join list is then evaluated by the tests' nested-loop
// reference join, a left-row chunk at a time so that a result beyond maxRows stops early.
#include "input_model.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace inputModel {
namespace {

using reference::column;
using reference::relation;
using reference::value;

// The input's lines, by the line-end rules.
std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t feed = text.find('\n', at);
    if (feed == std::string_view::npos) {
      lines.push_back(text.substr(at));
      break;
    }
    std::string_view line = text.substr(at, feed - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    at = feed + 1;
  }
  return lines;
}

std::vector<std::string> tokensOf(std::string_view line) {
  std::vector<std::string> tokens;
  std::string current;
  for (char byte : line) {
    if (byte == '(' || byte == ',' || byte == ')' || byte == ' ') {
      if (!current.empty()) tokens.push_back(current);
      current.clear();
    } else {
      current += byte;
    }
  }
  if (!current.empty()) tokens.push_back(current);
  return tokens;
}

int32_t numberOf(const std::string& text) {
  size_t at = 0;
  while (at < text.size() && std::strchr(" \t\n\v\f\r", text[at]) && text[at] != '\0') ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  int64_t magnitude = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    magnitude = magnitude * 10 + (text[at] - '0');
    if (magnitude > (int64_t(1) << 32)) magnitude = int64_t(1) << 32;  // far enough to clamp
  }
  int64_t number = negative ? -magnitude : magnitude;
  if (number > INT32_MAX) return INT32_MAX;
  if (number < INT32_MIN) return INT32_MIN;
  return int32_t(number);
}

// The data-line scanner, character by character.
std::vector<value> scanLine(const std::vector<column>& cols, std::string_view line) {
  std::vector<value> values;
  size_t scan = 0;
  for (const column& c : cols) {
    std::string field;
    if (c.isInt()) {
      for (size_t at = scan; at < line.size(); ++at) {
        if (line[at] == ',') {
          scan = at + 1;
          break;
        }
        field += line[at];
      }
      values.push_back(value{true, numberOf(field), ""});
    } else {
      bool quoteSeen = false;
      for (size_t at = scan; at < line.size(); ++at) {
        if (line[at] == '\'') {
          if (quoteSeen) {
            scan = at + 1;
            break;
          }
          quoteSeen = true;
        } else {
          field += line[at];
        }
      }
      values.push_back(value{false, 0, field});
    }
    if (scan < line.size() && line[scan] == ',') ++scan;
  }
  return values;
}

// The table a header line declares (without rows), from its tokens.
relation declared(const std::vector<std::string>& tokens) {
  relation table{tokens[0], {}, {}};
  for (size_t next = 1; next < tokens.size();) {
    column c{tokens[next++], ""};
    if (next < tokens.size()) {
      c.type = tokens[next++];
      if (c.type[0] == 'c' && next < tokens.size()) c.type += "(" + tokens[next++] + ")";
    }
    table.cols.push_back(c);
  }
  return table;
}

// The most bytes one row of `table` prints as: each value's text, its quotes and a comma; an
// integer takes at most 11 characters.
double widestRow(const relation& table) {
  double widest = 0;
  for (const std::vector<value>& values : table.rows) {
    double bytes = 0;
    for (const value& v : values) bytes += (v.isInt ? 11 : double(v.text.size())) + 3;
    widest = std::max(widest, bytes);
  }
  return widest;
}

// The join of `left` with `right` by the reference join, left rows a chunk at a time; stops
// once it holds more than `maxRows` rows. Only the columns when `withRows` is false.
relation joinBounded(const relation& left, const relation& right, bool withRows, double maxRows) {
  // Within the bound whatever matches: one join, without copying the left rows into chunks.
  if (withRows && double(left.rows.size()) * double(right.rows.size()) <= maxRows)
    return reference::join(left, right);
  relation result = reference::join(relation{left.name, left.cols, {}}, right);
  if (!withRows) return result;
  size_t chunk = std::max<size_t>(1, 4096 / std::max<size_t>(right.rows.size(), 1));
  for (size_t from = 0; from < left.rows.size() && double(result.rows.size()) <= maxRows;
       from += chunk) {
    size_t to = std::min(left.rows.size(), from + chunk);
    relation part{left.name, left.cols, {left.rows.begin() + from, left.rows.begin() + to}};
    relation joined = reference::join(part, right);
    for (auto& values : joined.rows) result.rows.push_back(std::move(values));
  }
  return result;
}

}  // namespace

modelResult model(std::string_view input, const limits& bounds) {
  modelResult out;
  std::vector<std::string_view> lines = splitLines(input);
  for (std::string_view line : lines) (out.copy += line) += '\n';
  if (lines.empty()) out.copy = "\n";

  std::vector<std::string> joinList = tokensOf(lines.empty() ? std::string_view() : lines[0]);
  if (!joinList.empty()) joinList.erase(joinList.begin());

  // Table 0 is the fallback table of undeclared names; catalog entries follow it. An entry keeps
  // its declared name when a self-join replaces its table by a result.
  std::vector<std::string> names{""};
  std::vector<relation> tables(1);
  auto find = [&](const std::string& name) -> size_t {
    for (size_t at = 1; at < names.size(); ++at)
      if (names[at] == name) return at;
    return 0;
  };
  size_t current = 0;
  bool headerExpected = false;
  for (size_t at = 1; at < lines.size(); ++at) {
    std::string_view line = lines[at];
    if (line.empty()) {
      headerExpected = true;
    } else if (headerExpected) {
      headerExpected = false;
      std::vector<std::string> tokens = tokensOf(line);
      if (tokens.empty()) {
        current = 0;
        continue;
      }
      names.push_back(tokens[0]);
      tables.push_back(declared(tokens));
      current = find(tokens[0]);
    } else {
      tables[current].rows.push_back(scanLine(tables[current].cols, line));
    }
  }

  size_t accumulator = joinList.empty() ? 0 : find(joinList[0]);
  // Rows are modelled while the nested loops stay within maxPairs; after that only a bound on
  // the rows of each step's result is kept. Tables other than the accumulator keep their rows
  // while the list is evaluated.
  double rows = double(tables[accumulator].rows.size()), pairsLeft = bounds.maxPairs;
  double rowBytes = widestRow(tables[accumulator]);  // a bound on any result row's bytes
  out.rowBound = rows;
  for (size_t at = 1; at < joinList.size(); ++at) {
    size_t next = find(joinList[at]);
    double right = next == accumulator ? rows : double(tables[next].rows.size());
    rowBytes += next == accumulator ? rowBytes : widestRow(tables[next]);
    pairsLeft -= rows * right;
    if (pairsLeft < 0) out.rowsKnown = false;
    // The right table may be the accumulator itself; the result is built apart from both.
    tables[accumulator] =
        joinBounded(tables[accumulator], tables[next], out.rowsKnown, bounds.maxRows);
    rows = out.rowsKnown ? double(tables[accumulator].rows.size()) : rows * right;
    out.rowBound = std::max(out.rowBound, rows);
    double columns = double(tables[accumulator].cols.size());
    out.tooBig = out.rowBound > bounds.maxRows || columns > bounds.maxColumns ||
                 rows * columns > bounds.maxCells || rows * rowBytes > bounds.maxBytes;
    if (out.tooBig) return out;  // the input is not run at all
  }
  const relation& result = tables[accumulator];
  out.cols = result.cols;
  std::string printed = reference::printed(result, "result");
  size_t headerEnd = printed.find('\n') + 1;
  out.header = printed.substr(0, headerEnd);
  if (out.rowsKnown) {
    out.rows = printed.substr(headerEnd);
    out.rowCount = result.rows.size();
  }
  return out;
}

}  // namespace inputModel
