// The natural join. Each left column is matched with the first right column of the same name
// (exact bytes); the result holds every left column, then the unmatched right columns, and its
// rows come in nested-loop order: left rows in order, each with its agreeing right rows in order.
// Integers agree by number, strings by exact text; a left string meets an integer's empty text,
// and a left integer never agrees with a right string. With no shared name the result is the
// cross product. The chain of joins is checked against a nested-loop model on random tables.
#include "join/join.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "model/row.h"
#include "model/table.h"
#include "reference_join.h"
#include "table_helpers.h"
#include "table_rows.h"

namespace {

struct joinCase {
  std::string label;
  std::vector<columnDef> leftCols;
  std::vector<std::string> leftRows;
  std::vector<columnDef> rightCols;
  std::vector<std::string> rightRows;
  std::string expected;  // the printed result
};

void PrintTo(const joinCase& c, std::ostream* os) { *os << c.label; }

class JoinCase : public testing::TestWithParam<joinCase> {};

TEST_P(JoinCase, JoinsInNestedLoopOrder) {
  const joinCase& c = GetParam();
  const table left = makeTable("left", c.leftCols, c.leftRows);
  const table right = makeTable("right", c.rightCols, c.rightRows);
  const std::string leftBefore = printed(left), rightBefore = printed(right);

  table result = join(left, right);
  EXPECT_EQ(result.getName(), "temp");
  EXPECT_EQ(printed(result), c.expected);
  EXPECT_EQ(printed(left), leftBefore);
  EXPECT_EQ(printed(right), rightBefore);
}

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

INSTANTIATE_TEST_SUITE_P(Tables, JoinCase, testing::ValuesIn(joinCases),
                         [](const testing::TestParamInfo<joinCase>& test) {
                           return test.param.label;
                         });

TEST(Join, SelfJoinWithDistinctRowsGivesTheTableBack) {
  const table t = makeTable("t", {{"k", "int"}, {"s", "char(2)"}}, {"2,'b'", "1,'a'", "3,'a'"});
  const std::string before = printed(t);
  table result = join(t, t);
  EXPECT_EQ(printed(result), "temp(k int, s char(2))\n2,'b'\n1,'a'\n3,'a'\n");
  EXPECT_EQ(printed(t), before);
}

TEST(Join, SelfJoinPairsEqualRows) {
  const table t = makeTable("t", {{"k", "int"}, {"s", "char(2)"}}, {"1,'r'", "1,'r'", "2,'s'"});
  EXPECT_EQ(printed(join(t, t)), "temp(k int, s char(2))\n1,'r'\n1,'r'\n1,'r'\n1,'r'\n2,'s'\n");
}

TEST(Join, SelfJoinWithRepeatedName) {
  // Both left k columns are compared with the first right k; the second right k is unmatched.
  const table t = makeTable("t", {{"k", "int"}, {"k", "int"}}, {"1,1", "1,2", "2,1"});
  EXPECT_EQ(printed(join(t, t)), "temp(k int, k int, k int)\n1,1,1\n1,1,2\n");
}

TEST(Join, WideRightTableMatchesTheFirstColumnOfEachName) {
  // More right columns than are compared one by one: their names are looked up in an index.
  // Both left k columns meet the first right k; the second right k and c5 are kept.
  std::vector<columnDef> rightCols;
  std::string agreeing, kept;
  for (int field = 0; field < 17; ++field) {
    std::string number = std::to_string(field);
    rightCols.push_back({"c" + number, "int"});
    agreeing += number;
    agreeing += ',';
    if (field != 5) kept.append(",").append(number);
  }
  rightCols.insert(rightCols.end(), {{"k", "int"}, {"c5", "int"}, {"k", "int"}});
  const table left =
      makeTable("l", {{"k", "int"}, {"c5", "int"}, {"k", "int"}}, {"1,5,1", "1,5,2", "2,5,2"});
  const table right = makeTable("r", rightCols, {agreeing + "1,50,2", agreeing + "2,51,1"});
  std::string header = "temp(k int, c5 int, k int";
  for (int field = 0; field < 17; ++field)
    if (field != 5) header.append(", c").append(std::to_string(field)).append(" int");
  header += ", c5 int, k int)\n";
  EXPECT_EQ(printed(join(left, right)),
            header + "1,5,1" + kept + ",50,2\n2,5,2" + kept + ",51,1\n");
}

TEST(Join, SelfJoinWithoutColumns) {
  const table t = makeTable("t", {}, {"", ""});
  EXPECT_EQ(printed(join(t, t)), "temp()\n\n\n\n\n");
}

TEST(Join, ResultRowsHoldValuesOfTheirColumnsKinds) {
  const table left = makeTable("l", {{"k", "char(1)"}, {"n", "int"}}, {"'',5"});
  const table right = makeTable("r", {{"k", "int"}, {"s", "char(3)"}}, {"9,'x,y'"});
  table result = join(left, right);
  ASSERT_EQ(result.rowCount(), 1u);
  const std::vector<var> values = getRow(result, 0).getData();
  ASSERT_EQ(values.size(), 3u);
  EXPECT_FALSE(values[0].isInt());
  EXPECT_EQ(values[0].getString(), "");
  EXPECT_EQ(values[1].getInt(), 5);
  EXPECT_EQ(values[2].getString(), "x,y");
}

TEST(Concat, FirstValuesThenSecond) {
  std::vector<var> first = {var(int32_t(1)), var(std::string_view("a"))};
  std::vector<var> second = {var(std::string_view("")), var(int32_t(-2))};
  output out;
  concat(first, second).print(out);
  concat(second, first).print(out);
  concat(first, {}).print(out);
  concat({}, {}).print(out);
  EXPECT_EQ(out.str(), "1,'a','',-2\n'',-2,1,'a'\n1,'a'\n\n");
  EXPECT_EQ(first.size(), 2u);
  EXPECT_EQ(second.size(), 2u);
}

// A table in the reference model's terms, read back value by value through getRow, so that
// the comparison does not go through the tool's printed rows.
reference::relation relationOf(const table& t) {
  reference::relation r{t.getName(), {}, {}};
  for (const col& column : t.getCols()) r.cols.push_back({column.getName(), column.getType()});
  for (size_t index = 0; index < t.rowCount(); ++index) {
    std::vector<reference::value> values;
    for (const var& v : getRow(t, index).getData())
      values.push_back(v.isInt() ? reference::value{true, v.getInt(), ""}
                                 : reference::value{false, 0, v.getString()});
    r.rows.push_back(std::move(values));
  }
  return r;
}

void expectMatchesModel(const table& actual, const reference::relation& expected) {
  reference::relation got = relationOf(actual);
  ASSERT_EQ(got.cols.size(), expected.cols.size());
  for (size_t at = 0; at < got.cols.size(); ++at) {
    EXPECT_EQ(got.cols[at].name, expected.cols[at].name) << "column " << at;
    EXPECT_EQ(got.cols[at].type, expected.cols[at].type) << "column " << at;
    EXPECT_EQ(actual.getCols()[at].isInt(), expected.cols[at].isInt()) << "column " << at;
  }
  ASSERT_EQ(got.rows.size(), expected.rows.size());
  for (size_t index = 0; index < expected.rows.size(); ++index)
    EXPECT_EQ(reference::printedRow(got.rows[index]), reference::printedRow(expected.rows[index]))
        << "row " << index;
}

// A random table: a small schema over few names, so that names repeat and kinds clash, and
// rows over few values, so that keys collide and duplicates abound. Lines are written in
// printed form or in other forms that read to the same values, and now and then malformed.
table randomTable(std::mt19937& random, int number) {
  static const std::vector<std::string> names = {"k", "v", "w", "K"};
  static const std::vector<std::string> intTypes = {"int", "integer", "i"};
  static const std::vector<std::string> stringTypes = {"char(3)", "c(1)", "", "INT"};
  static const std::vector<std::string> numbers = {"0", "1", "-1", "7", "007", " 1", "+7", "-0"};
  static const std::vector<std::string> texts = {"''", "'a'", "'b'", "'a,b'", "' a'", "x'a'"};
  static const std::string junk = "'',,1a -";
  std::string name = "t";
  name += std::to_string(number);
  table t(name);
  // Each name has a usual kind (k integer, v string), broken now and then.
  size_t columnCount = random() % 6 == 0 ? 0 : 1 + random() % 3;
  for (size_t column = 0; column < columnCount; ++column) {
    size_t pick = random() % names.size();
    bool isInt = (pick % 2 == 0) != (random() % 5 == 0);
    const std::vector<std::string>& types = isInt ? intTypes : stringTypes;
    t.addcol(col(names[pick], types[random() % types.size()]));
  }
  for (size_t count = random() % 6; count > 0; --count) {
    std::string line;
    if (random() % 10 == 0) {
      for (size_t length = random() % 8; length > 0; --length) line += junk[random() % junk.size()];
    } else {
      for (size_t column = 0; column < columnCount; ++column) {
        if (column > 0) line += ',';
        const std::vector<std::string>& values = t.getCols()[column].isInt() ? numbers : texts;
        size_t choices = random() % 2 ? 2 : values.size();  // favour a few values
        line += values[random() % choices];
      }
    }
    addrow(t, line);
  }
  return t;
}

TEST(JoinChain, AgreesWithPairwiseNestedLoops) {
  std::mt19937 random(4711);
  for (int round = 0; round < 4000; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::vector<table> tables;
    for (size_t count = 1 + random() % 4; count > 0; --count) {
      tables.push_back(randomTable(random, int(tables.size())));
      // Half the tables read from an input text, where their rows are used in place.
      if (random() % 2 == 0) tables.back() = inInput(tables.back(), random() % 2 == 0);
    }
    std::vector<std::string> before;
    for (const table& t : tables) before.push_back(printed(t));

    // The base is the first table; rights are drawn from all of them, the base included.
    const table& base = tables[0];
    std::vector<const table*> rights;
    for (size_t count = random() % 4; count > 0; --count)
      rights.push_back(&tables[random() % tables.size()]);
    if (random() % 4 == 0) rights.push_back(&base);

    std::vector<reference::relation> models;
    for (const table& t : tables) models.push_back(relationOf(t));
    std::vector<const reference::relation*> rightModels;
    for (const table* right : rights) rightModels.push_back(&models[size_t(right - tables.data())]);
    reference::relation expected = reference::joinAll(models[0], rightModels);

    // Indexes built on one thread or shared among a few, whatever the tables' sizes.
    joinChain chain(base, rights, sharing{1 + unsigned(random() % 3), 0});
    table result = chain.materialize("temp");
    EXPECT_EQ(result.getName(), "temp");
    expectMatchesModel(result, expected);
    EXPECT_EQ(printed(result), reference::printed(expected, "temp"));
    output out;
    chain.print(out, "result");
    EXPECT_EQ(out.str(), reference::printed(expected, "result"));
    // Shared among threads, with blocks small enough that slices fill several and wait.
    output shared(-1, 16 + random() % 64);
    chain.print(shared, "result", sharing{2 + unsigned(random() % 3), 0});
    EXPECT_EQ(shared.str(), reference::printed(expected, "result")) << "shared";

    // One join at a time through table::join gives the same table.
    table stepwise = base;
    for (const table* right : rights) stepwise = join(stepwise, *right);
    EXPECT_EQ(printed(stepwise),
              reference::printed(expected, rights.empty() ? base.getName() : "temp"))
        << "stepwise";

    for (size_t index = 0; index < tables.size(); ++index)
      EXPECT_EQ(printed(tables[index]), before[index]) << "input " << index << " changed";
    if (testing::Test::HasFailure()) {
      for (size_t index = 0; index < tables.size(); ++index)
        ADD_FAILURE() << "table " << index << ":\n" << printed(tables[index]);
      std::string order;
      for (const table* right : rights) order += " t" + std::to_string(right - tables.data());
      ADD_FAILURE() << "base t0, rights" << order;
      return;
    }
  }
}

// Larger tables, so that every thread gets many slices and slices pass many blocks: indexes
// built and results printed by several threads give the bytes of the single-threaded run for
// one-to-many, many-to-many, cross-product and chained joins, whatever the threads, the block
// sizes and the hash's seed (one of them degenerate: every small integer in the first bucket,
// strings hashed to the plain sum of their chunks, which collides often).
TEST(JoinChain, SharedPrintGivesTheSameBytes) {
  std::mt19937 random(99);
  auto makeRandom = [&](std::string_view name, std::vector<columnDef> cols, size_t rows,
                        int values) {
    std::vector<std::string> lines;
    for (size_t count = 0; count < rows; ++count) {
      std::string line;
      for (size_t column = 0; column < cols.size(); ++column) {
        if (column > 0) line += ',';
        int value = int(random() % unsigned(values));
        line +=
            cols[column].type == "int" ? std::to_string(value) : "'s" + std::to_string(value) + "'";
      }
      lines.push_back(random() % 7 == 0 ? " " + line : line);  // some lines not in printed form
    }
    return makeTable(name, cols, lines);
  };
  table left = makeRandom("l", {{"k", "int"}, {"a", "int"}, {"s", "char(4)"}}, 3000, 400);
  table right = makeRandom("r", {{"k", "int"}, {"b", "int"}}, 2000, 400);
  table strings = makeRandom("q", {{"s", "char(4)"}, {"c", "int"}}, 500, 400);
  table small = makeRandom("x", {{"z", "int"}}, 40, 1000);
  table thrice = makeRandom("t", {{"s", "char(4)"}, {"s", "char(4)"}, {"s", "char(4)"}}, 1000, 3);
  table empty("e");
  empty.addcol(col("k", "int"));
  struct chainCase {
    const char* name;
    const table* base;
    std::vector<const table*> rights;
  };
  std::vector<chainCase> cases = {
      {"one to many", &left, {&right}},
      {"on strings", &left, {&strings}},
      {"chain", &left, {&right, &strings, &small}},
      {"cross", &left, {&small}},
      {"no partners", &left, {&empty}},
      {"no base rows", &empty, {&small}},  // a cross product of nothing: no 0 / 0 in the slicing
      {"self", &left, {&left}},
      {"one name thrice", &thrice, {&strings}},  // three keys on one right field
  };
  for (const chainCase& c : cases) {
    joinChain chain(*c.base, c.rights, sharing{1, 0}, keySeed::fixed(1));
    output single;
    chain.print(single, "result", sharing{1, 0});
    output otherSeed;
    joinChain(*c.base, c.rights, sharing{1, 0}, keySeed::fixed(2)).print(otherSeed, "result");
    ASSERT_EQ(otherSeed.str(), single.str()) << c.name << ", another seed";
    workers team(4);
    for (unsigned threads : {2u, 3u, 8u}) {
      // Threads started for each piece of work, or for eight, kept by a team of four.
      sharing among{threads, 0, threads == 8 ? &team : nullptr};
      keySeed seed = threads == 3 ? keySeed{1, 1} : keySeed::fixed(threads);
      joinChain sharedChain(*c.base, c.rights, among, seed);
      for (size_t block : {size_t(24), size_t(4096)}) {
        output shared(-1, block);
        sharedChain.print(shared, "result", among);
        ASSERT_EQ(shared.str(), single.str())
            << c.name << ", " << threads << " threads, blocks of " << block;
      }
    }
  }
}

// Right rows used where they lie in the input give the bytes of rows copied into records: keys
// with one row or many, strings, two integers of which one agrees (so that the bucket's tag,
// one half of the key, does not tell them apart), kept fields on both sides of the key, nothing
// kept, dense keys indexed directly, a join whose partners a later join reads, and a last line
// without its line end; built on one thread and shared among several.
TEST(JoinChain, RowsInPlaceGiveTheBytesOfCopiedRows) {
  std::mt19937 random(7);
  // Rows in printed form; each column's values drawn from `values` of them, integers scattered
  // (times 7919) where `spread`, so that keys are hashed rather than indexed directly.
  struct column {
    std::string name, type;
    int values;
    bool spread;
  };
  auto makeRandom = [&](std::string_view name, const std::vector<column>& cols, size_t rows) {
    std::vector<columnDef> defs;
    for (const column& each : cols) defs.push_back({each.name, each.type});
    std::vector<std::string> lines;
    for (size_t count = 0; count < rows; ++count) {
      std::string line;
      for (size_t at = 0; at < cols.size(); ++at) {
        if (at > 0) line += ',';
        int value = int(random() % unsigned(cols[at].values));
        line += cols[at].type == "int" ? std::to_string(cols[at].spread ? value * 7919 : value)
                                       : "'s" + std::to_string(value) + "'";
      }
      lines.push_back(line);
    }
    return makeTable(name, defs, lines);
  };
  const column key{"k", "int", 400, true};
  table left = makeRandom(
      "l", {key, {"a", "int", 3, false}, {"s", "char(4)", 400, false}, {"n", "int", 400, false}},
      3000);
  struct inPlaceCase {
    const char* name;
    std::vector<table> rights;  // joined to `left` in turn
    bool lastLineEnds = true;
  };
  std::vector<inPlaceCase> cases = {
      {"one row or many a key",
       {makeRandom("r", {key, {"b", "int", 9, false}, {"t", "char(4)", 50, false}}, 2000)}},
      {"mostly one row a key", {makeRandom("r", {key, {"b", "int", 1000, true}}, 300)}},
      {"strings", {makeRandom("q", {{"s", "char(4)", 400, false}, {"c", "int", 9, false}}, 500)}},
      {"two integers, one agreeing",
       {makeRandom("m", {key, {"a", "int", 3, false}, {"y", "int", 5, false}}, 2000)}},
      {"key between kept fields",
       {makeRandom("r", {{"b", "int", 9, false}, key, {"t", "char(4)", 50, false}}, 2000)}},
      {"nothing kept", {makeRandom("r", {key}, 2000)}},
      {"dense keys, indexed directly",
       {makeRandom("d", {{"n", "int", 400, false}, {"e", "int", 9, false}}, 300)}},
      {"two dense keys",
       {makeRandom("d", {{"a", "int", 3, false}, {"n", "int", 400, false}}, 900)}},
      {"partners read by a later join",
       {makeRandom("r", {key, {"t", "char(4)", 20, false}, {"u", "char(4)", 3, false}}, 800),
        makeRandom("q", {{"t", "char(4)", 20, false}, {"u", "char(4)", 3, false}}, 60)}},
      {"no line end after the last row",
       {makeRandom("r", {key, {"b", "int", 9, false}}, 1000)},
       false},
  };
  for (const inPlaceCase& c : cases) {
    std::vector<table> inPlace;
    std::vector<const table*> copied, used;
    for (const table& right : c.rights) inPlace.push_back(inInput(right, c.lastLineEnds));
    for (size_t index = 0; index < c.rights.size(); ++index) {
      copied.push_back(&c.rights[index]);
      used.push_back(&inPlace[index]);
    }
    output expected;
    joinChain(left, copied, sharing{1, 0}, keySeed::fixed(1)).print(expected, "result");
    ASSERT_GT(expected.str().size(), 200u) << c.name;  // the case has result rows
    table leftInPlace = inInput(left);
    workers team(4);
    for (unsigned threads : {1u, 3u, 8u}) {
      sharing among{threads, 0, threads == 8 ? &team : nullptr};
      joinChain chain(leftInPlace, used, among, keySeed::fixed(threads));
      output single, shared(-1, 64);
      chain.print(single, "result", sharing{1, 0});
      chain.print(shared, "result", among);
      ASSERT_EQ(single.str(), expected.str()) << c.name << ", built by " << threads;
      ASSERT_EQ(shared.str(), expected.str()) << c.name << ", shared among " << threads;
      EXPECT_EQ(printed(chain.materialize("result")), expected.str()) << c.name;
    }
  }
}

}  // namespace
