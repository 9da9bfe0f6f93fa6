// The data-line scanner: how a data line becomes one value per column, read by the columns'
// kinds alone, and how that row prints. Every case goes through both ways a row is made: the
// scanner itself (`scanRow(cols, line)`, then `row::print`) and `addrow`, which keeps rows
// as printed text and keeps a line that is already in printed form as it stands. The randomised
// properties at the end check that printing and scanning agree, and that the fast path for
// printed lines gives exactly what the scanner gives.
#include "text/scanner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "io/input.h"
#include "io/output.h"
#include "model/row.h"
#include "model/table.h"
#include "runtime/parallel.h"
#include "table_rows.h"

namespace {

// Columns from a kind string: 'i' an integer column, 's' a string column.
std::vector<col> columnsOf(std::string_view kinds) {
  std::vector<col> cols;
  for (size_t at = 0; at < kinds.size(); ++at) {
    std::string name = "c";
    name += std::to_string(at);
    cols.emplace_back(name, kinds[at] == 'i' ? "int" : "char(8)");
  }
  return cols;
}

// The row's printed form, without the line end.
std::string printed(const row& values) {
  output out;
  values.print(out);
  std::string text = out.str();
  EXPECT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  text.pop_back();
  return text;
}

// Two value lists hold the same values: same kinds, numbers and texts, in order.
void expectSameValues(const std::vector<var>& actual, const std::vector<var>& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t at = 0; at < actual.size(); ++at) {
    SCOPED_TRACE("value " + std::to_string(at));
    EXPECT_EQ(actual[at].isInt(), expected[at].isInt());
    EXPECT_EQ(actual[at].getInt(), expected[at].getInt());
    EXPECT_EQ(actual[at].getString(), expected[at].getString());
  }
}

struct scanCase {
  const char* kinds;
  std::string line;
  std::string expected;  // the printed row
};

void PrintTo(const scanCase& c, std::ostream* os) {
  *os << "kinds \"" << c.kinds << "\" line \"" << c.line << "\"";
}

class ScannerCase : public testing::TestWithParam<scanCase> {};

TEST_P(ScannerCase, ScansAndPrints) {
  const scanCase& c = GetParam();
  std::vector<col> cols = columnsOf(c.kinds);

  row scanned = scanRow(cols, c.line);
  ASSERT_EQ(scanned.getData().size(), cols.size());
  for (size_t at = 0; at < cols.size(); ++at)
    EXPECT_EQ(scanned.getData()[at].isInt(), cols[at].isInt()) << "value " << at;
  EXPECT_EQ(printed(scanned), c.expected);

  table t("t");
  for (const col& column : cols) t.addcol(column);
  addrow(t, c.line);
  ASSERT_EQ(t.rowCount(), 1u);
  EXPECT_EQ(rowText(t, 0), c.expected);
  EXPECT_EQ(t.getCols().size(), cols.size());

  // A line counts as printed exactly when it is the form that scanning and printing give.
  EXPECT_EQ(isPrinted(cols.data(), cols.size(), c.line), c.line == c.expected);
}

const scanCase scanCases[] = {
    scanCase{"isi", "1,'abc',3", "1,'abc',3"},
    scanCase{"isi", "1, 'abc', 3", "1,' abc',3"},
    scanCase{"ii", "7, 12", "7,12"},
    scanCase{"ii", "1 ,2", "1,2"},
    scanCase{"i", "-7", "-7"},
    scanCase{"i", "+7", "7"},
    scanCase{"i", "007", "7"},
    scanCase{"i", "3.9", "3"},
    scanCase{"i", "4 2", "4"},
    scanCase{"i", "- 5", "0"},
    scanCase{"i", "'5'", "0"},
    scanCase{"i", "abc", "0"},
    scanCase{"ii", ",5", "0,5"},
    scanCase{"iii", "1,,3", "1,3,3"},
    scanCase{"iii", "1,,,3", "1,0,3"},
    scanCase{"iii", "1,,3,", "1,3,0"},
    scanCase{"sis", "'a',,'b'", "'a',0,'b'"},
    scanCase{"si", "'',5", "'',5"},
    scanCase{"iii", "1,2", "1,2,2"},
    scanCase{"iii", "1,2,", "1,2,0"},
    scanCase{"iss", "1,'a'", "1,'a',''"},
    scanCase{"is", "5", "5,'5'"},
    scanCase{"ii", "1,2,3", "1,2"},
    scanCase{"si", "'a,b',7", "'a,b',7"},
    scanCase{"ss", "'a', 'b'", "'a',' b'"},
    scanCase{"ss", "'a',,'b'", "'a',',b'"},
    scanCase{"si", "'abc' ,3", "'abc',0"},
    scanCase{"si", "'ab'x,2", "'ab',0"},
    scanCase{"s", "x'abc'", "'xabc'"},
    scanCase{"ss", "'it''s'", "'it','s'"},
    scanCase{"s", "'it''s'", "'it'"},
    scanCase{"si", "'abc,5", "'abc,5',0"},
    scanCase{"si", "abc,5", "'abc,5',0"},
    scanCase{"isi", "1,x,'y'", "1,'x,y',0"},
    // An empty line, and spaces alone against integer columns.
    scanCase{"isis", "", "0,'',0,''"},
    scanCase{"ii", "   ", "0,0"},
    // No columns: a row without values, whatever the line holds.
    scanCase{"", "", ""},
    scanCase{"", "1,'a',3", ""},
    // Numbers beyond 32 bits saturate; the printed form is the saturated number.
    scanCase{"ii", "2147483648,-2147483649", "2147483647,-2147483648"},
    scanCase{"ii", "2147483647,-2147483648", "2147483647,-2147483648"},
    // Printed-looking lines that are not the printed form.
    scanCase{"i", "-0", "0"},
    scanCase{"ii", "1,2 ", "1,2"},
    scanCase{"s", "'a' ", "'a'"},
    scanCase{"ss", "'a''b'", "'a','b'"},
    // Bytes pass into strings unchanged.
    scanCase{"s", std::string("'a\tb\0\xff'", 7), std::string("'a\tb\0\xff'", 7)},
};

INSTANTIATE_TEST_SUITE_P(DataLines, ScannerCase, testing::ValuesIn(scanCases));

TEST(ParseNumber, ConvertsDecimalText) {
  const int32_t most = std::numeric_limits<int32_t>::max();
  const int32_t least = std::numeric_limits<int32_t>::min();
  const std::vector<std::pair<std::string, int32_t>> cases = {
      {"", 0},
      {"42", 42},
      {" \t\n\v\f\r42", 42},
      {"-42", -42},
      {"+42", 42},
      {"+-5", 0},
      {"-", 0},
      {"12abc", 12},
      {"0x1A", 0},
      {"000000000000000000000000000017", 17},
      {"2147483647", most},
      {"2147483648", most},
      {"99999999999999999999999999", most},
      {"-2147483648", least},
      {"-2147483649", least},
      {"-99999999999999999999999999", least},
      {"4294967296", most},  // would wrap to 0 in 32 bits
      {"-4294967297", least},
  };
  for (const auto& [text, number] : cases)
    EXPECT_EQ(parseNumber(text), number) << '"' << text << '"';
}

TEST(ColumnKind, FollowsFirstByteOfTypeText) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"int", true},  {"integer", true}, {"i", true},         {"iffy", true},
      {"Int", false}, {"INT", false},    {"char(10)", false}, {"varchar(20)", false},
      {"", false},    {" int", false},
  };
  for (const auto& [type, isInt] : cases) {
    col column("x", type);
    EXPECT_EQ(column.isInt(), isInt) << '"' << type << '"';
    EXPECT_EQ(column.getType(), type);
    EXPECT_EQ(column.getName(), "x");
  }
}

// Random values of random kinds: a printed row scans back to the same values, and its printed
// form counts as printed.
TEST(ScannerProperty, PrintedRowsScanBackToTheirValues) {
  std::mt19937 random(20240611);
  const std::vector<int32_t> notableNumbers = {
      0, 1, -1, 7, std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::min()};
  const std::string stringBytes = std::string("ab ,()\t-0123+\"\\x\xff\x80", 18) + '\0';
  for (int round = 0; round < 3000; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    size_t columnCount = random() % 7;
    std::string kinds;
    std::vector<var> values;
    for (size_t column = 0; column < columnCount; ++column) {
      if (random() % 2) {
        kinds += 'i';
        int32_t number =
            random() % 3 ? notableNumbers[random() % notableNumbers.size()] : int32_t(random());
        values.emplace_back(number);
      } else {
        kinds += 's';
        std::string text;
        for (size_t length = random() % 6; length > 0; --length)
          text += stringBytes[random() % stringBytes.size()];
        values.emplace_back(std::string_view(text));
      }
    }
    std::vector<col> cols = columnsOf(kinds);
    std::string line = printed(row(values));
    ASSERT_TRUE(isPrinted(cols.data(), cols.size(), line)) << line;
    expectSameValues(scanRow(cols, line).getData(), values);

    table t("t");
    for (const col& column : cols) t.addcol(column);
    addrow(t, line);
    EXPECT_EQ(rowText(t, 0), line);
    expectSameValues(getRow(t, 0).getData(), values);
    if (testing::Test::HasFailure()) return;
  }
}

// Random, mostly malformed lines added to a table whose input is attached, so that printed lines
// take the fast path: the stored text must always be what the scanner and the printer give.
TEST(ScannerProperty, StoredRowTextIsScannedAndPrintedLine) {
  std::mt19937 random(977);
  const std::string lineBytes = "'',,, -+0019a\t";
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::string kinds;
    for (size_t count = random() % 5; count > 0; --count) kinds += random() % 2 ? 'i' : 's';
    std::vector<col> cols = columnsOf(kinds);

    // Every line of a round lies in one attached text; about half are made printed on purpose.
    std::vector<std::string> lines;
    for (int count = 0; count < 40; ++count) {
      std::string line;
      for (size_t length = random() % 14; length > 0; --length)
        line += lineBytes[random() % lineBytes.size()];
      if (random() % 2) line = printed(scanRow(cols, line));
      lines.push_back(line);
    }
    auto text = std::make_shared<std::string>();
    std::vector<std::pair<size_t, size_t>> places;
    for (const std::string& line : lines) {
      places.emplace_back(text->size(), line.size());
      *text += line;
      *text += '\n';
    }
    std::string_view bytes(*text);
    table t("t");
    for (const col& column : cols) t.addcol(column);
    t.attachInput(text, bytes);
    for (const auto& [begin, size] : places) addrow(t, bytes.substr(begin, size));

    ASSERT_EQ(t.rowCount(), lines.size());
    for (size_t index = 0; index < lines.size(); ++index) {
      SCOPED_TRACE("line \"" + lines[index] + "\"");
      row scanned = scanRow(cols, lines[index]);
      std::string expected = printed(scanned);
      EXPECT_EQ(rowText(t, index), expected);
      expectSameValues(getRow(t, index).getData(), scanned.getData());
      EXPECT_EQ(isPrinted(cols.data(), cols.size(), lines[index]), lines[index] == expected);
    }
    if (testing::Test::HasFailure()) return;
  }
}

// Lines of integer fields are confirmed sixty-four bytes at a time; every line confirmed must be
// one the byte-by-byte check accepts, with the same end, and a line left unconfirmed must be one
// whose line feed lies past the window or one that is not printed.
TEST(ScannerProperty, IntegerRowWindowAgreesWithByteByByteCheck) {
  std::mt19937 random(20261220);
  const char* pieces[] = {"0",           "7",          "-7",         "00",         "-0",
                          "012",         "123456789",  "2147483647", "2147483648", "-2147483648",
                          "-2147483649", "9999999999", "1234567890", "-",          "",
                          " ",           "'1'",        "+1",         "\r",         "1a"};
  const char* lineEnds[] = {"\n", "\r\n", "\n", "\r\n", "\r", "", "\n\n"};
  for (int round = 0; round < 20000; ++round) {
    size_t count = 1 + random() % 6;
    std::vector<col> cols(count, col("c", "int"));
    std::string text;
    for (size_t lines = 1 + random() % 5; lines > 0; --lines) {
      size_t fields = count + (random() % 8 == 0 ? 1 : 0) - (random() % 8 == 0 ? 1 : 0);
      for (size_t field = 0; field < fields; ++field) {
        if (field > 0) text += random() % 50 == 0 ? ",," : ",";
        text += random() % 3 == 0 ? pieces[random() % std::size(pieces)]
                                  : std::to_string(int32_t(random()) >> (random() % 31));
      }
      text += lineEnds[random() % std::size(lineEnds)];
    }
    text += std::string(random() % 80, '5');
    SCOPED_TRACE("text \"" + text + "\"");
    const char* stop = text.data() + text.size();
    const char* ends[maxRowsInWindow];
    size_t confirmed = printedIntRowEnds(count, text.data(), stop, ends);
    const char* line = text.data();
    for (size_t row = 0; row < confirmed; ++row) {
      ASSERT_EQ(ends[row], printedRowEnd(cols.data(), count, line, stop)) << "row " << row;
      line = ends[row] + (*ends[row] == '\r' ? 2 : 1);
    }
    if (text.size() < 64) {
      EXPECT_EQ(confirmed, 0u);
      continue;
    }
    const char* feed = static_cast<const char*>(std::memchr(line, '\n', size_t(stop - line)));
    bool decidable = feed && feed < text.data() + 64;
    EXPECT_FALSE(decidable && printedRowEnd(cols.data(), count, line, stop))
        << "left unconfirmed after " << confirmed << " rows";
  }
}

// The ends of the 32-bit range, and fields a digit longer, in the second line of a window: a
// printed one is confirmed with the lines around it, the others end the confirmed lines there.
TEST(ScannerWindow, TenDigitFieldsAreConfirmedWithinTheRange) {
  const std::pair<const char*, bool> fields[] = {
      {"2147483647", true},   {"2147483648", false},  {"-2147483648", true},
      {"-2147483649", false}, {"1000000000", true},   {"-1000000000", true},
      {"9999999999", false},  {"12345678901", false}, {"-21474836480", false}};
  for (const auto& [field, printed] : fields) {
    std::string text = "1,2\n" + std::string(field) + ",3\n";
    while (text.size() < 80) text += "4,5\n";
    const char* ends[maxRowsInWindow];
    size_t confirmed = printedIntRowEnds(2, text.data(), text.data() + text.size(), ends);
    size_t linesInWindow = size_t(std::count(text.begin(), text.begin() + 64, '\n'));
    EXPECT_EQ(confirmed, printed ? linesInWindow : 1) << field;
  }
}

// The end of a table's data lines is found sixteen bytes at a time; it must be the first empty
// line that lineReader gives, wherever it falls in a block and whatever follows it.
TEST(ScannerProperty, FindEmptyLineAgreesWithReadingLines) {
  std::mt19937 random(1212);
  const char bytes[] = {'\n', '\r', 'a', 'a', 'a', ','};
  for (int round = 0; round < 5000; ++round) {
    std::string text;
    for (size_t length = random() % 70; length > 0; --length) text += bytes[random() % 6];
    size_t limit = random() % (text.size() + 1);
    const char* expected = nullptr;
    lineReader lines(text);
    std::string_view line;
    for (;;) {
      const char* start = lines.rest().data();
      if (start >= text.data() + limit || !lines.next(line)) break;
      if (line.empty()) {
        expected = start;
        break;
      }
    }
    const char* begin = text.data();
    EXPECT_EQ(findEmptyLine(begin, begin + limit, begin + text.size()), expected)
        << "text \"" << text << "\", limit " << limit;
  }
}

// The copy of the input rewrites each "\r\n" as "\n": searched for on one thread or a stretch
// per thread, wherever the pair falls against the stretches' bounds, the bytes are the lines
// that lineReader gives, each followed by a line feed.
TEST(ScannerProperty, CopiedLinesAgreeWithReadingLines) {
  std::mt19937 random(3434);
  const char bytes[] = {'\n', '\r', 'a', 'a'};
  for (int round = 0; round < 200; ++round) {
    std::string text;
    for (size_t length = random() % 120; length > 0; --length) text += bytes[random() % 4];
    std::string expected = text.empty() ? "\n" : "";
    lineReader lines(text);
    for (std::string_view line; lines.next(line);) expected += std::string(line) + "\n";
    auto input = std::make_shared<const inputText>(text);
    for (size_t threads : {1, 3, 8}) {
      output out;
      copyLines(input, out, sharing{threads, 1, nullptr});
      EXPECT_EQ(out.str(), expected) << "text \"" << text << "\", threads " << threads;
    }
  }
}

}  // namespace
