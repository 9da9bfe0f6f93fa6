#pragma once
// The nested-loop model of the natural join that the tests judge the tool by: tables as plain
// columns and value lists, joined one pair at a time by two loops, left rows outside and right
// rows inside, exactly as the match rules say. It shares no code with the tool.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace reference {

// A value: an integer's number, or a string's text; the other field is 0 or empty.
struct value {
  bool isInt;
  int64_t number;
  std::string text;
  bool operator==(const value& other) const = default;
};

// A column as declared: a type that starts with 'i' declares integers, any other strings.
struct column {
  std::string name;
  std::string type;
  bool isInt() const { return !type.empty() && type.front() == 'i'; }
  bool operator==(const column& other) const = default;
};

struct relation {
  std::string name;
  std::vector<column> cols;
  std::vector<std::vector<value>> rows;
};

// Whether a left value and a right value agree: integers by number, strings by their bytes. A
// left string meets a right integer as the integer's text, which is empty, so only '' agrees;
// a left integer never agrees with a string.
bool agree(const value& left, const value& right);

// The natural join of `left` with `right`, named "temp": each left column is matched with the
// first right column of its name, the unmatched right columns follow, and the rows come in
// nested-loop order. No shared name makes it a cross product.
relation join(const relation& left, const relation& right);

// `first` joined with each of `rest` in turn; `first` itself when `rest` is empty.
relation joinAll(const relation& first, const std::vector<const relation*>& rest);

// A row as the tool prints it: values separated by ",", integers in decimal, strings quoted.
std::string printedRow(const std::vector<value>& values);

// The header line "title(name type, ...)" and every row, each ending with a line feed.
std::string printed(const relation& r, std::string_view title);

}  // namespace reference
