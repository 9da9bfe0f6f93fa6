// Header lines are read by their tokens alone, whatever their punctuation: "emp(id int, name
// char(8))", "emp id int name char 8" and "emp(id int name char(8))" all declare the same table.
// Only a type token's first byte is looked at, so "char", "c" and "cstring" take a length token
// while "CHAR", "int" and "varchar" do not.
#include "text/header.h"

#include <string>

namespace {

bool isDelimiter(char byte) { return byte == '(' || byte == ',' || byte == ')' || byte == ' '; }

}  // namespace

std::vector<std::string_view> splitTokens(std::string_view line) {
  // Counted first, so that the tokens take one allocation: a query or a header line of a
  // table with many columns splits at the cost of its bytes.
  size_t count = 0;
  for (size_t at = 0; at < line.size(); ++at)
    count += !isDelimiter(line[at]) && (at == 0 || isDelimiter(line[at - 1]));
  std::vector<std::string_view> tokens;
  tokens.reserve(count);
  size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && isDelimiter(line[at])) ++at;
    size_t start = at;
    while (at < line.size() && !isDelimiter(line[at])) ++at;
    if (at > start) tokens.push_back(line.substr(start, at - start));
  }
  return tokens;
}

std::optional<table> parseHeader(std::string_view line) {
  std::vector<std::string_view> tokens = splitTokens(line);
  if (tokens.empty()) return std::nullopt;
  std::vector<col> columns;
  columns.reserve(tokens.size() / 2);
  std::string type;
  for (size_t at = 1; at < tokens.size();) {
    std::string_view name = tokens[at++];
    type.clear();
    if (at < tokens.size()) {
      type = tokens[at++];
      if (type.front() == 'c' && at < tokens.size()) {
        type += '(';
        type += tokens[at++];
        type += ')';
      }
    }
    columns.emplace_back(name, type);
  }
  return table(tokens[0], std::move(columns));
}
