// Slicing a row list: the slices between consecutive cuts, read in turn, give every row once and
// in order, whatever the spacing and however the rows are stored.
#include "model/rowlist.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

std::vector<std::string> allRows(const rowList& rows) {
  std::vector<std::string> texts;
  rowList::reader reader(rows);
  std::string_view text;
  while (reader.next(text)) texts.emplace_back(text);
  return texts;
}

// Input runs with "\n" and "\r\n" line ends, single input rows, arena rows and one long row.
TEST(RowListSlices, CoverEveryRowOnceInOrderForAnySpacing) {
  auto input = std::make_shared<std::string>("1,'a'\n22,'bb'\n333,'ccc'\r\n4444,'d'\r\n5,'e'\n" +
                                             std::string(300, '9') + "\n7,'g'");
  std::string_view bytes(*input);
  rowList rows;
  rows.attach(input, bytes);
  rows.appendPrintedLines(bytes.substr(0, 13), 2, false);  // 1,'a' 22,'bb'
  rows.append("x,'arena one'");
  rows.append("y");
  rows.appendPrintedLines(bytes.substr(14, 19), 2, true);    // 333,'ccc' 4444,'d'
  rows.appendPrinted(bytes.substr(35, 5));                   // 5,'e'
  rows.appendPrintedLines(bytes.substr(41, 306), 2, false);  // the long row, 7,'g'
  rows.append("z,'last'");
  std::vector<std::string> expected = allRows(rows);
  ASSERT_EQ(expected.size(), 10u);
  EXPECT_EQ(expected[5], "4444,'d'");
  EXPECT_EQ(expected[8], "7,'g'");
  for (size_t spacing : {0, 1, 2, 3, 5, 7, 11, 16, 40, 299, 300, 1000}) {
    std::vector<rowList::position> cuts = rows.cuts(spacing);
    ASSERT_GE(cuts.size(), 2u);
    std::vector<std::string> seen;
    for (size_t index = 0; index + 1 < cuts.size(); ++index) {
      rowList::slice slice(rows, cuts[index], cuts[index + 1]);
      std::string_view text;
      size_t count = 0;
      while (slice.next(text)) {
        seen.emplace_back(text);
        ++count;
      }
      EXPECT_GT(count, 0u) << "an empty slice at spacing " << spacing;
    }
    EXPECT_EQ(seen, expected) << "spacing " << spacing;
  }
}

TEST(RowListSlices, EmptyListHasOneEmptySlice) {
  rowList rows;
  std::vector<rowList::position> cuts = rows.cuts(10);
  ASSERT_EQ(cuts.size(), 2u);
  rowList::slice slice(rows, cuts[0], cuts[1]);
  std::string_view text;
  EXPECT_FALSE(slice.next(text));
}

}  // namespace
