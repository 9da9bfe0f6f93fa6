// Slicing a row list: the slices between consecutive cuts, read in turn a row or a run of rows at
// a time, give every row once and in order, whatever the spacing and however the rows are stored.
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

// The rows of a slice walked a run at a time (rowList::slice::nextRun), each run cut at its line
// ends.
std::vector<std::string> rowsByRuns(rowList::slice slice) {
  std::vector<std::string> texts;
  std::string_view run;
  bool crlf = false;
  while (slice.nextRun(run, crlf)) {
    EXPECT_FALSE(run.empty());
    while (!run.empty()) {
      size_t feed = run.find('\n');
      std::string_view row = run.substr(0, feed);
      if (feed != std::string_view::npos && crlf) row.remove_suffix(1);
      texts.emplace_back(row);
      run.remove_prefix(feed == std::string_view::npos ? run.size() : feed + 1);
    }
  }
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
    std::vector<std::string> seen, seenByRuns;
    for (size_t index = 0; index + 1 < cuts.size(); ++index) {
      for (const std::string& row : rowsByRuns(rowList::slice(rows, cuts[index], cuts[index + 1])))
        seenByRuns.push_back(row);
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
    EXPECT_EQ(seenByRuns, expected) << "runs, spacing " << spacing;
  }
}

TEST(RowListSlices, EmptyListHasOneEmptySlice) {
  rowList rows;
  std::vector<rowList::position> cuts = rows.cuts(10);
  ASSERT_EQ(cuts.size(), 2u);
  rowList::slice slice(rows, cuts[0], cuts[1]);
  std::string_view text;
  EXPECT_FALSE(slice.next(text));
  bool crlf = false;
  EXPECT_FALSE(slice.nextRun(text, crlf));
}

}  // namespace
