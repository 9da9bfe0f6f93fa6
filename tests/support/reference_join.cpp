// The nested-loop reference join. Deliberately the plainest code that states the rules: two
// loops over the rows and a comparison of every matched pair of values; it is slow and needs to
// be obviously right, nothing else.
#include "reference_join.h"

#include <utility>

namespace reference {

bool agree(const value& left, const value& right) {
  if (left.isInt) return right.isInt && left.number == right.number;
  return left.text == (right.isInt ? std::string() : right.text);
}

relation join(const relation& left, const relation& right) {
  std::vector<std::pair<size_t, size_t>> matches;  // left column, right column
  std::vector<bool> matched(right.cols.size(), false);
  for (size_t l = 0; l < left.cols.size(); ++l) {
    for (size_t r = 0; r < right.cols.size(); ++r) {
      if (left.cols[l].name == right.cols[r].name) {
        matches.emplace_back(l, r);
        matched[r] = true;
        break;
      }
    }
  }
  relation result{"temp", left.cols, {}};
  for (size_t r = 0; r < right.cols.size(); ++r)
    if (!matched[r]) result.cols.push_back(right.cols[r]);
  for (const std::vector<value>& leftRow : left.rows) {
    for (const std::vector<value>& rightRow : right.rows) {
      bool same = true;
      for (const auto& [l, r] : matches) same = same && agree(leftRow[l], rightRow[r]);
      if (!same) continue;
      std::vector<value> joined = leftRow;
      for (size_t r = 0; r < rightRow.size(); ++r)
        if (!matched[r]) joined.push_back(rightRow[r]);
      result.rows.push_back(std::move(joined));
    }
  }
  return result;
}

relation joinAll(const relation& first, const std::vector<const relation*>& rest) {
  relation result = first;
  for (const relation* next : rest) result = join(result, *next);
  return result;
}

std::string printedRow(const std::vector<value>& values) {
  std::string line;
  for (size_t at = 0; at < values.size(); ++at) {
    if (at > 0) line += ',';
    line += values[at].isInt ? std::to_string(values[at].number) : "'" + values[at].text + "'";
  }
  return line;
}

std::string printed(const relation& r, std::string_view title) {
  std::string text(title);
  text += '(';
  for (size_t at = 0; at < r.cols.size(); ++at)
    text += (at > 0 ? ", " : "") + r.cols[at].name + " " + r.cols[at].type;
  text += ")\n";
  for (const std::vector<value>& values : r.rows) text += printedRow(values) + "\n";
  return text;
}

}  // namespace reference
