// Tables and the value classes they are built from. A table prints as its header line, the name
// and "(col type, col type)" in one fixed spacing, then one line per row with values separated by
// "," alone. Tables, rows, columns and values are plain values: a copy or an assignment is
// independent of its source, also when the rows point into an attached input text.
#include "model/table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "io/input.h"
#include "join/join.h"
#include "model/row.h"
#include "table_helpers.h"
#include "table_rows.h"

namespace {

std::string printed(const row& values) {
  output out;
  values.print(out);
  return out.str();
}

struct printCase {
  std::string label;
  std::vector<columnDef> cols;
  std::vector<std::string> lines;
  std::string expected;
};

TEST(TablePrint, WritesHeaderLineThenRows) {
  const std::vector<printCase> cases = {
      {"columns and rows",
       {{"id", "int"}, {"city", "char(12)"}},
       {"1,'Oslo'", "2,'Lima'"},
       "result(id int, city char(12))\n1,'Oslo'\n2,'Lima'\n"},
      {"no rows", {{"id", "int"}, {"city", "char(12)"}}, {}, "result(id int, city char(12))\n"},
      {"one column", {{"id", "int"}}, {}, "result(id int)\n"},
      {"no columns, no rows", {}, {}, "result()\n"},
      {"no columns, rows as empty lines", {}, {"1", "'x',2"}, "result()\n\n\n"},
      {"type texts as stored",
       {{"id", "integer"}, {"s", "varchar"}, {"e", ""}},
       {"7,'a','b'"},
       "result(id integer, s varchar, e )\n7,'a','b'\n"},
      {"rows re-spaced, header not escaped",
       {{"a b", "c'x"}, {"n", "int"}},
       {" 'q' , 007 ", "x,-0"},
       "result(a b c'x, n int)\n' q',0\n'x,-0',0\n"},
  };
  for (const printCase& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(printed(makeTable("result", c.cols, c.lines)), c.expected);
  }
}

TEST(TablePrint, EmptyNameAndRepeatedPrinting) {
  table t = makeTable("", {{"k", "int"}}, {"1", "2"});
  EXPECT_EQ(printed(t), "(k int)\n1\n2\n");
  output out;
  t.print(out);
  t.print(out);
  EXPECT_EQ(out.str(), "(k int)\n1\n2\n(k int)\n1\n2\n");
  EXPECT_EQ(t.rowCount(), 2u);
}

TEST(TableRename, ChangesOnlyTheName) {
  table t = makeTable("emp", {{"id", "int"}, {"name", "char(8)"}}, {"1,'ann'"});
  t.rename("result");
  EXPECT_EQ(t.getName(), "result");
  EXPECT_EQ(printed(t), "result(id int, name char(8))\n1,'ann'\n");
  t.rename("");
  EXPECT_EQ(printed(t), "(id int, name char(8))\n1,'ann'\n");
}

TEST(TableAddrow, KeepsColumnsAndGivesOneValuePerColumn) {
  table t = makeTable("t", {{"a", "int"}, {"b", "char(2)"}}, {});
  for (std::string line : {"", "1", "1,'x',3,4,5", "'''''',,,,"}) {
    addrow(t, line);
    EXPECT_EQ(getRow(t, t.rowCount() - 1).getData().size(), 2u) << line;
  }
  ASSERT_EQ(t.getCols().size(), 2u);
  EXPECT_EQ(t.getCols()[0].getName(), "a");
  EXPECT_EQ(t.getCols()[1].getName(), "b");

  table bare("bare");
  addrow(bare, "1,'a'");
  ASSERT_EQ(bare.rowCount(), 1u);
  EXPECT_TRUE(bare.getCols().empty());
  EXPECT_TRUE(getRow(bare, 0).getData().empty());
  EXPECT_EQ(rowText(bare, 0), "");
}

TEST(TableRows, GetRowAndRowTextAgreeWithPrintedForm) {
  table t = makeTable("t", {{"n", "int"}, {"s", "char(4)"}, {"m", "int"}},
                      {"007, 'a,b',-3", "1,'',2147483648"});
  EXPECT_EQ(rowText(t, 0), "7,' a,b',-3");
  EXPECT_EQ(rowText(t, 1), "1,'',2147483647");
  row first = getRow(t, 0);
  const std::vector<var>& values = first.getData();
  ASSERT_EQ(values.size(), 3u);
  EXPECT_TRUE(values[0].isInt());
  EXPECT_EQ(values[0].getInt(), 7);
  EXPECT_FALSE(values[1].isInt());
  EXPECT_EQ(values[1].getString(), " a,b");
  EXPECT_EQ(values[2].getInt(), -3);
  EXPECT_EQ(printed(first), std::string(rowText(t, 0)) + "\n");
}

TEST(TableValue, CopiesAndAssignmentsAreIndependent) {
  table original = makeTable("emp", {{"id", "int"}}, {"1"});
  table copy(original);
  addrow(copy, "2");
  copy.rename("copy");
  copy.addcol(col("x", "int"));
  EXPECT_EQ(printed(original), "emp(id int)\n1\n");
  EXPECT_EQ(printed(copy), "copy(id int, x int)\n1\n2\n");

  table assigned("other");
  assigned = original;
  EXPECT_EQ(printed(assigned), "emp(id int)\n1\n");
  addrow(original, "3");
  original.rename("changed");
  EXPECT_EQ(printed(assigned), "emp(id int)\n1\n");

  // Assigning a join result takes its name over with the lists.
  table right = makeTable("dept", {{"id", "int"}, {"d", "char(2)"}}, {"1,'x'"});
  assigned = join(assigned, right);
  EXPECT_EQ(printed(assigned), "temp(id int, d char(2))\n1,'x'\n");
}

TEST(TableValue, CopyOutlivesTheAttachedInput) {
  std::string_view bytes;
  std::unique_ptr<table> copy;
  {
    auto text = std::make_shared<std::string>("1,'ann'\n2, 'bob'\n");
    bytes = *text;
    table original("t");
    original.addcol(col("id", "int"));
    original.addcol(col("name", "char(4)"));
    original.attachInput(text, bytes);
    addrow(original, bytes.substr(0, 7));
    addrow(original, bytes.substr(8, 8));
    copy = std::make_unique<table>(original);
    addrow(original, "3,'cy'");
    EXPECT_EQ(printed(original), "t(id int, name char(4))\n1,'ann'\n2,' bob'\n3,'cy'\n");
  }
  // The copy still reads its rows after the original and the caller's handle are gone.
  EXPECT_EQ(printed(*copy), "t(id int, name char(4))\n1,'ann'\n2,' bob'\n");
  addrow(*copy, "4,'d'");
  EXPECT_EQ(rowText(*copy, 2), "4,'d'");
}

TEST(ValueClasses, IntegerAndStringValues) {
  var number(int32_t(-5));
  EXPECT_TRUE(number.isInt());
  EXPECT_EQ(number.getInt(), -5);
  EXPECT_EQ(number.getString(), "");

  var text(std::string_view("abc"));
  EXPECT_FALSE(text.isInt());
  EXPECT_EQ(text.getString(), "abc");
  EXPECT_EQ(text.getInt(), 0);  // a string value has the number 0

  var empty(std::string_view(""));
  EXPECT_EQ(printed(row({number, empty, text})), "-5,'','abc'\n");
  EXPECT_EQ(printed(row(std::vector<var>{})), "\n");
}

TEST(ValueClasses, CopiesAreIndependent) {
  var source(int32_t(1));
  var copy = source;
  copy = var(std::string_view("s"));
  EXPECT_TRUE(source.isInt());
  EXPECT_EQ(source.getInt(), 1);
  EXPECT_EQ(copy.getString(), "s");

  col column("a", "int");
  col other = column;
  other = col("b", "char(1)");
  EXPECT_EQ(column.getName(), "a");
  EXPECT_TRUE(column.isInt());
  EXPECT_FALSE(other.isInt());

  std::vector<var> values = {var(int32_t(1)), var(std::string_view("x"))};
  row first(values);
  values[0] = var(int32_t(9));  // the row holds copies, not the caller's list
  row second = first;
  second = row(std::vector<var>{var(int32_t(2))});
  EXPECT_EQ(printed(first), "1,'x'\n");
  EXPECT_EQ(printed(second), "2\n");
  EXPECT_EQ(&first.getData(), &first.getData());  // the row's own list, not a copy
}

}  // namespace

namespace {

// A table's data lines, read by addDataLines on one thread or several, against the plain way:
// each line by lineReader and addrow, up to the first empty line. Chunk sizes from one byte up
// put a chunk border at every place in a line, in a "\r\n" and at an empty line.
struct readOutcome {
  std::string printed;
  size_t bytes;
};

readOutcome readLineByLine(const std::vector<columnDef>& cols, std::string_view text) {
  table t = makeTable("t", cols, {});
  lineReader lines(text);
  std::string_view line;
  for (;;) {
    size_t taken = text.size() - lines.rest().size();
    if (!lines.next(line) || line.empty()) return {printed(t), taken};
    addrow(t, line);
  }
}

table attachedTable(const std::vector<columnDef>& cols, const std::shared_ptr<std::string>& text) {
  table t = makeTable("t", cols, {});
  t.attachInput(text, *text);
  return t;
}

readOutcome readWith(const std::vector<columnDef>& cols, const std::shared_ptr<std::string>& text,
                     const readPlan& plan) {
  table t = attachedTable(cols, text);
  size_t bytes = addDataLines(t, *text, plan);
  return {printed(t), bytes};
}

readPlan serialPlan() { return readPlan{sharing{1, SIZE_MAX}, 1}; }

void expectSameRowsUnderEveryPlan(const std::vector<columnDef>& cols, const std::string& input) {
  auto text = std::make_shared<std::string>(input);
  readOutcome expected = readLineByLine(cols, input);
  readOutcome serial = readWith(cols, text, serialPlan());
  EXPECT_EQ(serial.printed, expected.printed);
  EXPECT_EQ(serial.bytes, expected.bytes);
  for (size_t threads : {1, 3}) {
    for (size_t chunkBytes = 1; chunkBytes <= input.size() + 1; ++chunkBytes) {
      SCOPED_TRACE("threads " + std::to_string(threads) + ", chunk " + std::to_string(chunkBytes));
      readOutcome shared = readWith(cols, text, readPlan{sharing{threads, 0}, chunkBytes});
      ASSERT_EQ(shared.printed, expected.printed);
      ASSERT_EQ(shared.bytes, expected.bytes);
    }
  }
}

TEST(TableDataLines, SameRowsOnOneThreadOrSeveral) {
  const std::vector<columnDef> ints = {{"a", "int"}, {"b", "int"}};
  const std::vector<columnDef> mixed = {{"n", "int"}, {"s", "char(4)"}};
  const struct {
    std::string label;
    std::vector<columnDef> cols;
    std::string text;
  } cases[] = {
      {"line ends of both kinds, then an empty line of \\r", ints,
       "1,2\r\n3,4\r\n5,6\n7,8\n9,10\r\n11,12\n\r\n13,14\n"},
      {"lines not in printed form among printed ones", ints,
       " 1,2\n3,4\n+5,06\r\n7,8\r\n9\n10,11\n12,13,14\n-0,1\n\n15,16\n"},
      {"no final line feed", mixed, "1,'a'\n2, 'b'\n3,'c'"},
      {"lone carriage returns", mixed, "1,'a\rb'\r\n2,'c'\r3,'d'\n4,'e'\r"},
      {"quotes left open", mixed, "1,'ab\n2,'cd'\n3,'\r\n4,'e'\n"},
      {"no columns", {}, "1\nx\r\n\r\n2\n"},
      {"an empty line first", ints, "\n1,2\n"},
      {"an empty line of \\r first", ints, "\r\n1,2\n"},
      {"only a carriage return", ints, "\r"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    expectSameRowsUnderEveryPlan(c.cols, c.text);
  }
}

// Short sections one after another, as the declarations give them: each read ends at its own
// empty line, never at a later one that another thread met first.
TEST(TableDataLines, ManyShortSectionsEachEndAtTheirFirstEmptyLine) {
  const std::vector<columnDef> cols = {{"a", "int"}, {"s", "char(2)"}};
  std::string input;
  for (int section = 0; section < 30; ++section) {
    for (int line = 0; line < section % 4; ++line)
      input += std::to_string(line) + (line % 2 ? ", 'x'" : ",'y'") + (section % 3 ? "\n" : "\r\n");
    input += section % 2 ? "\n" : "\r\n";
  }
  auto text = std::make_shared<std::string>(input);
  for (size_t chunkBytes : {1, 3, 7, 16}) {
    SCOPED_TRACE("chunk " + std::to_string(chunkBytes));
    table serial = attachedTable(cols, text);
    table shared = attachedTable(cols, text);
    std::string_view rest = *text;
    while (!rest.empty()) {
      size_t taken = addDataLines(serial, rest, serialPlan());
      ASSERT_EQ(addDataLines(shared, rest, readPlan{sharing{4, 0}, chunkBytes}), taken);
      ASSERT_EQ(printed(shared), printed(serial));
      rest.remove_prefix(taken);
      rest.remove_prefix(rest.substr(0, 2) == "\r\n" ? 2 : 1);  // the empty line
    }
  }
}

// Random sections of printed and other lines with both line ends; and that runs of printed lines
// stay one stretch of the input across chunk borders (their text takes the same bytes).
TEST(TableDataLines, RandomSectionsReadAlikeAndKeepRunsWhole) {
  std::mt19937 random(5150);
  const std::vector<columnDef> cols = {{"a", "int"}, {"s", "char(3)"}};
  const std::vector<std::string> lines = {"1,'a'",   "-20,'bc'", " 3,'d'", "4,'e",          "5",
                                          "6,'f',7", "\r",       "'g',8",  "2147483648,'h'"};
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::string input;
    for (size_t count = random() % 30; count > 0; --count) {
      input += lines[random() % lines.size()];
      input += random() % 4 ? "\n" : "\r\n";
    }
    if (random() % 2 && !input.empty()) input.pop_back();
    if (random() % 2) input += random() % 2 ? "\n9,'z'\n" : "\r\n9,'z'\n";
    auto text = std::make_shared<std::string>(input);
    readOutcome expected = readLineByLine(cols, input);
    readPlan plan{sharing{1 + random() % 4, 0}, 1 + random() % 40};
    readOutcome shared = readWith(cols, text, plan);
    ASSERT_EQ(shared.printed, expected.printed);
    ASSERT_EQ(shared.bytes, expected.bytes);
  }

  std::string uniform;
  for (int line = 0; line < 500; ++line) uniform += std::to_string(line) + ",'r'\r\n";
  auto text = std::make_shared<std::string>(uniform);
  table serial = attachedTable(cols, text);
  addDataLines(serial, *text, serialPlan());
  table shared = attachedTable(cols, text);
  addDataLines(shared, *text, readPlan{sharing{4, 0}, 64});
  EXPECT_EQ(shared.rowStorage().textBytes(), serial.rowStorage().textBytes());
  EXPECT_EQ(shared.rowStorage().textBytes(), uniform.size() - 2);  // one stretch of the input
}

}  // namespace
