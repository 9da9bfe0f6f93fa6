// Splitting lines into tokens and reading header lines. A line splits at "(", ",", ")" and space
// into the longest runs of other bytes; a header line is read by its tokens alone: the table's
// name, then each column as a name token and a type token, where a type token starting with a
// lower-case 'c' also takes the next token as its length. Tokens running out leave an empty type
// text, or the type token without a length.
#include "text/header.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

TEST(SplitTokens, LongestRunsBetweenDelimiters) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"q(emp, dept)", {"q", "emp", "dept"}},
      {"q emp dept", {"q", "emp", "dept"}},
      {"q,emp,dept", {"q", "emp", "dept"}},
      {"(emp, dept)", {"emp", "dept"}},
      {"q(emp,,dept)", {"q", "emp", "dept"}},
      {"  ,(x)) ,", {"x"}},
      {"", {}},
      {" (,) ", {}},
      {"a\tb c\t", {"a\tb", "c\t"}},
      {"t()", {"t"}},
      {"Emp;emp.x", {"Emp;emp.x"}},
      {std::string("n\0l\xff", 4), {std::string("n\0l\xff", 4)}},
  };
  for (const auto& [line, expected] : cases) {
    SCOPED_TRACE('"' + line + '"');
    std::vector<std::string_view> tokens = splitTokens(line);
    EXPECT_EQ(std::vector<std::string>(tokens.begin(), tokens.end()), expected);
    for (std::string_view token : tokens) {
      EXPECT_GE(token.data(), line.data());  // views into the line itself
      EXPECT_LE(token.data() + token.size(), line.data() + line.size());
    }
  }
}

struct headerCase {
  std::string line;
  std::string name;
  std::vector<std::pair<std::string, std::string>> cols;  // name, type text
};

TEST(ParseHeader, ReadsNameAndColumnsByTokens) {
  const std::vector<std::pair<std::string, std::string>> emp = {
      {"id", "int"}, {"name", "char(8)"}, {"dno", "int"}};
  const std::vector<headerCase> cases = {
      {"emp(id int, name char(8), dno int)", "emp", emp},
      {"emp id int name char 8 dno int", "emp", emp},
      {"emp(id int name char(8) dno int)", "emp", emp},
      {"t(x char( 010 ))", "t", {{"x", "char(010)"}}},
      {"t(name CHAR(8) int)", "t", {{"name", "CHAR"}, {"8", "int"}}},
      {"t(a c 5, b cstring 3, v varchar 20)",
       "t",
       {{"a", "c(5)"}, {"b", "cstring(3)"}, {"v", "varchar"}, {"20", ""}}},
      {"t", "t", {}},
      {"t()", "t", {}},
      {"7", "7", {}},
      {"(t)", "t", {}},
      {"t(a int, b)", "t", {{"a", "int"}, {"b", ""}}},
      {"t(a char)", "t", {{"a", "char"}}},
      {"t(a int, b c)", "t", {{"a", "int"}, {"b", "c"}}},
      {"t(a\tb int)", "t", {{"a\tb", "int"}}},
      {"t(Int Int)", "t", {{"Int", "Int"}}},
  };
  for (const headerCase& c : cases) {
    SCOPED_TRACE('"' + c.line + '"');
    std::optional<table> declared = parseHeader(c.line);
    ASSERT_TRUE(declared.has_value());
    EXPECT_EQ(declared->getName(), c.name);
    EXPECT_EQ(declared->rowCount(), 0u);
    const std::vector<col>& cols = declared->getCols();
    ASSERT_EQ(cols.size(), c.cols.size());
    for (size_t at = 0; at < cols.size(); ++at) {
      EXPECT_EQ(cols[at].getName(), c.cols[at].first);
      EXPECT_EQ(cols[at].getType(), c.cols[at].second);
      EXPECT_EQ(cols[at].isInt(), c.cols[at].second.starts_with('i'));
    }
  }
}

TEST(ParseHeader, LineWithoutTokensDeclaresNothing) {
  for (std::string line : {"", " ", "()", " ( , ) ", ",,,"})
    EXPECT_FALSE(parseHeader(line).has_value()) << '"' << line << '"';
}

TEST(ParseHeader, PrintsInItsOwnSpacing) {
  std::optional<table> declared = parseHeader("emp( id int ,city char( 12 ) ,note)");
  ASSERT_TRUE(declared.has_value());
  declared->rename("result");
  output out;
  declared->print(out);
  EXPECT_EQ(out.str(), "result(id int, city char(12), note )\n");
}

}  // namespace
