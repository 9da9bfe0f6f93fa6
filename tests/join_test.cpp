// The natural join. Each left column is matched with the first right column of the same name
// (exact bytes); the result holds every left column, then the unmatched right columns, and its
// rows come in nested-loop order: left rows in order, each with its agreeing right rows in order.
// Integers agree by number, strings by exact text; a left string meets an integer's empty text,
// and a left integer never agrees with a right string. With no shared name the result is the
// cross product. Chains of joins are checked in joinchain_test.cpp.
#include "join/join.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "model/row.h"
#include "model/table.h"
#include "table_helpers.h"
#include "table_rows.h"

namespace {

// One parameterized case. Rows are given as input text, which makeTable reads with the column
// definitions beside it, and expected is the whole printed table: the header line, then one line
// per row, each ended by a line feed.
struct joinCase {
  std::string label;
  std::vector<columnDef> leftCols;
  std::vector<std::string> leftRows;
  std::vector<columnDef> rightCols;
  std::vector<std::string> rightRows;
  std::string expected;  // the printed result
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter, so it must stay
// in the namespace of joinCase; without it a failing case would be shown as raw bytes instead of
// its label.
void PrintTo(const joinCase& c, std::ostream* os) { *os << c.label; }

class JoinCase : public testing::TestWithParam<joinCase> {};

// Runs once per entry of joinCases. Comparing the printed text in one piece checks column order,
// type texts, row order and duplicates together.
TEST_P(JoinCase, JoinsInNestedLoopOrder) {
  const joinCase& c = GetParam();
  const table left = makeTable("left", c.leftCols, c.leftRows);
  const table right = makeTable("right", c.rightCols, c.rightRows);
  // Taken before the join, so that the last two checks can tell whether joining altered either
  // input.
  const std::string leftBefore = printed(left), rightBefore = printed(right);

  table result = join(left, right);
  EXPECT_EQ(result.getName(), "temp");
  EXPECT_EQ(printed(result), c.expected);
  EXPECT_EQ(printed(left), leftBefore);
  EXPECT_EQ(printed(right), rightBefore);
}

// Some results follow from how values are read. In IntegersCompareByNumber, 2147483648 is held as
// 2147483647, so it meets the right row with that key, and 007 meets both 7 and +7. In
// SeveralSharedColumns, the left row 1,2,3 needs a=1 and c=3, which the right rows 3,1,100 and
// 3,1,400 have although their columns stand in the other order. In BothWithoutColumns, 2 left rows
// times 3 right rows give 6 empty lines after the header.
const joinCase joinCases[] = {
    joinCase{"OneSharedColumn",
             {{"id", "int"}, {"name", "char(8)"}},
             {"1,'ann'", "2,'bob'"},
             {{"id", "int"}, {"amount", "int"}},
             {"2,20", "1,10", "2,21", "3,30"},
             "temp(id int, name char(8), amount int)\n1,'ann',10\n2,'bob',20\n2,'bob',21\n"},
    joinCase{"SharedColumnKeepsLeftPosition",
             {{"x", "int"}, {"k", "int"}},
             {"1,2", "3,4"},
             {{"k", "int"}, {"y", "int"}, {"z", "char(1)"}},
             {"4,5,'a'", "2,6,'b'", "9,9,'c'"},
             "temp(x int, k int, y int, z char(1))\n1,2,6,'b'\n3,4,5,'a'\n"},
    joinCase{"SharedColumnKeepsLeftTypeText",
             {{"k", "int"}, {"x", "char(2)"}},
             {"1,'a'"},
             {{"y", "char(3)"}, {"k", "integer"}},
             {"'p',1", "'q',2", "'r',1"},
             "temp(k int, x char(2), y char(3))\n1,'a','p'\n1,'a','r'\n"},
    joinCase{"SeveralSharedColumns",
             {{"a", "int"}, {"b", "int"}, {"c", "int"}},
             {"1,2,3", "1,2,4", "5,6,3"},
             {{"c", "int"}, {"a", "int"}, {"d", "int"}},
             {"3,1,100", "4,1,200", "3,5,300", "3,1,400", "1,3,500"},
             "temp(a int, b int, c int, d int)\n1,2,3,100\n1,2,3,400\n1,2,4,200\n5,6,3,300\n"},
    joinCase{"NameTwiceOnTheRight",
             {{"k", "int"}},
             {"1", "2"},
             {{"k", "int"}, {"k", "int"}},
             {"1,10", "10,1", "2,20", "1,11"},
             "temp(k int, k int)\n1,10\n1,11\n2,20\n"},
    joinCase{"NameTwiceOnTheLeft",
             {{"k", "int"}, {"k", "int"}},
             {"1,1", "1,2", "2,2"},
             {{"k", "int"}, {"v", "char(1)"}},
             {"1,'a'", "2,'b'", "1,'c'"},
             "temp(k int, k int, v char(1))\n1,1,'a'\n1,1,'c'\n2,2,'b'\n"},
    joinCase{"NoSharedNameIsCrossProduct",
             {{"a", "int"}, {"b", "char(1)"}},
             {"1,'x'", "2,'y'"},
             {{"c", "int"}},
             {"10", "20", "30"},
             "temp(a int, b char(1), c int)\n1,'x',10\n1,'x',20\n1,'x',30\n2,'y',10\n"
             "2,'y',20\n2,'y',30\n"},
    joinCase{"NamesDifferingInCaseAreNotShared",
             {{"ID", "int"}},
             {"1"},
             {{"id", "int"}},
             {"1", "2"},
             "temp(ID int, id int)\n1,1\n1,2\n"},
    joinCase{"LeftWithoutRows",
             {{"k", "int"}},
             {},
             {{"k", "int"}, {"v", "int"}},
             {"1,2"},
             "temp(k int, v int)\n"},
    joinCase{"RightWithoutRows", {{"k", "int"}}, {"1"}, {{"v", "int"}}, {}, "temp(k int, v int)\n"},
    joinCase{"RightWithoutColumnsOrRows", {{"k", "int"}}, {"1", "2"}, {}, {}, "temp(k int)\n"},
    joinCase{"RightWithoutColumnsRepeatsEachLeftRow",
             {{"k", "int"}},
             {"1", "2"},
             {},
             {"x", "y"},
             "temp(k int)\n1\n1\n2\n2\n"},
    joinCase{"LeftWithoutColumnsRepeatsRightRowsInBlocks",
             {},
             {"", ""},
             {{"k", "int"}},
             {"1", "2", "3"},
             "temp(k int)\n1\n2\n3\n1\n2\n3\n"},
    joinCase{"BothWithoutColumns", {}, {"a", "b"}, {}, {"", "", ""}, "temp()\n\n\n\n\n\n\n"},
    joinCase{"DuplicateRowsRemain",
             {{"k", "int"}, {"s", "char(1)"}},
             {"1,'a'", "1,'a'"},
             {{"k", "int"}, {"v", "int"}},
             {"1,10"},
             "temp(k int, s char(1), v int)\n1,'a',10\n1,'a',10\n"},
    joinCase{"IntegersCompareByNumber",
             {{"k", "int"}, {"s", "char(1)"}},
             {"007,'a'", "-0,'z'", "2147483648,'m'"},
             {{"k", "int"}, {"v", "int"}},
             {"7,70", "+7,71", "0,0", "2147483647,1"},
             "temp(k int, s char(1), v int)\n7,'a',70\n7,'a',71\n0,'z',0\n2147483647,'m',1\n"},
    joinCase{"StringsCompareExactly",
             {{"s", "char(4)"}},
             {"'Ann'", "' ann'", "'ann'", "'a'"},
             {{"s", "char(4)"}, {"v", "int"}},
             {"'ann',1", "'a ',2", "'',3"},
             "temp(s char(4), v int)\n'ann',1\n"},
    joinCase{"LeftEmptyStringAgreesWithEveryRightInteger",
             {{"k", "char(2)"}, {"n", "int"}},
             {"'',1", "'x',2", "'0',3", "'',4"},
             {{"k", "int"}, {"v", "int"}},
             {"0,10", "5,20"},
             "temp(k char(2), n int, v int)\n'',1,10\n'',1,20\n'',4,10\n'',4,20\n"},
    joinCase{"LeftIntegerNeverAgreesWithRightString",
             {{"k", "int"}},
             {"0", "1"},
             {{"k", "char(2)"}, {"v", "int"}},
             {"'',1", "'0',2", "'1',3"},
             "temp(k int, v int)\n"},
    joinCase{"LeftIntegerAgainstStringAmongOtherSharedColumns",
             {{"a", "int"}, {"k", "int"}},
             {"1,0", "2,0"},
             {{"a", "int"}, {"k", "c"}},
             {"1,'0'", "1,''", "2,'x'"},
             "temp(a int, k int)\n"},
};

// The lambda turns each label into the last part of the test's name, so a label must be unique and
// hold only letters, digits and underscores, or GoogleTest rejects it.
INSTANTIATE_TEST_SUITE_P(Tables, JoinCase, testing::ValuesIn(joinCases),
                         [](const testing::TestParamInfo<joinCase>& test) {
                           return test.param.label;
                         });

// The same object is passed as both sides. Every column is shared, so the right side adds none,
// and as no two rows are equal each meets only itself. The value 'a' occurs twice, but with k 1
// and 3, so those rows don't pair.
TEST(Join, SelfJoinWithDistinctRowsGivesTheTableBack) {
  const table t = makeTable("t", {{"k", "int"}, {"s", "char(2)"}}, {"2,'b'", "1,'a'", "3,'a'"});
  const std::string before = printed(t);
  table result = join(t, t);
  EXPECT_EQ(printed(result), "temp(k int, s char(2))\n2,'b'\n1,'a'\n3,'a'\n");
  EXPECT_EQ(printed(t), before);
}

// Each of the two equal rows agrees with both of them, which gives 2 * 2 lines, and the single row
// 2,'s' adds one more: five in all.
TEST(Join, SelfJoinPairsEqualRows) {
  const table t = makeTable("t", {{"k", "int"}, {"s", "char(2)"}}, {"1,'r'", "1,'r'", "2,'s'"});
  EXPECT_EQ(printed(join(t, t)), "temp(k int, s char(2))\n1,'r'\n1,'r'\n1,'r'\n1,'r'\n2,'s'\n");
}

TEST(Join, SelfJoinWithRepeatedName) {
  // Both left k columns are compared with the first right k; the second right k is unmatched.
  const table t = makeTable("t", {{"k", "int"}, {"k", "int"}}, {"1,1", "1,2", "2,1"});
  // The row 1,1 meets the two rows whose first k is 1 and appends their second k, 1 and then 2.
  // The rows 1,2 and 2,1 find no partner, since one right value would have to equal both of their
  // keys.
  EXPECT_EQ(printed(join(t, t)), "temp(k int, k int, k int)\n1,1,1\n1,1,2\n");
}

TEST(Join, WideRightTableMatchesTheFirstColumnOfEachName) {
  // More right columns than are compared one by one: their names are looked up in an index.
  // Both left k columns meet the first right k; the second right k and c5 are kept.
  std::vector<columnDef> rightCols;
  // agreeing becomes "0,1,...,16,", the start of both right rows; kept holds the same values as
  // the result should show them, each with a comma in front.
  std::string agreeing, kept;
  for (int field = 0; field < 17; ++field) {
    std::string number = std::to_string(field);
    rightCols.push_back({"c" + number, "int"});
    agreeing += number;
    agreeing += ',';
    // Column c5 is shared with the left table, so its first occurrence is matched and does not
    // appear again among the kept columns.
    if (field != 5) kept.append(",").append(number);
  }
  // These follow c0 to c16, so the right table has 20 columns, with c5 at positions 5 and 18 and k
  // at 17 and 19, counted from zero.
  rightCols.insert(rightCols.end(), {{"k", "int"}, {"c5", "int"}, {"k", "int"}});
  const table left =
      makeTable("l", {{"k", "int"}, {"c5", "int"}, {"k", "int"}}, {"1,5,1", "1,5,2", "2,5,2"});
  // In both rows the first c5 is 5, as in every left row, so k decides. Left row 1,5,1 meets the
  // first right row and keeps 50 and 2; left row 2,5,2 meets the second and keeps 51 and 1; 1,5,2
  // meets neither. Matching the later c5 instead would compare 5 with 50 or 51 and leave the
  // result empty.
  const table right = makeTable("r", rightCols, {agreeing + "1,50,2", agreeing + "2,51,1"});
  std::string header = "temp(k int, c5 int, k int";
  for (int field = 0; field < 17; ++field)
    if (field != 5) header.append(", c").append(std::to_string(field)).append(" int");
  header += ", c5 int, k int)\n";
  EXPECT_EQ(printed(join(left, right)),
            header + "1,5,1" + kept + ",50,2\n2,5,2" + kept + ",51,1\n");
}

// With no columns nothing can disagree, so 2 * 2 rows come out, each printed as an empty line
// after the header.
TEST(Join, SelfJoinWithoutColumns) {
  const table t = makeTable("t", {}, {"", ""});
  EXPECT_EQ(printed(join(t, t)), "temp()\n\n\n\n\n");
}

// Reads the values themselves through getRow, where the other tests compare printed text.
TEST(Join, ResultRowsHoldValuesOfTheirColumnsKinds) {
  const table left = makeTable("l", {{"k", "char(1)"}, {"n", "int"}}, {"'',5"});
  const table right = makeTable("r", {{"k", "int"}, {"s", "char(3)"}}, {"9,'x,y'"});
  table result = join(left, right);
  // Asserted rather than expected, because the next line reads row 0; the size of values is
  // asserted for the same reason.
  ASSERT_EQ(result.rowCount(), 1u);
  const std::vector<var> values = getRow(result, 0).getData();
  ASSERT_EQ(values.size(), 3u);
  // The empty string agrees with the integer 9, yet the shared column keeps the left value and its
  // kind, so k stays a string.
  EXPECT_FALSE(values[0].isInt());
  EXPECT_EQ(values[0].getString(), "");
  EXPECT_EQ(values[1].getInt(), 5);
  // The comma inside the quotes belongs to the value and does not split the field; the quotes are
  // not part of what getString returns.
  EXPECT_EQ(values[2].getString(), "x,y");
}

// Swapping the arguments shows that order matters, and the calls with empty lists cover a side
// that adds nothing: two empty lists still print a line end.
TEST(Concat, FirstValuesThenSecond) {
  std::vector<var> first = {var(int32_t(1)), var(std::string_view("a"))};
  std::vector<var> second = {var(std::string_view("")), var(int32_t(-2))};
  output out;
  concat(first, second).print(out);
  concat(second, first).print(out);
  concat(first, {}).print(out);
  concat({}, {}).print(out);
  EXPECT_EQ(out.str(), "1,'a','',-2\n'',-2,1,'a'\n1,'a'\n\n");
  // Both vectors are passed more than once above, so concat must leave them as long as they were.
  EXPECT_EQ(first.size(), 2u);
  EXPECT_EQ(second.size(), 2u);
}

}  // namespace
